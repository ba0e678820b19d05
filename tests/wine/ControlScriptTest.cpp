// pixwellcontrol.ocx from a real script client: Wine's cscript running
// JScript and VBScript, for each architecture. CreateObject by ProgID,
// every property read, methods called late-bound by name, the control's
// errors seen as script errors with its messages. A script error under
// Wine ends the script silently with exit code 0, so every script ends
// with a line the test requires.
#include "tests/wine/Wine.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace winetest;

namespace {

class ControlScriptTest : public ::testing::TestWithParam<TArch> {
protected:
    void SetUp() override
    {
        wine_ = std::make_unique<TWinePrefix>(GetParam());
        const TWineRun r = wine_->Run({"regsvr32", "/s", TWinePrefix::WinPath(wine_->Exe("pixwellcontrol.ocx"))});
        ASSERT_EQ(r.code, 0) << r.Describe();
    }

    // Runs a script (file name gives the language) and returns its lines,
    // the required last line "END" taken off, one per line.
    std::string RunScript(const QString& name, const QString& text) { return RunLines(name, text).join('\n').toStdString(); }
    QStringList RunLines(const QString& name, const QString& text)
    {
        const QString path = wine_->Scratch() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        const TWineRun r = wine_->Run({"cscript", "//nologo", TWinePrefix::WinPath(path)});
        EXPECT_EQ(r.code, 0) << r.Describe();
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(lines.isEmpty() || lines.last() != "END") << "the script did not run to its end:\n" << r.Describe();
        if (!lines.isEmpty() && lines.last() == "END")
            lines.removeLast();
        return lines;
    }

    std::unique_ptr<TWinePrefix> wine_;
};

// Every property of a new control (no device at any port), as each language prints it.
struct TPropertyCase {
    const char* name;
    const char* js;
    const char* vbs;
};
const TPropertyCase Properties[] = {
    {"Alignment", "2", "2"},
    {"AutoSize", "false", "False"},
    {"BevelInner", "0", "0"},
    {"BevelOuter", "2", "2"},
    {"BorderStyle", "0", "0"},
    {"Caption", "", ""},
    {"Color", "2147483663", "2147483663"},
    {"Ctl3D", "true", "True"},
    {"UseDockManager", "true", "True"},
    {"DockSite", "false", "False"},
    {"DragCursor", "-12", "-12"},
    {"DragMode", "0", "0"},
    {"Enabled", "true", "True"},
    {"FullRepaint", "true", "True"},
    {"Locked", "false", "False"},
    {"ParentColor", "false", "False"},
    {"ParentCtl3D", "true", "True"},
    {"Visible", "true", "True"},
    {"DoubleBuffered", "false", "False"},
    {"VisibleDockClientCount", "0", "0"},
    {"Cursor", "0", "0"},
    {"IsConnected", "false", "False"},
};

TEST_P(ControlScriptTest, JScriptReadsEveryPropertyAndCallsMethodsByName)
{
    QString js = "var c = WScript.CreateObject(\"PixwellControl.Pixwell\");\n";
    for (const TPropertyCase& p : Properties)
        js += QString("WScript.Echo(\"%1=\" + c.%1);\n").arg(p.name);
    // The font object is tied to the panel's font.
    js += "var f = c.Font; WScript.Echo(\"Font.Bold=\" + f.Bold); f.Bold = true;\n"
          "WScript.Echo(\"Font.Bold=\" + c.Font.Bold);\n"
          // Puts, and methods late-bound by name. A character above 127 goes
          // through the 8-bit code page and back (printed as its code: the
          // console's code page is not the test's).
          "c.Caption = \"Hof \\u00e9t\\u00e9\"; WScript.Echo(\"Caption=\" + c.Caption.length + \" \" + c.Caption.charCodeAt(4));\n"
          "c.AutoSize = 2; WScript.Echo(\"AutoSize=\" + c.AutoSize);\n"
          "c.Color = 255; WScript.Echo(\"Color=\" + c.Color);\n"
          "c.SetZoom(51); c.SelectChannel(15); c.StopCapture(); c.ClosePort();\n"
          "WScript.Echo(\"IsConnected=\" + c.IsConnected);\n"
          "WScript.Echo(\"END\");\n";
    QStringList want;
    for (const TPropertyCase& p : Properties)
        want << QString("%1=%2").arg(p.name, p.js);
    want << "Font.Bold=false" << "Font.Bold=true" << "Caption=7 233" << "AutoSize=true" << "Color=255"
         << "IsConnected=false";
    EXPECT_EQ(RunScript("props.js", js), want.join('\n').toStdString());
}

TEST_P(ControlScriptTest, VBScriptReadsEveryPropertyAndCallsMethodsByName)
{
    QString vbs = "Set c = CreateObject(\"PixwellControl.Pixwell\")\n";
    for (const TPropertyCase& p : Properties)
        vbs += QString("WScript.Echo \"%1=\" & c.%1\n").arg(p.name);
    vbs += "c.Font.Italic = True : WScript.Echo \"Font.Italic=\" & c.Font.Italic\n"
           "c.BevelOuter = 1 : WScript.Echo \"BevelOuter=\" & c.BevelOuter\n"
           "c.Visible = False : WScript.Echo \"Visible=\" & c.Visible\n"
           "c.SetZoom 0 : c.SelectChannel 0 : c.StopCapture : c.ClosePort\n"
           "WScript.Echo \"END\"\n";
    QStringList want;
    for (const TPropertyCase& p : Properties)
        want << QString("%1=%2").arg(p.name, p.vbs);
    want << "Font.Italic=True" << "BevelOuter=1" << "Visible=False";
    EXPECT_EQ(RunScript("props.vbs", vbs), want.join('\n').toStdString());
}

// The control's failures reach the script as errors with the control's own
// message and code (E_INVALIDARG 0x80070057 for a value out of range).
struct TErrorCase {
    const char* js;     // a statement that fails
    const char* vbs;
    const char* message;
};
const TErrorCase Errors[] = {
    {"c.OpenPort(8)", "c.OpenPort 8", "Port 8 does not exist: the port index must be 0..7 (poUSB1..poUSB8)"},
    {"c.OpenPort(-1)", "c.OpenPort -1", "Port -1 does not exist: the port index must be 0..7 (poUSB1..poUSB8)"},
    {"c.SelectChannel(16)", "c.SelectChannel 16",
     "Channel 16 does not exist: the channel must be 0..15 (chBand1..chBand16)"},
    {"c.BevelInner = 4", "c.BevelInner = 4", "Value 4 is not a TxBevelCut value (0..3)"},
    {"c.Alignment = 3", "c.Alignment = 3", "Value 3 is not a TxAlignment value (0..2)"},
    {"c.DragMode = 9", "c.DragMode = 9", "Value 9 is not a TxDragMode value (0..1)"},
};

TEST_P(ControlScriptTest, ErrorsAreScriptErrorsWithTheControlsMessage)
{
    QString js = "var c = WScript.CreateObject(\"PixwellControl.Pixwell\");\n";
    QString vbs = "Set c = CreateObject(\"PixwellControl.Pixwell\")\nOn Error Resume Next\n";
    QStringList want;
    for (const TErrorCase& e : Errors) {
        js += QString("try { %1; WScript.Echo(\"no error\"); } catch (e) { WScript.Echo((e.number >>> 0).toString(16) "
                      "+ \" \" + e.description); }\n")
                  .arg(e.js);
        vbs += QString("Err.Clear\n%1\nWScript.Echo Hex(Err.Number) & \" \" & Err.Description\n").arg(e.vbs);
        want << QString("80070057 %1").arg(e.message);
    }
    // A name beyond Latin-1 (compared in the script: the console's code page
    // has no place for the character).
    js += "try { c.SaveToFile(\"C:\\\\\\u0416.bmp\"); } catch (e) { WScript.Echo(e.description == \"Cannot create "
          "file \\\"C:\\\\\\u0416.bmp\\\". The camera control takes file names in Latin-1 only, and \\\"\\u0416\\\" is not "
          "part of it.\" ? \"Latin-1 rule\" : e.description); }\n";
    vbs += "Err.Clear\nc.SaveToFile \"C:\\\" & ChrW(1046) & \".bmp\"\nIf Err.Description = \"Cannot create file \"\"C:\\\" & "
           "ChrW(1046) & \".bmp\"\". The camera control takes file names in Latin-1 only, and \"\"\" & ChrW(1046) & "
           "\"\"\" is not part of it.\" Then WScript.Echo \"Latin-1 rule\" Else WScript.Echo Err.Description\n";
    want << "Latin-1 rule";
    // A file that cannot be created: the platform's reason follows the control's words.
    js += "try { c.SaveToFile(\"C:\\\\no such folder\\\\x.bmp\"); } catch (e) { WScript.Echo(e.description); }\n";
    vbs += "Err.Clear\nc.SaveToFile \"C:\\no such folder\\x.bmp\"\nWScript.Echo Err.Description\n";
    js += "WScript.Echo(\"END\");\n";
    vbs += "WScript.Echo \"END\"\n";
    for (const char* name : {"errors.js", "errors.vbs"}) {
        SCOPED_TRACE(name);
        QStringList lines = RunLines(name, QString(name).endsWith(".js") ? js : vbs);
        ASSERT_EQ(lines.size(), want.size() + 1);
        EXPECT_TRUE(lines.takeLast().startsWith("Cannot create file \"C:\\no such folder\\x.bmp\". "));
        EXPECT_EQ(lines.join('\n').toStdString(), want.join('\n').toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Arch, ControlScriptTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
