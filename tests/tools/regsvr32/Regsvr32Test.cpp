// regsvr32 as the launcher runs it: register and unregister the control
// module in a temporary class registry, and every way it can fail.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test runs the built regsvr32 as a child process and judges it by its exit code, its stderr
// and the registry file it leaves behind. The runs find that file through SKYLOOM_CLASS_REGISTRY,
// and runs within one test share it unless another path is given, so an unregister acts on what
// the register before it wrote. Bin and Module take the program and the control from
// SKYLOOM_BIN_DIR, which has to be set. The fixture's temporary folder is new for each test, so no
// registration carries over.
QString Bin() { return qEnvironmentVariable("SKYLOOM_BIN_DIR"); }
// Canonical, with links resolved, because the tests compare this text with the registry's Library=
// entry.
QString Module() { return QDir(Bin()).canonicalPath() + "/pixwellcontrol.ocx"; }

struct Outcome {
    int code = -1;
    QString err;
};

class Regsvr32Test : public ::testing::Test {
protected:
    // An empty workDir keeps the test's own current folder; an empty registry means the fixture's
    // classes.ini.
    Outcome Regsvr32(const QStringList& args, const QString& workDir = {}, const QString& registry = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKYLOOM_CLASS_REGISTRY", registry.isEmpty() ? Registry() : registry);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        if (!workDir.isEmpty())
            p.setWorkingDirectory(workDir);
        p.start(Bin() + "/regsvr32", args);
        Outcome r;
        // After 30 seconds the process is killed, and the second wait reaps it before p is
        // destroyed. The code stays -1, which no test expects.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "regsvr32 did not end";
            return r;
        }
        // exitCode() means nothing after a crash, so a crash counts as -1 too.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    QString Registry() const { return dir.filePath("classes.ini"); }
    QString RegistryText() const
    {
        // A file that does not exist reads as empty text.
        QFile f(Registry());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
};

TEST_F(Regsvr32Test, RegistersAndUnregistersSilently)
{
    Outcome r = Regsvr32({"/s", Module()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(RegistryText().contains("{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}"));
    EXPECT_TRUE(RegistryText().contains("Library=" + Module()));

    r = Regsvr32({"/u", "/s", Module()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(RegistryText().contains("{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}"));
}

TEST_F(Regsvr32Test, ABareNameIsTheFileInTheCurrentFolder)
{
    Outcome r = Regsvr32({"/s", "pixwellcontrol.ocx"}, QDir(Bin()).canonicalPath());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(RegistryText().contains("Library=" + Module())) << RegistryText().toStdString();

    // The same bare name in an empty folder has to fail, which shows that the current folder
    // decides.
    QTemporaryDir elsewhere;
    r = Regsvr32({"/s", "pixwellcontrol.ocx"}, elsewhere.path());
    EXPECT_EQ(r.code, 3);
}

TEST_F(Regsvr32Test, WithoutSilentTheOutcomeIsReported)
{
    // Offscreen nobody could close a box, so the report goes to stderr.
    Outcome r = Regsvr32({Module()});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("DllRegisterServer in " + Module() + " succeeded.")) << r.err.toStdString();
    // Also covers the dash and the upper-case letter as another spelling of /u.
    r = Regsvr32({"-U", Module()});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("DllUnregisterServer")) << r.err.toStdString();
}

TEST_F(Regsvr32Test, FailuresEndWithANonZeroCodeAndAReason)
{
    // Serves two cases: as a module that is no library, and as the parent "folder" of a
    // classes.ini that therefore cannot be created.
    QFile notADir(dir.filePath("plain-file"));
    ASSERT_TRUE(notADir.open(QIODevice::WriteOnly));
    notADir.write("x");
    notADir.close();

    struct Case {
        const char* what;
        QStringList args;
        QString registry;
        int code;
        QString says;
    };
    const Case cases[] = {
        {"no file", {}, {}, 1, "Usage: regsvr32"},
        {"two files", {Module(), Module()}, {}, 1, "Usage: regsvr32"},
        {"missing file", {dir.filePath("missing.ocx")}, {}, 3, "missing.ocx"},
        {"not a library", {notADir.fileName()}, {}, 3, "plain-file"},
        {"library without entry points", {"/lib/x86_64-linux-gnu/libm.so.6"}, {}, 4, "entry point"},
        {"registry cannot be written", {Module()}, dir.filePath("plain-file/classes.ini"), 5, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This library path exists only on some distributions; elsewhere the case is skipped.
        if (c.args.size() == 1 && c.args[0].startsWith("/lib/") && !QFile::exists(c.args[0]))
            continue;
        Outcome r = Regsvr32(c.args, {}, c.registry);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

} // namespace
