#pragma once
// Message boxes go through one replaceable function, so tests can read the
// text without a display and without blocking.
#include <QString>
#include <functional>

namespace platform {

enum class TMessageKind { Information, Warning, Error };

using MessageBoxHandler = std::function<void(TMessageKind, const QString& title, const QString& text)>;

// Shows a modal box (QMessageBox when a QApplication runs, otherwise stderr).
void ShowMessageBox(TMessageKind kind, const QString& title, const QString& text);

// Replaces the display; an empty function restores the default. Returns the old one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
