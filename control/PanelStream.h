/*
 * Translates between a panel and a list of named, typed values, with one function template for
 * each direction. Loading picks a branch by the kind of value, then a setter by the property's
 * name; it calls most setters at once but collects the bounds and the font and applies them after
 * the last entry. Saving asks the getters in a fixed order and leaves out values it takes for a
 * new panel's own. Both directions share the name tables, so a name written by one is understood
 * by the other.
 */
#pragma once
// The panel's stored state in the component stream format ("TPF0", class
// TOCPixwell): the same bytes from the panel of every platform. Panel is
// any type with the panel's property getters and setters; the font goes
// through ApplyStoredFont(Panel&, const TStoredFont&), which each platform
// provides for its own font type.
#include "control/PanelTypes.h"
#include "platform/com/ComponentStream.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The font properties a stored state may carry ("Font.Name", ...).
struct TStoredFont {
    // Each has flag tells whether the state carried that property; where it is false, the value
    // beside it is only a default and not something to apply.
    bool hasName = false;
    std::string name;             // 8-bit
    bool hasHeight = false;
    int pixelHeight = 0;          // 1..1000
    bool hasStyle = false;
    bool bold = false, italic = false, underline = false, strikeOut = false;
};

namespace panelstream {

struct NamedColor {
    const char* name;
    TColor value;
};
// Read by name when loading and by value when saving, so both must stay unique. Plain colours have
// red in the lowest byte: clMaroon, 0x000080, is red 128. The entries with the high bit name
// system colours and stay symbolic in the stored state.
inline constexpr NamedColor NamedColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clBtnFace", 0x8000000F}, {"clWindow", 0x80000005}, {"clWindowText", 0x80000008},
    {"clBtnText", 0x80000012}, {"clBtnShadow", 0x80000010}, {"clBtnHighlight", 0x80000014},
    {"clHighlight", 0x8000000D}, {"clHighlightText", 0x8000000E},
};

// The position in each of these tables is the enumerator's number, cast directly in both
// directions. The order must therefore follow the enums in PanelTypes.h: "taCenter" is at index 2
// and TAlignment::taCenter is 2.
inline constexpr const char* AlignmentNames[] = {"taLeftJustify", "taRightJustify", "taCenter"};
inline constexpr const char* BevelNames[] = {"bvNone", "bvLowered", "bvRaised", "bvSpace"};
inline constexpr const char* BorderStyleNames[] = {"bsNone", "bsSingle"};
inline constexpr const char* DragModeNames[] = {"dmManual", "dmAutomatic"};

template <std::size_t N>
int IdentIndex(const platform::com::StreamValue& v, const char* const (&names)[N])
{
    // Gives -1 for a value that is no identifier or a name not in the table. Callers test for >= 0
    // before the cast, so an unknown name never reaches a setter.
    if (v.type != platform::com::StreamValueType::Ident)
        return -1;
    for (std::size_t i = 0; i < N; ++i)
        if (v.text == names[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace panelstream

// Applies a stored state in stream order. Throws std::invalid_argument for
// another class; unknown properties and values of the wrong kind are skipped.
template <class Panel>
void LoadPanelState(Panel& p, const platform::com::StreamObject& obj)
{
    using namespace panelstream;
    using platform::com::StreamProperty;
    using platform::com::StreamValue;
    using platform::com::StreamValueType;
    // Checked before the first setter runs, so a state of another class leaves the panel's
    // properties as they were.
    if (obj.className != "TOCPixwell")
        throw std::invalid_argument("The stored state is of class \"" + obj.className + "\", not TOCPixwell");
    // Starting from the present bounds lets a state that lacks, say, "Width" keep the panel's own
    // width.
    int left = p.Left(), top = p.Top(), width = p.Width(), height = p.Height();
    TStoredFont font;
    bool fontChanged = false;
    // The order of entries matters where one setter changes another's value: in TOCPixwell,
    // SetColor clears ParentColor and SetParentColor(true) puts clBtnFace back. If a property
    // appears twice, the later usable value wins.
    for (const StreamProperty& prop : obj.properties) {
        const std::string& n = prop.name;
        const StreamValue& v = prop.value;
        int i = 0;
        if (v.IsInteger()) {
            if (n == "Left") left = v.integer;
            else if (n == "Top") top = v.integer;
            else if (n == "Width") width = v.integer;
            else if (n == "Height") height = v.integer;
            else if (n == "BevelWidth") p.SetBevelWidth(std::clamp(v.integer, 1, 1000));
            else if (n == "BorderWidth") p.SetBorderWidth(std::clamp(v.integer, 0, 1000));
            else if (n == "Color") p.SetColor(static_cast<TColor>(v.integer));
            else if (n == "DragCursor") p.SetDragCursor(static_cast<TCursor>(v.integer));
            else if (n == "Cursor") p.SetCursor(static_cast<TCursor>(v.integer));
            else if (n == "Font.Height" && v.integer != 0) {
                font.hasHeight = true;
                // Heights may be stored as negative numbers and only the size counts here: -11
                // becomes 11 pixels. Zero is left out by the condition above, so the font keeps
                // its height.
                font.pixelHeight = std::clamp(std::abs(v.integer), 1, 1000);
                fontChanged = true;
            }
        } else if (v.type == StreamValueType::Ident) {
            if (n == "BevelInner" && (i = IdentIndex(v, BevelNames)) >= 0) p.SetBevelInner(TBevelCut(i));
            else if (n == "BevelOuter" && (i = IdentIndex(v, BevelNames)) >= 0) p.SetBevelOuter(TBevelCut(i));
            else if (n == "Alignment" && (i = IdentIndex(v, AlignmentNames)) >= 0) p.SetAlignment(TAlignment(i));
            else if (n == "BorderStyle" && (i = IdentIndex(v, BorderStyleNames)) >= 0)
                p.SetBorderStyle(TBorderStyle(i));
            else if (n == "DragMode" && (i = IdentIndex(v, DragModeNames)) >= 0) p.SetDragMode(TDragMode(i));
            else if (n == "Color") {
                // A name not in the table calls no setter, so the colour stays, and with it the
                // ParentColor flag.
                for (const NamedColor& c : NamedColors)
                    if (v.text == c.name)
                        p.SetColor(c.value);
            }
        } else if (v.IsBool()) {
            bool b = v.boolean();
            if (n == "AutoSize") p.SetAutoSize(b);
            else if (n == "Ctl3D") p.SetCtl3D(b);
            else if (n == "UseDockManager") p.SetUseDockManager(b);
            else if (n == "DockSite") p.SetDockSite(b);
            else if (n == "Enabled") p.SetEnabled(b);
            else if (n == "FullRepaint") p.SetFullRepaint(b);
            else if (n == "Locked") p.SetLocked(b);
            else if (n == "ParentColor") p.SetParentColor(b);
            else if (n == "ParentCtl3D") p.SetParentCtl3D(b);
            else if (n == "Visible") p.SetVisible(b);
            else if (n == "DoubleBuffered") p.SetDoubleBuffered(b);
        } else if (v.IsString()) {
            if (n == "Caption") p.SetCaption(v.text);
            else if (n == "Font.Name") {
                font.hasName = true;
                font.name = v.text;
                fontChanged = true;
            }
        } else if (v.type == StreamValueType::Set && n == "Font.Style") {
            auto has = [&](const char* s) { return std::find(v.set.begin(), v.set.end(), s) != v.set.end(); };
            // An empty set counts too: it sets hasStyle with all four flags false, which asks for
            // a plain font rather than for no change.
            font.hasStyle = true;
            font.bold = has("fsBold");
            font.italic = has("fsItalic");
            font.underline = has("fsUnderline");
            font.strikeOut = has("fsStrikeOut");
            fontChanged = true;
        }
    }
    // Called once with everything gathered, so name, height and style arrive together whatever
    // their order in the stream. The unqualified call depends on Panel and is looked up when the
    // template is instantiated; the overload must be declared by then in the global namespace,
    // where TStoredFont lives, or in the panel's own.
    if (fontChanged)
        ApplyStoredFont(p, font);
    // One call for all four values, so the size negotiation sees the final width and height
    // together, not a new width with the old height.
    p.SetBounds(left, top, width, height);
}

// Position and size always, the rest where it differs from a new panel.
template <class Panel>
platform::com::StreamObject SavePanelState(const Panel& p)
{
    using namespace panelstream;
    using platform::com::StreamValue;
    platform::com::StreamObject obj;
    obj.className = "TOCPixwell";
    auto add = [&](const char* name, StreamValue v) { obj.properties.push_back({name, std::move(v)}); };
    add("Left", StreamValue::Int(p.Left()));
    add("Top", StreamValue::Int(p.Top()));
    add("Width", StreamValue::Int(p.Width()));
    add("Height", StreamValue::Int(p.Height()));
    // A number outside the table is stored as a plain integer instead of reading past the table's
    // end.
    auto ident = [](const char* const* names, int count, int value) {
        return value >= 0 && value < count ? StreamValue::Ident(names[value]) : StreamValue::Int(value);
    };
    // From here on each comparison is against the value a new panel is taken to have. A property
    // left out keeps whatever the loading panel holds, so a changed start value in the panel needs
    // the same change here.
    if (p.Alignment() != TAlignment::taCenter)
        add("Alignment", ident(AlignmentNames, 3, int(p.Alignment())));
    if (p.AutoSize())
        add("AutoSize", StreamValue::Bool(true));
    if (p.BevelInner() != TBevelCut::bvNone)
        add("BevelInner", ident(BevelNames, 4, int(p.BevelInner())));
    if (p.BevelOuter() != TBevelCut::bvRaised)
        add("BevelOuter", ident(BevelNames, 4, int(p.BevelOuter())));
    if (p.BevelWidth() != 1)
        add("BevelWidth", StreamValue::Int(p.BevelWidth()));
    if (p.BorderWidth() != 0)
        add("BorderWidth", StreamValue::Int(p.BorderWidth()));
    if (p.BorderStyle() != TBorderStyle::bsNone)
        add("BorderStyle", ident(BorderStyleNames, 2, int(p.BorderStyle())));
    if (!p.Caption().empty())
        add("Caption", StreamValue::Str(p.Caption()));
    if (p.Color() != clBtnFace) {
        // A colour without a name goes out as a signed number: 0x80000011 becomes -2147483631, and
        // the cast to TColor on loading restores the same bits.
        StreamValue c = StreamValue::Int(static_cast<std::int32_t>(p.Color()));
        for (const NamedColor& n : NamedColors)
            if (n.value == p.Color())
                c = StreamValue::Ident(n.name);
        add("Color", c);
    }
    if (!p.Ctl3D())
        add("Ctl3D", StreamValue::Bool(false));
    if (!p.UseDockManager())
        add("UseDockManager", StreamValue::Bool(false));
    if (p.DockSite())
        add("DockSite", StreamValue::Bool(true));
    if (p.DragCursor() != crDrag)
        add("DragCursor", StreamValue::Int(p.DragCursor()));
    if (p.DragMode() != TDragMode::dmManual)
        add("DragMode", ident(DragModeNames, 2, int(p.DragMode())));
    if (!p.Enabled())
        add("Enabled", StreamValue::Bool(false));
    if (!p.FullRepaint())
        add("FullRepaint", StreamValue::Bool(false));
    if (p.Locked())
        add("Locked", StreamValue::Bool(true));
    // Must follow Color: on loading, SetColor would clear a flag that had been set before it.
    if (p.ParentColor())
        add("ParentColor", StreamValue::Bool(true));
    if (!p.ParentCtl3D())
        add("ParentCtl3D", StreamValue::Bool(false));
    if (!p.Visible())
        add("Visible", StreamValue::Bool(false));
    if (p.DoubleBuffered())
        add("DoubleBuffered", StreamValue::Bool(true));
    if (p.Cursor() != crDefault)
        add("Cursor", StreamValue::Int(p.Cursor()));
    return obj;
}
