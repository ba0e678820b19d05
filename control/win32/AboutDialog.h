#pragma once
// The About box: a modal Win32 dialog, laid out in pixels as the form
// designer placed it. Returns when it is closed (OK, Enter or Esc).
#include "platform/win32com/Win32Com.h"

void ShowAboutBox(HWND owner);
