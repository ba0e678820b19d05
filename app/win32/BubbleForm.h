#pragma once
// TBubbleForm on Win32: the help bubble, a borderless popup owned by the main
// window, shaped by a rounded window region, with the pages, sizes and
// placement of app/BubblePages. Closing hides it; Windows destroys it with
// its owner, which clears BubbleForm.
#include <windows.h>

#include <string>
#include <string_view>

class TBubbleForm;
// The one bubble, or nullptr before the first help request and after its owner went.
extern TBubbleForm* BubbleForm;

// The help command (HelpBtn, PixwellHelp/F1): creates the bubble at the first
// call and places it beside owner, else shows it again where it was; the
// keyboard focus goes back to owner.
void HelpBtnClick(HWND owner);

// Whether a message is for the bubble (the main loop then leaves it to it).
bool IsBubbleMessage(const MSG& msg);

// A foot setting, "Help\<name>" under the program's key of the current user.
std::string FootSetting(std::string_view name, std::string_view fallback);
// The distributor's address as the settings give it (also the menu's web page).
std::string DistributorAddress();
// ShellExecute "OPEN" for an http(s) address; anything else is not handed on.
bool OpenWebAddress(HWND owner, std::string_view address);
