#pragma once
// Failures with a message: the thread's error information (IErrorInfo), as
// a VB host or a script engine shows it.
#include "platform/win32com/Win32Com.h"

namespace win32com {

// Sets the thread's error information (source: progId, interface: iid) and returns hr.
HRESULT ReturnError(HRESULT hr, std::wstring_view message, REFIID iid, std::wstring_view source);

// The description of the thread's error information, taken (cleared) when
// it belongs to hr's failure; empty when there is none.
std::wstring TakeErrorDescription();

// Fills excepinfo (when given) with hr and message; returns DISP_E_EXCEPTION.
HRESULT DispatchException(EXCEPINFO* excepinfo, HRESULT hr, std::wstring_view message, std::wstring_view source);

} // namespace win32com
