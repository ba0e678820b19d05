// regsvr32 [/s] [/u] FILE
// Loads a component library and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer). Without /s the outcome is shown in a message box.
#include "platform/MessageBox.h"
#include "platform/com/Creation.h"
#include "platform/com/HResult.h"

#include <QApplication>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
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

QString Message(platform::com::HRESULT hr)
{
    return QString::fromStdU16String(platform::com::ErrorMessage(hr));
}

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
        // never one found on the library search path. Loaded libraries stay
        // loaded: whatever they made must outlive the call.
        QString path = QFileInfo(opts->file).absoluteFilePath();
        const char* entryName = opts->unregister ? "DllUnregisterServer" : "DllRegisterServer";
        const platform::com::ServerModule* module = nullptr;
        platform::com::HRESULT hr = platform::com::LoadServerModule(QFile::encodeName(path).toStdString(), &module);
        EntryPoint entry = nullptr;
        if (module)
            entry = opts->unregister ? module->unregisterServer : module->registerServer;
        if (hr == platform::com::CO_E_DLLNOTFOUND) {
            text = QStringLiteral("LoadLibrary(\"%1\") failed.\n%2")
                       .arg(opts->file, Message(hr));
            code = LoadFailed;
        } else if (platform::com::FAILED(hr) || !entry) {
            QString why = platform::com::FAILED(hr) ? Message(hr) + QStringLiteral("\n\n") : QString();
            text = QStringLiteral("%1 was loaded, but the %2 entry point was not found.\n\n%3"
                                  "This file can not be registered.")
                       .arg(opts->file, QLatin1String(entryName), why);
            code = NoEntryPoint;
        } else {
            platform::com::ClearErrorInfo();
            hr = entry();
            if (platform::com::SUCCEEDED(hr)) {
                text = QStringLiteral("%1 in %2 succeeded.").arg(QLatin1String(entryName), opts->file);
            } else {
                text = QStringLiteral("%1 in %2 failed.\nReturn code was: %3\n%4")
                           .arg(QLatin1String(entryName), opts->file,
                                QString::fromStdString(platform::com::HResultHex(hr)), Message(hr));
                code = CallFailed;
            }
        }
        if (code != Ok)
            kind = platform::TMessageKind::Error;
    }

    if (!silent) {
        // The box needs a display someone can see; offscreen nobody could
        // ever close it, so the message goes to stderr as without a display.
        std::unique_ptr<QApplication> app;
        QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
        bool invisible = qpa.startsWith("offscreen") || qpa.startsWith("minimal");
        if (!invisible && (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")))
            app = std::make_unique<QApplication>(argc, argv);
        platform::ShowMessageBox(kind, QString::fromLatin1(Title).toStdString(), text.toStdString());
    } else if (code != Ok) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    return code;
}
