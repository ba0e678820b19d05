/*
 * Stores class records as sections of an INI file, named by the class's GUID. Reading goes through
 * the user's file and then the machine-wide ones, and the first file with a section for the class
 * decides. Writing and removing touch only the file ClassRegistryPath names, and both go through
 * Update, which holds a lock file across load, change and save. Load and Serialize work on the
 * whole file, so sections that are not being changed are carried over. Failures leave a message
 * naming the class or file as the thread's error information.
 */
#include "platform/com/Registry.h"

#include "platform/com/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::com {

namespace {

// Far larger than any real registry; a bigger file is not ours.
constexpr qint64 kMaxFileSize = 1 << 20;

// Keys stay in file order. If a key occurs twice, Get returns the first; the pointer is good until
// keys changes.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;

    const std::string* Get(std::string_view key) const
    {
        for (const auto& [k, v] : keys)
            if (k == key)
                return &v;
        return nullptr;
    }
};

struct IniFile {
    std::vector<Section> sections;
};

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Stripping '\r' lets files with CRLF line ends read the same.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

HRESULT Fail(HRESULT hr, const std::string& message)
{
    return ReturnError(hr, Utf8ToU16(message));
}

// Parses text; on damage returns the reason with its line number.
bool Parse(std::string_view text, IniFile& ini, std::string& why)
{
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a newline takes all the remaining text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (raw.find('\0') != std::string_view::npos) {
            why = "line " + std::to_string(lineNo) + ": binary data";
            return false;
        }
        std::string_view line = Trim(raw);
        // Comments are skipped and not kept, so a later Update writes the file without them.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // The shortest header accepted has three characters, so "[]" is damage.
            if (line.back() != ']' || line.size() < 3) {
                why = "line " + std::to_string(lineNo) + ": malformed section header";
                return false;
            }
            ini.sections.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        // Splits at the first '=', so a value may contain more of them: "Name=a=b" gives the value
        // "a=b". A line with no key, or one before the first section, is damage.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0 || ini.sections.empty()) {
            why = "line " + std::to_string(lineNo) + ": expected [section] or key=value";
            return false;
        }
        ini.sections.back().keys.emplace_back(std::string(Trim(line.substr(0, eq))),
                                              std::string(Trim(line.substr(eq + 1))));
    }
    return true;
}

// A missing file is an empty registry.
HRESULT Load(const std::string& path, IniFile& ini)
{
    QFile file(QString::fromStdString(path));
    const QFileInfo info(file);
    // exists() follows links, so a dangling link looks missing. The isSymLink test sends it on to
    // the error below instead of treating it as an empty registry.
    if (!info.exists() && !info.isSymLink())
        return S_OK;
    // A directory or a pipe in its place would fail or block the read.
    if (!info.isFile())
        return Fail(REGDB_E_READREGDB, "The class registry " + path + " is not a regular file");
    if (!file.open(QIODevice::ReadOnly))
        return Fail(REGDB_E_READREGDB, "Cannot read the class registry " + path + ": "
                                           + file.errorString().toStdString());
    if (file.size() > kMaxFileSize)
        return Fail(REGDB_E_READREGDB, "The class registry " + path + " is damaged: file too large");
    // Asks for one byte over the limit, so a file that grew after the size check is still caught.
    QByteArray data = file.read(kMaxFileSize + 1);
    std::string why;
    // An empty why means that the size test failed and Parse did not run.
    if (data.size() > kMaxFileSize || !Parse(std::string_view(data.constData(), data.size()), ini, why))
        return Fail(REGDB_E_READREGDB,
                    "The class registry " + path + " is damaged (" + (why.empty() ? "file too large" : why)
                        + "); fix or remove it");
    return S_OK;
}

std::string Serialize(const IniFile& ini)
{
    std::string out;
    for (const auto& s : ini.sections) {
        if (!out.empty())
            out += '\n';
        out += '[' + s.name + "]\n";
        for (const auto& [k, v] : s.keys)
            out += k + '=' + v + '\n';
    }
    return out;
}

// Compares parsed values, so the case of the hex digits does not matter. A section whose name is
// not a GUID matches no class.
bool SameClass(const Section& s, const GUID& clsid)
{
    auto g = GUID::Parse(s.name);
    return g && *g == clsid;
}

bool ParseUInt32(const std::string& text, std::uint32_t& out)
{
    int base = 10;
    std::string_view s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // from_chars takes no "0x" prefix, hence the step above: "0x20" is read as "20" in base 16,
    // giving 32. A sign, trailing text or a value over 32 bits is refused.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// The class's entry in the file at path.
HRESULT ReadRecord(const Section& s, const GUID& clsid, const std::string& path, ClassRecord& out)
{
    auto damaged = [&](const std::string& why) {
        return Fail(REGDB_E_READREGDB,
                    "The class registry " + path + " is damaged: class " + clsid.ToString() + " " + why);
    };
    // Filled aside and moved to out at the end, so a damaged entry leaves the caller's record
    // untouched.
    ClassRecord r;
    r.clsid = clsid;
    // A missing key and an empty value read the same.
    auto text = [&s](const char* key) { const std::string* v = s.Get(key); return v ? *v : std::string(); };
    r.name = text("Name");
    r.library = text("Library");
    r.threadingModel = text("ThreadingModel");
    r.typeLibVersion = text("TypeLibVersion");
    r.toolboxBitmap = text("ToolboxBitmap");
    r.version = text("Version");
    if (r.library.empty())
        return damaged("has no Library");
    // When the key is absent or empty, miscStatus keeps the default from ClassRecord.
    if (std::string misc = text("MiscStatus"); !misc.empty() && !ParseUInt32(misc, r.miscStatus))
        return damaged("has an invalid MiscStatus \"" + misc + "\"");
    if (std::string tlb = text("TypeLib"); !tlb.empty()) {
        auto g = GUID::Parse(tlb);
        if (!g)
            return damaged("has an invalid TypeLib \"" + tlb + "\"");
        r.typeLib = *g;
    }
    out = std::move(r);
    return S_OK;
}

bool Writable(const std::string& v)
{
    // A line break inside a value would be read back as a line of its own, perhaps even as a
    // section header. The explicit length 3 is needed because the set itself contains a zero byte.
    return v.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos;
}

// Loads, applies change, writes back atomically; one writer at a time.
template <class Change>
HRESULT Update(Change change)
{
    const std::string path = ClassRegistryPath();
    const QString qpath = QString::fromStdString(path);
    // Must come before the lock, whose file lives in the same folder.
    if (!QDir().mkpath(QFileInfo(qpath).absolutePath()))
        return Fail(REGDB_E_WRITEREGDB, "Cannot create the folder of the class registry " + path);
    // Taken before Load, so that a change by another writer between reading and saving is not
    // lost. It is a separate file because saving replaces the registry file itself. The destructor
    // releases it on every return.
    QLockFile lock(qpath + ".lock");
    if (!lock.tryLock(5000))
        return Fail(REGDB_E_WRITEREGDB, "The class registry " + path + " is locked by another program");
    IniFile ini;
    // A registry that cannot be read is not overwritten. The message from Load is kept, but the
    // code becomes the write error.
    if (HRESULT hr = Load(path, ini); FAILED(hr)) {
        auto info = TakeErrorInfo();
        return ReturnError(REGDB_E_WRITEREGDB, info ? info->description : HResultMessage(hr));
    }
    // change returns false when it altered nothing, and the file is then left as it was.
    if (!change(ini))
        return S_OK;
    // QSaveFile writes a temporary file that commit() puts in place, so readers, which take no
    // lock, do not see a half-written registry.
    QSaveFile file(qpath);
    const std::string text = Serialize(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit())
        return Fail(REGDB_E_WRITEREGDB,
                    "Cannot write the class registry " + path + ": " + file.errorString().toStdString());
    return S_OK;
}

std::string HomeDir()
{
    // An empty HOME counts as unset; the user database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

} // namespace

std::string ClassRegistryPath()
{
    if (const char* p = std::getenv("SKYLOOM_CLASS_REGISTRY"); p && *p)
        return p;
    std::string config;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        config = x;
    else
        config = HomeDir() + "/.config";
    return config + "/skyloom/classes.ini";
}

std::vector<std::string> MachineClassRegistryPaths()
{
    // The override replaces the whole search, so no machine-wide file is consulted beside it.
    if (const char* p = std::getenv("SKYLOOM_CLASS_REGISTRY"); p && *p)
        return {};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
    std::vector<std::string> paths;
    // "/a:b:/c/" gives /a/skyloom/classes.ini and /c/skyloom/classes.ini; the relative b is
    // dropped.
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        std::string dir(list.substr(0, colon));
        list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
        // Relative folders are invalid there and ignored.
        if (dir.empty() || dir.front() != '/')
            continue;
        if (dir.back() != '/')
            dir += '/';
        paths.push_back(dir + "skyloom/classes.ini");
    }
    return paths;
}

HRESULT ReadClassRecord(const GUID& clsid, ClassRecord& out)
{
    std::vector<std::string> paths = MachineClassRegistryPaths();
    // The user's file goes first, so its entry hides a machine-wide one for the same class.
    paths.insert(paths.begin(), ClassRegistryPath());
    const std::string id = clsid.ToString();
    for (const std::string& path : paths) {
        IniFile ini;
        // An unreadable file ends the search, even if a later file has the class. A missing one
        // loads as empty and the search goes on.
        if (HRESULT hr = Load(path, ini); FAILED(hr))
            return hr;
        const auto s = std::find_if(ini.sections.begin(), ini.sections.end(),
                                    [&](const Section& x) { return SameClass(x, clsid); });
        if (s != ini.sections.end())
            return ReadRecord(*s, clsid, path, out);
    }
    std::string files;
    for (const std::string& path : paths)
        files += (files.empty() ? "" : ", ") + path;
    return Fail(REGDB_E_CLASSNOTREG, "Class " + id + " is not registered (class regist"
                                         + (paths.size() > 1 ? "ries " : "ry ") + files + ")");
}

HRESULT WriteClassRecord(const ClassRecord& r)
{
    // CoGetClassObject refuses a library path that is not absolute, so such a record could not be
    // used.
    if (r.library.empty() || r.library.front() != '/')
        return Fail(E_INVALIDARG, "The library of class " + r.clsid.ToString() + " must be an absolute path, not \""
                                      + r.library + "\"");
    for (const std::string* v : {&r.name, &r.library, &r.threadingModel, &r.typeLibVersion, &r.toolboxBitmap, &r.version})
        if (!Writable(*v))
            return Fail(E_INVALIDARG, "A value of class " + r.clsid.ToString() + " contains a line break");
    Section s{r.clsid.ToString(), {}};
    s.keys = {{"Name", r.name},
              {"Library", r.library},
              {"ThreadingModel", r.threadingModel},
              {"MiscStatus", std::to_string(r.miscStatus)},
              {"TypeLib", r.typeLib.IsNull() ? std::string() : r.typeLib.ToString()},
              {"TypeLibVersion", r.typeLibVersion},
              {"ToolboxBitmap", r.toolboxBitmap},
              {"Version", r.version}};
    return Update([&](IniFile& ini) {
        // Removes every section for the class, duplicates included, before adding the new one,
        // which therefore ends up last in the file.
        std::erase_if(ini.sections, [&](const Section& x) { return SameClass(x, r.clsid); });
        ini.sections.push_back(std::move(s));
        return true;
    });
}

HRESULT RemoveClassRecord(const GUID& clsid)
{
    return Update([&](IniFile& ini) {
        // Removing a class that is not there yields false, so Update returns S_OK without writing.
        return std::erase_if(ini.sections, [&](const Section& x) { return SameClass(x, clsid); }) > 0;
    });
}

} // namespace platform::com
