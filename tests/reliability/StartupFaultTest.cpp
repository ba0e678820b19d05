// What the user has on disk when skyloom starts: settings that are garbage
// or unreadable, a damaged class registry, a registered module that is gone.
// The program says clearly what is wrong and overwrites nothing of it.
// Each test is its own process (the control module must not be loaded yet).
#include "app/View.h"
#include "platform/MessageBox.h"
#include "tests/support/CamSim.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Pty.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::BinDir;
const testsupport::TPrivateHome home("skyloom-start");

// Registers a module with the registration tool, in its own process.
void RegisterWithTool(const QString& module)
{
    QProcess tool;
    tool.start(BinDir() + "/regsvr32", {"/s", module});
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class StartupFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = platform::SetMessageBoxHandler(
            [this](platform::TMessageKind, const std::string&, const std::string& text) { boxes << QString::fromStdString(text); });
    }
    void TearDown() override { platform::SetMessageBoxHandler(old_); }

    // The program's start as main() runs it. A window that does come up is
    // closed again after a moment.
    int Run()
    {
        QTimer::singleShot(1500, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    w->close();
            QApplication::quit();
        });
        return RunSkyloom();
    }

    QStringList boxes;

private:
    platform::MessageBoxHandler old_;
};

TEST_F(StartupFaults, ControlNeverRegistered)
{
    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(boxes.size(), 1) << boxes.join("; ").toStdString();
    EXPECT_TRUE(boxes[0].contains("not registered", Qt::CaseInsensitive)) << boxes[0].toStdString();
}

TEST_F(StartupFaults, DamagedClassRegistryIsReportedAndKept)
{
    ASSERT_NO_FATAL_FAILURE(RegisterWithTool(BinDir() + "/pixwellcontrol.ocx"));
    // Half a file and then binary garbage, as after a crash while writing.
    QByteArray damaged = ReadAll(home.Registry());
    damaged.truncate(damaged.size() / 2);
    damaged += QByteArray("\n[{DEAD\x01\x02\xff", 10) + "\nLibrary\n=\n";
    ASSERT_NO_FATAL_FAILURE(WriteFile(home.Registry(), damaged));

    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(boxes.size(), 1) << boxes.join("; ").toStdString();
    EXPECT_TRUE(boxes[0].contains(home.Registry()) || boxes[0].contains("registry", Qt::CaseInsensitive))
        << "the message does not say which file is damaged: " << boxes[0].toStdString();
    EXPECT_EQ(ReadAll(home.Registry()), damaged) << "the damaged registry was overwritten";
}

TEST_F(StartupFaults, RegisteredModuleThatIsGone)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("pixwellcontrol.ocx");
    ASSERT_TRUE(QFile::copy(BinDir() + "/pixwellcontrol.ocx", copy));
    ASSERT_NO_FATAL_FAILURE(RegisterWithTool(copy));
    const QByteArray registry = ReadAll(home.Registry());
    ASSERT_TRUE(QFile::remove(copy));

    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(boxes.size(), 1) << boxes.join("; ").toStdString();
    EXPECT_TRUE(boxes[0].contains(copy)) << "the message does not name the missing file: " << boxes[0].toStdString();
    EXPECT_EQ(ReadAll(home.Registry()), registry);
}

// Settings the program cannot use: it starts with port 1 and band 1, shows
// no error (settings errors are swallowed), and leaves what it cannot parse.
struct TSettingsCase {
    const char* name;
    QByteArray content;
};

// In test names and failure messages.
void PrintTo(const TSettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSettings : public StartupFaults, public ::testing::WithParamInterface<TSettingsCase> {};

TEST_P(BadSettings, StartWithDefaultsAndKeepTheUsersFile)
{
    const TSettingsCase& c = GetParam();
    RegisterWithTool(BinDir() + "/pixwellcontrol.ocx");
    ASSERT_NO_FATAL_FAILURE(WriteFile(home.Settings(), c.content));

    std::int32_t port = -1, band = -1;
    QTimer::singleShot(500, [&] {
        if (MainForm) {
            port = MainForm->USBPort;
            band = MainForm->RFChannel;
        }
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_EQ(port, 0);
    EXPECT_EQ(band, 0);
    const QByteArray after = ReadAll(home.Settings());
    EXPECT_TRUE(after.contains("Keep=this")) << "the user's other values are gone:\n" << after.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettings,
    ::testing::Values(
        TSettingsCase {"not_numbers", "[General]\nUSBPort=two\nRFChannel=0x1g\nKeep=this\n"},
        TSettingsCase {"out_of_range", "[General]\nUSBPort=99\nRFChannel=-7\nKeep=this\n"},
        // Qt reads what it can of a damaged file and writes it back in its own
        // form: the user's values survive, not the bytes.
        TSettingsCase {"binary_garbage", QByteArray("\x00\xff[General\x01USBPort=\x02\n\x7f\x80=", 24) + "\n[General]\nKeep=this\n"}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return std::string(info.param.name); });

TEST_F(StartupFaults, SettingsPathThatCannotBeRead)
{
    RegisterWithTool(BinDir() + "/pixwellcontrol.ocx");
    // A folder where the file should be: unreadable for anyone, also root.
    ASSERT_TRUE(QDir().mkpath(home.Settings()));
    ASSERT_TRUE(QFile(home.Settings() + "/mine.txt").open(QIODevice::WriteOnly));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_TRUE(QFileInfo(home.Settings()).isDir());
    EXPECT_TRUE(QFileInfo::exists(home.Settings() + "/mine.txt"));
}

TEST_F(StartupFaults, SettingsFileWithoutReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    RegisterWithTool(BinDir() + "/pixwellcontrol.ocx");
    const QByteArray mine = "[General]\nUSBPort=3\nRFChannel=4\n";
    ASSERT_NO_FATAL_FAILURE(WriteFile(home.Settings(), mine));
    ASSERT_EQ(::chmod(home.Settings().toLocal8Bit().constData(), 0200), 0);
    EXPECT_EQ(Run(), 0);
    ::chmod(home.Settings().toLocal8Bit().constData(), 0600);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_EQ(ReadAll(home.Settings()), mine) << "an unreadable settings file was replaced";
}

} // namespace
