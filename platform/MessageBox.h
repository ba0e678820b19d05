#pragma once
// Message boxes go through one replaceable function, so tests can read the
// text without a display and without blocking. Texts are UTF-8.
#include <functional>
#include <string>

namespace platform {

enum class TMessageKind { Information, Warning, Error };

using MessageBoxHandler = std::function<void(TMessageKind, const std::string& title, const std::string& text)>;

// Shows a modal box with one OK button (on stderr where no box can be shown).
void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text);

// The program's name, as a box's caption.
std::string ApplicationName();

// Replaces the display; an empty function restores the default. Returns the old one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
