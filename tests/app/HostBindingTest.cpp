// The wrapper TPixwell around the real control: description record, stored
// state, late-bound properties, events by DISPID position, errors.
#include "tests/app/ViewFixture.h"

#include "app/PixwellPicture.h"
#include "platform/com/ComponentStream.h"

#include <QMouseEvent>
#include <functional>
#include <vector>

using namespace viewtest;
using namespace platform::com;

namespace {

// Exercises the wrapper control inside a 500 x 400 host window that the fixture builds for each of
// its tests. A test calls Make to place a wrapper in the host, then uses the wrapper's own methods
// or sends input to the inner widget that Panel finds, and checks getters, handlers or exceptions.
// The reference from Make is good until ctrl is reset or Make runs again. The picture event tests
// and the text event also need StartSim before the port is opened. The record test stands apart
// and creates no widget.
class HostBinding : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(500, 400);
        host->show();
    }
    void TearDown() override
    {
        // The port belongs to the loaded library and outlives the control.
        try {
            // One ClosePort may leave the port open if it was opened more than once, so closing
            // repeats until IsConnected gives 0. The test of ctrl covers tests that never called
            // Make or destroyed the control themselves.
            while (ctrl && ctrl->IsConnected() != 0)
                ctrl->ClosePort();
        } catch (const std::exception&) {
        }
        // The wrapper is a child of host, and a QWidget deletes its children. Were host to go
        // first, ctrl would delete the same object a second time.
        ctrl.reset();
        host.reset();
        ViewTest::TearDown();
    }
    TPixwell& Make()
    {
        // On a second call the new wrapper is built before the old one is destroyed, so for a
        // moment both are children of host.
        ctrl = std::make_unique<TPixwell>(host.get());
        ctrl->move(2, 28);
        ctrl->show();
        return *ctrl;
    }
    // The control's own widget inside the wrapper.
    QWidget* Panel() const { return ctrl->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

    // Declared before ctrl, so that it is destroyed after it even if TearDown did not reset them.
    std::unique_ptr<QWidget> host;
    std::unique_ptr<TPixwell> ctrl;
};

TEST(HostBindingRecord, DescriptionAndStoredState)
{
    const TControlData& d = TPixwell::Description();
    EXPECT_EQ(d.ClassID, MakeGuid("{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}"));
    EXPECT_EQ(d.EventIID, MakeGuid("{3B841538-F86C-4743-A11B-95A2E44BF99D}"));
    // The order counts as much as the values, because an event is matched to its field by
    // position: DISPID 16 is at index 4 and DISPID 4 at index 5, so a sorted list would swap these
    // two.
    EXPECT_EQ(std::vector<DISPID>(d.EventDispIDs.begin(), d.EventDispIDs.end()),
              (std::vector<DISPID> {1, 2, 3, 7, 16, 4}));
    EXPECT_EQ(d.Flags, 0x1Du);
    EXPECT_EQ(d.Version, 401);
    EXPECT_EQ(std::vector<DISPID>(d.FontIDs.begin(), d.FontIDs.end()), (std::vector<DISPID> {-512}));
    EXPECT_TRUE(d.PictureIDs.empty());

    const std::string_view state = TPixwell::StoredState();
    ASSERT_EQ(state.size(), 72u);
    StreamObject panel;
    panel.className = "TOCPixwell";
    panel.properties = {{"Left", StreamValue::Int(2)},
                        {"Top", StreamValue::Int(28)},
                        {"Width", StreamValue::Int(386)},
                        {"Height", StreamValue::Int(240)},
                        {"BevelInner", StreamValue::Ident("bvLowered")}};
    // An equal component is written out and compared byte for byte, so property order and the kind
    // of each value matter too. The string is built from the view with its length, which keeps any
    // zero bytes inside.
    EXPECT_EQ(std::string(state), WriteComponentStream(panel));
}

TEST_F(HostBinding, CreatedWithItsStoredStateAndPropertiesLateBound)
{
    TPixwell& c = Make();
    EXPECT_EQ(c.IsConnected(), 0);
    // BevelInner is in the stored state, BevelOuter is not: the first value shows that the state
    // was loaded, the second that loading it left the other bevel alone.
    EXPECT_EQ(c.BevelInner(), TxBevelCut::bvLowered);
    EXPECT_EQ(c.BevelOuter(), TxBevelCut::bvRaised);
    ASSERT_NE(Panel(), nullptr);
    // The inner widget must start at (0, 0) of the wrapper. Using the stored Left 2 and Top 28
    // here as well would shift it twice.
    EXPECT_EQ(Panel()->geometry(), c.rect());   // the stored place is the host's

    // 2 is neither of the two VARIANT_BOOL values. It reads back as -1, so a nonzero input becomes
    // the regular true.
    c.SetAutoSize(2);
    EXPECT_EQ(c.AutoSize(), -1);
    c.SetAutoSize(0);
    EXPECT_EQ(c.AutoSize(), 0);
    c.SetAlignment(TxAlignment::taRightJustify);
    EXPECT_EQ(c.Alignment(), TxAlignment::taRightJustify);
    // Both letters after the space lie outside ASCII, so a lossy text conversion on the way in or
    // out would show.
    c.SetCaption(u"Kamera \u00E9\u00FF");
    EXPECT_EQ(c.Caption(), u"Kamera \u00E9\u00FF");
    c.SetCursor(-21);
    EXPECT_EQ(c.Cursor(), -21);
    // Three different bytes, so that a swapped channel order cannot pass unnoticed.
    c.SetColor(0x00112233);
    EXPECT_EQ(c.Color(), 0x00112233u);
    // The host keeps the enabled state in step.
    c.setEnabled(false);
    EXPECT_EQ(c.Enabled(), 0);
    c.setEnabled(true);
    EXPECT_EQ(c.Enabled(), -1);
}

TEST_F(HostBinding, FailingMethodRaisesTheControlsMessage)
{
    TPixwell& c = Make();
    const QString bad = tmp.filePath("no/such/folder/x.bmp");
    try {
        c.SaveToFile(bad.toStdU16String());
        // FAIL records the failure and returns from the test, so a missing exception is not
        // mistaken for the one caught below.
        FAIL() << "no error raised";
    } catch (const EOleException& e) {
        // A failed HRESULT has its top bit set and is therefore negative as a signed number.
        EXPECT_LT(e.ErrorCode, 0);
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("x.bmp")) << e.what();
    }
    try {
        // The cast passes a number that the control does not accept as a port. The refusal must
        // arrive as an exception with E_INVALIDARG and leave the control unconnected.
        c.OpenPort(static_cast<TxVirtualPort>(12));
        FAIL() << "no error raised";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode, E_INVALIDARG);
    }
    EXPECT_EQ(c.IsConnected(), 0);
}

TEST_F(HostBinding, NotRegistered)
{
    // The environment belongs to the whole process, so the old value is kept and put back for
    // later tests that create the control.
    const QByteArray saved = qgetenv("SKYLOOM_CLASS_REGISTRY");
    qputenv("SKYLOOM_CLASS_REGISTRY", tmp.filePath("empty.ini").toLocal8Bit());
    try {
        // A local object instead of Make, because the constructor itself is expected to throw.
        TPixwell c(host.get());
        FAIL() << "created without registration";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
        EXPECT_NE(std::string(e.what()), "");
    }
    qputenv("SKYLOOM_CLASS_REGISTRY", saved);
    // When a constructor throws, its finished base parts are still destroyed, and for a QWidget
    // this removes it from its parent. A child left here would be a half-built wrapper.
    EXPECT_TRUE(host->findChildren<QWidget*>().isEmpty());
}

TEST_F(HostBinding, EventsReachTheFieldOfTheirPosition)
{
    TPixwell& c = Make();
    int clicks = 0;
    c.OnClick().Set(this, [&](QObject* sender) {
        EXPECT_EQ(sender, &c);
        ++clicks;
    });
    QWidget* panel = Panel();
    ASSERT_NE(panel, nullptr);
    // The click goes to the inner widget, yet the handler must get the wrapper as its sender.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);

    // By-reference arguments come back: a refused size is undone, a corrected one kept.
    c.OnCanResize().Set(this, [](QObject*, std::int32_t&, std::int32_t&, std::int16_t& resize) { resize = 0; });
    c.resize(300, 200);
    EXPECT_EQ(panel->size(), QSize(386, 240));
    // This handler leaves the resize flag as it came and changes only the width: 310 x 200 is
    // asked for, and 250 x 200 results.
    c.OnCanResize().Set(this, [](QObject*, std::int32_t& w, std::int32_t&, std::int16_t&) { w = 250; });
    // The width differs from the 300 asked for before, since a QWidget sends no resize event when
    // it is given the size it already has.
    c.resize(310, 200);
    EXPECT_EQ(panel->size(), QSize(250, 200));
    c.OnCanResize().Clear();
    c.resize(386, 240);
    EXPECT_EQ(panel->size(), QSize(386, 240));
}

// ---------------------------------------------------------------------------
// The picture interface through TPixwellPicture

TEST_F(HostBinding, PictureWrapperGivesThePixelsAndWritesPictureFiles)
{
    TPixwell& c = Make();
    TPixwellPicture picture(c);
    const ByteArray pixels = picture.Pixels();
    // An assertion that stops the test, because the indices below count back from the end and
    // would run outside a short array.
    ASSERT_EQ(pixels.size(), std::size_t(PixwellPictureBytes));
    const QImage image = picture.Image();
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.size(), QSize(192, 120));
    // The last pixel shows row order, channel order and length at once: at three bytes a pixel it
    // starts at (119 * 192 + 191) * 3 = 69117, the third byte from the end of 69120.
    EXPECT_EQ(image.pixel(191, 119), qRgb(pixels[PixwellPictureBytes - 3], pixels[PixwellPictureBytes - 2],
                                          pixels[PixwellPictureBytes - 1]));
    EXPECT_EQ(picture.Serial(), 0);
    EXPECT_EQ(PictureImage(ByteArray({1, 2, 3})).pixel(0, 0), qRgb(0, 0, 0)) << "a short array is no picture";

    const QString jpeg = tmp.filePath("p.jpg");
    QString reason;
    ASSERT_TRUE(WritePictureFile(image, jpeg, "jpg", PictureJpegQuality, &reason)) << reason.toStdString();
    EXPECT_EQ(QImage(jpeg, "JPG").size(), QSize(192, 120));
    // A failed write says why and leaves the old file.
    EXPECT_FALSE(WritePictureFile(image, "/proc/skyloom-p.jpg", "jpg", -1, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(WritePictureFile(image, jpeg, "no-such-format", -1, &reason));
    EXPECT_EQ(QImage(jpeg, "JPG").size(), QSize(192, 120));
    EXPECT_FALSE(WritePictureFile(image, QString(), "png", -1, &reason));
}

// A host may end everything inside a picture event: its TPixwellPicture and
// the wrapper go, and with them the control (run under ASan, this shows that
// nothing of them is touched afterwards).
TEST_F(HostBinding, AHostMayDestroyEverythingInsideEachPictureEvent)
{
    StartSim(1);
    // The order of the passes matters: the simulator runs on through both, so its log holds one
    // finished picture after the first pass and two after the second.
    for (const bool onEnd : {false, true}) {
        SCOPED_TRACE(onEnd ? "OnPictureEnd" : "OnPictureChange");
        TPixwell& c = Make();
        c.OpenPort(TxVirtualPort::poUSB1);
        ASSERT_NE(c.IsConnected(), 0);
        auto picture = std::make_unique<TPixwellPicture>(c);
        // A QPointer turns null when its widget is destroyed, so it can still be asked after the
        // control has gone.
        QPointer<QWidget> panel = Panel();
        bool gone = false;
        std::vector<std::int32_t> ends;
        // Runs inside a handler of the very object it destroys. What it and the handlers touch
        // afterwards lives in this loop body and not in the picture; the flag makes a second call
        // do nothing.
        auto destroy = [&] {
            if (gone)
                return;
            gone = true;
            // The picture was built on the control, so it goes first.
            picture.reset();
            ctrl.reset();
        };
        picture->OnPictureEnd().Set(this, [&](QObject* sender, std::int32_t serial, bool complete, std::int32_t missing) {
            EXPECT_EQ(sender, ctrl.get());
            EXPECT_TRUE(complete);
            EXPECT_EQ(missing, 0);
            ends.push_back(serial);
            if (onEnd)
                destroy();
        });
        picture->OnPictureChange().Set(this, [&](QObject*, std::int32_t cells) {
            EXPECT_GT(cells, 0);
            if (!onEnd)
                destroy();
        });
        c.SingleCapture();
        ASSERT_TRUE(WaitUntil([&] { return gone; }, 5000));
        // Destroyed at the first change, the picture never reports its end, so the list stays
        // empty. In the other pass the end comes once, with serial 1, as the new picture object
        // starts counting afresh.
        EXPECT_EQ(ends, onEnd ? std::vector<std::int32_t> {1} : std::vector<std::int32_t> {});
        EXPECT_TRUE(WaitUntil([&] { return panel.isNull(); }, 2000));
        // The rest of the picture reaches nobody and harms nothing.
        sim.WaitForLog({"done", "type=image"}, onEnd ? 2 : 1);
        // Keeps the event loop running past the quiet time, so that a timer left behind would fire
        // while the test can still notice.
        QTest::qWait(PixwellPictureQuietMs + 100);
    }
}

// Each of the six events reaches the event field of its DISPID's position
// (1, 2, 3, 7, 16, 4), with its arguments, and no other field.
TEST_F(HostBinding, EveryEventReachesItsOwnField)
{
    StartSim(3);
    TPixwell& c = Make();
    QStringList log;
    c.OnCanResize().Set(this, [&](QObject* sender, std::int32_t& w, std::int32_t& h, std::int16_t& resize) {
        EXPECT_EQ(sender, &c);
        log << QString("OnCanResize(%1,%2,%3)").arg(w).arg(h).arg(resize);
    });
    c.OnClick().Set(this, [&](QObject*) { log << "OnClick"; });
    c.OnConstrainedResize().Set(this, [&](QObject*, std::int32_t& minW, std::int32_t& minH, std::int32_t& maxW,
                                          std::int32_t& maxH) {
        log << QString("OnConstrainedResize(%1,%2,%3,%4)").arg(minW).arg(minH).arg(maxW).arg(maxH);
        maxW = 350;   // comes back to the control
    });
    c.OnDblClick().Set(this, [&](QObject*) { log << "OnDblClick"; });
    c.OnResize().Set(this, [&](QObject*) { log << "OnResize"; });
    c.OnReceive().Set(this, [&](QObject*, const std::u16string& message) {
        log << "OnReceive(" + QString::fromStdU16String(message) + ")";
    });
    QWidget* panel = Panel();
    ASSERT_NE(panel, nullptr);

    struct Row {
        const char* what;
        std::function<void()> action;
        QStringList events;   // the fields reached, in order
    };
    const Row rows[] = {
        {"a click", [&] { QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10)); }, {"OnClick"}},
        {"a double click",
         [&] {
             // Sent by hand because QTest::mouseDClick also sends presses and releases, which
             // could add a click to the log.
             QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), panel->mapToGlobal(QPointF(10, 10)),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(panel, &dbl);
         },
         {"OnDblClick"}},
        {"a resize", [&] { c.resize(400, 200); },
         {"OnCanResize(400,200,-1)", "OnConstrainedResize(0,0,0,0)", "OnResize"}},
        {"a text from the camera",
         [&] {
             // Port 3 is where the simulator was started. The echoed text comes back through the
             // event loop, hence the wait until something is logged.
             c.OpenPort(TxVirtualPort::poUSB3);
             c.SendString(u"Hello");
             WaitUntil([&] { return !log.isEmpty(); }, 5000);
         },
         {"OnReceive(Hello)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        row.action();
        // Comparing the whole list also catches an event that reaches a second field or comes
        // twice.
        EXPECT_EQ(log, row.events);
    }
    // Of 400 x 200 the width is cut to 350. The height stays 200 although its largest value was
    // left at 0, so 0 sets no limit.
    EXPECT_EQ(panel->size(), QSize(350, 200));   // the handler's largest width applied
}

} // namespace
