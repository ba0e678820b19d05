// pixwellcontrol.ocx registered and removed by Wine's own regsvr32, per
// machine and per user, for each architecture: the registry keys read back
// with Wine's reg, the type libraries (1.0 and 1.1) read back through the
// registry and compared with what the Linux control describes.
#include "control/PixwellPictureTypeLib.h"
#include "control/PixwellTypeLib.h"
#include "tests/wine/Wine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

using namespace winetest;

namespace {

const QString Clsid = "{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}";
const QString Libid = "{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}";
const QString IidPixwell = "{BC8C8A9E-A96C-42D7-8421-43C5F41EE751}";
const QString IidEvents = "{3B841538-F86C-4743-A11B-95A2E44BF99D}";
const QString IidPicture = "{39FC4EC2-6EA5-4187-98B0-BD1FE50D4666}";
const QString IidPictureEvents = "{91AED4DF-7CEF-4997-8F0D-3801219938AB}";

// key (upper case) -> value name ("" default) -> text, as Wine's reg prints it.
using TKeys = std::map<QString, std::map<QString, QString>>;

TKeys Query(TWinePrefix& wine, const QString& key)
{
    TKeys keys;
    const TWineRun r = wine.Run({"reg", "query", key, "/s"});
    if (r.code != 0)
        return keys;
    QString current;
    static const QRegularExpression value("^    (.*?)    (REG_\\w+)    ?(.*)$");
    for (const QString& line : r.out.split('\n')) {
        if (line.startsWith("HKEY_")) {
            current = line.trimmed().toUpper();
            keys[current];
        } else if (auto m = value.match(line); m.hasMatch() && !current.isEmpty()) {
            keys[current][m.captured(1) == "(Default)" ? QString() : m.captured(1)] = m.captured(3);
        }
    }
    return keys;
}

class ControlRegistrationTest : public ::testing::TestWithParam<TArch> {
protected:
    // Where the control's own files go: a folder of the prefix, as an installer would.
    QString Ocx(TWinePrefix& wine) { return TWinePrefix::WinPath(wine.Exe("pixwellcontrol.ocx")); }
    QString Platform() const { return GetParam() == TArch::Win32 ? "win32" : "win64"; }
};

struct TExpected {
    QString key;      // below the classes root
    QString name;     // "" the default value
    QString value;    // %OCX% stands for the module's path
};

std::vector<TExpected> ExpectedKeys(const QString& platform)
{
    const QString c = "CLSID\\" + Clsid;
    return {
        {c, "", "Pixwell Control"},
        {c + "\\InprocServer32", "", "%OCX%"},
        {c + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {c + "\\Control", "", ""},
        {c + "\\MiscStatus", "", "205201"},
        {c + "\\MiscStatus\\1", "", "205201"},
        {c + "\\ToolboxBitmap32", "", "%OCX%, 1"},
        {c + "\\TypeLib", "", Libid},
        {c + "\\Version", "", "1.0"},
        {c + "\\ProgID", "", "PixwellControl.Pixwell.1"},
        {c + "\\VersionIndependentProgID", "", "PixwellControl.Pixwell"},
        {"PixwellControl.Pixwell\\CLSID", "", Clsid},
        {"PixwellControl.Pixwell\\CurVer", "", "PixwellControl.Pixwell.1"},
        {"PixwellControl.Pixwell.1\\CLSID", "", Clsid},
        {"TypeLib\\" + Libid + "\\1.0", "", "PixwellControl Library"},
        {"TypeLib\\" + Libid + "\\1.0\\0\\" + platform, "", "%OCX%"},
        {"TypeLib\\" + Libid + "\\1.0\\FLAGS", "", "2"},
        {"TypeLib\\" + Libid + "\\1.1\\0\\" + platform, "", "%OCX%\\2"},
        {"Interface\\" + IidPixwell + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"},
        {"Interface\\" + IidPixwell + "\\TypeLib", "Version", "1.0"},
        {"Interface\\" + IidEvents + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}"},
        {"Interface\\" + IidPicture + "\\TypeLib", "Version", "1.1"},
        {"Interface\\" + IidPictureEvents + "\\TypeLib", "", Libid},
    };
}

// The keys every registration leaves; none may stay after removal.
const QStringList OwnKeys = {
    "CLSID\\" + Clsid, "PixwellControl.Pixwell", "PixwellControl.Pixwell.1", "TypeLib\\" + Libid,
    "Interface\\" + IidPixwell, "Interface\\" + IidEvents, "Interface\\" + IidPicture, "Interface\\" + IidPictureEvents,
};

// Every key and value of this library's own keys under root.
TKeys QueryOwn(TWinePrefix& wine, const QString& root)
{
    TKeys all;
    for (const QString& key : OwnKeys)
        all.merge(Query(wine, root + "\\" + key));
    return all;
}

QString LongRoot(QString root)
{
    return root.toUpper().replace("HKCR", "HKEY_CLASSES_ROOT").replace("HKCU", "HKEY_CURRENT_USER")
        .replace("HKLM", "HKEY_LOCAL_MACHINE");
}

void ExpectRegistered(TWinePrefix& wine, const QString& root, const QString& platform, const QString& ocx)
{
    const TKeys keys = QueryOwn(wine, root);
    for (const TExpected& e : ExpectedKeys(platform)) {
        SCOPED_TRACE((root + "\\" + e.key + " " + e.name).toStdString());
        auto it = keys.find(LongRoot(root) + "\\" + e.key.toUpper());
        ASSERT_NE(it, keys.end()) << "missing key";
        QString want = e.value;
        want.replace("%OCX%", ocx);
        auto v = it->second.find(e.name);
        if (want.isEmpty() && e.name.isEmpty()) {
            // A key without a value of its own (Control).
            EXPECT_TRUE(v == it->second.end() || v->second.isEmpty());
            continue;
        }
        ASSERT_NE(v, it->second.end()) << "missing value";
        EXPECT_EQ(v->second.compare(want, Qt::CaseInsensitive), 0) << v->second.toStdString();
    }
}

void ExpectRemoved(TWinePrefix& wine, const QString& root)
{
    for (const auto& [key, values] : QueryOwn(wine, root))
        ADD_FAILURE() << "left behind: " << key.toStdString();
}

// The library as typelib-dump.exe reads it through the registry.
QJsonObject ReadBack(TWinePrefix& wine, int minor)
{
    const TWineRun r = wine.Run({wine.Exe("typelib-dump.exe"), Libid, "1", QString::number(minor),
                                 TWinePrefix::WinPath(wine.Exe("pixwellcontrol.ocx"))});
    EXPECT_EQ(r.code, 0) << r.Describe();
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << r.Describe();
    return doc.object();
}

// The two platforms' descriptions side by side: types by name; the file
// name of the imported library without regard to case (Windows file names).
// widl gives a dispinterface no version of its own (0.0): the identifiers
// and DISPIDs are what hosts bind to.
QJsonObject Comparable(QJsonObject lib)
{
    QJsonObject types;
    for (const QJsonValue& t : lib["types"].toArray()) {
        QJsonObject o = t.toObject();
        if (o["kind"] == QLatin1String("dispinterface"))
            o.remove("version");
        types[o["name"].toString()] = o;
    }
    lib["types"] = types;
    QJsonObject imports = lib["imports"].toObject();
    imports["library"] = imports["library"].toString().toLower();
    lib["imports"] = imports;
    return lib;
}

TEST_P(ControlRegistrationTest, RegisterReadBackAndRemovePerMachine)
{
    TWinePrefix wine(GetParam());
    const QString ocx = Ocx(wine);
    TWineRun r = wine.Run({"regsvr32", "/s", ocx});
    ASSERT_EQ(r.code, 0) << r.Describe();
    ExpectRegistered(wine, "HKCR", Platform(), ocx);

    // The libraries as registered are the ones the Linux control describes.
    for (int minor : {0, 1}) {
        SCOPED_TRACE(minor);
        QJsonObject windows = ReadBack(wine, minor);
        QJsonObject linux_ = QJsonDocument::fromJson(minor == 0 ? pixwelltlb::TypeLibraryJson()
                                                                : pixwelltlb::PictureTypeLibraryJson())
                                 .object();
        // The picture's geometry is the Linux library's own note, not part of a type library.
        linux_.remove("picture");
        // OLE_COLOR travels as an alias with stdole2's identifier.
        EXPECT_EQ(windows.take("aliases").toArray(),
                  QJsonArray({QJsonObject{{"guid", "{66504301-BE0F-101A-8BBA-00AA00300CAB}"},
                                          {"name", "OLE_COLOR"}, {"type", "unsigned long"}}}));
        // The toolbox bitmap: 16 x 15 in 16 colours.
        EXPECT_EQ(windows.take("toolbox").toObject(),
                  (QJsonObject {{"bits", 4}, {"colours", 16}, {"height", 15}, {"width", 16}}));
        const QJsonObject w = Comparable(windows), l = Comparable(linux_);
        for (const QString& key : l.keys())
            EXPECT_EQ(w[key], l[key]) << key.toStdString() << "\nWindows: "
                                      << QJsonDocument(QJsonObject{{key, w[key]}}).toJson().toStdString()
                                      << "\nLinux: " << QJsonDocument(QJsonObject{{key, l[key]}}).toJson().toStdString();
        EXPECT_EQ(w.keys(), l.keys());
    }

    r = wine.Run({"regsvr32", "/s", "/u", ocx});
    ASSERT_EQ(r.code, 0) << r.Describe();
    ExpectRemoved(wine, "HKCR");
    r = wine.Run({wine.Exe("typelib-dump.exe"), Libid, "1", "0"});
    EXPECT_NE(r.code, 0) << "the type library still loads: " << r.Describe();
}

// A user without administrator rights registers under HKCU\Software\Classes
// (regsvr32 /n /i:user); the machine's classes stay untouched.
TEST_P(ControlRegistrationTest, RegisterAndRemovePerUser)
{
    TWinePrefix wine(GetParam());
    const QString ocx = Ocx(wine);
    TWineRun r = wine.Run({"regsvr32", "/s", "/n", "/i:user", ocx});
    ASSERT_EQ(r.code, 0) << r.Describe();
    ExpectRegistered(wine, "HKCU\\Software\\Classes", Platform(), ocx);
    ExpectRemoved(wine, "HKLM\\Software\\Classes");
    r = wine.Run({"regsvr32", "/s", "/u", "/n", "/i:user", ocx});
    ASSERT_EQ(r.code, 0) << r.Describe();
    ExpectRemoved(wine, "HKCU\\Software\\Classes");
}

INSTANTIATE_TEST_SUITE_P(Arch, ControlRegistrationTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

// Both builds registered side by side share the type library's key: removing
// one takes only its own entry, the other's stays and still loads.
TEST(ControlRegistrationBoth, RemovingOneArchitectureLeavesTheOther)
{
    TWinePrefix wine(TArch::Win64);
    const QString ocx32 = TWinePrefix::WinPath(WindowsBinDir(TArch::Win32) + "/pixwellcontrol.ocx");
    const QString ocx64 = TWinePrefix::WinPath(WindowsBinDir(TArch::Win64) + "/pixwellcontrol.ocx");
    ASSERT_EQ(wine.Run({"regsvr32", "/s", ocx32}).code, 0);
    ASSERT_EQ(wine.Run({"regsvr32", "/s", ocx64}).code, 0);
    const QString lib = "HKEY_CLASSES_ROOT\\TYPELIB\\" + Libid.toUpper() + "\\1.0\\0";
    TKeys keys = Query(wine, "HKCR\\TypeLib\\" + Libid + "\\1.0\\0");
    EXPECT_EQ(keys.count(lib + "\\WIN32"), 1u);
    EXPECT_EQ(keys.count(lib + "\\WIN64"), 1u);

    ASSERT_EQ(wine.Run({"regsvr32", "/s", "/u", ocx32}).code, 0);
    keys = Query(wine, "HKCR\\TypeLib\\" + Libid + "\\1.0\\0");
    EXPECT_EQ(keys.count(lib + "\\WIN32"), 0u);
    ASSERT_EQ(keys.count(lib + "\\WIN64"), 1u);
    EXPECT_EQ(keys[lib + "\\WIN64"][""].compare(ocx64, Qt::CaseInsensitive), 0);
    // The 64-bit class is still there.
    EXPECT_FALSE(Query(wine, "HKCR\\CLSID\\" + Clsid + "\\InprocServer32").empty());
}

} // namespace
