#include "platform/Application.h"

#include <QCoreApplication>

namespace platform {

const void* RunningApplication()
{
    return QCoreApplication::instance();
}

// Post routines run at the start of the application's destructor, while Qt still works.
void AtApplicationShutdown(void (*fn)())
{
    qAddPostRoutine(fn);
}

void CancelAtApplicationShutdown(void (*fn)())
{
    qRemovePostRoutine(fn);
}

} // namespace platform
