/*
 * Holds the help texts and the window-free rules of the bubble: splitting paragraphs, placing
 * buttons, paging, and choosing and checking the foot's settings. The functions keep no state;
 * each computes its result from its arguments and the constants of the header, and the caller
 * stores what it needs, such as the page index returned by Navigate. A foot address passes first
 * through FootText, which picks the stored or default text, and later through WebAddressToOpen,
 * which decides whether it may be opened.
 */
#include "app/BubblePages.h"

#include <algorithm>
#include <cctype>

namespace {

// A std::string, so that it can be joined to the literals below with +. It must stay above
// HintPages: within one source file such objects are initialised in order of definition.
const std::string kSep(bubble::ParagraphSeparator);

// Returns a view into the caller's characters, which must outlive it. The cast in blank is needed
// because std::isspace is undefined for negative char values.
std::string_view Trimmed(std::string_view s)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// The caller reads these bytes as Latin-1, so characters outside it would show wrongly. LastPage
// follows from the array's size, here 7 - 1 = 6.
const std::array<THintDesc, 7> HintPages = {{
    {"USB Port",
     "Use the \"Device->USB\" menu to select the USB port to which the RF receiver is connected. " + kSep +
         "This must be done prior to any image or data transmission.  " + kSep +
         "The device driver must be proper installed!"},
    {"RF-Channel",
     "Use the \"Device->Channel\" menu to select the same band to which the camera is adjusted. " + kSep +
         "The camera radio channel can be set by a group of jumpers on the cam board. You can compare the menu "
         "images to the jumper setting to select the right channel "},
    {"Single/Auto Capture",
     "Use the \"Image\" menu to select either single or auto capture mode. " + kSep +
         "In single capture mode one image is completely transfered from the camera to the computer. After this "
         "the image is shown and can be saved or copied. In auto capture mode every approximately 3 seconds a new "
         "image is transfered to the computer. Use stop capture to freeze the current shown image. "},
    {"Console",
     "To send data to the camera and to receive messages from there open up the console with the console button "
     "in the toolbar." + kSep +
         "You can send single line messages (up to 25 char) to the camera and also to connected devices (e.g. "
         "Pebblecore)." + kSep +
         "Additional functions are available via the Popup-Menu (right mouse button)."},
    {"Messages",
     "Use the \">>>\" button or press CR to send an edited message via the USB connected transceiver to the "
     "camera. " + kSep +
         "Messages can contain none printable chars. This chars will be entered by #<char code>. # itself must be "
         "entered as #35! The char code can be 1..3 digits long (e.g. #0#13#255)."},
    {"Popup-Menu",
     "Press the right mouse button and the Popup-Menu appears. " + kSep +
         "Select \"Clear screen\" to clear all messages. Select \"CR to CR+LF\" to add a Line Feed to each "
         "incomming Carriage Return (default). Selecting the \"HEX-Emulation\" menu displays the message content "
         "as HEX-Codes. ASCII-Codes are shown where appropriate. "},
    {"Save to File",
     "The current shown image can be saved as *.BMP or *.JPG file. " + kSep +
         "Select the \"Image->Save to file...\" menu or press CTRL+S to open a file dialog box. Set the file name, "
         "the file type and press OK. " + kSep +
         "In addition to that you can also copy the current image to the clipboard. Use this option if you want "
         "to modify an image with other programs. "},
}};

namespace bubble {

// Copies the text piece by piece and puts two line breaks in place of each separator. For "a",
// separator, "b" the separator is found at 1, the search goes on at 4, and with "\n" the result is
// "a\n\nb". A text without separators comes back unchanged.
std::string DisplayText(std::string_view text, std::string_view lineBreak)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t sep = text.find(ParagraphSeparator, at);
        out.append(text.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
        if (sep == std::string_view::npos)
            return out;
        out.append(lineBreak).append(lineBreak);
        at = sep + ParagraphSeparator.size();
    }
}

// The arrows are placed from the exit button, so the right edges of exit and right button line up.
// Width 279 and caption height 30 give the exit button x = 256, y = 9, the right arrow x = 254 and
// the left arrow x = 235, with a gap of 2 between the arrows.
TButtonPlaces PlaceButtons(int formWidth, int captionHeight, int headerTop)
{
    TButtonPlaces p {};
    p.exitBtn = {formWidth - ExitBtnWidth - 8, (captionHeight - ExitBtnHeight) / 2 + 1, ExitBtnWidth, ExitBtnHeight};
    p.rightBtn = {p.exitBtn.x + p.exitBtn.width - ArrowBtnSize, headerTop, ArrowBtnSize, ArrowBtnSize};
    p.leftBtn = {p.rightBtn.x - ArrowBtnSize - 2, headerTop, ArrowBtnSize, ArrowBtnSize};
    return p;
}

// An owner at (100, 50) with width 600 gives (710, 75).
TPoint FirstPlace(int ownerLeft, int ownerTop, int ownerWidth)
{
    return {ownerLeft + ownerWidth + 10, ownerTop + 25};
}

// The index is clamped before the step, so 9 counts as 6 and -3 as 0. Just the arrow in the
// direction of travel can come back disabled: after a step right there is a page to the left, and
// the reverse.
TPaging Navigate(int pageIndex, bool right)
{
    TPaging p {std::clamp(pageIndex, 0, LastPage), true, true};
    if (right) {
        if (p.pageIndex < LastPage)
            ++p.pageIndex;
        if (p.pageIndex == LastPage)
            p.rightEnabled = false;
    } else {
        if (p.pageIndex > 0)
            --p.pageIndex;
        if (p.pageIndex == 0)
            p.leftEnabled = false;
    }
    return p;
}

// A value of nothing but blanks counts as empty and gives the fallback. The result is a copy, so
// it does not depend on the stored text's lifetime.
std::string FootText(const TFootSetting& setting, std::optional<std::string_view> stored)
{
    const std::string_view value = stored ? Trimmed(*stored) : std::string_view {};
    return std::string(value.empty() ? setting.fallback : value);
}

std::optional<std::string> WebAddressToOpen(std::string_view address)
{
    std::string a(Trimmed(address));
    const std::size_t sep = a.find("://");
    if (sep == std::string::npos) {
        // No scheme: a bare host (and path), as a user types it into a browser.
        if (a.empty() || a.find(':') != std::string::npos || a.front() == '/' || a.front() == '.')
            return std::nullopt;
        a = "http://" + a;
    } else {
        std::string scheme = a.substr(0, sep);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme != "http" && scheme != "https")
            return std::nullopt;
    }
    // Both branches above leave a "://" in the address, so this search succeeds and 3 skips past
    // it.
    const std::size_t hostStart = a.find("://") + 3;
    // Without a path hostEnd is npos; the length below is then very large and substr cuts it at
    // the end of the text.
    const std::size_t hostEnd = a.find_first_of("/?#", hostStart);
    const std::string_view host = std::string_view(a).substr(hostStart, hostEnd - hostStart);
    if (host.empty() || host.find_first_of(" \t\r\n\"<>\\^`{|}") != std::string_view::npos)
        return std::nullopt;
    // Blanks and quotes are refused in the path and query as well, not just in the host.
    if (a.find_first_of(" \t\r\n\"") != std::string::npos)
        return std::nullopt;
    return a;
}

} // namespace bubble
