// pixwellcontrol.ocx in a real container: Wine's ATL (AtlAxWin) embeds it in
// place under Xvfb, and control-host.exe drives it through IDispatch by
// name as Visual Basic would, with its events through the connection
// points. For each architecture: size negotiation with the host's
// OnCanResize answer, clicks, the About box's layout, the stored state byte
// for byte what the Linux control stores, and loading it back.
#include "control/PixwellImpl.h"
#include "tests/wine/Wine.h"

#include <gtest/gtest.h>

using namespace winetest;

namespace {

class ControlContainerTest : public ::testing::TestWithParam<TArch> {
protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<TXvfb>();
        wine_ = std::make_unique<TWinePrefix>(GetParam(), xvfb_.get());
        const TWineRun r = wine_->Run({"regsvr32", "/s", TWinePrefix::WinPath(wine_->Exe("pixwellcontrol.ocx"))});
        ASSERT_EQ(r.code, 0) << r.Describe();
    }

    // control-host.exe's lines for the steps, "embedded" and "done" checked and taken off.
    QStringList Host(const QStringList& steps)
    {
        const TWineRun r = wine_->Run(QStringList {wine_->Exe("control-host.exe")} + steps, 60000);
        EXPECT_EQ(r.code, 0) << r.Describe();
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(!lines.isEmpty() && lines.first() == "embedded" && lines.last() == "done") << r.Describe();
        if (!lines.isEmpty() && lines.first() == "embedded")
            lines.removeFirst();
        if (!lines.isEmpty() && lines.last() == "done")
            lines.removeLast();
        return lines;
    }
    static std::string Join(const QStringList& l) { return l.join('\n').toStdString(); }

    std::unique_ptr<TXvfb> xvfb_;
    std::unique_ptr<TWinePrefix> wine_;
};

// The container's new size goes through OnCanResize: taken, changed by the
// host, or refused; OnResize follows only a size that was taken.
TEST_P(ControlContainerTest, ResizeIsNegotiatedWithTheHost)
{
    struct TCase {
        const char* sink;
        const char* width;
        const char* height;
        const char* panel;   // the control's window afterwards
    };
    const TCase cases[] = {
        {"accept", "400", "250", "panel 0 0 400 250 visible"},
        {"narrow", "420", "260", "panel 0 0 300 260 visible"},
        {"refuse", "500", "300", "panel 0 0 386 240 visible"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sink);
        const QStringList lines = Host({"panel", "sink", c.sink, "size", c.width, c.height, "panel"});
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.first(), "panel 0 0 386 240 visible");
        EXPECT_EQ(lines.last(), c.panel);
        // The host was asked with the container's size (NewWidth, NewHeight, Resize).
        EXPECT_TRUE(lines.contains(QString("event IPixwellEvents 1 %1 %2 -1").arg(c.width, c.height))) << Join(lines);
        const bool resized = QString(c.sink) != "refuse";
        EXPECT_EQ(lines.contains("event IPixwellEvents 16"), resized) << Join(lines);
    }
}

TEST_P(ControlContainerTest, ClicksAndDoubleClicksReachTheHost)
{
    EXPECT_EQ(Join(Host({"click"})), "event IPixwellEvents 2");
    // Windows sends down, up, double click, up: a click, then the double click.
    EXPECT_EQ(Join(Host({"dblclick"})), "event IPixwellEvents 2\nevent IPixwellEvents 7");
}

TEST_P(ControlContainerTest, AboutBoxIsAModalDialogWithItsLayout)
{
    EXPECT_EQ(Join(Host({"about"})), "about client 267 128\n"
                                     "about Static 27 15 32 32 \n"
                                     "about Static 64 16 148 16 Skyloom Application\n"
                                     "about Static 64 34 139 13 Interface for Wireless-Camera\n"
                                     "about Static 40 72 193 13 Wendmoor camera tools, version 1.0.2\n"
                                     "about Button 96 96 75 25 OK\n"
                                     "AboutBox = \n"
                                     "about closed");
}

TEST_P(ControlContainerTest, ErrorsReachTheCallerAsExceptionsWithTheMessage)
{
    EXPECT_EQ(Join(Host({"call1", "SelectChannel", "16", "put", "BorderStyle", "2", "get", "IsConnected"})),
              "SelectChannel error 80070057 Channel 16 does not exist: the channel must be 0..15 (chBand1..chBand16)\n"
              "BorderStyle error 80070057 Value 2 is not a TxBorderStyle value (0..1)\n"
              "IsConnected = 0");
}

// What the Linux control stores for the same panel.
std::string LinuxState(const std::function<void(TPixwell&)>& set)
{
    void* raw = nullptr;
    EXPECT_EQ(TPixwell::Create(IPixwell::IID, &raw), platform::com::S_OK);
    platform::com::ComPtr<IPixwell> control;
    control.Attach(static_cast<IPixwell*>(raw));
    auto* object = static_cast<TPixwell*>(control.Get());
    object->Panel()->SetBounds(0, 0, 386, 240);
    set(*object);
    std::string bytes;
    EXPECT_EQ(object->Save(&bytes), platform::com::S_OK);
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

TEST_P(ControlContainerTest, StoredStateIsByteForByteTheLinuxControls)
{
    // A new control, and one with a property of each kind changed.
    const std::string plain = LinuxState([](TPixwell&) {});
    const std::string changed = LinuxState([](TPixwell& c) {
        c.put_Caption(u"Hof \u00e9t\u00e9");
        c.put_BevelOuter(TxBevelCut::bvLowered);
        c.put_Color(255);
        c.put_AutoSize(-1);
        c.put_Cursor(-21);
    });
    QStringList lines = Host({"save", "put", "Caption", "s:Hof \u00e9t\u00e9", "put", "BevelOuter", "1", "put", "Color",
                              "255", "put", "AutoSize", "-1", "put", "Cursor", "-21", "save"});
    ASSERT_EQ(lines.size(), 2) << Join(lines);
    EXPECT_EQ(lines[0].toStdString(), "state " + plain + " max " + std::to_string(plain.size() / 2));
    EXPECT_EQ(lines[1].toStdString(), "state " + changed + " max " + std::to_string(changed.size() / 2));

    // The Linux state loads into the Windows control, which reads no further than its end.
    lines = Host({"load", QString::fromStdString(changed), "get", "Caption", "get", "BevelOuter", "get", "Color",
                  "get", "Cursor", "panel"});
    EXPECT_EQ(Join(lines), "load 00000000 stopped at its end\nCaption = Hof \u00e9t\u00e9\nBevelOuter = 1\nColor = 255\n"
                           "Cursor = -21\npanel 0 0 386 240 visible");
}

// A compound file's "Contents" holds the same stored state; the class
// information names the class (1.1: four interfaces) and its default events.
TEST_P(ControlContainerTest, StorageAndClassInformation)
{
    const QStringList lines = Host({"put", "Caption", "s:Hof", "save", "storage", "classinfo"});
    ASSERT_EQ(lines.size(), 3) << Join(lines);
    EXPECT_EQ(lines[1].mid(8), lines[0].mid(6, lines[0].indexOf(" max") - 6));
    EXPECT_EQ(lines[2], "classinfo {E7CCE510-403C-4DCB-AB8D-A135F358BB9A} kind 5 interfaces 4 events "
                        "{3B841538-F86C-4743-A11B-95A2E44BF99D}");
}

TEST_P(ControlContainerTest, PropertyBagHoldsTheStoredProperties)
{
    EXPECT_EQ(Join(Host({"put", "Caption", "s:Hof", "put", "BevelInner", "1", "put", "Ctl3D", "0", "bag"})),
              "bag Left=0\nbag Top=0\nbag Width=386\nbag Height=240\nbag BevelInner=bvLowered\nbag Caption=Hof\n"
              "bag Ctl3D=0\nbag ParentCtl3D=0");
}

// A web page's parameters come as texts: each becomes its property's type;
// a text that is not one (Ctl3D=maybe) leaves the property as it was; the
// stored size is negotiated with the host like any other.
TEST_P(ControlContainerTest, PropertyBagLoadsTextsAsTheirTypes)
{
    EXPECT_EQ(Join(Host({"bagload", "Caption=Hof;BevelOuter=bvLowered;Color=clRed;AutoSize=-1;Cursor=-21;Ctl3D=maybe;"
                                    "Width=300;Font.Style=[fsBold]",
                         "get", "Caption", "get", "BevelOuter", "get", "Color", "get", "AutoSize", "get", "Cursor", "get",
                         "Ctl3D", "panel"})),
              "event IPixwellEvents 1 300 240 -1\nevent IPixwellEvents 3 0 0 0 0\nevent IPixwellEvents 16\n"
              "bagload 00000000\nCaption = Hof\nBevelOuter = 1\nColor = 255\nAutoSize = -1\nCursor = -21\n"
              "Ctl3D = -1\npanel 0 0 300 240 visible");
}

INSTANTIATE_TEST_SUITE_P(Arch, ControlContainerTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
