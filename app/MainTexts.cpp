/*
 * Holds the main window's menus and toolbar as constant tables and hands them out as spans, with
 * small functions for texts and values that depend on a number or a file name. A menu table is
 * read in order: Menu and Submenu open a level, EndMenu closes it, and a Ports or Bands row stands
 * for a run of items whose names and captions come from the functions below. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "app/MainTexts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace maintexts {

namespace {

using K = TMenuKind;

// Each Menu and Submenu needs its own EndMenu, or the rows after it land one level too deep.
// Shortcuts add the key code to the Ctrl flag: 'S' is 83, so Save1 carries 16384 + 83 = 16467.
constexpr TMenuEntry MainMenuTable[] = {
    {K::Menu, "DeviceMenu", "&Device", ""},
    {K::Item, "ConnectMenu", ConnectCaption, "Connect to camera receiver"},
    {K::Separator, "N6", "-", ""},
    {K::Submenu, "USBMenu", "&USB", "Select the port of the receiver"},
    {K::Ports, "", "", ""},
    {K::EndMenu, "", "", ""},
    {K::Submenu, "ChannelMenu", "&Channel", "Select the radio channel"},
    {K::Bands, "", "", ""},
    {K::EndMenu, "", "", ""},
    {K::Separator, "N5", "-", ""},
    {K::Item, "ExitMenu", "&Exit", "Shut down the application"},
    {K::EndMenu, "", "", ""},
    {K::Menu, "ImageMenu", "&Image", ""},
    {K::Item, "SingleCaptureMenu", "&Single Capture", "Capture a single video snapshot"},
    {K::Item, "AutoCaptureMenu", "&Auto Capture", "Capture a continuous video stream"},
    {K::Item, "StopCaptureMenu", "S&top Capture", "Stop any selected video capture"},
    {K::Separator, "N1", "-", ""},
    {K::Item, "Save1", "Save to &File...", "Save the image to file (*.bmp, *.jpg)", ShortcutCtrl + 'S'},
    {K::Item, "CopytoClipboard1", "Save to &Clipboard", "Copy the image to clipboard", ShortcutCtrl + 'C'},
    {K::EndMenu, "", "", ""},
    {K::Menu, "Help1", "&Help", ""},
    {K::Item, "PixwellHelp", "Skyloom &Application", "Help about the application", ShortcutF1},
    {K::Item, "PixwellDoc", "Skyloom &Documentation", "Skyloom Documentation (Acrobat Reader required)"},
    {K::Separator, "N3", "-", ""},
    {K::Item, "VelmoraHomepage1", "&Velmora Homepage", "Go to velmora homepage"},
    {K::Separator, "N4", "-", ""},
    {K::Item, "About1", "&About...", "About this application"},
    {K::EndMenu, "", "", ""},
};

constexpr TMenuEntry ConsolePopupTable[] = {
    {K::Item, "ConsoleClear", "&Clear Screen", ""},
    {K::Separator, "N2", "-", ""},
    {K::Item, "ConsoleCRLF", "CR to CR+&LF", ""},
    {K::Item, "ConsoleHex", "&HEX-Emulation", ""},
};

// The tooltip flag is separate from the hint: HelpBtn and ImageSizeBtn have a hint but the flag is
// false. ImageSizeBtn and the three capture buttons start disabled.
constexpr TToolEntry ToolBarTable[] = {
    {"ConnectBtn", 0, "Connect to camera receiver", true, true},
    {"ToolButton2", -1, "", false, true},
    {"SingleCaptureBtn", 1, "Capture single image", true, false},
    {"AutoCaptureBtn", 2, "Start auto capture", true, false},
    {"StopCaptureBtn", 3, "Stop any capture", true, false},
    {"ImageSizeBtn", 9, "Select image size", false, false},
    {"ToolButton1", -1, "", false, true},
    {"ConsoleBtn", ConsoleHiddenPicture, "Display console", true, true},
    {"SaveFileBtn", 6, "Save image to file", true, true},
    {"CopyClipboardBtn", 7, "Copy image to clipboard", true, true},
    {"ToolButton10", -1, "", false, true},
    {"HelpBtn", 8, "Help about the application", false, true},
};

// Only the characters of s are lowered, so tail must already be lower case: "A.JPG" matches
// ".jpg", but no name matches ".JPG".
bool EndsWithNoCase(std::string_view s, std::string_view tail)
{
    if (s.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char t, char c) { return std::tolower(static_cast<unsigned char>(c)) == t; });
}

} // namespace

std::string StatusConnected(std::int32_t usbPort)
{
    // Widened before adding 1, so the largest 32-bit port does not overflow; port 0 reads "Port 1
    // connected".
    return "Port " + std::to_string(static_cast<std::int64_t>(usbPort) + 1) + " connected";
}

TPictureFormat PictureFormatFor(std::string_view fileName)
{
    if (EndsWithNoCase(fileName, ".png"))
        return TPictureFormat::Png;
    if (EndsWithNoCase(fileName, ".jpg") || EndsWithNoCase(fileName, ".jpeg"))
        return TPictureFormat::Jpeg;
    return TPictureFormat::Bmp;
}

std::span<const TMenuEntry> MainMenu()
{
    return MainMenuTable;
}

std::span<const TMenuEntry> ConsolePopup()
{
    return ConsolePopupTable;
}

const TMenuEntry& MenuEntry(std::string_view name)
{
    // EndMenu, Ports and Bands rows have empty names, so an empty name must not match them. Port1
    // or Band1 is in neither table and throws.
    for (std::span<const TMenuEntry> table : {MainMenu(), ConsolePopup()})
        for (const TMenuEntry& e : table)
            if (!name.empty() && e.name == name)
                return e;
    throw std::out_of_range("no menu item " + std::string(name));
}

std::string PortName(int k)
{
    return "Port" + std::to_string(k + 1);
}

std::string PortCaption(int k)
{
    return "Port &" + std::to_string(k + 1);
}

std::string BandName(int k)
{
    return "Band" + std::to_string(k + 1);
}

std::string BandCaption(int k)
{
    // Two leading blanks; no access key from 10 on.
    return (k < 9 ? "  Band &" : "  Band ") + std::to_string(k + 1);
}

std::span<const TToolEntry> ToolBar()
{
    return ToolBarTable;
}

TStoredIndices InterpretStored(std::optional<std::int64_t> port, std::optional<std::int64_t> channel)
{
    TStoredIndices d;
    // Without a port the channel is not looked at, even when it is there.
    if (!port)
        return d;
    // Checked at 64 bits before the cast, since 4294967297 would narrow to port 1. A port out of
    // range does not stop the channel: 9 and 5 give USBPort 0, portStored false and RFChannel 5.
    d.portStored = *port >= 0 && *port < PortCount;
    d.USBPort = d.portStored ? static_cast<std::int32_t>(*port) : 0;
    d.channelStored = channel && *channel >= 0 && *channel < BandCount;
    d.RFChannel = d.channelStored ? static_cast<std::int32_t>(*channel) : 0;
    return d;
}

} // namespace maintexts
