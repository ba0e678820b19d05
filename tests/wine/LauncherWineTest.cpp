// SkyloomInstall.exe under Wine, for each architecture: its three outcomes in
// a folder laid out as a user's would be (the launcher, the control file, the
// registration tool, the program), each run in a fresh prefix. Stand-ins log
// what was started and with which window show mode; the message boxes are
// read off the display by a small Windows program and closed with OK.
#include "tests/wine/Wine.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace winetest;

namespace {

struct LauncherCase {
    const char* name;
    bool control;        // pixwellcontrol.ocx in the folder
    bool tool;           // a registration tool in the folder
    bool systemTool;     // the prefix's own regsvr32.exe
    bool application;    // skyloom.exe in the folder
    const char* box;     // the one message box, or nullptr
    QStringList started;
};

void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }

const char kRegistration[] = "regsvr32.exe|/s pixwellcontrol.ocx|show=0";   // SW_HIDE
const char kApplication[] = "skyloom.exe||show=1";                          // SW_SHOWNORMAL

const LauncherCase kCases[] = {
    {"AllThere", true, true, true, true, nullptr, {kRegistration, kApplication}},
    {"ControlMissing", false, true, true, true, "PixwellControl.ocx not found - installation cancelled!", {}},
    {"ToolMissing", true, false, false, true, "RegServ32.exe not found - installation cancelled!", {}},
    {"ApplicationMissing", true, true, true, false, "Skyloom.exe not found!", {kRegistration}},
};

class LauncherWineTest : public ::testing::TestWithParam<std::tuple<TArch, LauncherCase>> {};

void CopyExe(const TWinePrefix& wine, const QString& from, const QString& to)
{
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(wine.Exe(from), to)) << from.toStdString() << " -> " << to.toStdString();
}

QStringList ReadLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST_P(LauncherWineTest, OutcomeAndMessageBox)
{
    const auto& [arch, c] = GetParam();
    TXvfb display;
    TWinePrefix wine(arch, &display);
    const QString dir = wine.Scratch() + "/Skyloom";
    ASSERT_TRUE(QDir().mkpath(dir));
    CopyExe(wine, "SkyloomInstall.exe", dir + "/SkyloomInstall.exe");
    if (c.control) {
        QFile ocx(dir + "/pixwellcontrol.ocx");
        ASSERT_TRUE(ocx.open(QIODevice::WriteOnly));
    }
    if (c.tool)
        CopyExe(wine, "standin.exe", dir + "/regsvr32.exe");
    if (c.application)
        CopyExe(wine, "standin.exe", dir + "/skyloom.exe");
    if (!c.systemTool) {
        for (const char* sys : {"system32", "syswow64"})
            QFile::remove(wine.Path() + "/drive_c/windows/" + sys + "/regsvr32.exe");
    }
    const QString log = dir + "/started.log";
    const QStringList env {"SKYLOOM_STANDIN_LOG=" + TWinePrefix::WinPath(log)};
    const QString reader = wine.Exe("message-box-reader.exe");

    wine.SetWorkingDirectory(dir);
    const long pid = wine.Start({TWinePrefix::WinPath(dir + "/SkyloomInstall.exe")}, env);
    ASSERT_GT(pid, 0);
    if (c.box) {
        const TWineRun box = wine.Run({reader, "SkyloomInstall", "30000"});
        EXPECT_EQ(box.code, 0) << box.Describe();
        EXPECT_EQ(box.out, QString(c.box) + "\n") << box.Describe();
    }
    const TWineRun launcher = wine.Wait(pid, 30000);
    EXPECT_FALSE(launcher.timedOut);
    EXPECT_EQ(launcher.code, 0) << launcher.Describe();
    // No second box, and nothing started that should not be.
    const TWineRun none = wine.Run({reader, "SkyloomInstall", "500"});
    EXPECT_EQ(none.code, 1) << none.Describe();
    // The launcher does not wait for the registration tool, so the two
    // stand-ins may write their lines in either order.
    QStringList started = ReadLines(log);
    started.sort();
    QStringList expected = c.started;
    expected.sort();
    EXPECT_EQ(started, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherWineTest,
                         ::testing::Combine(::testing::Values(TArch::Win32, TArch::Win64), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(ArchName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
