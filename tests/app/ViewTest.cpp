// The main window: start, settings, layout, menus, help and the control's errors.
#include "tests/app/ViewFixture.h"
#include "tests/app/UrlRecorder.h"

#include "app/Registration.h"

#include <QContextMenuEvent>
#include <QMenuBar>
#include <QProcess>
#include <QToolBar>

#include <span>
#include <string_view>
#include <vector>

using namespace viewtest;

namespace {

// ---------------------------------------------------------------------------
// Start, settings, layout

TEST_F(ViewTest, FirstStartWithoutSettingsThenWritesBothAtClose)
{
    // SetUp has cleared the stored settings, and MakeForm waits until the window is exposed and
    // runs the pending events, so the zeros below are what the window makes of an empty store.
    TMainForm& f = MakeForm();
    EXPECT_EQ(f.windowTitle(), "Skyloom Application V1.0");
    EXPECT_EQ(f.USBPort, 0);
    EXPECT_EQ(f.RFChannel, 0);
    EXPECT_EQ(f.StatusPanels[0]->text(), " not connected ");
    for (QToolButton* b : {f.SingleCaptureBtn, f.AutoCaptureBtn, f.StopCaptureBtn, f.ImageSizeBtn})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(f.ConsolePanel->isVisible());
    EXPECT_EQ(f.frameGeometry().height(), 336);
    EXPECT_EQ(f.frameGeometry().width(), 398);
    EXPECT_TRUE(boxes.isEmpty());

    // The fields are set directly, past the menus, so this checks that close() writes them. The
    // store needs no sync: QSettings objects of one process share their values for the same
    // organisation and application.
    f.USBPort = 3;
    f.RFChannel = 9;
    f.close();
    QSettings store("Wendmoor", "PixwellApp");
    EXPECT_EQ(store.value("USBPort").toInt(), 3);
    EXPECT_EQ(store.value("RFChannel").toInt(), 9);
}

TEST_F(ViewTest, OnlyTheTwoSettingsAreStored)
{
    // Qt's file dialog keeps its state in the QtProject settings that every Qt
    // program shares; the window leaves that file as it found it.
    const QString qtState = QSettings(QSettings::UserScope, "QtProject").fileName();
    // The file must be gone first, or the checks below could not tell a file the window made from
    // one that was there before.
    QFile::remove(qtState);
    MakeForm();
    form->close();
    // The window is destroyed before the check, so a write made by its destructor would count too.
    form.reset();
    EXPECT_FALSE(QFile::exists(qtState));
    EXPECT_EQ(QSettings("Wendmoor", "PixwellApp").allKeys().join(","), "RFChannel,USBPort");

    MakeForm();
    // The answer must be queued before the menu item is triggered: trigger() returns when the
    // modal dialog has closed, and the queued timer runs in the dialog's own event loop. The empty
    // path cancels the dialog.
    AnswerSaveDialog({});
    form->Save1->trigger();
    form->close();
    form.reset();
    EXPECT_FALSE(QFile::exists(qtState));

    // What another Qt program left there stays.
    {
        // The inner block ends the life of this object, which writes the two values to the file
        // before the next window starts.
        QSettings other(QSettings::UserScope, "QtProject");
        other.setValue("FileDialog/history", QStringList({"file:///elsewhere"}));
        other.setValue("Other/value", 7);
    }
    MakeForm();
    AnswerSaveDialog({});
    form->Save1->trigger();
    form.reset();
    QSettings other(QSettings::UserScope, "QtProject");
    EXPECT_EQ(other.allKeys().join(","), "FileDialog/history,Other/value");
    EXPECT_EQ(other.value("FileDialog/history").toStringList().join(","), "file:///elsewhere");
    // SetUp clears the program's own settings but not this shared file, so the test removes what
    // it put there.
    QFile::remove(qtState);
}

TEST_F(ViewTest, StoredSettingsAreReadAtShow)
{
    // The stored values are QVariants so that a case can hold a number, a text or no value. The
    // wanted values are zero-based: a port of 0 to 7 and a channel of 0 to 15.
    struct Case {
        QVariant port, channel;
        int wantPort, wantChannel;
    };
    // A number out of range and a text that is no number differ. With 12 and 5 the port falls back
    // to 0 but the channel 5 is still read; with "abc" and 5 the channel stays 0 although 5 is a
    // good value. The pairs 7/16 and -1/15 stand at the edges of both ranges.
    const Case cases[] = {
        {2, 5, 2, 5},
        {12, 5, 0, 5},           // outside the menu: back to 0
        {7, 16, 7, 0},
        {-1, 15, 0, 15},
        {"abc", 5, 0, 0},        // reading stops at the first bad value
        {4, "x", 4, 0},
        {QVariant(), 3, 0, 0},   // no port value: nothing is read
    };
    for (const Case& c : cases) {
        {
            QSettings store("Wendmoor", "PixwellApp");
            // Without this the last case, which stores no port, would still find the 4 of the case
            // before it.
            store.clear();
            // An invalid QVariant stands for a missing key. Passing it to setValue would still
            // create the key.
            if (c.port.isValid())
                store.setValue("USBPort", c.port);
            store.setValue("RFChannel", c.channel);
        }
        TMainForm& f = MakeForm();
        EXPECT_EQ(f.USBPort, c.wantPort) << c.port.toString().toStdString();
        EXPECT_EQ(f.RFChannel, c.wantChannel) << c.channel.toString().toStdString();
        // MakeForm builds the new window before its assignment drops the old one, so without this
        // reset two windows would exist at once.
        form.reset();
    }
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ViewTest, SettingsSurviveARestart)
{
    MakeForm();
    // Index 5 is the item "Port 6": the window stores the zero-based index, not the number in the
    // caption. The same holds for index 11 and "Band 12".
    form->PortsClick(form->PortItems[5]);
    form->ChannelsClick(form->BandItems[11]);
    form->ExitMenu->trigger();
    form.reset();
    TMainForm& f = MakeForm();
    EXPECT_EQ(f.USBPort, 5);
    EXPECT_EQ(f.RFChannel, 11);
    // The menus are not opened here, so their handlers are called directly before the check marks
    // are read.
    f.USBMenuClick();
    f.ChannelMenuClick();
    // The loops go through the whole menu, so a second checked item left over from an earlier
    // choice fails too.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(f.PortItems[k]->isChecked(), k == 5);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(f.BandItems[k]->isChecked(), k == 11);
}

// The designed sizes are outer sizes (the offscreen platform draws a frame too).
TEST_F(ViewTest, ConsoleShowAndHideHeights)
{
    TMainForm& f = MakeForm();
    ASSERT_EQ(f.frameGeometry().height(), 336);
    f.ConsoleBtn->click();
    // The growth of 221 is the console's 219 plus 2 for the splitter, so 336 becomes 557.
    EXPECT_EQ(f.frameGeometry().height(), 557);
    EXPECT_TRUE(f.ConsolePanel->isVisible());
    EXPECT_TRUE(f.Splitter->isVisible());
    EXPECT_EQ(f.ConsolePanel->height(), 219);
    f.ConsoleBtn->click();
    EXPECT_EQ(f.frameGeometry().height(), 336);
    EXPECT_FALSE(f.ConsolePanel->isVisible());

    // The largest window height cuts the growth.
    f.resize(f.width(), 700 - (f.frameGeometry().height() - f.height()));
    // resize() takes the size without the frame, so the frame's share was subtracted to reach an
    // outer height of 700.
    ASSERT_EQ(f.frameGeometry().height(), 700);
    // The console would need 700 + 221 = 921, which is more than the limit of 789.
    f.ShowConsole(true);
    EXPECT_EQ(f.frameGeometry().height(), 789);
}

TEST_F(ViewTest, SplitterMovesTheBorderButClosesNoPanel)
{
    TMainForm& f = MakeForm();
    f.ConsoleBtn->click();
    ASSERT_EQ(f.ConsolePanel->height(), 219);
    // The splitter moves height from one panel to the other, so this sum must be the same after
    // the drags.
    const int total = f.PixwellPanel->height() + f.ConsolePanel->height();
    // The points are in the splitter's own coordinates. A negative dy moves the border up and
    // makes the console taller, a positive one makes it smaller.
    auto drag = [&](int dy) {
        QTest::mousePress(f.Splitter, Qt::LeftButton, {}, QPoint(50, 1));
        QTest::mouseMove(f.Splitter, QPoint(50, 1 + dy));
        QTest::mouseRelease(f.Splitter, Qt::LeftButton, {}, QPoint(50, 1 + dy));
    };
    drag(-10);
    EXPECT_EQ(f.ConsolePanel->height(), 229);
    // Both long drags go far past the limits. The border stops where the upper panel has 270 left,
    // and on the way down where the console has 50 left.
    drag(-500);
    EXPECT_EQ(f.PixwellPanel->height(), 270);
    drag(1000);
    EXPECT_EQ(f.ConsolePanel->height(), 50);
    EXPECT_EQ(f.PixwellPanel->height() + f.ConsolePanel->height(), total);
    EXPECT_EQ(f.frameGeometry().height(), 557);
    // Hiding takes away what the console has now.
    f.ConsoleBtn->click();
    // That gives 505, not the 336 of the start: the height the upper panel won by the drag stays
    // with it.
    EXPECT_EQ(f.frameGeometry().height(), 557 - 50 - 2);
}

TEST_F(ViewTest, ControlStaysCentredInThePanel)
{
    TMainForm& f = MakeForm();
    f.resize(600, 500);
    // The resize reaches the panel and the control through events, so they must run before the
    // positions are read.
    QApplication::processEvents();
    const QWidget* p = f.PixwellPanel;
    EXPECT_EQ(f.PixwellCtrl->size(), QSize(386, 240));
    EXPECT_EQ(f.PixwellCtrl->x(), (p->width() - 386) / 2);
    // The control is centred in the part of the panel below its top 26 pixels, so those are taken
    // off the height and added to the position again.
    EXPECT_EQ(f.PixwellCtrl->y(), 26 + (p->height() - 240 - 26) / 2);
}

TEST_F(ViewTest, HintsReachTheStatusBar)
{
    TMainForm& f = MakeForm();
    // ImageSizeBtn and HelpBtn have no tooltip, but their hints show in the status bar.
    EXPECT_TRUE(f.ImageSizeBtn->toolTip().isEmpty());
    EXPECT_TRUE(f.HelpBtn->toolTip().isEmpty());
    EXPECT_EQ(f.SaveFileBtn->toolTip(), "Save image to file");
    // The hint arrives through events that follow the mouse move, hence the wait. The window puts
    // a blank before the text.
    QTest::mouseMove(f.HelpBtn);
    EXPECT_TRUE(WaitUntil([&] { return f.StatusPanels[1]->text() == " Help about the application"; }, 2000))
        << f.StatusPanels[1]->text().toStdString();
    // An empty status tip is what Qt sends when the pointer leaves a widget. The panel then holds
    // just the leading blank. The braces matter: with QString() this line would declare a
    // function.
    QStatusTipEvent none(QString{});
    QApplication::sendEvent(&f, &none);
    EXPECT_EQ(f.StatusPanels[1]->text(), " ");
    // Each port item names the device of its slot.
    EXPECT_EQ(f.PortItems[2]->statusTip(),
              QString("Port 3 is %1").arg(QString::fromStdString(home.dir + "/no-device-3")));
}

// Every menu item and toolbar button as designed: captions, hints, shortcuts
// (in the class library's numbers: the Ctrl flag 16384 plus the key code) and
// the order of the items.
TEST_F(ViewTest, MenusAndToolbarAsDesigned)
{
    TMainForm& f = MakeForm();
    const QKeySequence none;
    // Turns a stored number into a Qt key. 16467 is 16384 + 83, and 83 is 'S', so it gives Ctrl+S;
    // 16451 leaves 67, 'C', and gives Ctrl+C; 112 has no Ctrl flag and gives F1. Apart from 112 it
    // handles capital letters, so a new kind of key in the tables needs a case here.
    auto shortcut = [](int vcl) {
        const int key = vcl & 0xFF;
        const Qt::Key qtKey = key == 112 ? Qt::Key_F1 : Qt::Key(Qt::Key_A + (key - 'A'));
        return vcl & 16384 ? QKeySequence(Qt::CTRL | qtKey) : QKeySequence(qtKey);
    };
    struct Item {
        const char* name;
        const char* caption;   // "-" for a separator
        const char* hint;
        int shortcut;          // 0 for none
    };
    const Item device[] = {
        {"ConnectMenu", "&Connect to Cam", "Connect to camera receiver", 0},
        {"N6", "-", "", 0},
        {"USBMenu", "&USB", "Select the port of the receiver", 0},
        {"ChannelMenu", "&Channel", "Select the radio channel", 0},
        {"N5", "-", "", 0},
        {"ExitMenu", "&Exit", "Shut down the application", 0},
    };
    const Item image[] = {
        {"SingleCaptureMenu", "&Single Capture", "Capture a single video snapshot", 0},
        {"AutoCaptureMenu", "&Auto Capture", "Capture a continuous video stream", 0},
        {"StopCaptureMenu", "S&top Capture", "Stop any selected video capture", 0},
        {"N1", "-", "", 0},
        {"Save1", "Save to &File...", "Save the image to file (*.bmp, *.jpg)", 16467},
        {"CopytoClipboard1", "Save to &Clipboard", "Copy the image to clipboard", 16451},
    };
    const Item help[] = {
        {"PixwellHelp", "Skyloom &Application", "Help about the application", 112},
        {"PixwellDoc", "Skyloom &Documentation", "Skyloom Documentation (Acrobat Reader required)", 0},
        {"N3", "-", "", 0},
        {"VelmoraHomepage1", "&Velmora Homepage", "Go to velmora homepage", 0},
        {"N4", "-", "", 0},
        {"About1", "&About...", "About this application", 0},
    };
    const Item popup[] = {
        {"ConsoleClear", "&Clear Screen", "", 0},
        {"N2", "-", "", 0},
        {"ConsoleCRLF", "CR to CR+&LF", "", 0},
        {"ConsoleHex", "&HEX-Emulation", "", 0},
    };
    // Compares a menu with its table position by position, so an item that is missing, added or
    // moved fails. The ASSERT leaves just this lambda on a wrong count, and the test goes on with
    // the next menu.
    auto check = [&](QMenu* menu, std::span<const Item> items) {
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), qsizetype(items.size())) << menu->objectName().toStdString();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            SCOPED_TRACE(it.name);
            QAction* a = actions[qsizetype(i)];
            // An item that opens a submenu is an action that belongs to that submenu, and the
            // designed name sits on the QMenu, as with USBMenu.
            const QString name = a->menu() ? a->menu()->objectName() : a->objectName();
            EXPECT_EQ(name, it.name);
            if (std::string_view(it.caption) == "-") {
                EXPECT_TRUE(a->isSeparator());
                continue;
            }
            EXPECT_EQ(a->text(), it.caption);
            EXPECT_EQ(a->statusTip(), it.hint);
            EXPECT_EQ(a->shortcut(), it.shortcut ? shortcut(it.shortcut) : none);
        }
    };
    const QList<QAction*> bar = f.menuBar()->actions();
    ASSERT_EQ(bar.size(), 3);
    const std::pair<const char*, const char*> menus[] = {{"DeviceMenu", "&Device"}, {"ImageMenu", "&Image"},
                                                         {"Help1", "&Help"}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(bar[i]->menu(), nullptr);
        EXPECT_EQ(bar[i]->menu()->objectName(), menus[i].first);
        EXPECT_EQ(bar[i]->text(), menus[i].second);
    }
    check(f.DeviceMenu, device);
    check(f.ImageMenu, image);
    check(f.Help1, help);
    check(f.ConsolePopupMenu, popup);

    // The port and band items; the port items' hints name their devices.
    ASSERT_EQ(f.USBMenu->actions().size(), 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(f.USBMenu->actions()[k], f.PortItems[k]);
        EXPECT_EQ(f.PortItems[k]->objectName(), QString("Port%1").arg(k + 1));
        EXPECT_EQ(f.PortItems[k]->text(), QString("Port &%1").arg(k + 1));
    }
    // The captions are written out because they follow no single pattern: a mnemonic marks one
    // character, so bands 1 to 9 have one and bands 10 to 16 have none.
    const char* bands[] = {"  Band &1", "  Band &2", "  Band &3", "  Band &4", "  Band &5", "  Band &6",
                           "  Band &7", "  Band &8", "  Band &9", "  Band 10", "  Band 11", "  Band 12",
                           "  Band 13", "  Band 14", "  Band 15", "  Band 16"};
    ASSERT_EQ(f.ChannelMenu->actions().size(), 16);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(f.ChannelMenu->actions()[k], f.BandItems[k]);
        EXPECT_EQ(f.BandItems[k]->objectName(), QString("Band%1").arg(k + 1));
        EXPECT_EQ(f.BandItems[k]->text(), bands[k]);
        EXPECT_EQ(f.BandItems[k]->statusTip(), "");
        EXPECT_FALSE(f.BandItems[k]->icon().isNull());
    }

    // The toolbar, left to right: picture, hint, tooltip, enabled at start.
    struct Button {
        // The picture number is an index into the tool pictures and does not follow the order on
        // the toolbar: ImageSizeBtn is the fifth button but uses picture 9.
        const char* name;
        int picture;   // -1 for a separator (13 wide)
        const char* hint;
        bool tooltip;
        bool enabled;
    };
    const Button buttons[] = {
        {"ConnectBtn", 0, "Connect to camera receiver", true, true},
        {"ToolButton2", -1, "", false, true},
        {"SingleCaptureBtn", 1, "Capture single image", true, false},
        {"AutoCaptureBtn", 2, "Start auto capture", true, false},
        {"StopCaptureBtn", 3, "Stop any capture", true, false},
        {"ImageSizeBtn", 9, "Select image size", false, false},
        {"ToolButton1", -1, "", false, true},
        {"ConsoleBtn", 4, "Display console", true, true},
        {"SaveFileBtn", 6, "Save image to file", true, true},
        {"CopyClipboardBtn", 7, "Copy image to clipboard", true, true},
        {"ToolButton10", -1, "", false, true},
        {"HelpBtn", 8, "Help about the application", false, true},
    };
    const QList<QAction*> tools = f.ToolBar2->actions();
    ASSERT_EQ(tools.size(), qsizetype(std::size(buttons)));
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        const Button& b = buttons[i];
        SCOPED_TRACE(b.name);
        QWidget* w = f.ToolBar2->widgetForAction(tools[qsizetype(i)]);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), b.name);
        // A toolbar that is too narrow moves its last widgets out of sight. Nine buttons of 37 and
        // three separators of 13 need 372 pixels, which leaves little room in a window 398 wide.
        EXPECT_TRUE(w->isVisible()) << "not on the toolbar at the starting size";
        if (b.picture < 0) {
            EXPECT_EQ(w->width(), 13);
            continue;
        }
        auto* tb = qobject_cast<QToolButton*>(w);
        ASSERT_NE(tb, nullptr);
        EXPECT_EQ(tb->width(), 37);
        EXPECT_EQ(tb->statusTip(), b.hint);
        EXPECT_EQ(tb->toolTip(), b.tooltip ? b.hint : "");
        EXPECT_EQ(tb->isEnabled(), b.enabled);
        // Both sides are brought to one pixel format, since images of different formats do not
        // compare equal. pixmap() gives the normal picture by default, so disabled buttons pass
        // the same check.
        EXPECT_EQ(tb->icon().pixmap(QSize(25, 16)).toImage().convertToFormat(QImage::Format_RGB32),
                  resources::ToolPicture(b.picture).convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_TRUE(f.ConnectBtn->isCheckable());

    // The console's send button.
    EXPECT_EQ(f.SendBtn->text(), ">>>");
    EXPECT_EQ(f.SendBtn->statusTip(), "Send message to camera");
    EXPECT_EQ(f.SendBtn->toolTip(), "Send message to camera");
    EXPECT_FALSE(f.SendBtn->isEnabled());
}

TEST_F(ViewTest, BandPicturesFollowTheJumpers)
{
    // Each picture has four columns of 4 pixels, one for each bit of band - 1, the lowest bit at
    // the left. A set bit is grey and a clear one red. For band 6 the value is 5, binary 0101, so
    // columns 0 and 2 are grey and 1 and 3 red.
    for (int band = 1; band <= 16; ++band) {
        const QImage img = resources::BandPicture(band);
        ASSERT_EQ(img.size(), QSize(16, 16));
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int k = x / 4;
                // A block fills the two middle pixels of its column from row 2 to row 13; the rest
                // is white background. Rows 4, 5, 10 and 11 cross it in black whatever the bit is.
                const bool inBlock = (x % 4 == 1 || x % 4 == 2) && y >= 2 && y <= 13;
                QRgb want = qRgb(255, 255, 255);
                if (inBlock && (y == 4 || y == 5 || y == 10 || y == 11))
                    want = qRgb(0, 0, 0);
                else if (inBlock)
                    want = ((band - 1) >> k) & 1 ? qRgb(192, 192, 192) : qRgb(255, 0, 0);
                // The mask drops the alpha byte, so just the colour counts.
                ASSERT_EQ(img.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << "band " << band << " at " << x << "," << y;
            }
        }
    }
    for (int i = 0; i < resources::ToolPictureCount; ++i) {
        const QImage img = resources::ToolPicture(i);
        EXPECT_EQ(img.size(), QSize(25, 16));
        // An index of -1 gives the blank picture that the others are compared with.
        EXPECT_NE(img, resources::ToolPicture(-1)) << "picture " << i << " is blank";
    }
}

TEST_F(ViewTest, SaveDialogAsDesigned)
{
    TMainForm& f = MakeForm();
    QImage pic(192, 120, QImage::Format_RGB32);
    pic.fill(Qt::red);
    const QString bmp = tmp.filePath("pic.bmp");
    ASSERT_TRUE(pic.save(bmp, "BMP"));
    QFile junk(tmp.filePath("junk.bmp"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file starts like a bitmap but holds none, so a check of the name or of the first two
    // bytes would not be enough to refuse it.
    junk.write("BM not a picture");
    junk.close();

    // The checks in the handler run while trigger() waits for the dialog. If no dialog came up
    // they would be skipped silently, and this flag turns that into a failure.
    bool seen = false;
    OnSaveDialog([&](QFileDialog& d) {
        seen = true;
        EXPECT_EQ(d.windowTitle(), "Save cam image...");
        EXPECT_EQ(d.nameFilters(), QStringList({"Bitmaps (*.bmp)", "Images (*.jpg *.jpeg)", "All (*.*)"}));
        EXPECT_EQ(d.selectedNameFilter(), "Bitmaps (*.bmp)");
        EXPECT_EQ(d.defaultSuffix(), "bmp");
        EXPECT_TRUE(d.isSizeGripEnabled());

        // The preview shows the picture file under the cursor and its size.
        auto* preview = d.findChild<QLabel*>("Preview");
        auto* size = d.findChild<QLabel*>("PreviewSize");
        // The dialog must be closed on this way out too, or trigger() would not return and the
        // test would hang.
        if (!preview || !size) {
            ADD_FAILURE() << "no preview";
            d.reject();
            return;
        }
        EXPECT_TRUE(preview->isVisible());
        // The signal is sent by hand in place of moving the cursor in the file list.
        emit d.currentChanged(bmp);
        EXPECT_EQ(size->text(), "(192x120)");
        EXPECT_EQ(preview->pixmap().toImage().pixel(10, 10), qRgb(255, 0, 0));
        // A broken file, a folder and a missing file must leave the preview empty, and the first
        // of them follows a good picture, so the old preview has to be cleared.
        for (const QString& other : {junk.fileName(), tmp.path(), tmp.filePath("missing.bmp")}) {
            emit d.currentChanged(other);
            EXPECT_TRUE(preview->pixmap().isNull()) << other.toStdString();
            EXPECT_EQ(size->text(), "");
        }

        // The path must exist: the dialog says so and stays.
        ChooseInSaveDialog(d, tmp.filePath("no/such/folder/x.bmp"));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes.size(), 1);
        // value(0) gives an empty text when no box came, where boxes[0] would be out of range. An
        // ASSERT on the count would leave the handler with the dialog still open.
        EXPECT_TRUE(boxes.value(0).contains("The path does not exist.")) << boxes.value(0).toStdString();
        d.reject();
    });
    f.Save1->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(boxes.size(), 1);   // the control was not asked
    EXPECT_EQ(TMainForm::SaveDialogDefaultExt, "*.bmp");
}

TEST_F(ViewTest, MessageFieldTakesTwentyCharacters)
{
    TMainForm& f = MakeForm();
    // The console holds the message field, which can take the focus only while it is visible.
    f.ShowConsole(true);
    f.MessageEdit->setFocus();
    QTest::keyClicks(f.MessageEdit, QString(25, 'a'));
    EXPECT_EQ(f.MessageEdit->text(), QString(20, 'a'));
    EXPECT_TRUE(f.SendBtn->isEnabled());
    f.MessageEdit->clear();
    EXPECT_FALSE(f.SendBtn->isEnabled());
}

TEST_F(ViewTest, ConsolePopupMenuSwitchesTheTerminal)
{
    TMainForm& f = MakeForm();
    EXPECT_FALSE(f.Terminal->isEnabled());
    // This handler sets the check marks from the terminal's state, so it runs before they are
    // read. CR to CR+LF is on at the start, which is why a single trigger turns it off below.
    f.ConsolePopupMenuPopup();
    EXPECT_TRUE(f.ConsoleCRLF->isChecked());
    EXPECT_FALSE(f.ConsoleHex->isChecked());
    f.Terminal->Write("Hi");
    f.ConsoleHex->trigger();
    EXPECT_TRUE(f.Terminal->HexMode());
    EXPECT_EQ(f.Terminal->Lines().size(), 1u);
    // Switching to hex mode clears the screen: the "Hi" is gone and one blank line of 49
    // characters is left.
    EXPECT_EQ(f.Terminal->Lines()[0], std::string(49, ' '));
    f.ConsoleCRLF->trigger();
    EXPECT_FALSE(f.Terminal->CRtoCRLF());
    // A right click over the (disabled) terminal reaches the console area's menu.
    f.ShowConsole(true);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), f.Terminal->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(f.Terminal, &click);
    EXPECT_TRUE(WaitUntil([&] { return f.ConsolePopupMenu->isVisible(); }, 2000));
    // The menu opened by the click shows the state after both switches, so the marks are the
    // reverse of those at the first look.
    EXPECT_FALSE(f.ConsoleCRLF->isChecked());
    EXPECT_TRUE(f.ConsoleHex->isChecked());
    f.ConsolePopupMenu->hide();
}

TEST_F(ViewTest, HelpBubblePlacedBesideTheWindowOnce)
{
    TMainForm& f = MakeForm();
    f.move(100, 80);
    QApplication::processEvents();
    f.HelpBtn->click();
    ASSERT_NE(BubbleForm, nullptr);
    EXPECT_TRUE(BubbleForm->isVisible());
    const QRect outer = f.frameGeometry();
    // The bubble stands 10 pixels to the right of the outer frame and 25 below its top. With the
    // frame at 100, 80 and 398 wide that is 508, 105.
    EXPECT_EQ(BubbleForm->pos(), QPoint(outer.x() + outer.width() + 10, outer.y() + 25));
    // A place given to the bubble later must survive closing it: the second call, now from the
    // menu, shows it there and does not put it beside the window again.
    BubbleForm->move(30, 40);
    BubbleForm->close();
    EXPECT_FALSE(BubbleForm->isVisible());
    f.PixwellHelp->trigger();
    EXPECT_TRUE(BubbleForm->isVisible());
    EXPECT_EQ(BubbleForm->pos(), QPoint(30, 40));
    form.reset();
    // The global pointer must be cleared with the window, or the next window would use a bubble
    // that is gone.
    EXPECT_EQ(BubbleForm, nullptr);
}

TEST_F(ViewTest, HelpLeavesTheFocusInTheMessageField)
{
    TMainForm& f = MakeForm();
    f.ConsoleBtn->click();
    f.activateWindow();
    f.MessageEdit->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return f.MessageEdit->hasFocus(); }, 2000));
    f.PixwellHelp->trigger();
    QApplication::processEvents();
    // focusWidget() names the field that has the focus within this window, even if the bubble
    // should be the active window at this moment.
    EXPECT_EQ(f.focusWidget(), f.MessageEdit);
    BubbleForm->close();
}

// The environment xdg-mime reads, for the time of one test.
class TScopedEnv {
public:
    // A null array removes the variable, while an empty one that is not null sets it to an empty
    // text. The name is kept as a pointer, so it must outlive this object; a string literal does.
    void Set(const char* name, const QByteArray& value)
    {
        saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~TScopedEnv()
    {
        // The values go back in reverse order. If a name was set twice, the value it had before
        // the first call is written last and stays.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        // An empty variable and a missing one both read as an empty array, so this flag tells them
        // apart when they are restored.
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

TEST_F(ViewTest, DocumentationOpensInAViewerOrNamesTheFile)
{
    const QString oldDir = QDir::currentPath();
    QFile pdf(tmp.filePath("SkyloomDoc.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n");
    pdf.close();
    const QString path = QFileInfo(pdf).absoluteFilePath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));

    // The desktop's programs as xdg-mime sees them: only those of this test.
    TScopedEnv env;
    env.Set("XDG_DATA_HOME", tmp.filePath("data").toLocal8Bit());
    // The variable names a folder that does not exist because an unset or empty one means the
    // system's default folders, whose viewers would then be found.
    env.Set("XDG_DATA_DIRS", tmp.filePath("no-data").toLocal8Bit());
    env.Set("XDG_CURRENT_DESKTOP", QByteArray());
    env.Set("KDE_FULL_SESSION", QByteArray());
    env.Set("GNOME_DESKTOP_SESSION_ID", QByteArray());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("data/applications")));
    const QString viewer = tmp.filePath("data/applications/skyloom-test-viewer.desktop");

    TUrlRecorder opener;
    // File addresses go to the recorder, so no real viewer starts. The handler must be removed
    // before the recorder goes out of scope.
    QDesktopServices::setUrlHandler("file", &opener, "Open");
    TMainForm& f = MakeForm();
    struct Case {
        const char* what;
        bool viewer;
    };
    // The order matters: the first round needs a desktop without a viewer, and the second adds the
    // entry file, which stays.
    for (const Case c : {Case {"no PDF viewer", false}, Case {"a PDF viewer", true}}) {
        SCOPED_TRACE(c.what);
        if (c.viewer) {
            // The file object ends with this block, so the entry is completely written before the
            // menu item is triggered.
            QFile entry(viewer);
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\nMimeType=application/pdf;\n");
        }
        opener.urls.clear();
        boxes.clear();
        f.PixwellDoc->trigger();
        // Other folders are searched before the current one. If a manual is found there, the
        // expectations do not apply, and the handler and the folder are put back before the test
        // is skipped.
        if (TMainForm::DocumentationFile() != path) {
            QDesktopServices::unsetUrlHandler("file");
            QDir::setCurrent(oldDir);
            GTEST_SKIP() << "a SkyloomDoc.pdf beside the test program or installed comes first";
        }
        if (c.viewer) {
            ASSERT_EQ(opener.urls.size(), 1);
            EXPECT_EQ(opener.urls[0], QUrl::fromLocalFile(path));
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
        } else {
            EXPECT_TRUE(opener.urls.isEmpty());
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].contains("No program for PDF files")) << boxes[0].toStdString();
            EXPECT_TRUE(boxes[0].contains(path)) << boxes[0].toStdString();
        }
    }
    QDesktopServices::unsetUrlHandler("file");

    // No manual anywhere: the message says where it was looked for.
    ASSERT_TRUE(pdf.remove());
    boxes.clear();
    f.PixwellDoc->trigger();
    // The old folder is restored here because the skip below leaves the test.
    QDir::setCurrent(oldDir);
    if (!TMainForm::DocumentationFile().isEmpty())
        GTEST_SKIP() << "a SkyloomDoc.pdf beside the test program or installed";
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("SkyloomDoc.pdf was not found")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(tmp.path())) << boxes[0].toStdString();
}

TEST(SkyloomProgram, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    struct Case {
        QStringList args;
        int code;
        const char* out;
        const char* err;
    };
    // Help and version end the program with 0 before a display is needed, also after another
    // option. An unknown option wins over --help and gives 2.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: skyloom [options]", ""},
        {{"--auto-capture", "-h"}, 0, "--auto-capture", ""},
        {{"--version"}, 0, "skyloom " SKYLOOM_TEST_VERSION "\n", ""},
        {{"--no-such-option", "--help"}, 2, "", "Unknown option 'no-such-option'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(BinDir() + "/skyloom", c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // The exit code has a meaning only after a normal exit, so a crash stops the test here.
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), c.code) << err.toStdString();
        EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        // contains() is true for an empty text, so the check above says nothing when no error
        // output is wanted. This one demands that there is none.
        if (!*c.err) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// The control: creation, errors, connection

TEST_F(ViewTest, UnregisteredControlEndsTheStartWithItsMessage)
{
    const QByteArray saved = qgetenv("SKYLOOM_CLASS_REGISTRY");
    // The file does not exist, so the registry has no classes and creating the control fails.
    qputenv("SKYLOOM_CLASS_REGISTRY", tmp.filePath("empty.ini").toLocal8Bit());
    EXPECT_THROW(TMainForm(), EOleSysError);
    // The constructor alone throws and shows nothing; RunSkyloom catches the error, shows it and
    // returns 1. This is why exactly one box is expected below.
    EXPECT_EQ(RunSkyloom(), 1);
    EXPECT_EQ(QApplication::applicationName(), "Skyloom");
    // The variable is put back before the ASSERT, which may leave the test, because later tests in
    // this process need the real registry.
    qputenv("SKYLOOM_CLASS_REGISTRY", saved);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("not registered", Qt::CaseInsensitive)) << boxes[0].toStdString();
    EXPECT_EQ(MainForm, nullptr);
}

TEST(RegistrationCommand, NamesWhatWorksFromTheProgramsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Creates the file together with its folder. The flag decides whether it can be run, which the
    // tools need and the module does not.
    const auto make = [&](const QString& name, bool executable) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath()));
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner);
    };
    make("built/regsvr32", true);
    make("built/pixwellcontrol.ocx", false);
    make("odd folder/regsvr32", true);
    make("odd folder/pixwellcontrol.ocx", false);
    make("alone/regsvr32", true);   // without the module beside it
    make("bin/SkyloomInstall", true);
    struct Case {
        const char* what;
        QString programDir, path, want;
    };
    const QString bin = dir.filePath("bin");
    // The cases follow the order of preference. The first two have the launcher on the search path
    // as well, and the pair beside the program still wins. A tool without its module does not
    // count, so "alone" falls through to the launcher and then to the bare names. Quotes appear
    // just where a path has a blank.
    const Case cases[] = {
        {"tool and module beside the program", dir.filePath("built"), bin,
         dir.filePath("built/regsvr32") + " " + dir.filePath("built/pixwellcontrol.ocx")},
        {"a folder name with a blank", dir.filePath("odd folder"), bin,
         "'" + dir.filePath("odd folder/regsvr32") + "' '" + dir.filePath("odd folder/pixwellcontrol.ocx") + "'"},
        {"the launcher on the search path", dir.filePath("alone"), "/nonexistent:" + bin, "SkyloomInstall"},
        {"nothing at hand", dir.filePath("alone"), "/nonexistent", "regsvr32 pixwellcontrol.ocx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RegistrationCommandFor(c.programDir, c.path), c.want);
    }
}

TEST_F(ViewTest, ConnectWhenThePortCannotOpen)
{
    TMainForm& f = MakeForm();
    // SetUp has cleared the slots, so there is no device behind any port.
    Connect(4);
    EXPECT_EQ(f.StatusPanels[0]->text(), "not connected");
    // The button is checkable, so the click itself presses it in; the failed connection has to
    // release it again. The failure shows in the status bar and not in a box.
    EXPECT_FALSE(f.ConnectBtn->isChecked());
    EXPECT_FALSE(f.SingleCaptureBtn->isEnabled());
    EXPECT_EQ(f.PixwellCtrl->IsConnected(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ViewTest, ControlErrorShowsItsMessageAndTheWindowGoesOn)
{
    TMainForm& f = MakeForm();
    // A name the control's 8-bit code page cannot carry is refused, not saved elsewhere.
    const QString foreign = tmp.filePath(QString::fromUtf8("\u5199\u771f.bmp"));
    AnswerSaveDialog(foreign);
    f.Save1->trigger();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("Latin-1")) << boxes[0].toStdString();
    // No StartSim ran in this test, so the folder must be empty. A file under a changed name would
    // show up here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList());

    // A JPEG is written by the window itself, so it takes any name: it does
    // not pass the control's code page.
    const QString foreignJpeg = tmp.filePath(QString::fromUtf8("\u5199\u771f.jpg"));
    AnswerSaveDialog(foreignJpeg);
    f.Save1->trigger();
    // The count is still 1, the box of the bitmap before it: saving the JPEG brought no new one.
    EXPECT_EQ(boxes.size(), 1) << boxes.join("; ").toStdString();
    EXPECT_EQ(QImage(foreignJpeg, "JPG").size(), QSize(192, 120));

    // A folder where nobody may create files (also not root): the control fails.
    const QString bad = "/proc/skyloom-pic.bmp";
    AnswerSaveDialog(bad);
    f.SaveFileBtn->click();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].contains("skyloom-pic.bmp")) << boxes[1].toStdString();
    EXPECT_FALSE(QFile::exists(bad));
    // Still usable.
    f.ImageSizeBtnClick();
    EXPECT_EQ(TMainForm::ImageZoom, 100);
}

} // namespace
