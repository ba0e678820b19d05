/*
 * Keeps the control's type library as constant tables and serves it in two ways: as lookups by
 * name or DISPID, and as JSON text. TheLibrary ties the tables together through spans, and
 * TypeLibraryJson walks them, handing each interface or event row to MemberJson. FindDispId and
 * FindMember scan Members directly and never see Events. Nothing here writes to the tables, so a
 * change to a row reaches both the lookups and the JSON.
 */
#include "control/PixwellTypeLib.h"

#include "platform/com/Registry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pixwelltlb {

namespace {

using namespace PixwellDispId;
namespace ev = PixwellEventsDispId;

// In these name lists the position is the value: taLeftJustify is 0, taRightJustify 1, taCenter 2.
// Append new names at the end, since inserting one in the middle renumbers all that follow.
constexpr const char* AlignmentMembers[] = {"taLeftJustify", "taRightJustify", "taCenter"};
constexpr const char* BevelCutMembers[] = {"bvNone", "bvLowered", "bvRaised", "bvSpace"};
constexpr const char* BorderStyleMembers[] = {"bsNone", "bsSingle"};
constexpr const char* DragModeMembers[] = {"dmManual", "dmAutomatic"};
constexpr const char* MouseButtonMembers[] = {"mbLeft", "mbRight", "mbMiddle"};
// The number in a name is one above its value: poUSB1 is 0 and poUSB8 is 7.
constexpr const char* VirtualPortMembers[] = {"poUSB1", "poUSB2", "poUSB3", "poUSB4",
                                              "poUSB5", "poUSB6", "poUSB7", "poUSB8"};
constexpr const char* VirtualChannelMembers[] = {
    "chBand1", "chBand2", "chBand3", "chBand4", "chBand5", "chBand6", "chBand7", "chBand8",
    "chBand9", "chBand10", "chBand11", "chBand12", "chBand13", "chBand14", "chBand15", "chBand16"};

const Enumeration Enumerations[] = {
    {"TxAlignment", GUID_TxAlignment, AlignmentMembers},
    {"TxBevelCut", GUID_TxBevelCut, BevelCutMembers},
    {"TxBorderStyle", GUID_TxBorderStyle, BorderStyleMembers},
    {"TxDragMode", GUID_TxDragMode, DragModeMembers},
    {"TxMouseButton", GUID_TxMouseButton, MouseButtonMembers},
    {"TxVirtualPort", GUID_TxVirtualPort, VirtualPortMembers},
    {"TxVirtualChannel", GUID_TxVirtualChannel, VirtualChannelMembers},
};

// The enumerations part of the JSON carries names and values without GUIDs, so an enum's GUID gets
// into the document through its row here. A new enum therefore needs a row in both tables.
const TypeInfo Types[] = {
    {"IPixwell", "dual interface", "dual, oleautomation, dispatchable", IID_IPixwell,
     "Dispatch interface for Pixwell Control"},
    {"IPixwellEvents", "dispinterface", "dispatchable", DIID_IPixwellEvents,
     "Events interface for Pixwell Control"},
    {"Pixwell", "coclass", "creatable, control; IPixwell [default], IPixwellEvents [default, source]",
     CLASS_Pixwell, "Pixwell Control"},
    {"TxAlignment", "enum", "4 bytes", GUID_TxAlignment, ""},
    {"TxBevelCut", "enum", "4 bytes", GUID_TxBevelCut, ""},
    {"TxBorderStyle", "enum", "4 bytes", GUID_TxBorderStyle, ""},
    {"TxDragMode", "enum", "4 bytes", GUID_TxDragMode, ""},
    {"TxMouseButton", "enum", "4 bytes", GUID_TxMouseButton, ""},
    {"TxVirtualPort", "enum", "4 bytes", GUID_TxVirtualPort, ""},
    {"TxVirtualChannel", "enum", "4 bytes", GUID_TxVirtualChannel, ""},
};

// Member rows hold spans into these parameter arrays, not copies, so the arrays must live as long
// as the tables do.
constexpr Param SendStringParams[] = {{"DataString", "BSTR", kIn}};
constexpr Param SaveToFileParams[] = {{"Filename", "BSTR", kIn}};
constexpr Param OpenPortParams[] = {{"Port", "TxVirtualPort", kIn}};
constexpr Param SelectChannelParams[] = {{"Channel", "TxVirtualChannel", kIn}};
constexpr Param SetZoomParams[] = {{"Scale", "unsigned short", kIn}};

// Read and write access, 2 | 4 = 6; Font adds kPutRef, which makes 14.
constexpr std::uint8_t GP = kGet | kPut;

// A property has one row with its access bits combined. The second column is the DISPID constant
// of the same name, brought in by the using directive. Type names are plain text that the compiler
// does not check. The hidden flag affects only the JSON here: FindDispId still finds
// DoubleBuffered.
const Member Members[] = {
    {"Alignment", Alignment, GP, false, "TxAlignment", {}},
    {"AutoSize", AutoSize, GP, false, "VARIANT_BOOL", {}},
    {"BevelInner", BevelInner, GP, false, "TxBevelCut", {}},
    {"BevelOuter", BevelOuter, GP, false, "TxBevelCut", {}},
    {"BorderStyle", BorderStyle, GP, false, "TxBorderStyle", {}},
    {"Caption", Caption, GP, false, "BSTR", {}},
    {"Color", Color, GP, false, "OLE_COLOR", {}},
    {"Ctl3D", Ctl3D, GP, false, "VARIANT_BOOL", {}},
    {"UseDockManager", UseDockManager, GP, false, "VARIANT_BOOL", {}},
    {"DockSite", DockSite, GP, false, "VARIANT_BOOL", {}},
    {"DragCursor", DragCursor, GP, false, "short", {}},
    {"DragMode", DragMode, GP, false, "TxDragMode", {}},
    {"Enabled", Enabled, GP, false, "VARIANT_BOOL", {}},
    {"FullRepaint", FullRepaint, GP, false, "VARIANT_BOOL", {}},
    {"Font", Font, GP | kPutRef, false, "IFontDisp*", {}},
    {"Locked", Locked, GP, false, "VARIANT_BOOL", {}},
    {"ParentColor", ParentColor, GP, false, "VARIANT_BOOL", {}},
    {"ParentCtl3D", ParentCtl3D, GP, false, "VARIANT_BOOL", {}},
    {"Visible", Visible, GP, false, "VARIANT_BOOL", {}},
    {"DoubleBuffered", DoubleBuffered, GP, true, "VARIANT_BOOL", {}},
    {"VisibleDockClientCount", VisibleDockClientCount, kGet, true, "long", {}},
    {"Cursor", Cursor, GP, false, "short", {}},
    {"AboutBox", AboutBox, kMethod, false, "void", {}},
    {"SendString", SendString, kMethod, false, "void", SendStringParams},
    {"CopyToClipboard", CopyToClipboard, kMethod, false, "void", {}},
    {"SaveToFile", SaveToFile, kMethod, false, "void", SaveToFileParams},
    {"OpenPort", OpenPort, kMethod, false, "void", OpenPortParams},
    {"ClosePort", ClosePort, kMethod, false, "void", {}},
    {"SelectChannel", SelectChannel, kMethod, false, "void", SelectChannelParams},
    {"SingleCapture", SingleCapture, kMethod, false, "void", {}},
    {"AutoCapture", AutoCapture, kMethod, false, "void", {}},
    {"StopCapture", StopCapture, kMethod, false, "void", {}},
    {"IsConnected", IsConnected, kGet, false, "VARIANT_BOOL", {}},
    {"SetZoom", SetZoom, kMethod, false, "void", SetZoomParams},
};

// Both flags are set because the values travel both ways: MemberJson writes such a parameter as
// "in, out".
constexpr Param CanResizeParams[] = {
    {"NewWidth", "long", kIn | kOut}, {"NewHeight", "long", kIn | kOut}, {"Resize", "VARIANT_BOOL", kIn | kOut}};
constexpr Param ConstrainedResizeParams[] = {
    {"MinWidth", "long", kIn | kOut}, {"MinHeight", "long", kIn | kOut},
    {"MaxWidth", "long", kIn | kOut}, {"MaxHeight", "long", kIn | kOut}};
constexpr Param ReceiveParams[] = {{"Message", "BSTR", kIn}};

// The ev:: prefix takes the ids from the events' own namespace. An event may share a number with
// an IPixwell member without a clash, as the lookups search only Members.
const Member Events[] = {
    {"OnCanResize", ev::OnCanResize, kMethod, false, "void", CanResizeParams},
    {"OnClick", ev::OnClick, kMethod, false, "void", {}},
    {"OnConstrainedResize", ev::OnConstrainedResize, kMethod, false, "void", ConstrainedResizeParams},
    {"OnDblClick", ev::OnDblClick, kMethod, false, "void", {}},
    {"OnResize", ev::OnResize, kMethod, false, "void", {}},
    {"OnReceive", ev::OnReceive, kMethod, false, "void", ReceiveParams},
};

// The values are matched to Library's fields by position, so neighbouring strings swapped by
// mistake would still compile. The 0 is the lcid, meaning language neutral.
const Library TheLibrary = {
    "PixwellControl", LIBID_PixwellControl, PixwellControlMajorVersion, PixwellControlMinorVersion,
    0, "control", "PixwellControl Library", "Stdole2.tlb", "2.0",
    Types, Enumerations, Members, Events,
};

// Compares without allocating or using the locale, folding only A to Z. "caption" matches
// "Caption", while "Capt" and "Captions" both fail on length.
bool SameName(std::u16string_view a, const char* b)
{
    std::size_t i = 0;
    for (; b[i]; ++i) {
        if (i >= a.size())
            return false;
        // The cast keeps a byte above 127 from being sign-extended into a different UTF-16 unit.
        char16_t x = a[i], y = static_cast<unsigned char>(b[i]);
        if (x >= u'A' && x <= u'Z')
            x = x - u'A' + u'a';
        if (y >= u'A' && y <= u'Z')
            y = y - u'A' + u'a';
        if (x != y)
            return false;
    }
    // All of b has matched by now; a longer name must still be refused.
    return i == a.size();
}

// Renders one row. Optional keys are left out rather than written empty, so a reader must take a
// missing "hidden" as false and missing "params" as none.
QJsonObject MemberJson(const Member& m, bool isEvent)
{
    QJsonObject o;
    o["name"] = m.name;
    o["dispid"] = m.dispid;
    QJsonArray access;
    if (m.access & kMethod)
        access.append("method");
    if (m.access & kGet)
        access.append("get");
    if (m.access & kPut)
        access.append("put");
    if (m.access & kPutRef)
        access.append("putref");
    // Event rows are all kMethod, so their access would tell a reader nothing.
    if (!isEvent)
        o["access"] = access;
    if (m.hidden)
        o["hidden"] = true;
    o["type"] = m.type;
    QJsonArray params;
    for (const Param& p : m.params) {
        // A parameter with neither flag is reported as "in".
        QString dir = (p.flags & kIn) && (p.flags & kOut) ? "in, out" : (p.flags & kOut) ? "out" : "in";
        params.append(QJsonObject{{"name", p.name}, {"type", p.type}, {"direction", dir}});
    }
    if (!params.isEmpty())
        o["params"] = params;
    return o;
}

} // namespace

const Library& PixwellControlLibrary() { return TheLibrary; }

// Linear scan in table order, where the first match wins. An empty name matches no row and gives
// DISPID_UNKNOWN.
DISPID FindDispId(std::u16string_view name)
{
    for (const Member& m : Members)
        if (SameName(name, m.name))
            return m.dispid;
    return platform::com::DISPID_UNKNOWN;
}

// The pointer leads into the static table: it stays valid for the life of the module and the
// caller must not free it.
const Member* FindMember(DISPID id)
{
    for (const Member& m : Members)
        if (m.dispid == id)
            return &m;
    return nullptr;
}

// Each character is one pixel, a hex digit that indexes the palette: 7 is the light grey
// background, 0 black, 8 dark grey and f white. The picture and the loops must agree on 16 columns
// and 15 rows.
QImage ToolboxBitmap()
{
    // A small camera on the button face, in the 16 standard colours.
    static const char* const rows[15] = {
        "7777777777777777",
        "7777777777777777",
        "7770000777777777",
        "7770880777777777",
        "7000000000000077",
        "70fffffff8888807",
        "70ff000008888807",
        "70f00fff00888807",
        "70f0f000f0888807",
        "70f0f0f0f0888807",
        "70f00fff00888807",
        "70ff000008888807",
        "7000000000000077",
        "7777777777777777",
        "7777777777777777",
    };
    // Entries are 0xAARRGGBB with full alpha, and their order fixes what the digits in the rows
    // mean.
    static const QRgb palette[16] = {
        0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
        0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
    };
    QImage image(16, 15, QImage::Format_Indexed8);
    // The colour table must be in place before the loop, because setPixel refuses an index that
    // lies outside it.
    image.setColorTable(QList<QRgb>(std::begin(palette), std::end(palette)));
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 16; ++x) {
            char c = rows[y][x];
            // Letters sort after digits in ASCII, so one comparison separates them: 'f' gives 5 +
            // 10 = 15, '8' gives 8. Only lower-case letters work.
            image.setPixel(x, y, c >= 'a' ? c - 'a' + 10 : c - '0');
        }
    return image;
}

// Only composes the path and creates no directory. The registry's file name is dropped, so a
// registry at /x/classes.json leads to a file in /x/typelib.
std::string TypeLibraryPath()
{
    QString dir = QFileInfo(QString::fromStdString(platform::com::ClassRegistryPath())).absolutePath();
    return (dir + QStringLiteral("/typelib/") + QString::fromStdString(LIBID_PixwellControl.ToString())
            + QStringLiteral("-%1.%2.json").arg(PixwellControlMajorVersion).arg(PixwellControlMinorVersion))
        .toStdString();
}

// QJsonObject sorts its keys, so the order of the assignments does not show in the output.
// Whatever must keep its table order goes into arrays.
QByteArray TypeLibraryJson()
{
    const Library& lib = TheLibrary;
    QJsonObject root;
    root["name"] = lib.name;
    root["libid"] = QString::fromStdString(lib.libid.ToString());
    root["version"] = QStringLiteral("%1.%2").arg(lib.major).arg(lib.minor);
    // QJsonValue has no unsigned constructor; qint64 holds the full 32-bit range without a sign
    // change.
    root["lcid"] = static_cast<qint64>(lib.lcid);
    root["flags"] = lib.flags;
    root["helpString"] = lib.helpString;
    root["imports"] = QJsonObject{{"library", lib.importedLibrary}, {"version", lib.importedVersion}};

    QJsonArray types;
    for (const TypeInfo& t : lib.types) {
        // The type version is a constant of its own and does not follow the library's major and
        // minor numbers.
        QJsonObject o{{"name", t.name}, {"kind", t.kind}, {"flags", t.flags},
                      {"guid", QString::fromStdString(t.guid.ToString())}, {"version", "1.0"}};
        // Looks at the first character, so a row without help text needs "" and not a null
        // pointer. The enum rows get no helpString key this way.
        if (*t.helpString)
            o["helpString"] = t.helpString;
        types.append(o);
    }
    root["types"] = types;

    QJsonArray enums;
    for (const Enumeration& e : lib.enumerations) {
        // In value order: a JSON object would sort its members by name.
        QJsonArray values;
        // Restarts for each enumeration, so the first name is always 0: bsNone becomes 0 and
        // bsSingle 1.
        int v = 0;
        for (const char* m : e.members)
            values.append(QJsonObject{{"name", m}, {"value", v++}});
        enums.append(QJsonObject{{"name", e.name}, {"values", values}});
    }
    root["enumerations"] = enums;

    QJsonArray members;
    for (const Member& m : lib.interfaceMembers)
        members.append(MemberJson(m, false));
    root["IPixwell"] = members;
    QJsonArray events;
    for (const Member& m : lib.events)
        events.append(MemberJson(m, true));
    root["IPixwellEvents"] = events;

    root["versionInfo"] = QJsonObject{{"FileVersion", FileVersion}, {"ProductVersion", ProductVersion},
                                      {"ProductName", ProductName}, {"OleSelfRegister", OleSelfRegister}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace pixwelltlb
