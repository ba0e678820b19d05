/*
 * Passes a message to the installed handler or, when there is none, to a default that uses a Qt
 * box or stderr.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform {
namespace {
MessageBoxHandler boxHandler;

void DefaultBox(TMessageKind kind, const QString& title, const QString& text)
{
    // The cast gives null without an application object or with a plain QCoreApplication, which
    // cannot show widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const auto icon = kind == TMessageKind::Error     ? QMessageBox::Critical
                          : kind == TMessageKind::Warning ? QMessageBox::Warning
                                                          : QMessageBox::Information;
        QMessageBox box(icon, title, text, QMessageBox::Ok);
        box.exec();
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}
} // namespace

void ShowMessageBox(TMessageKind kind, const QString& title, const QString& text)
{
    if (boxHandler)
        boxHandler(kind, title, text);
    else
        DefaultBox(kind, title, text);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // Moved out before the new handler goes in, so the caller can hand it back later.
    auto old = std::move(boxHandler);
    boxHandler = std::move(handler);
    return old;
}

} // namespace platform
