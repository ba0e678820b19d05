#pragma once
// The program as a user runs it, for fault tests: the main window with the
// real control module (created by class identifier from a private class
// registry), camsim with faults behind a port slot, and a watch on the GUI
// thread that records its longest stall.
#include "app/PixwellControl_TLB.h"
#include "app/View.h"
#include "platform/MessageBox.h"
#include "platform/com/Creation.h"
#include "tests/support/CamSim.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Pty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include "app/Console.h"
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace reliability {

using testsupport::TCamSim;
using testsupport::WaitUntil;

using testsupport::BinDir;
using testsupport::SetSlot;
inline const testsupport::TPrivateHome home("skyloom-rel");



// Processor time of this whole process (all threads), in seconds.
inline double ProcessCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Ticks every 20 ms on the GUI thread; the longest gap between two ticks is
// the longest time the thread handled no events.
class TStallWatch {
public:
    TStallWatch()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            if (gap > longest_)
                longest_ = gap;
        });
    }
    void Start()
    {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    qint64 LongestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// Where the control draws the picture at its own size (386 x 240 view, inset 2).
inline const QRect PictureRect((386 - 192) / 2, (240 - 120) / 2, 192, 120);

class TProgramTest : public ::testing::Test {
protected:

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::RegisterBuiltModule());
        home.ClearSlots();
        QSettings("Wendmoor", "PixwellApp").clear();
        QSettings("Wendmoor", "PixwellApp").sync();
        oldBox_ = platform::SetMessageBoxHandler(
            [this](platform::TMessageKind, const std::string&, const std::string& text) { boxes << QString::fromStdString(text); });
        ASSERT_TRUE(tmp.isValid());
    }

    void TearDown() override
    {
        if (form) {
            try {
                form->PixwellCtrl->StopCapture();
                while (form->PixwellCtrl->IsConnected() != 0)
                    form->PixwellCtrl->ClosePort();
            } catch (const std::exception&) {
            }
        }
        form.reset();
        sim.Stop();
        platform::SetMessageBoxHandler(oldBox_);
    }

    void StartSim(int slot, QStringList args = {})
    {
        args << "--dump-expected" << tmp.filePath("exp%n.png");
        ASSERT_TRUE(sim.Start(args)) << sim.Error().toStdString();
        SetSlot(slot, sim.SlavePath());
    }

    QImage Expected(int capture) const { return QImage(tmp.filePath(QString("exp%1.png").arg(capture))); }

    QImage Shown() const
    {
        return form->PixwellCtrl->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(PictureRect);
    }

    // Share of pixels of the shown picture that equal capture n's picture.
    double Match(int capture) const
    {
        const QImage want = Expected(capture).convertToFormat(QImage::Format_RGB32);
        const QImage got = Shown();
        if (want.size() != got.size())
            return 0;
        int same = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                same += want.pixel(x, y) == got.pixel(x, y);
        return double(same) / (want.width() * want.height());
    }

    TMainForm& MakeForm()
    {
        form = std::make_unique<TMainForm>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    void Connect(int portIndex)
    {
        form->USBPort = portIndex;
        form->ConnectBtn->click();
    }

    int CapturesDone() const { return int(sim.LogLinesWith({"done", "type=image"}).size()); }

    QTemporaryDir tmp;
    TCamSim sim;
    std::unique_ptr<TMainForm> form;
    QStringList boxes;
    TStallWatch watch;

private:
    platform::MessageBoxHandler oldBox_;
};

} // namespace reliability
