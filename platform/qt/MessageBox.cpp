/*
 * Shows a message through a replaceable handler, or else in a modal Qt box or as a line on stderr.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform {
namespace {
MessageBoxHandler boxHandler;

void DefaultBox(TMessageKind kind, const std::string& title, const std::string& text)
{
    // A QMessageBox needs a QApplication; the cast gives null for a plainer application object or
    // none.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const auto icon = kind == TMessageKind::Error     ? QMessageBox::Critical
                          : kind == TMessageKind::Warning ? QMessageBox::Warning
                                                          : QMessageBox::Information;
        QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
        // Blocks in a nested event loop, so other events are handled before this returns.
        box.exec();
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}
} // namespace

void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text)
{
    if (boxHandler)
        boxHandler(kind, title, text);
    else
        DefaultBox(kind, title, text);
}

std::string ApplicationName()
{
    return QCoreApplication::applicationName().toStdString();
}

// Returns the previous handler so the caller can reinstate it; setting an empty one brings back
// DefaultBox.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    auto old = std::move(boxHandler);
    boxHandler = std::move(handler);
    return old;
}

} // namespace platform
