#pragma once
// Fixture of the main window tests: the real camera control, registered in a
// temporary class registry, and camsim on a pseudo-terminal behind a port slot.
#include "app/Bubble.h"
#include "app/Console.h"
#include "app/PixwellPicture.h"
#include "app/PixwellControl_TLB.h"
#include "app/Resources.h"
#include "app/View.h"
#include "platform/MessageBox.h"
#include "platform/com/Creation.h"
#include "platform/com/Registry.h"
#include "tests/support/CamSim.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Pty.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

using testsupport::TCamSim;
using testsupport::WaitUntil;

namespace viewtest {

using testsupport::BinDir;
using testsupport::SetSlot;

// Settings, the class registry and the port slots live in a private folder.
inline const testsupport::TPrivateHome home("skyloom-view");

// Where the control draws the 192 x 120 picture at its own size (386 x 240, inset 2).
inline const QRect PictureRect((386 - 192) / 2, (240 - 120) / 2, 192, 120);

inline QImage ShownPicture(TMainForm& form)
{
    return form.PixwellCtrl->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(PictureRect);
}

inline bool SamePicture(const QImage& a, const QImage& b)
{
    return a.size() == b.size()
           && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure to register fails every test (not a skip).
        ASSERT_NO_FATAL_FAILURE(testsupport::RegisterBuiltModule());
        home.ClearSlots();
        QSettings("Wendmoor", "PixwellApp").clear();
        QSettings("Wendmoor", "PixwellApp").sync();
        TMainForm::ImageZoom = 50;
        oldBox_ = platform::SetMessageBoxHandler(
            [this](platform::TMessageKind, const std::string&, const std::string& text) { boxes << QString::fromStdString(text); });
        ASSERT_TRUE(tmp.isValid());
    }

    void TearDown() override
    {
        if (form) {
            // The port and its usage count belong to the loaded library, not to the window.
            // Closed, and moved back to slot 1, so the next window's quiet open
            // at creation finds no device.
            try {
                TPixwell& c = *form->PixwellCtrl;
                c.StopCapture();
                while (c.IsConnected() != 0)
                    c.ClosePort();
                home.ClearSlots();
                c.OpenPort(TxVirtualPort::poUSB1);
                while (c.IsConnected() != 0)
                    c.ClosePort();
            } catch (const std::exception&) {
            }
        }
        form.reset();
        sim.Stop();
        platform::SetMessageBoxHandler(oldBox_);
    }

    // camsim behind slot `slot` (1..8), writing the pictures it sends to
    // exp<n>.png. Its pictures are made for this test alone, so a picture
    // left on the screen by an earlier test never passes for a new one.
    void StartSim(int slot, QStringList args = {})
    {
        static quint32 seed = 1;
        const bool ownPictures = !args.contains("--image");
        for (int i = 1; i <= 2 && ownPictures; ++i) {
            QImage pic(192, 120, QImage::Format_RGB32);
            const quint32 s = seed++ * 2654435761u;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 192; ++x)
                    pic.setPixel(x, y, qRgb((x * 3 + s) & 255, (y * 5 + (s >> 8)) & 255, ((x ^ y) + (s >> 16)) & 255));
            const QString file = tmp.filePath(QString("src%1.png").arg(i));
            ASSERT_TRUE(pic.save(file));
            args << "--image" << file;
        }
        args << "--dump-expected" << tmp.filePath("exp%n.png");
        ASSERT_TRUE(sim.Start(args)) << sim.Error().toStdString();
        SetSlot(slot, sim.SlavePath());
    }

    QImage Expected(int capture) const { return QImage(tmp.filePath(QString("exp%1.png").arg(capture))); }

    TMainForm& MakeForm()
    {
        form = std::make_unique<TMainForm>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QApplication::processEvents();   // what the window does once it is on the screen
        return *form;
    }

    void Connect(int port)
    {
        form->USBPort = port;
        form->ConnectBtn->click();
    }

    // camsim writes the picture of capture n once capture n - 1 is sent.
    // The whole picture counts, with its last row below the visible part:
    // bytes of it still on their way would meet whatever the test does next.
    ::testing::AssertionResult WaitForPicture(int capture, int timeoutMs = 8000)
    {
        QImage want;
        const TPixwellPicture picture(*form->PixwellCtrl);
        if (WaitUntil([&] {
                if (want.isNull())
                    want = Expected(capture);
                return !want.isNull() && SamePicture(ShownPicture(*form), want)
                       && picture.CellsArrived() == PixwellPictureCells;
            }, timeoutMs))
            return ::testing::AssertionSuccess();
        int differ = -1;
        QPoint first(-1, -1);
        const QImage shown = ShownPicture(*form);
        if (!want.isNull() && shown.size() == want.size()) {
            differ = 0;
            const QImage w = want.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != w.pixel(x, y) && differ++ == 0)
                        first = QPoint(x, y);
        }
        return ::testing::AssertionFailure() << "picture " << capture << " not shown (" << differ
                                             << " pixels differ, the first at " << first.x() << ","
                                             << first.y() << ", " << picture.CellsArrived()
                                             << " cells arrived); status \""
                                             << form->StatusPanels[0]->text().toStdString() << "\"; camsim:\n"
                                             << sim.LogLines().join("\n").toStdString();
    }

    // Runs `handle` on the next save dialog once it is up; it must close it.
    static void OnSaveDialog(std::function<void(QFileDialog&)> handle)
    {
        QTimer::singleShot(0, [handle] {
            WaitUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, 3000);
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                handle(*d);
        });
    }

    // Types `path` into the dialog and confirms it.
    static void ChooseInSaveDialog(QFileDialog& d, const QString& path)
    {
        // selectFile leaves the name field alone while it has the focus.
        if (QWidget* w = d.focusWidget())
            w->clearFocus();
        d.selectFile(path);
        QMetaObject::invokeMethod(&d, "accept");
    }

    // Answers the next save dialog with `path`, or cancels it when path is
    // empty; `shown` (when given) tells whether a dialog came up.
    static void AnswerSaveDialog(const QString& path, bool* shown = nullptr)
    {
        OnSaveDialog([path, shown](QFileDialog& d) {
            if (shown)
                *shown = true;
            if (path.isEmpty())
                d.reject();
            else
                ChooseInSaveDialog(d, path);
        });
    }

    QTemporaryDir tmp;
    TCamSim sim;
    std::unique_ptr<TMainForm> form;
    QStringList boxes;

private:
    platform::MessageBoxHandler oldBox_;
};

} // namespace viewtest
