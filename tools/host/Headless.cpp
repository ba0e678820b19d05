/*
 * Sets Qt up for a program without a screen; the message handler is a plain function that can
 * capture nothing, so the variable's name reaches it through gDebugVariable.
 */
#include "tools/host/Headless.h"

#include "platform/MessageBox.h"

#include <QtGlobal>
#include <cstdio>

namespace {

// Only the pointer is kept, so the string must outlive the handler; null means no variable is
// looked up.
const char* gDebugVariable = nullptr;

void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || (gDebugVariable && qEnvironmentVariableIsSet(gDebugVariable)))
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

void PrepareHeadless(const char* debugVariable)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gDebugVariable = debugVariable;
    qInstallMessageHandler(QuietQt);
}

void BoxesToStderr(const QString& program)
{
    // The lambda holds its own copy of program, since it runs long after this call has returned.
    platform::SetMessageBoxHandler([program](platform::TMessageKind, const std::string& title, const std::string& text) {
        std::fprintf(stderr, "%s: %s: %s\n", program.toLocal8Bit().constData(),
                     QString::fromStdString(title).toLocal8Bit().constData(),
                     QString::fromStdString(text).toLocal8Bit().constData());
    });
}
