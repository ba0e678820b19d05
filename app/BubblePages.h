#pragma once
// What the help bubble says and how it is laid out, the same on every
// platform: its seven pages, the texts and addresses of its foot with the
// names of their settings, the window's size and rounded shape, where the
// buttons and the bubble itself go, how the arrows page, and which addresses
// may be handed to the desktop. No window code: the Qt bubble and the Win32
// bubble both build from these.
#include <array>
#include <optional>
#include <string>
#include <string_view>

struct THintDesc {
    std::string Header;   // at most 23 characters
    std::string Text;     // paragraphs separated by LF CR CR
};

extern const std::array<THintDesc, 7> HintPages;

namespace bubble {

inline constexpr std::string_view ParagraphSeparator = "\n\r\r";
inline constexpr std::string_view Title = "Skyloom Help";   // drawn in the title band

// A page text as a label shows it: every paragraph break becomes an empty
// line, two lineBreaks ("\n" for Qt, "\r\n" for the Windows text output).
std::string DisplayText(std::string_view text, std::string_view lineBreak);

// The window: client size, colour (red, green, blue), corner ellipses.
inline constexpr int Width = 279;
inline constexpr int Height = 281;
inline constexpr int ColourRed = 255, ColourGreen = 255, ColourBlue = 240;
inline constexpr int CornerEllipse = 15;   // width and height of the corners' ellipses
inline constexpr int OutlineWidth = 4;     // pen of the drawn outline and title band

// Components as designed: places and sizes.
struct TRect {
    int x, y, width, height;
    bool operator==(const TRect&) const = default;
};
inline constexpr int ExitBtnWidth = 15, ExitBtnHeight = 14;
inline constexpr int ArrowBtnSize = 17;
inline constexpr int PictureWidth = 9, PictureHeight = 8;
inline constexpr TRect HintLabel {11, 48, 258, 143};
inline constexpr int HeaderLabelX = 10, HeaderLabelY = 29;
inline constexpr TRect Bevel {9, 194, 261, 47};
inline constexpr int MakerNoticeX = 11, MakerNoticeY = 205;          // Label2
inline constexpr int MakerAddressX = 12, MakerAddressY = 221;        // WWWLabel
inline constexpr int DistributorNoticeX = 12, DistributorNoticeY = 241;   // Label1
inline constexpr int DistributorAddressX = 13, DistributorAddressY = 257; // Label3
inline constexpr int TitleX = 11;

// Where the three buttons go at every showing, from the title band's height
// (the platform's caption height) and the header's top.
struct TButtonPlaces {
    TRect exitBtn, rightBtn, leftBtn;
};
TButtonPlaces PlaceButtons(int formWidth, int captionHeight, int headerTop);

// The title text's top, centred in the band (integer division toward zero).
inline int TitleTop(int captionHeight, int textHeight) { return (captionHeight - textHeight) / 2; }

// The bubble's place at its first showing, from the main window's outer
// place and width: 10 pixels right of its right edge, 25 below its top.
struct TPoint {
    int x, y;
    bool operator==(const TPoint&) const = default;
};
TPoint FirstPlace(int ownerLeft, int ownerTop, int ownerWidth);

// Paging by one: the new page (kept in 0..6) and which arrows are enabled.
struct TPaging {
    int pageIndex;
    bool leftEnabled, rightEnabled;
};
inline constexpr int LastPage = static_cast<int>(std::tuple_size_v<decltype(HintPages)>) - 1;
TPaging Navigate(int pageIndex, bool right);

// The foot's settings, in group "Help" of the program's settings (under
// Windows the key Software\Wendmoor\PixwellApp\Help of the current user, as
// string values): a missing or empty value falls back to its default.
inline constexpr std::string_view SettingsGroup = "Help";
struct TFootSetting {
    std::string_view name;
    std::string_view fallback;
};
inline constexpr TFootSetting MakerNotice {"MakerNotice", "Camera and software made by Wendmoor:"};
inline constexpr TFootSetting MakerAddress {"MakerAddress", "https://www.wendmoor.example/"};
inline constexpr TFootSetting DistributorNotice {"DistributorNotice", "Distributed by Velmora:"};
inline constexpr TFootSetting DistributorAddress {"DistributorAddress", "https://www.velmora.example/"};
// A read value (nothing when missing): trimmed, or the default when empty.
std::string FootText(const TFootSetting& setting, std::optional<std::string_view> stored);

// The address to hand to the desktop for a web address from the settings:
// http and https only, with a host; a bare "host/path" becomes http. Nothing
// for anything else (local files, other schemes that could start a program).
std::optional<std::string> WebAddressToOpen(std::string_view address);

} // namespace bubble
