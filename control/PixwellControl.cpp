// The library's entry points: the class factory of the control, whether the
// library may unload, and its registration in the class registry.
#include "control/Pixwell.h"
#include "control/PixwellImpl.h"
#include "control/PixwellPictureTypeLib.h"
#include "control/PixwellTypeLib.h"
#include "platform/com/Registry.h"
#include "platform/com/Server.h"
#include "platform/com/Text.h"
#include "platform/com/VersionNote.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

using namespace platform::com;

// The module's file version, which a host compares with its own.
static_assert(std::string_view(pixwelltlb::FileVersion) == SKYLOOM_FILE_VERSION,
              "the version block and the project's version differ");
SKYLOOM_VERSION_NOTE(SKYLOOM_FILE_VERSION);

namespace {

// Loading the library creates the shared link components when the host
// already runs its Qt application; otherwise the first control does.
struct TLibraryLoad {
    TLibraryLoad()
    {
        if (QCoreApplication::instance())
            TPixwellLinks::Instance();
    }
} gLibraryLoad;

HRESULT WriteTypeLibraryFile(const std::string& where, const QByteArray& contents)
{
    QString path = QString::fromStdString(where);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) < 0 || !file.commit())
        return ReturnError(REGDB_E_WRITEREGDB,
                           u"Cannot write the type library \"" + path.toStdU16String() + u"\": "
                               + file.errorString().toStdU16String());
    return S_OK;
}

// Version 1.0 as it always was, and 1.1 with the picture interface beside it.
HRESULT WriteTypeLibrary()
{
    if (HRESULT hr = WriteTypeLibraryFile(pixwelltlb::TypeLibraryPath(), pixwelltlb::TypeLibraryJson()); FAILED(hr))
        return hr;
    return WriteTypeLibraryFile(pixwelltlb::PictureTypeLibraryPath(), pixwelltlb::PictureTypeLibraryJson());
}

// The toolbox bitmap goes where the type library goes: written out beside the
// class registry at registration, so a host reads it by the path registered.
QString ToolboxBitmapPath()
{
    return QFileInfo(QString::fromStdString(ClassRegistryPath())).absolutePath() + QStringLiteral("/toolbox/")
        + QString::fromStdString(CLASS_Pixwell.ToString()) + QStringLiteral(".bmp");
}

HRESULT WriteToolboxBitmap()
{
    const QString path = ToolboxBitmapPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !pixwelltlb::ToolboxBitmap().save(&file, "BMP") || !file.commit())
        return ReturnError(REGDB_E_WRITEREGDB, u"Cannot write the toolbox bitmap \"" + path.toStdU16String()
                                                   + u"\": " + file.errorString().toStdU16String());
    return S_OK;
}

} // namespace

SKYLOOM_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLASS_Pixwell)
        return ReturnError(CLASS_E_CLASSNOTAVAILABLE,
                           u"The camera control library does not serve class " + Latin1ToU16(clsid.ToString()));
    ComPtr<TClassFactory> factory = MakeCom<TClassFactory>(&TPixwell::Create);
    return factory->QueryInterface(iid, ppv);
}

SKYLOOM_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return ServerCanUnloadNow();
}

SKYLOOM_COM_EXPORT HRESULT DllRegisterServer()
{
    std::string library = ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (library.empty())
        return ReturnError(E_FAIL, u"Cannot find the path of the camera control library");
    if (HRESULT hr = WriteTypeLibrary(); FAILED(hr))
        return hr;
    if (HRESULT hr = WriteToolboxBitmap(); FAILED(hr))
        return hr;
    ClassRecord record;
    record.clsid = CLASS_Pixwell;
    record.name = pixwelltlb::ClassName;
    record.library = library;
    record.threadingModel = pixwelltlb::ThreadingModel;
    record.miscStatus = pixwelltlb::MiscStatus;
    record.typeLib = LIBID_PixwellControl;
    record.typeLibVersion = std::to_string(PixwellControlMajorVersion) + "." + std::to_string(PixwellControlMinorVersion);
    record.toolboxBitmap = ToolboxBitmapPath().toStdString();
    record.version = pixwelltlb::FileVersion;
    return WriteClassRecord(record);
}

SKYLOOM_COM_EXPORT HRESULT DllUnregisterServer()
{
    if (HRESULT hr = RemoveClassRecord(CLASS_Pixwell); FAILED(hr))
        return hr;
    for (const std::string& where : {pixwelltlb::TypeLibraryPath(), pixwelltlb::PictureTypeLibraryPath()}) {
        const QString lib = QString::fromStdString(where);
        if (QFile::exists(lib) && !QFile::remove(lib))
            return ReturnError(REGDB_E_WRITEREGDB, u"Cannot remove the type library \"" + lib.toStdU16String() + u"\"");
    }
    QString path = ToolboxBitmapPath();
    if (QFile::exists(path) && !QFile::remove(path))
        return ReturnError(REGDB_E_WRITEREGDB, u"Cannot remove the toolbox bitmap \"" + path.toStdU16String() + u"\"");
    return S_OK;
}
