// The launcher against stand-in programs in a temporary folder: each stand-in
// appends its name and arguments to a log, so the test sees what was started.
#include "launcher/Launcher.h"

#include "platform/MessageBox.h"
#include "tests/support/Pty.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testsupport::WaitUntil;

// Fixture for tests that call the launcher's functions inside the test process. SetUp swaps in a
// message box handler that records titles and texts, so no box blocks the run, and TearDown puts
// the old one back. Tests build a folder with the helpers, call the launcher on it and compare the
// shared log and the recorded boxes. The started programs outlive the call, so the log has to be
// read through WaitForLog. GoogleTest makes a new fixture object for each test, so folder, log and
// boxes start empty.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        logPath_ = tmp_.filePath("started.log");
        // The call hands back the previous handler, which is kept for TearDown.
        oldHandler_ = platform::SetMessageBoxHandler(
            [this](platform::TMessageKind, const std::string& title, const std::string& text) {
                titles_ << QString::fromStdString(title);
                boxes_ << QString::fromStdString(text);
            });
    }
    // The recording handler captures `this`. Left installed, it would write into a destroyed
    // fixture at the next box.
    void TearDown() override { platform::SetMessageBoxHandler(std::move(oldHandler_)); }

    // A folder inside the temporary one; `name` may hold blanks and shell characters.
    QString MakeDir(const QString& name)
    {
        const QString path = tmp_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // A stand-in that logs "<tag>|arg1|arg2...|QT=<QT_QPA_PLATFORM>".
    void StandIn(const QString& dir, const QString& name, const QString& tag, bool executable = true)
    {
        QFile f(QDir(dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The braces send the output of the printf calls through one append to the log. "$@" in
        // quotes keeps an argument with blanks whole, so each bar marks a real argument boundary:
        // started with /s and "/a b/c", the tag regsvr32 gives "regsvr32|/s|/a b/c|QT=offscreen".
        f.write("#!/bin/sh\n{ printf '%s' '" + tag.toUtf8() + "'\n"
                "  for a in \"$@\"; do printf '|%s' \"$a\"; done\n"
                "  printf '|QT=%s\\n' \"$QT_QPA_PLATFORM\"; } >> '" + logPath_.toUtf8() + "'\n");
        // The file must be closed before anyone runs it: the text may still be in the buffer, and
        // Linux refuses to execute a file that is open for writing.
        f.close();
        auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Without this bit the file exists and can be read but not started, which is the "not
        // executable" case of the failure table.
        if (executable)
            perms |= QFileDevice::ExeOwner;
        ASSERT_TRUE(f.setPermissions(perms));
    }

    // A program made of the shell commands in `body`.
    void Script(const QString& dir, const QString& name, const QByteArray& body)
    {
        // Nothing is logged unless `body` does it, so a test must count only the scripts that
        // write to the log when it calls WaitForLog.
        QFile f(QDir(dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // Single quotes keep blanks and dollar signs literal in the shell. The path itself must not
    // contain a single quote, which would end the quoting early.
    QByteArray Quoted(const QString& path) const { return "'" + path.toUtf8() + "'"; }

    void ControlFile(const QString& dir)
    {
        QFile f(QDir(dir).filePath("pixwellcontrol.ocx"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stand-in module");
    }

    // All three companions in `dir`.
    void AllThree(const QString& dir)
    {
        ControlFile(dir);
        StandIn(dir, "regsvr32", "regsvr32");
        StandIn(dir, "skyloom", "skyloom");
    }

    // A log that does not exist yet gives an empty list, the same as "nothing was started".
    // Skipping empty parts drops the piece after the last newline, so two logged lines give a size
    // of 2.
    QStringList Log() const
    {
        QFile f(logPath_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits until `count` programs have logged; then a short quiet period so
    // that a program started by mistake would show up too.
    QStringList WaitForLog(int count)
    {
        // The result of the wait is dropped: on a timeout the caller's own check on the log fails
        // and shows what is there. A count of 0 is met at once, which leaves just the quiet
        // period.
        WaitUntil([&] { return Log().size() >= count; }, 10000);
        QThread::msleep(300);
        return Log();
    }

    // Keeps what stands before the first bar, so "skyloom|QT=xcb" becomes "skyloom". The order is
    // that of the log lines.
    QStringList Tags() const
    {
        QStringList tags;
        for (const QString& line : Log())
            tags << line.section('|', 0, 0);
        return tags;
    }

    QTemporaryDir tmp_;
    QString logPath_;
    // Filled side by side by the handler, one entry in each list per box. A test that runs the
    // launcher more than once has to clear them between runs.
    QStringList boxes_;
    QStringList titles_;
    platform::MessageBoxHandler oldHandler_;
};

TEST_F(LauncherTest, AllThreePresentRegistersHiddenThenStartsTheProgram)
{
    const QString dir = MakeDir("app");
    AllThree(dir);
    const QByteArray oldPlatform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");   // what the user's session would have
    const int rc = RunLauncher(dir);
    qputenv("QT_QPA_PLATFORM", oldPlatform);

    EXPECT_EQ(rc, 0);
    const QStringList log = WaitForLog(2);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    const QString control = QDir(dir).absoluteFilePath("pixwellcontrol.ocx");
    // The tool gets no display; the program keeps the user's.
    EXPECT_TRUE(log.contains("regsvr32|/s|" + control + "|QT=offscreen")) << log.join('\n').toStdString();
    // Both lines are looked up with contains, so this test says nothing about their order.
    EXPECT_TRUE(log.contains("skyloom|QT=xcb")) << log.join('\n').toStdString();
}

TEST_F(LauncherTest, RegisterControlStartsOnlyTheRegistration)
{
    const QString dir = MakeDir("app");
    AllThree(dir);
    EXPECT_TRUE(RegisterControl(dir));
    // The quiet period in WaitForLog matters here: a program started along with the registration
    // would raise the count to 2.
    EXPECT_EQ(WaitForLog(1).size(), 1);
    EXPECT_EQ(Tags(), QStringList{"regsvr32"});
    StartApplication(dir);
    // The log still holds the line of the registration, so the program's line is the second one.
    WaitForLog(2);
    EXPECT_EQ(Tags().size(), 2);
    EXPECT_TRUE(Tags().contains("skyloom"));
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(LauncherTest, TheProgramStartsOnlyOnceTheRegistrationHasEnded)
{
    // A slow registration: the program must still find the control registered.
    const QString dir = MakeDir("app");
    const QString mark = tmp_.filePath("registered");
    ControlFile(dir);
    // The mark appears a second after the start. The program looks for it as its first act and
    // logs which case it met, so a launcher that did not wait would leave "skyloom|too early".
    Script(dir, "regsvr32", "sleep 1; touch " + Quoted(mark));
    Script(dir, "skyloom",
           "if [ -e " + Quoted(mark) + " ]; then echo 'skyloom|registered'; else echo 'skyloom|too early'; fi >> " +
               Quoted(logPath_));
    EXPECT_EQ(RunLauncher(dir), 0);
    // One line is enough to wait for, since this registration script writes to the mark and not to
    // the log.
    EXPECT_EQ(WaitForLog(1), QStringList{"skyloom|registered"});
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(LauncherTest, AHangingRegistrationHoldsTheProgramBackOnlyForAWhile)
{
    const QString dir = MakeDir("app");
    const QString stop = tmp_.filePath("stop");
    ControlFile(dir);
    // Hangs until the test ends (or a minute at most).
    const QString ended = tmp_.filePath("ended");
    // 600 rounds of 0.1 s make about 60 s, twice the 30 s allowed below. A launcher that waited
    // for the script to end would therefore fail the clock check.
    Script(dir, "regsvr32",
           "i=0; while [ ! -e " + Quoted(stop) + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; touch " +
               Quoted(ended));
    StandIn(dir, "skyloom", "skyloom");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(RunLauncher(dir), 0);
    EXPECT_LT(clock.elapsed(), 30000);
    WaitForLog(1);
    EXPECT_EQ(Tags(), QStringList{"skyloom"}) << Log().join('\n').toStdString();
    // Creating the empty file is the signal; the script looks just for its existence.
    QFile(stop).open(QIODevice::WriteOnly);
    // Waiting for `ended` keeps the temporary folder in place until the script has left its loop,
    // so no process of this test is still polling there when the folder is removed.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(ended); }, 10000));
}

// One row of the failure table: what lies in the folder, and what must come of it. `control` and
// `controlIsDir` exclude each other, as a file and a folder cannot share the name.
struct FailureCase {
    const char* name;
    bool control;        // pixwellcontrol.ocx is a file
    bool controlIsDir;   // a folder of that name instead
    int tool;            // 0 missing, 1 executable, 2 not executable
    int program;         // 0 missing, 1 executable, 2 not executable, 3 a folder
    const char* box;
    // The exact tags expected in the log, so an empty list means that nothing may start.
    QStringList started;
};

TEST_F(LauncherTest, FailuresShowOneBoxAndStartOnlyWhatMayRun)
{
    // The rows also fix the order of the checks. With nothing present the one box is about the
    // control, so that comes first. A missing tool stops the run before anything starts. A missing
    // program is reported after the registration has run, hence "regsvr32" in the last three rows.
    const FailureCase cases[] = {
        {"control missing", false, false, 1, 1, launcher::kControlMissing, {}},
        {"control is a folder", false, true, 1, 1, launcher::kControlMissing, {}},
        {"nothing at all", false, false, 0, 0, launcher::kControlMissing, {}},
        {"tool missing", true, false, 0, 1, launcher::kToolMissing, {}},
        {"tool not executable", true, false, 2, 1, launcher::kToolMissing, {}},
        {"program missing", true, false, 1, 0, launcher::kApplicationMissing, {"regsvr32"}},
        {"program not executable", true, false, 1, 2, launcher::kApplicationMissing, {"regsvr32"}},
        {"program is a folder", true, false, 1, 3, launcher::kApplicationMissing, {"regsvr32"}},
    };
    int n = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per row, case0 to case7, so no file of an earlier row can satisfy a
        // later one.
        const QString dir = MakeDir(QString("case%1").arg(n++));
        // The rows share one log path and one pair of box lists, so these are emptied before each
        // run.
        QFile::remove(logPath_);
        boxes_.clear();
        titles_.clear();
        if (c.control)
            ControlFile(dir);
        if (c.controlIsDir)
            QDir(dir).mkdir("pixwellcontrol.ocx");
        if (c.tool)
            StandIn(dir, "regsvr32", "regsvr32", c.tool == 1);
        // 3 has to be tested before the plain non-zero check, which would make a file of it. A
        // folder normally carries the execute bit, so this row fails a launcher that asks for that
        // bit alone.
        if (c.program == 3)
            QDir(dir).mkdir("skyloom");
        else if (c.program)
            StandIn(dir, "skyloom", "skyloom", c.program == 1);

        // The result is 0 in these rows too: failure shows in the box and not in the return value.
        EXPECT_EQ(RunLauncher(dir), 0);
        WaitForLog(int(c.started.size()));
        // Comparing whole lists catches a second box as well as a wrong text.
        EXPECT_EQ(boxes_, QStringList{QString::fromLatin1(c.box)});
        EXPECT_EQ(titles_, QStringList{"SkyloomInstall"});
        EXPECT_EQ(Tags(), c.started);
    }
}

TEST_F(LauncherTest, NeverTakesProgramsFromTheCurrentDirectoryOrTheSearchPath)
{
    const QString own = MakeDir("own");
    const QString cwd = MakeDir("cwd");
    const QString onPath = MakeDir("path");
    for (const QString& d : {cwd, onPath}) {
        AllThree(d);
        // Overwrites the two programs that AllThree has just made. They keep the names the
        // launcher looks for but log "impostor", so a wrong pick shows in the tags.
        StandIn(d, "regsvr32", "impostor");
        StandIn(d, "skyloom", "impostor");
    }
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // In front of the old value, so a search by name would meet the impostors first while the
    // system's tools can still be found.
    qputenv("PATH", onPath.toUtf8() + ":" + oldPath);

    // Only the control file in the launcher's directory: the impostors must not run.
    ControlFile(own);
    RunLauncher(own);
    EXPECT_EQ(boxes_, QStringList{launcher::kToolMissing});
    // Both places offer a complete set, so the missing tool is reported although a search would
    // have found one.
    EXPECT_TRUE(WaitForLog(0).isEmpty()) << Log().join('\n').toStdString();

    // With its own companions it starts exactly those.
    boxes_.clear();
    StandIn(own, "regsvr32", "regsvr32");
    StandIn(own, "skyloom", "skyloom");
    RunLauncher(own);
    WaitForLog(2);
    QStringList tags = Tags();
    // Sorting makes the comparison independent of the order of the lines. An impostor would still
    // break it, by its tag or as an extra entry.
    tags.sort();
    EXPECT_EQ(tags, (QStringList{"regsvr32", "skyloom"}));
    EXPECT_TRUE(boxes_.isEmpty());

    // The current directory and PATH belong to the whole process, and later tests run in it. The
    // folder made current above also disappears with this fixture.
    QDir::setCurrent(oldCwd);
    qputenv("PATH", oldPath);
}

TEST_F(LauncherTest, ShellCharactersInTheFolderNameAreJustPartOfThePath)
{
    const QString pwned = tmp_.filePath("pwned");
    // `pwned` is an absolute path, so its slashes make this a chain of nested folders, the last
    // one named "pwned')". A shell that read the path as a command would run touch and create the
    // file `pwned` directly in the temporary folder.
    const QString dir = MakeDir("my apps; touch '" + pwned + "' $(touch '" + pwned + "')");
    AllThree(dir);
    RunLauncher(dir);
    const QStringList log = WaitForLog(2);
    EXPECT_TRUE(boxes_.isEmpty());
    // The whole path must arrive as one argument. Split at its blanks, it would be logged with
    // extra bars and this line would not be found.
    EXPECT_TRUE(log.contains("regsvr32|/s|" + QDir(dir).absoluteFilePath("pixwellcontrol.ocx") + "|QT=offscreen"))
        << log.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(pwned));
}

// Uses no fixture, so no recording handler is in place and a real modal box comes up.
// SimpleMessageBox does not return until the box is answered, so the timer that inspects it must
// be set before the call and fires in the box's own event loop.
TEST(LauncherBox, TheTextAndOkWithoutAnIcon)
{
    // What the box showed, read while it is up; then it is answered with OK.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString title, text;
    QStringList buttons;
    bool buttonIcons = false;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        WaitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 3000);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // `seen` stays false here, which the assertion after the call reports.
        if (!box)
            return;
        seen = true;
        icon = box->icon();
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* b : box->buttons()) {
            // The ampersand marks the shortcut letter and is not part of the visible text: "&OK"
            // is compared as "OK".
            buttons << b->text().remove('&');
            buttonIcons |= !b->icon().isNull();
        }
        // The box has to be closed either way, or SimpleMessageBox would not return and the test
        // would hang.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    SimpleMessageBox(platform::TMessageKind::Information, QString::fromLatin1(launcher::kTitle),
                     QString::fromLatin1(launcher::kControlMissing));
    // Comes first because without a box the other variables still hold their starting values.
    ASSERT_TRUE(seen) << "no box came up";
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(title, "SkyloomInstall");
    EXPECT_EQ(text, launcher::kControlMissing);
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_FALSE(buttonIcons);
}

// The real program, copied beside the stand-ins and run without a display, so
// its boxes go to stderr.
class LauncherProgramTest : public LauncherTest {
protected:
    void SetUp() override
    {
        // The base part makes the log path and the handler. That handler works in this process
        // alone; the copied program runs in its own, so its boxes are checked through stderr.
        LauncherTest::SetUp();
        QString bin = qEnvironmentVariable("SKYLOOM_BIN_DIR");
        // The environment variable wins over the folder fixed at build time, so the tests can run
        // against programs in another place.
        if (bin.isEmpty())
            bin = QStringLiteral(SKYLOOM_BUILD_BIN_DIR);
        binary_ = QDir(bin).filePath("SkyloomInstall");
        if (!QFileInfo(binary_).isExecutable())
            GTEST_SKIP() << "SkyloomInstall not built";
    }

    // A copy inside the test's folder makes that folder the launcher's own, where it looks for its
    // companions. QFile::copy does not overwrite, so a folder can take one Install.
    QString Install(const QString& dir)
    {
        const QString copy = QDir(dir).filePath("SkyloomInstall");
        EXPECT_TRUE(QFile::copy(binary_, copy));
        QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return copy;
    }

    // Runs `program` from an unrelated current directory, without a display
    // unless `display` names one; returns its exit code.
    int Run(const QString& program, QByteArray* err, const QString& display = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test's own display settings would otherwise pass to the launcher, and its boxes
        // could then open on a screen and wait for an answer.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        // Holds none of the companions, so a launcher that looked in the current directory would
        // find nothing. MakeDir accepts an existing folder, so repeated runs share it.
        p.setWorkingDirectory(MakeDir("elsewhere"));
        p.start(program, {});
        EXPECT_TRUE(p.waitForFinished(30000));
        *err = p.readAllStandardError();
        // A crash gives -1, which cannot be mistaken for the expected 0.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString binary_;
};

TEST_F(LauncherProgramTest, ExitsWithZeroWhetherItWorkedOrNot)
{
    QByteArray err;
    const QString ok = MakeDir("ok");
    AllThree(ok);
    EXPECT_EQ(Run(Install(ok), &err), 0);
    // Run waits for the launcher alone; the programs it started may log later.
    WaitForLog(2);
    EXPECT_EQ(Tags().size(), 2);
    // Without a display a box is written to stderr, so empty output means that no box was shown.
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();

    QFile::remove(logPath_);
    const QString noControl = MakeDir("nocontrol");
    StandIn(noControl, "regsvr32", "regsvr32");
    StandIn(noControl, "skyloom", "skyloom");
    EXPECT_EQ(Run(Install(noControl), &err), 0);
    EXPECT_TRUE(err.contains(launcher::kControlMissing)) << err.toStdString();
    EXPECT_TRUE(WaitForLog(0).isEmpty());

    // The log needs no clearing before this run, because the one above has just been shown to
    // start nothing.
    const QString noProgram = MakeDir("noprogram");
    ControlFile(noProgram);
    StandIn(noProgram, "regsvr32", "regsvr32");
    EXPECT_EQ(Run(Install(noProgram), &err), 0);
    EXPECT_TRUE(err.contains(launcher::kApplicationMissing)) << err.toStdString();
    WaitForLog(1);
    EXPECT_EQ(Tags(), QStringList{"regsvr32"});
}

TEST_F(LauncherProgramTest, ADisplayThatDoesNotAnswerStillEndsWithZero)
{
    // No X server listens there: the box goes to stderr instead of Qt ending
    // the launcher with its fatal error.
    const QString dir = MakeDir("nodisplay");
    // The control file is left out on purpose: its absence is what calls for a box, and so for a
    // display.
    StandIn(dir, "regsvr32", "regsvr32");
    QByteArray err;
    EXPECT_EQ(Run(Install(dir), &err, QStringLiteral(":4711")), 0);
    EXPECT_TRUE(err.contains(launcher::kControlMissing)) << err.toStdString();
}

TEST_F(LauncherProgramTest, StartedThroughASymbolicLinkItUsesTheRealFolder)
{
    // The installed layout: bin/SkyloomInstall links to the program folder.
    const QString lib = MakeDir("lib/skyloom");
    const QString bin = MakeDir("bin");
    AllThree(lib);
    const QString link = QDir(bin).filePath("SkyloomInstall");
    // `bin` holds nothing but the link. Looking beside the link would find no companions and put a
    // box on stderr, so the empty output and the two tags below show that the link was followed.
    ASSERT_TRUE(QFile::link(Install(lib), link));
    QByteArray err;
    EXPECT_EQ(Run(link, &err), 0);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    WaitForLog(2);
    EXPECT_EQ(Tags().size(), 2);
}

} // namespace
