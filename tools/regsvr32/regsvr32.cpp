// regsvr32 [/s] [/u] FILE
// Loads a component library and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer). Without /s the outcome is shown in a message box.
#include "platform/MessageBox.h"
#include "platform/com/HResult.h"

#include <QApplication>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <optional>

namespace {

// Exit codes, as the classic tool has them.
enum ExitCode { Ok = 0, BadArguments = 1, LoadFailed = 3, NoEntryPoint = 4, CallFailed = 5 };

const char* const Title = "RegSvr32";

struct Options {
    bool silent = false;
    bool unregister = false;
    QString file;
};

std::optional<Options> ParseArguments(int argc, char** argv, QString& error)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        QString a = QString::fromLocal8Bit(argv[i]);
        if (a.size() == 2 && (a[0] == u'/' || a[0] == u'-')) {
            QChar c = a[1].toLower();
            if (c == u's') { o.silent = true; continue; }
            if (c == u'u') { o.unregister = true; continue; }
        }
        if (a.startsWith(u'/') && a.size() == 2) {
            error = QStringLiteral("Unrecognized flag: %1").arg(a);
            return std::nullopt;
        }
        if (!o.file.isEmpty()) {
            error = QStringLiteral("Only one file can be given.");
            return std::nullopt;
        }
        o.file = a;
    }
    if (o.file.isEmpty()) {
        error = QStringLiteral("No file name was given.");
        return std::nullopt;
    }
    return o;
}

using EntryPoint = platform::com::HRESULT (*)();

} // namespace

int main(int argc, char** argv)
{
    QString text;
    int code = Ok;
    bool silent = false;
    platform::TMessageKind kind = platform::TMessageKind::Information;

    QString error;
    std::optional<Options> opts = ParseArguments(argc, argv, error);
    if (!opts) {
        // Flags may have been given before the mistake; honour /s anyway.
        for (int i = 1; i < argc; ++i)
            silent = silent || QString::fromLocal8Bit(argv[i]).compare(QStringLiteral("/s"), Qt::CaseInsensitive) == 0;
        text = error + QStringLiteral("\n\nUsage: regsvr32 [/s] [/u] FILE\n"
                                      "/u - Unregister server\n/s - Silent; display no message boxes");
        code = BadArguments;
        kind = platform::TMessageKind::Error;
    } else {
        silent = opts->silent;
        // The library records its own path when it registers, so load it by
        // its absolute path; a bare name means the file in this directory,
        // never one found on the library search path.
        QString path = QFileInfo(opts->file).absoluteFilePath();
        QByteArray native = QFile::encodeName(path);
        const char* entryName = opts->unregister ? "DllUnregisterServer" : "DllRegisterServer";
        // Never unloaded: whatever the library made must outlive this call.
        void* lib = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!lib) {
            const char* why = dlerror();
            text = QStringLiteral("LoadLibrary(\"%1\") failed - %2.").arg(opts->file, QString::fromLocal8Bit(why ? why : "unknown error"));
            code = LoadFailed;
            kind = platform::TMessageKind::Error;
        } else if (auto entry = reinterpret_cast<EntryPoint>(dlsym(lib, entryName)); !entry) {
            text = QStringLiteral("%1 was loaded, but the %2 entry point was not found.\n\n"
                                  "This file can not be registered.")
                       .arg(opts->file, QLatin1String(entryName));
            code = NoEntryPoint;
            kind = platform::TMessageKind::Error;
        } else {
            platform::com::HRESULT hr = entry();
            if (platform::com::SUCCEEDED(hr)) {
                text = QStringLiteral("%1 in %2 succeeded.").arg(QLatin1String(entryName), opts->file);
            } else {
                text = QStringLiteral("%1 in %2 failed.\nReturn code was: %3\n%4")
                           .arg(QLatin1String(entryName), opts->file,
                                QString::fromStdString(platform::com::HResultHex(hr)),
                                QString::fromStdU16String(platform::com::HResultMessage(hr)));
                code = CallFailed;
                kind = platform::TMessageKind::Error;
            }
        }
    }

    if (!silent) {
        // The box needs a display; without one the message goes to stderr.
        std::unique_ptr<QApplication> app;
        if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
            || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            app = std::make_unique<QApplication>(argc, argv);
        platform::ShowMessageBox(kind, QString::fromLatin1(Title), text);
    } else if (code != Ok) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    return code;
}
