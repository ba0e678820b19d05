#pragma once
// What the main window says and offers, the same on every platform: its
// caption, the menus and the toolbar as tables (names, captions, hints,
// shortcuts), the status texts, the save dialog's settings, the settings'
// names and meaning. No window code: the Qt window and the Win32 window both
// build themselves from these, so a text fixed here is fixed in both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace maintexts {

inline constexpr std::string_view ApplicationTitle = "Skyloom";
inline constexpr std::string_view Caption = "Skyloom Application V1.0";

// Status panel 0: at start, then as UpdateConnectionState puts it.
inline constexpr std::string_view StatusAtStart = " not connected ";
inline constexpr std::string_view StatusNotConnected = "not connected";
std::string StatusConnected(std::int32_t usbPort);   // "Port " usbPort+1 " connected"

inline constexpr std::string_view ConnectCaption = "&Connect to Cam";
inline constexpr std::string_view DisconnectCaption = "&Disconnect from Cam";

inline constexpr std::string_view SaveDialogTitle = "Save cam image...";
// "name|patterns|..." pairs, patterns separated by ";".
inline constexpr std::string_view SaveDialogFilter =
    "Bitmaps (*.bmp)|*.bmp|Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|All (*.*)|*.*";
inline constexpr std::string_view SaveDialogDefaultExt = "*.bmp";

inline constexpr std::string_view SendCaption = ">>>";
inline constexpr std::string_view SendHint = "Send message to camera";
inline constexpr int MessageMaxLength = 20;

inline constexpr std::string_view DocumentationName = "SkyloomDoc.pdf";

// The picture format Save writes for a file name: by its extension, any case;
// everything else is BMP, which the control writes itself.
enum class TPictureFormat : std::uint8_t { Bmp, Png, Jpeg };
TPictureFormat PictureFormatFor(std::string_view fileName);

// Menu shortcuts in the class library's encoding: Ctrl flag + key code.
inline constexpr int ShortcutCtrl = 16384;
inline constexpr int ShortcutF1 = 112;

enum class TMenuKind : std::uint8_t {
    Menu,        // a menu of the menu bar; its items follow up to EndMenu
    Item,
    Separator,
    Submenu,     // a submenu item; its items follow up to EndMenu
    EndMenu,
    Ports,       // the eight port items Port1..Port8
    Bands,       // the sixteen band items Band1..Band16
};

struct TMenuEntry {
    TMenuKind kind;
    std::string_view name;      // the component's name
    std::string_view caption;   // "&" marks the access key
    std::string_view hint;      // empty for none
    int shortcut = 0;           // 0 for none
};

// The menu bar, top to bottom and left to right.
std::span<const TMenuEntry> MainMenu();
// The console area's popup menu (items and separators only).
std::span<const TMenuEntry> ConsolePopup();
// An item of either by its name; throws std::out_of_range for an unknown name.
const TMenuEntry& MenuEntry(std::string_view name);

inline constexpr int PortCount = 8;
inline constexpr int BandCount = 16;
std::string PortName(int k);        // "Port1".. for k = 0..7
std::string PortCaption(int k);     // "Port &1"..
std::string BandName(int k);        // "Band1".. for k = 0..15
std::string BandCaption(int k);     // "  Band &1".."  Band &9", "  Band 10".."  Band 16"

// The toolbar left to right; separators have picture -1 and width 13.
struct TToolEntry {
    std::string_view name;
    int picture;                // -1 for a separator
    std::string_view hint;
    bool tooltip;
    bool enabledAtStart;
};
std::span<const TToolEntry> ToolBar();
inline constexpr int ToolButtonWidth = 37;
inline constexpr int ToolSeparatorWidth = 13;
inline constexpr int ConsoleHiddenPicture = 4;
inline constexpr int ConsoleShownPicture = 5;

// Per-user settings: the key under the current user's hive and its two values.
inline constexpr std::string_view SettingsOrganization = "Wendmoor";
inline constexpr std::string_view SettingsApplication = "PixwellApp";
inline constexpr std::string_view SettingsKey = "Software\\Wendmoor\\PixwellApp";
inline constexpr std::string_view PortValueName = "USBPort";
inline constexpr std::string_view ChannelValueName = "RFChannel";

struct TStoredIndices {
    std::int32_t USBPort = 0;
    std::int32_t RFChannel = 0;
    bool portStored = false;      // USBPort was there and within 0..7
    bool channelStored = false;   // RFChannel likewise, within 0..15
};

// What two stored values mean (nothing = missing or not a number): reading
// stops at the first missing value; a number outside its menu starts over at
// 0 rather than reach the control unchecked.
TStoredIndices InterpretStored(std::optional<std::int64_t> port, std::optional<std::int64_t> channel);

} // namespace maintexts
