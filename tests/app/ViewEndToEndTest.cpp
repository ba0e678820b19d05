// The main window with camsim: connecting, pictures, bands, texts, shortcuts.
#include "tests/app/ViewFixture.h"

using namespace viewtest;

namespace {

// Runs the real main window against the camsim simulator. A typical test starts the simulator on a
// slot, makes the form, connects with the port index one below that slot, then works buttons or
// menus and waits, with a time limit, for a status text, a picture or a line in the simulator's
// log. StartSim comes before MakeForm because the control may open its port as soon as it is
// created. An empty boxes list at the end means that no message box came up on the way.
class ViewEndToEnd : public ViewTest {};

TEST_F(ViewEndToEnd, ConnectWithPortIndexTwo)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    f.RFChannel = 0;
    Connect(2);
    EXPECT_EQ(f.StatusPanels[0]->text(), "Port 3 connected");
    EXPECT_EQ(f.PixwellCtrl->IsConnected(), -1);   // the VARIANT_BOOL as it comes
    EXPECT_TRUE(f.ConnectBtn->isChecked());
    for (QToolButton* b : {f.SingleCaptureBtn, f.AutoCaptureBtn, f.StopCaptureBtn, f.ImageSizeBtn})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    // The menu's texts and enabled states are brought up to date by its click handler, so this has
    // to run before they are read.
    f.DeviceMenuClick();
    EXPECT_EQ(f.ConnectMenu->text(), "&Disconnect from Cam");
    f.ImageMenuClick();
    EXPECT_TRUE(f.SingleCaptureMenu->isEnabled());

    Connect(2);   // the same button disconnects
    EXPECT_EQ(f.StatusPanels[0]->text(), "not connected");
    EXPECT_FALSE(f.ConnectBtn->isChecked());
    EXPECT_FALSE(f.SingleCaptureBtn->isEnabled());
    f.DeviceMenuClick();
    EXPECT_EQ(f.ConnectMenu->text(), "&Connect to Cam");
    f.ImageMenuClick();
    EXPECT_FALSE(f.StopCaptureMenu->isEnabled());
    // Saving does not depend on a connection, unlike the capture entries.
    EXPECT_TRUE(f.Save1->isEnabled());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ViewEndToEnd, LostDeviceShownWithinASecond)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    Connect(2);
    ASSERT_EQ(f.StatusPanels[0]->text(), "Port 3 connected");
    sim.Stop();   // the device vanishes
    // Two waits in a row keep the delays apart: first the control has up to 3 seconds to notice
    // the loss, and only then does the window's own second begin. Without the first, the second
    // limit would measure both.
    ASSERT_TRUE(WaitUntil([&] { return f.PixwellCtrl->IsConnected() == 0; }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return f.StatusPanels[0]->text() == "not connected"; }, 1000));
    EXPECT_FALSE(f.ConnectBtn->isChecked());
    EXPECT_FALSE(f.SingleCaptureBtn->isEnabled());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ViewEndToEnd, DisconnectDropsEveryPortReference)
{
    // The control opens its port quietly when it is created; every slot
    // leads to camsim, whichever port the library last used.
    StartSim(1);
    // StartSim has filled slot 1; the other seven now point to the same simulator.
    for (int slot = 2; slot <= 8; ++slot)
        SetSlot(slot, sim.SlavePath());
    TMainForm& f = MakeForm();
    EXPECT_NE(f.PixwellCtrl->IsConnected(), 0);
    EXPECT_EQ(f.StatusPanels[0]->text(), " not connected ");   // the window does not look at start
    f.DeviceMenuClick();
    EXPECT_EQ(f.ConnectMenu->text(), "&Disconnect from Cam");
    f.PortsClick(f.PortItems[0]);   // while connected: a second reference to the same port
    EXPECT_EQ(f.StatusPanels[0]->text(), "Port 1 connected");
    // A single click has to release both references, the one from the control's creation and the
    // one from the menu. Closing only once would leave IsConnected nonzero.
    f.ConnectBtn->click();
    EXPECT_EQ(f.PixwellCtrl->IsConnected(), 0);
    EXPECT_EQ(f.StatusPanels[0]->text(), "not connected");
}

// ---------------------------------------------------------------------------
// End to end with camsim

TEST_F(ViewEndToEnd, SingleCaptureShowsTheSimulatorsPicture)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    Connect(2);
    f.SingleCaptureBtn->click();
    EXPECT_TRUE(WaitForPicture(1)) << "the picture did not arrive";

    // Picture size: 100 stretches over the view, 50 shows it at its own size.
    const QImage small = f.PixwellCtrl->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint16_t> asked;
    // The button switches between two sizes, and an odd number of clicks ends at 100, which the
    // second grab needs.
    for (int i = 0; i < 3; ++i) {
        f.ImageSizeBtn->click();
        asked.push_back(TMainForm::ImageZoom);
    }
    EXPECT_EQ(asked, (std::vector<std::uint16_t> {100, 50, 100}));
    // Lets pending layout and paint events run before the view is grabbed again.
    QApplication::processEvents();
    const QImage big = f.PixwellCtrl->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(small.pixel(10, 10), small.pixel(20, 20));   // background around the small picture
    EXPECT_NE(big.copy(PictureRect), small.copy(PictureRect));

    // The extension picks the format among BMP, PNG and JPEG (any case);
    // anything else is a BMP, as the control writes it.
    struct Case {
        const char* name;
        QByteArray magic;
        const char* format;
        bool exact;
    };
    const Case cases[] = {
        {"shot.bmp", "BM", "BMP", true},
        {"shot.png", "\x89PNG\r\n", "PNG", true},
        {"Shot.PNG", "\x89PNG\r\n", "PNG", true},
        {"shot.jpg", "\xFF\xD8\xFF", "JPG", false},
        {"Shot.JPEG", "\xFF\xD8\xFF", "JPG", false},
        {"shot.tiff", "BM", "BMP", true},
        {"shot.png.txt", "BM", "BMP", true},
    };
    const QImage want = Expected(1).convertToFormat(QImage::Format_RGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.filePath(c.name);
        // The answer has to be arranged first, because trigger returns only after the dialog has
        // been dealt with.
        AnswerSaveDialog(file);
        f.Save1->trigger();
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "nothing saved";
        // The first bytes show what was really written, whatever the name says: "shot.tiff" must
        // begin with BM.
        EXPECT_EQ(saved.read(c.magic.size()), c.magic);
        saved.close();
        // Naming the format makes the decoder use it instead of going by the file's extension.
        const QImage decoded = QImage(file, c.format).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(decoded.size(), QSize(192, 120));
        if (c.exact) {
            EXPECT_TRUE(SamePicture(decoded, want));
            continue;
        }
        // Lossy, but the same picture: a small mean difference per channel.
        double diff = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 192; ++x) {
                const QRgb a = decoded.pixel(x, y), b = want.pixel(x, y);
                diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // The sum is divided by 192 * 120 * 3 = 69120 channel values, so a mean below 6 allows a
        // total difference of just under 414720.
        EXPECT_LT(diff / (192 * 120 * 3), 6.0);
    }
    QStringList names;
    for (const Case& c : cases)
        names << c.name;
    names.sort();
    // Lists hidden files as well, so a temporary file with a leading dot or a name derived from
    // the target would appear as an extra entry. Both lists are sorted, since the comparison
    // depends on order.
    EXPECT_EQ(QDir(tmp.path()).entryList({"shot*", "Shot*", ".*"}, QDir::Files | QDir::Hidden, QDir::Name), names)
        << "temporary files left behind";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

TEST_F(ViewEndToEnd, AutoCaptureBringsNewPictures)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    Connect(2);
    ASSERT_EQ(f.StatusPanels[0]->text(), "Port 3 connected");
    f.AutoCaptureBtn->click();
    EXPECT_TRUE(WaitForPicture(1, 9000));
    EXPECT_TRUE(WaitForPicture(2, 9000)) << "no second picture";
    // Guards the wait above: were the two expected pictures alike, the first one still on show
    // would pass for the second.
    EXPECT_FALSE(SamePicture(Expected(1), Expected(2)));
    // Ends the repeated captures before the form is taken down.
    f.StopCaptureBtn->click();
}

TEST_F(ViewEndToEnd, AutoCaptureAtStartUsesTheStoredPortAndBand)
{
    StartSim(3, {"--band", "4"});
    TMainForm& f = MakeForm();
    // Both fields count from 0, so 2 means slot 3 and 3 means the simulator's band 4.
    f.USBPort = 2;
    f.RFChannel = 3;
    f.ConnectAndAutoCapture();
    EXPECT_EQ(f.StatusPanels[0]->text(), "Port 3 connected");
    EXPECT_TRUE(WaitForPicture(1, 9000));
    f.StopCaptureBtn->click();
}

TEST_F(ViewEndToEnd, BandChangeSentAtOnceWhileConnectedElseAtTheNextConnect)
{
    StartSim(3, {"--band", "4"});
    TMainForm& f = MakeForm();
    Connect(2);
    f.SingleCaptureMenu->trigger();   // band 1: the camera does not hear it
    // Waits until the simulator has logged the unheard request, so that the band change below
    // cannot reach it first.
    EXPECT_TRUE(sim.WaitForLog({"type=image", "heard=no"}));
    f.ChannelsClick(f.BandItems[3]);
    f.SingleCaptureMenu->trigger();
    // Still picture 1, although this is the second request: the unheard one does not count.
    EXPECT_TRUE(WaitForPicture(1)) << "the new band was not used";

    Connect(2);   // disconnect
    // Moves away and back with no port open, so the choice of band 4 can reach the camera only
    // through the connect that follows.
    f.ChannelsClick(f.BandItems[0]);
    EXPECT_EQ(f.RFChannel, 0);
    f.ChannelsClick(f.BandItems[3]);
    Connect(2);
    f.SingleCaptureMenu->trigger();
    EXPECT_TRUE(WaitForPicture(2)) << "the band was not sent at connect";
}

TEST_F(ViewEndToEnd, TextsGoToTheCameraAndRepliesToTheTerminalAlsoWhileHidden)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    Connect(2);
    ASSERT_FALSE(f.ConsolePanel->isVisible());
    f.MessageEdit->setText("Hello cam");
    f.SendBtnClick();
    EXPECT_TRUE(sim.WaitForLog({"type=text", "heard=yes"}));
    // rfind with position 0 tests whether the line starts with the text, so anything after it on
    // the terminal line is ignored.
    EXPECT_TRUE(WaitUntil([&] { return f.Terminal->Lines().front().rfind("Hello cam", 0) == 0; }, 5000))
        << f.Terminal->Lines().front();
    EXPECT_EQ(f.MessageEdit->text(), "Hello cam");   // the text stays

    // Enter sends, also with an empty field.
    f.ShowConsole(true);
    f.activateWindow();
    f.MessageEdit->clear();
    f.MessageEdit->setFocus();
    QTest::keyClick(f.MessageEdit, Qt::Key_Return);
    EXPECT_TRUE(sim.WaitForLog({"type=text", "len=0"})) << sim.LogLines().join("\n").toStdString();
    // Let camsim's answer to it arrive in full before the port closes.
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text", "len=0"}));
    // The simulator logs its answer on its own side; this leaves the window time to receive it.
    QTest::qWait(200);
}

TEST_F(ViewEndToEnd, MenuShortcutsComeBeforeTheMessageField)
{
    StartSim(3);
    TMainForm& f = MakeForm();
    Connect(2);
    f.SingleCaptureBtn->click();
    ASSERT_TRUE(WaitForPicture(1));
    f.ShowConsole(true);
    f.activateWindow();
    // Qt delivers shortcuts only in the active window, so the key presses below would be lost
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.MessageEdit->setText("typed text");
    // With selected text and the focus, the field would handle Ctrl+C itself. The clipboard would
    // then hold "typed text" and no picture.
    f.MessageEdit->selectAll();
    f.MessageEdit->setFocus();
    // Emptied so that an image from an earlier copy cannot satisfy the check.
    QApplication::clipboard()->clear();

    QTest::keyClick(f.MessageEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(SamePicture(QApplication::clipboard()->image(), Expected(1))) << "Ctrl+C did not copy the picture";
    EXPECT_NE(QApplication::clipboard()->text(), "typed text");

    bool dialogShown = false;
    // No file name is given, since it matters here only that the dialog opens; the flag records
    // that.
    AnswerSaveDialog({}, &dialogShown);
    QTest::keyClick(f.MessageEdit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogShown) << "Ctrl+S did not open the save dialog";
    EXPECT_TRUE(boxes.isEmpty());
}

} // namespace
