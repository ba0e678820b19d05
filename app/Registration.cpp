/*
 * Works out the shell command that registers the control, trying three answers in order: the tool
 * and module beside the program, an installer on the search path, then a bare command. It only
 * builds text and runs nothing.
 */
#include "app/Registration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A path as a POSIX shell takes it: quoted when it holds anything but the
// plain characters of a path.
QString ShellWord(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

QString RegistrationCommandFor(const QString& programDir, const QString& searchPath)
{
    const QDir dir(programDir);
    const QFileInfo tool(dir.filePath(QStringLiteral("regsvr32")));
    const QFileInfo module(dir.filePath(QStringLiteral("pixwellcontrol.ocx")));
    // Both files must be there; a tool without its module falls through to the next choice.
    if (tool.isFile() && tool.isExecutable() && module.isFile())
        return ShellWord(tool.absoluteFilePath()) + u' ' + ShellWord(module.absoluteFilePath());
    // With no entries left, findExecutable searches the PATH of the running process instead.
    const QStringList paths = searchPath.split(u':', Qt::SkipEmptyParts);
    if (!QStandardPaths::findExecutable(QStringLiteral("SkyloomInstall"), paths).isEmpty())
        return QStringLiteral("SkyloomInstall");
    return QStringLiteral("regsvr32 pixwellcontrol.ocx");
}

QString RegistrationCommand()
{
    return RegistrationCommandFor(QCoreApplication::applicationDirPath(), qEnvironmentVariable("PATH"));
}
