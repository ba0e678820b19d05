/*
 * Drives the real help bubble through a Qt application and reads the outcome from its child
 * widgets, geometry, painted pixels and accessors. The fixture sends settings to a temporary
 * directory before a bubble exists, and supplies the widget that owns the bubbles. Input is
 * synthesised: keys go to the form, clicks to its buttons and labels, so the form's own routing is
 * exercised too. Three things here are process-wide and would leak from one test into another if
 * left changed: the application style, the URL handlers and the BubbleForm pointer.
 */
#include "app/Bubble.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QLabel>
#include <QProxyStyle>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the desktop when an address is opened. QDesktopServices calls its handler by slot
// name through the meta-object, hence Q_OBJECT, the slot taking one QUrl, and the .moc include at
// the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were handed on; an unchanged size shows that a click or call
    // opened nothing.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Settings go to a private directory, never to the user's.
class BubbleTest : public ::testing::Test {
protected:
    // Runs before each test body, and setPath affects only QSettings objects created afterwards,
    // so the redirection is in place before a bubble reads its texts.
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no bubble is made without a private
        // directory for its settings.
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }

    // Returns a bubble that is already on screen, owned by the caller. As a local of the test body
    // it dies before the fixture's owner widget, which therefore does not delete it a second time.
    // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<TBubbleForm> Shown()
    {
        auto b = std::make_unique<TBubbleForm>(&owner);
        b->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(b.get()));
        return b;
    }

    static QString Header(const TBubbleForm& b) { return b.HeaderLabel->text(); }

    QTemporaryDir dir;
    QWidget owner;
};

// The seven pages word for word, each paragraph as it stands; paragraphs are
// separated by LF CR CR and nothing else. Each page also shows so in the bubble.
TEST_F(BubbleTest, PagesWordForWord)
{
    // Paragraphs are kept apart here so that both forms can be built from one list: the stored
    // text with its LF CR CR breaks, and the shown text with blank lines.
    struct Page {
        const char* header;
        std::vector<std::string> paragraphs;
    };
    const Page pages[] = {
        {"USB Port",
         {"Use the \"Device->USB\" menu to select the USB port to which the RF receiver is connected. ",
          "This must be done prior to any image or data transmission.  ",
          "The device driver must be proper installed!"}},
        {"RF-Channel",
         {"Use the \"Device->Channel\" menu to select the same band to which the camera is adjusted. ",
          "The camera radio channel can be set by a group of jumpers on the cam board. You can compare the menu images to the jumper setting to select the right channel "}},
        {"Single/Auto Capture",
         {"Use the \"Image\" menu to select either single or auto capture mode. ",
          "In single capture mode one image is completely transfered from the camera to the computer. After this the image is shown and can be saved or copied. In auto capture mode every approximately 3 seconds a new image is transfered to the computer. Use stop capture to freeze the current shown image. "}},
        {"Console",
         {"To send data to the camera and to receive messages from there open up the console with the console button in the toolbar.",
          "You can send single line messages (up to 25 char) to the camera and also to connected devices (e.g. Pebblecore).",
          "Additional functions are available via the Popup-Menu (right mouse button)."}},
        {"Messages",
         {"Use the \">>>\" button or press CR to send an edited message via the USB connected transceiver to the camera. ",
          "Messages can contain none printable chars. This chars will be entered by #<char code>. # itself must be entered as #35! The char code can be 1..3 digits long (e.g. #0#13#255)."}},
        {"Popup-Menu",
         {"Press the right mouse button and the Popup-Menu appears. ",
          "Select \"Clear screen\" to clear all messages. Select \"CR to CR+LF\" to add a Line Feed to each incomming Carriage Return (default). Selecting the \"HEX-Emulation\" menu displays the message content as HEX-Codes. ASCII-Codes are shown where appropriate. "}},
        {"Save to File",
         {"The current shown image can be saved as *.BMP or *.JPG file. ",
          "Select the \"Image->Save to file...\" menu or press CTRL+S to open a file dialog box. Set the file name, the file type and press OK. ",
          "In addition to that you can also copy the current image to the clipboard. Use this option if you want to modify an image with other programs. "}},
    };
    // Fatal, since the loop below indexes pages by the positions of HintPages.
    ASSERT_EQ(HintPages.size(), std::size(pages));
    auto b = Shown();
    // The bubble starts at page 0 and the Right key at the end of each round moves it on, so its
    // page and i stay in step.
    for (std::size_t i = 0; i < HintPages.size(); ++i) {
        SCOPED_TRACE(pages[i].header);
        std::string text;
        // The separator goes before each paragraph but the first: \"A\" and \"B\" give
        // \"A\\n\\r\\rB\", with no break at either end. Blanks at the end of a paragraph are part
        // of the text and are compared too.
        for (const std::string& p : pages[i].paragraphs)
            text += (text.empty() ? "" : "\n\r\r") + p;
        EXPECT_EQ(HintPages[i].Header, pages[i].header);
        EXPECT_LE(HintPages[i].Header.size(), 23u);
        EXPECT_EQ(HintPages[i].Text, text);
        // Shown with a blank line between the paragraphs.
        EXPECT_EQ(b->PageIndex(), int(i));
        EXPECT_EQ(Header(*b), pages[i].header);
        QStringList shown;
        for (const std::string& p : pages[i].paragraphs)
            shown << QString::fromLatin1(p.c_str());
        EXPECT_EQ(b->HintLabel->text(), shown.join("\n\n"));
        // After the last page this press has nowhere to go and leaves the bubble as it is.
        QTest::keyClick(b.get(), Qt::Key_Right);
    }
}

TEST_F(BubbleTest, WindowShapeAndPlacement)
{
    auto b = Shown();
    EXPECT_TRUE(b->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(b->isWindow());
    // A tool window of its owner: window managers keep it above the main window,
    // which takes the focus back after every help command.
    EXPECT_EQ(b->windowType(), Qt::Tool);
    EXPECT_EQ(b->size(), QSize(279, 281));
    EXPECT_EQ(b->palette().color(QPalette::Window), QColor(255, 255, 240));
    EXPECT_EQ(QFontInfo(b->font()).family(), QStringLiteral("Liberation Sans"));   // for "MS Sans Serif"
    // The metric depends on the style in use, so it is asked of the bubble's own style here; the
    // fixed height of 18 has a test of its own.
    EXPECT_EQ(b->CaptionHeight(), b->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, b.get()));
    // Centred on the desktop at the first showing.
    EXPECT_EQ(b->geometry().center(), b->screen()->availableGeometry().center());
    // A position set before the first showing must win over the centring checked above.
    TBubbleForm placed(&owner);
    placed.move(12, 34);
    placed.show();
    EXPECT_EQ(placed.pos(), QPoint(12, 34));

    // Rounded: the corners are outside the region and do not show.
    EXPECT_FALSE(b->mask().contains(QPoint(0, 0)));
    // In a window of 279 by 281 the last pixel is (278, 280). The point (139, 0) below is the
    // middle of the top edge, which the rounding must leave in.
    EXPECT_FALSE(b->mask().contains(QPoint(278, 280)));
    EXPECT_TRUE(b->mask().contains(QPoint(139, 0)));
    // The grab renders the widget itself, so this checks what is painted, in addition to the mask
    // that cuts the window's shape.
    const QImage grab = b->grab().toImage();
    EXPECT_EQ(qAlpha(grab.pixel(0, 0)), 0);
    EXPECT_EQ(grab.pixelColor(140, 150), QColor(255, 255, 240));
    // The Active group is named outright, so the expected colour does not change with the window's
    // activation.
    const QColor band = b->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(grab.pixelColor(140, b->CaptionHeight() / 2 + 2), band) << "title band";
}

TEST_F(BubbleTest, CloseButtonCentredInATitleBandOf18)
{
    // Passes everything to the wrapped style except the title bar height, which makes the button
    // places computable whatever the platform's usual caption is.
    struct Caption18 : QProxyStyle {
        using QProxyStyle::QProxyStyle;
        int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override
        {
            return m == PM_TitleBarHeight ? 18 : QProxyStyle::pixelMetric(m, o, w);
        }
    };
    // The band's height is read at creation, from the application's style.
    const QString previous = QApplication::style()->name();
    // setStyle deletes the style it replaces, so only the name was kept and the style is built
    // anew from it at the end. The proxy owns the Fusion style it wraps, and the application owns
    // the proxy.
    QApplication::setStyle(new Caption18(QStyleFactory::create(QStringLiteral("Fusion"))));
    {
        // The block ends this bubble before the style it was made under is replaced.
        TBubbleForm b(&owner);
        EXPECT_EQ(b.CaptionHeight(), 18);
        b.show();
        // The close button ends at 256 + 15 = 271, 8 short of the width of 279. The right arrow
        // ends there too, 254 + 17 = 271, and the left arrow ends at 235 + 17 = 252, a gap of 2.
        EXPECT_EQ(b.ExitBtn->geometry(), QRect(256, 3, 15, 14));
        EXPECT_EQ(b.RightBtn->geometry(), QRect(254, 29, 17, 17));
        EXPECT_EQ(b.LeftBtn->geometry(), QRect(235, 29, 17, 17));
    }
    QApplication::setStyle(QStyleFactory::create(previous));
}

TEST_F(BubbleTest, PagingWithButtonsAndKeys)
{
    auto b = Shown();
    EXPECT_EQ(b->PageIndex(), 0);
    EXPECT_EQ(Header(*b), "USB Port");
    EXPECT_FALSE(b->LeftBtn->isEnabled());
    EXPECT_TRUE(b->RightBtn->isEnabled());
    // The stored breaks contain carriage returns; the label must get plain line feeds, with the
    // blank before the break kept, as the third check shows.
    EXPECT_FALSE(b->HintLabel->text().contains(QLatin1Char('\r')));
    EXPECT_TRUE(b->HintLabel->text().startsWith(QStringLiteral("Use the \"Device->USB\" menu")));
    EXPECT_TRUE(b->HintLabel->text().contains(QStringLiteral("connected. \n\nThis must")));

    QTest::keyClick(b.get(), Qt::Key_Left);   // nothing left of page 1
    EXPECT_EQ(b->PageIndex(), 0);
    EXPECT_FALSE(b->LeftBtn->isEnabled());

    // Seven pages have the indexes 0 to 6, so six clicks reach the end, and the right arrow must
    // go dead exactly at 6, not one page earlier or later.
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseClick(b->RightBtn, Qt::LeftButton);
        EXPECT_EQ(b->PageIndex(), i);
        EXPECT_TRUE(b->LeftBtn->isEnabled());
        EXPECT_EQ(b->RightBtn->isEnabled(), i < 6);
    }
    EXPECT_EQ(Header(*b), "Save to File");
    // The key reaches the form even though the arrow is disabled, so the range limit has to hold
    // in the paging itself.
    QTest::keyClick(b.get(), Qt::Key_Right);
    EXPECT_EQ(b->PageIndex(), 6);
    EXPECT_FALSE(b->RightBtn->isEnabled());

    QTest::keyClick(b.get(), Qt::Key_Left);
    EXPECT_EQ(b->PageIndex(), 5);
    EXPECT_EQ(Header(*b), "Popup-Menu");
    EXPECT_TRUE(b->LeftBtn->isEnabled() && b->RightBtn->isEnabled());
    QTest::mouseClick(b->LeftBtn, Qt::LeftButton);
    EXPECT_EQ(Header(*b), "Messages");
}

TEST_F(BubbleTest, EscHidesAndTheNextShowingKeepsPageAndPlace)
{
    auto b = Shown();
    QTest::keyClick(b.get(), Qt::Key_Right);
    QTest::keyClick(b.get(), Qt::Key_Right);
    b->move(40, 60);
    // Read back instead of assumed, so the later comparisons hold for the position the window
    // really took.
    const QPoint place = b->pos();

    // Enter and Esc end at the form.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Built by hand because keyClick does not give the event back. A new event counts as
        // accepted, so it is ignored first; acceptance afterwards must then come from the form.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("\r"));
        press.ignore();
        QCoreApplication::sendEvent(b.get(), &press);
        EXPECT_TRUE(press.isAccepted());
        EXPECT_TRUE(b->isVisible());
    }
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    esc.ignore();
    QCoreApplication::sendEvent(b.get(), &esc);
    EXPECT_TRUE(esc.isAccepted());
    EXPECT_FALSE(b->isVisible());

    // Showing again must neither centre the bubble nor return to page 0: two Right keys had led to
    // page 2, where both arrows are enabled.
    b->show();
    EXPECT_EQ(b->pos(), place);
    EXPECT_EQ(b->PageIndex(), 2);
    EXPECT_EQ(Header(*b), "Single/Auto Capture");
    EXPECT_TRUE(b->LeftBtn->isEnabled());

    // The close button hides the bubble as Esc does and does not destroy it, so the same object
    // can be shown again.
    QTest::mouseClick(b->ExitBtn, Qt::LeftButton);
    EXPECT_FALSE(b->isVisible());
    b->show();
    EXPECT_EQ(b->pos(), place);
    EXPECT_EQ(b->PageIndex(), 2);
}

TEST_F(BubbleTest, DraggingOnlyByTheTitleBandWithTheLeftButton)
{
    auto b = Shown();
    b->move(100, 100);
    const int band = b->CaptionHeight();
    // With a band of height 0 the rows band / 2 and band would be the same, and the cases inside
    // and below the band could not be told apart.
    ASSERT_GT(band, 4);

    struct Case {
        const char* name;
        Qt::MouseButton button;
        QPoint press;
        bool drags;
    };
    // The band covers rows 0 to band - 1, so a press at row band is the first one outside it.
    const Case cases[] = {
        {"left in the band", Qt::LeftButton, QPoint(60, band / 2), true},
        {"left just below the band", Qt::LeftButton, QPoint(150, band), false},
        {"right in the band", Qt::RightButton, QPoint(60, band / 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->move(100, 100);
        QTest::mousePress(b.get(), c.button, Qt::NoModifier, c.press);
        EXPECT_EQ(b->Dragging(), c.drags);
        // The window follows; the grip point stays under the pointer.
        QTest::mouseMove(b.get(), c.press + QPoint(30, 20));
        const QPoint expected = c.drags ? QPoint(130, 120) : QPoint(100, 100);
        EXPECT_EQ(b->pos(), expected);
        // Positions are relative to the window, which has already moved to (130, 120). The pointer
        // is now (-10, 5) from the grip point, so the window goes on to (120, 125), not to (90,
        // 105).
        QTest::mouseMove(b.get(), c.press + QPoint(-10, 5));
        EXPECT_EQ(b->pos(), c.drags ? expected + QPoint(-10, 5) : expected);
        QTest::mouseRelease(b.get(), c.button, Qt::NoModifier, c.press + QPoint(-10, 5));
        // Holds for the cases that never began a drag as well.
        EXPECT_FALSE(b->Dragging());
    }
    // A press on a label is the label's.
    b->move(100, 100);
    QTest::mousePress(b->Label2, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_FALSE(b->Dragging());
    QTest::mouseRelease(b->Label2, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

TEST_F(BubbleTest, WebAddressesAreSettingsOpenedThroughTheDesktop)
{
    {
        // The block destroys the writer, which saves its values, before the bubble is created. The
        // distributor's notice is left unset on purpose of the default checked below.
        QSettings s(QStringLiteral("Wendmoor"), QStringLiteral("PixwellApp"));
        s.setValue("Help/MakerAddress", "https://maker.test/pixwell");
        s.setValue("Help/MakerNotice", "Made by the maker:");
        s.setValue("Help/DistributorAddress", "file:///etc/passwd");
    }
    // The file scheme is caught as well, so a local address that got through would be counted here
    // instead of being opened on the desktop.
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");

    auto b = Shown();
    EXPECT_EQ(b->WWWLabel->text(), "https://maker.test/pixwell");
    EXPECT_EQ(b->Label2->text(), "Made by the maker:");
    EXPECT_EQ(b->Label1->text(), TBubbleForm::DistributorNotice());   // default
    EXPECT_FALSE(TBubbleForm::DistributorNotice().isEmpty());
    EXPECT_EQ(b->WWWLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(b->WWWLabel->font().underline());
    EXPECT_EQ(b->WWWLabel->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(b->WWWLabel, Qt::LeftButton);
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl("https://maker.test/pixwell"));
    // Neither a right click on a good address nor a left click on a bad one may add to the list,
    // so one size check after both covers them.
    QTest::mouseClick(b->WWWLabel, Qt::RightButton);
    QTest::mouseClick(b->Label3, Qt::LeftButton);   // not a web address: not handed on
    EXPECT_EQ(catcher.urls.size(), 1);

    {
        QSettings s(QStringLiteral("Wendmoor"), QStringLiteral("PixwellApp"));
        // Removes the whole group, so the calls below work with the built-in defaults again.
        s.remove("Help");
    }
    EXPECT_TRUE(TBubbleForm::DistributorAddress().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(TBubbleForm::OpenWebAddress(QStringLiteral("www.example.org")));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[1].scheme(), "http");
    // Refusal has two sides: the call returns false, and the catcher's count stays at 2.
    for (const char* bad : {"", "   ", "/usr/bin/xterm", "javascript:alert(1)", "https://"})
        EXPECT_FALSE(TBubbleForm::OpenWebAddress(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(catcher.urls.size(), 2);
    // Handlers apply to the whole process, so they are taken back before the catcher goes out of
    // scope.
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(BubbleTest, ReferenceClearedWhenTheBubbleIsDestroyed)
{
    auto* b = new TBubbleForm(&owner);
    BubbleForm = b;
    {
        // Destroyed at the end of the block while BubbleForm points to b. A destructor that
        // cleared the pointer without comparing it to itself would fail the next check.
        TBubbleForm other(&owner);
    }
    EXPECT_EQ(BubbleForm, b);   // another bubble's end leaves it
    delete b;
    EXPECT_EQ(BubbleForm, nullptr);

    BubbleForm = new TBubbleForm(&owner);
    auto* ownerOfOne = new QWidget;
    // The flags are passed along because setParent without them resets the window flags and would
    // turn the bubble into an embedded child. A separate owner is needed since the fixture's own
    // is a member and cannot be deleted here.
    BubbleForm->setParent(ownerOfOne, BubbleForm->windowFlags());
    delete ownerOfOne;   // destroyed with its owner
    EXPECT_EQ(BubbleForm, nullptr);
}

} // namespace

#include "BubbleTest.moc"
