// skyloom-setup-1.0.2.exe under Wine (a 64-bit Windows, as an administrator):
// a silent install into a fresh prefix puts the 64-bit programs and control
// and the 32-bit control where they belong, registers both, and makes the
// Start-menu entries and the uninstall entry; script clients of both
// architectures then create the control; the silent uninstall leaves
// nothing of ours behind.
#include "tests/wine/Wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace winetest;

namespace {

const char kClsid[] = "{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Skyloom";

class InstallerWineTest : public ::testing::Test {
protected:
    // The 32-bit loader starts the installer (a 32-bit program) and the
    // 32-bit tools; the 64-bit one the 64-bit tools, in the same prefix.
    TWinePrefix wine32_ {TArch::Win32};

    QString Setup() const { return QDir(WindowsBinDir(TArch::Win32) + "/../..").absoluteFilePath("skyloom-setup-1.0.2.exe"); }
    QString Drive() const { return wine32_.Path() + "/drive_c"; }
    QString InstallDir() const { return Drive() + "/Program Files/Skyloom"; }
    QString StartMenu() const { return Drive() + "/ProgramData/Microsoft/Windows/Start Menu/Programs/Skyloom"; }

    // Runs a Linux program (a Wine loader, wineserver) with the prefix's
    // environment; its stdout with CR LF turned into LF, and its exit code.
    TWineRun RunHere(const QString& program, const QStringList& args, int timeoutMs = 60000)
    {
        QProcessEnvironment env;
        for (const QString& kv : wine32_.Environment())
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        TWineRun r;
        r.timedOut = !p.waitForFinished(timeoutMs);
        r.code = r.timedOut ? -1 : p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).replace("\r\n", "\n");
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // A tool of one architecture in the prefix: the 64-bit loader sees the
    // native registry view, the 32-bit one the 32-bit view.
    TWineRun Tool(TArch arch, const QStringList& argv)
    {
        if (arch == TArch::Win32)
            return wine32_.Run(argv);
        return RunHere("/usr/lib/wine/wine64", argv);
    }

    // Returns once the prefix's last program has ended (the uninstaller
    // goes on from a copy of itself).
    void WaitForPrefix() { RunHere("wineserver", {"-w"}); }

    // What CreateObject gives a script client of that architecture.
    QString CreateFromScript(TArch arch)
    {
        const QString path = wine32_.Scratch() + "/create.js";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("try { var c = new ActiveXObject(\"PixwellControl.Pixwell\"); WScript.Echo(\"created \" + c.IsConnected); }\n"
                "catch (e) { WScript.Echo(\"not created\"); }\n"
                "WScript.Echo(\"END\");\n");
        f.close();
        const QString cscript = arch == TArch::Win32 ? "C:\\windows\\syswow64\\cscript.exe" : "C:\\windows\\system32\\cscript.exe";
        const TWineRun r = Tool(arch, {cscript, "//nologo", TWinePrefix::WinPath(path)});
        EXPECT_TRUE(r.out.endsWith("END\n")) << r.Describe();
        return r.out.section('\n', 0, 0);
    }

    // The control's file as that architecture's registry view names it.
    QString InprocServer(TArch arch)
    {
        const QString key = QString("HKCR\\CLSID\\%1\\InprocServer32").arg(kClsid);
        const QString reg = arch == TArch::Win32 ? "C:\\windows\\syswow64\\reg.exe" : "C:\\windows\\system32\\reg.exe";
        const TWineRun r = Tool(arch, {reg, "query", key, "/ve"});
        if (r.code != 0)
            return {};
        for (const QString& line : r.out.split('\n')) {
            const qsizetype at = line.indexOf("REG_SZ");
            if (at >= 0)
                return line.mid(at + 6).trimmed();
        }
        return {};
    }

    bool KeyExists(const QString& key)
    {
        return Tool(TArch::Win64, {"C:\\windows\\system32\\reg.exe", "query", key}).code == 0;
    }
};

TEST_F(InstallerWineTest, SilentInstallRegistersBothControlsAndUninstallLeavesNothing)
{
    ASSERT_TRUE(QFileInfo::exists(Setup())) << Setup().toStdString() << ": run bash scripts/build-windows.sh";

    const TWineRun install = wine32_.Run({Setup(), "/S"}, 120000);
    ASSERT_EQ(install.code, 0) << install.Describe();
    WaitForPrefix();

    for (const char* file : {"SkyloomInstall.exe", "pixwellcontrol.ocx", "x86/pixwellcontrol.ocx", "SkyloomDoc.pdf", "uninstall.exe"})
        EXPECT_TRUE(QFileInfo::exists(InstallDir() + "/" + file)) << file;
    for (const char* link : {"Skyloom Documentation.lnk", "Uninstall Skyloom.lnk"})
        EXPECT_TRUE(QFileInfo::exists(StartMenu() + "/" + link)) << link;
    EXPECT_TRUE(KeyExists(kUninstallKey));

    EXPECT_EQ(InprocServer(TArch::Win64).toLower(), "c:\\program files\\skyloom\\pixwellcontrol.ocx");
    EXPECT_EQ(InprocServer(TArch::Win32).toLower(), "c:\\program files\\skyloom\\x86\\pixwellcontrol.ocx");
    EXPECT_EQ(CreateFromScript(TArch::Win64), "created false");
    EXPECT_EQ(CreateFromScript(TArch::Win32), "created false");

    const TWineRun uninstall = wine32_.Run({"C:\\Program Files\\Skyloom\\uninstall.exe", "/S"}, 120000);
    EXPECT_EQ(uninstall.code, 0) << uninstall.Describe();
    WaitForPrefix();

    EXPECT_FALSE(QFileInfo::exists(InstallDir())) << QDir(InstallDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(StartMenu()));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_EQ(InprocServer(TArch::Win64), "");
    EXPECT_EQ(InprocServer(TArch::Win32), "");
    EXPECT_FALSE(KeyExists("HKCR\\PixwellControl.Pixwell"));
    EXPECT_EQ(CreateFromScript(TArch::Win64), "not created");
    EXPECT_EQ(CreateFromScript(TArch::Win32), "not created");
}

} // namespace
