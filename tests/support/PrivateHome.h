#pragma once
// Settings, the class registry and the port slots of a test process live in a
// private folder, set before anything reads them, so the user's own are never
// touched. Every slot names a device that does not exist until a test points
// it somewhere.
#include "platform/com/Creation.h"
#include "tests/support/CamSim.h"

#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

inline void SetSlot(int slot, const std::string& path)
{
    setenv(("PIXWELL_COM" + std::to_string(slot)).c_str(), path.c_str(), 1);
}

struct TPrivateHome {
    std::string dir;

    explicit TPrivateHome(const char* name = "skyloom-test")
    {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("SKYLOOM_CLASS_REGISTRY", Registry().toLocal8Bit().constData(), 1);
        ClearSlots();
    }
    ~TPrivateHome()
    {
        std::error_code ec;
        // A test may have taken the read permission away from the settings.
        std::filesystem::permissions(Settings().toStdString(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }
    TPrivateHome(const TPrivateHome&) = delete;
    TPrivateHome& operator=(const TPrivateHome&) = delete;

    void ClearSlots() const
    {
        for (int k = 1; k <= 8; ++k)
            SetSlot(k, dir + "/no-device-" + std::to_string(k));
    }
    QString Registry() const { return QString::fromStdString(dir + "/classes.ini"); }
    QString Settings() const { return QString::fromStdString(dir + "/config/Wendmoor/PixwellApp.conf"); }
};

// Where the programs and the control module are built.
inline QString BinDir()
{
    const QString env = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    return env.isEmpty() ? QFileInfo(TCamSim::Program()).absolutePath() : env;
}

// Registers the built control module in this process's registry, once; a
// failure fails the calling test.
inline void RegisterBuiltModule()
{
    static bool done = false;
    if (done)
        return;
    const std::string module = (BinDir() + "/pixwellcontrol.ocx").toStdString();
    const platform::com::ServerModule* m = nullptr;
    ASSERT_EQ(platform::com::LoadServerModule(module, &m), platform::com::S_OK) << module;
    ASSERT_TRUE(m->registerServer);
    ASSERT_EQ(m->registerServer(), platform::com::S_OK);
    done = true;
}

} // namespace testsupport
