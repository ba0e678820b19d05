/*
 * Describes the picture interfaces as tables and builds the JSON type library document from them.
 * PictureTypeLibraryJson parses the base document, extends the control class entry, appends the
 * two interfaces and adds their members from the Members and Events tables. The same tables are
 * handed out through PictureMembers and PictureEvents, so a change to a table shows in both
 * places. PictureTypeLibraryPath only names the file; nothing is written here.
 */
#include "control/PixwellPictureTypeLib.h"

#include "platform/com/Registry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pixwelltlb {

namespace {

namespace pd = PixwellPictureDispId;
namespace pe = PixwellPictureEventsDispId;

// The names and ids must agree with the table that the surface's GetIDsOfNames searches, since
// both describe the same properties to late-bound hosts.
const Member Members[] = {
    {"Pixels", pd::Pixels, kGet, false, "SAFEARRAY(unsigned char)", {}},
    {"Serial", pd::Serial, kGet, false, "long", {}},
    {"RequestTime", pd::RequestTime, kGet, false, "int64", {}},
    {"CellsArrived", pd::CellsArrived, kGet, false, "long", {}},
};

constexpr Param PictureEndParams[] = {
    {"Serial", "long", kIn}, {"Complete", "VARIANT_BOOL", kIn}, {"MissingCells", "long", kIn}};
constexpr Param PictureChangeParams[] = {{"CellsArrived", "long", kIn}};

const Member Events[] = {
    {"OnPictureEnd", pe::OnPictureEnd, kMethod, false, "void", PictureEndParams},
    {"OnPictureChange", pe::OnPictureChange, kMethod, false, "void", PictureChangeParams},
};

// Properties get an access entry and events do not. The params key is left out when there are
// none, so Serial has no such key while OnPictureEnd lists three.
QJsonArray MembersJson(std::span<const Member> members, bool events)
{
    QJsonArray out;
    for (const Member& m : members) {
        QJsonObject o{{"name", m.name}, {"dispid", m.dispid}, {"type", m.type}};
        if (!events)
            o["access"] = QJsonArray{"get"};
        QJsonArray params;
        for (const Param& p : m.params)
            params.append(QJsonObject{{"name", p.name}, {"type", p.type}, {"direction", "in"}});
        if (!params.isEmpty())
            o["params"] = params;
        out.append(o);
    }
    return out;
}

} // namespace

// The spans view static tables, so they stay valid after the call.
std::span<const Member> PictureMembers() { return Members; }
std::span<const Member> PictureEvents() { return Events; }

QByteArray PictureTypeLibraryJson()
{
    // The 1.0 document is the base, so the two never disagree on a 1.0 type.
    QJsonObject root = QJsonDocument::fromJson(TypeLibraryJson()).object();
    root["version"] = QStringLiteral("%1.%2").arg(PixwellControlMajorVersion).arg(PixwellPictureMinorVersion);
    const QString minor = QStringLiteral("1.%1").arg(PixwellPictureMinorVersion);

    QJsonArray types = root["types"].toArray();
    for (qsizetype i = 0; i < types.size(); ++i) {
        // toArray and toObject return copies, so a changed entry has to be put back into types,
        // and types into root further down; otherwise the edits would be lost.
        QJsonObject t = types[i].toObject();
        if (t["name"] == QLatin1String("Pixwell")) {
            // The control class offers the new interfaces from this version on.
            t["flags"] = t["flags"].toString() + QStringLiteral(", IPixwellPicture, IPixwellPictureEvents [source]");
            t["version"] = minor;
            types[i] = t;
        }
    }
    // Appended after the loop, so the base document's entries keep their order and positions.
    types.append(QJsonObject{{"name", "IPixwellPicture"}, {"kind", "dual interface"},
                             {"flags", "dual, oleautomation, dispatchable"},
                             {"guid", QString::fromStdString(IID_IPixwellPicture.ToString())},
                             {"version", minor}, {"helpString", "Picture interface for Pixwell Control"}});
    types.append(QJsonObject{{"name", "IPixwellPictureEvents"}, {"kind", "dispinterface"},
                             {"flags", "dispatchable"},
                             {"guid", QString::fromStdString(DIID_IPixwellPictureEvents.ToString())},
                             {"version", minor}, {"helpString", "Picture events interface for Pixwell Control; OnPictureEnd comes once per image request, with MissingCells -1 when the request was not sent (another was on its way)"}});
    root["types"] = types;
    // Member lists sit at the top level under the interface's name, apart from the entries in
    // types that carry the guid and version.
    root["IPixwellPicture"] = MembersJson(Members, false);
    root["IPixwellPictureEvents"] = MembersJson(Events, true);
    root["picture"] = QJsonObject{{"width", PixwellPictureWidth}, {"height", PixwellPictureHeight},
                                  {"cells", PixwellPictureCells}, {"quietMs", PixwellPictureQuietMs},
                                  {"pixels", "R, G, B per pixel, rows top-down, no padding"}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The file belongs in a typelib folder beside the class registry file: a registry at
// /a/classes.json gives /a/typelib/, then the library id, a hyphen, the major and minor version
// and .json. With the version in the name, documents of different versions can lie side by side.
std::string PictureTypeLibraryPath()
{
    QString dir = QFileInfo(QString::fromStdString(platform::com::ClassRegistryPath())).absolutePath();
    return (dir + QStringLiteral("/typelib/") + QString::fromStdString(LIBID_PixwellControl.ToString())
            + QStringLiteral("-%1.%2.json").arg(PixwellControlMajorVersion).arg(PixwellPictureMinorVersion))
        .toStdString();
}

} // namespace pixwelltlb
