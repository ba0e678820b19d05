// typelib-dump.exe LIBID MAJOR MINOR [MODULE]: loads a registered type
// library through the registry (LoadRegTypeLib) and prints it as JSON in
// the layout the Linux control writes for its type library, and the
// version block of MODULE, so a test compares the two platforms' libraries.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// With n = -1 the converted length includes the terminator, which is dropped again: L"abc" gives 4
// bytes and then a string of 3. A null pointer, such as a BSTR that was not filled in, gives an
// empty string.
std::string Utf8(const wchar_t* s, int n = -1)
{
    if (!s)
        return {};
    int len = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), len, nullptr, nullptr);
    if (n < 0 && !out.empty())
        out.pop_back();
    return out;
}

// Wraps the text as a JSON string with a backslash before quotes and backslashes, so a\b becomes
// "a\\b".
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The text form has braces and takes 38 characters and a terminator, which fits the 40.
std::string GuidString(const GUID& g)
{
    wchar_t text[40];
    StringFromGUID2(g, text, 40);
    return Utf8(text);
}

// MEMBERID_NIL asks for the type itself, another id for one of its members. Both strings start as
// null, so a failed call gives empty text, and the caller of GetDocumentation owns them and must
// free them.
std::string Doc(ITypeInfo* ti, MEMBERID id, std::string* help = nullptr)
{
    BSTR name = nullptr, doc = nullptr;
    ti->GetDocumentation(id, &name, &doc, nullptr, nullptr);
    std::string out = Utf8(name);
    if (help)
        *help = Utf8(doc);
    SysFreeString(name);
    SysFreeString(doc);
    return out;
}

// Pointers and arrays recurse into the element type and decorate its name, so a VT_PTR to VT_BSTR
// reads "BSTR*".
std::string TypeText(ITypeInfo* ti, const TYPEDESC& td)
{
    switch (td.vt) {
    case VT_PTR: return TypeText(ti, *td.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeText(ti, *td.lptdesc) + ")";
    // A reference handle has meaning only for the type info it came from, so ti must be the one
    // that supplied this TYPEDESC.
    case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        if (FAILED(ti->GetRefTypeInfo(td.hreftype, &ref)))
            return "?";
        std::string n = Doc(ref, MEMBERID_NIL);
        ref->Release();
        return n;
    }
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_BSTR: return "BSTR";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_VARIANT: return "VARIANT";
    // Types without a name here still print distinctly, for example VT_R4, whose number is 4, as
    // "vt4".
    default: return "vt" + std::to_string(td.vt);
    }
}

// One member as it is printed. The getter and the setter of a property are separate functions with
// the same id, and they are merged into one entry with several access words.
struct Member {
    std::string name;
    MEMBERID id = 0;
    std::vector<std::string> access;
    bool hidden = false;
    std::string type;
    std::vector<std::string> params;   // JSON objects
};

// The functions of an interface (or the methods of a dispinterface), one
// entry per member in the order of first appearance.
std::string MembersJson(ITypeInfo* ti, bool events)
{
    TYPEATTR* ta = nullptr;
    ti->GetTypeAttr(&ta);
    std::vector<Member> members;
    // Maps an id to a position in members rather than to a pointer, because the vector may move
    // its elements when it grows.
    std::map<MEMBERID, std::size_t> index;
    for (UINT f = 0; f < ta->cFuncs; ++f) {
        FUNCDESC* fd = nullptr;
        ti->GetFuncDesc(f, &fd);
        BSTR names[16] = {};
        UINT count = 0;
        // The first name is the member's own and the parameter names follow it. The count returned
        // may be smaller than the number of parameters plus one.
        ti->GetNames(fd->memid, names, 16, &count);
        auto it = index.find(fd->memid);
        if (it == index.end()) {
            index[fd->memid] = members.size();
            Member fresh;
            fresh.name = Utf8(names[0]);
            fresh.id = fd->memid;
            members.push_back(fresh);
            it = index.find(fd->memid);
        }
        // This reference stays valid for the rest of the pass because the vector isn't extended
        // again before the next function.
        Member& m = members[it->second];
        if (fd->wFuncFlags & FUNCFLAG_FHIDDEN)
            m.hidden = true;
        switch (fd->invkind) {
        case INVOKE_PROPERTYGET: {
            m.access.push_back("get");
            // The value comes through the last (out, retval) parameter.
            const ELEMDESC& last = fd->lprgelemdescParam[fd->cParams - 1];
            // In the vtable view that parameter is a pointer to the value, so one level is taken
            // off: a getter with a long* result makes the property a "long".
            m.type = TypeText(ti, *last.tdesc.lptdesc);
            break;
        }
        case INVOKE_PROPERTYPUT:
            m.access.push_back("put");
            // The setter's value names the type only when no getter has done so before. A getter
            // that comes later overwrites it.
            if (m.type.empty())
                m.type = TypeText(ti, fd->lprgelemdescParam[0].tdesc);
            break;
        case INVOKE_PROPERTYPUTREF: m.access.push_back("putref"); break;
        default: {
            m.access.push_back("method");
            // Methods print as "void" whatever the function description gives as its return type.
            m.type = "void";
            for (SHORT p = 0; p < fd->cParams; ++p) {
                const ELEMDESC& e = fd->lprgelemdescParam[p];
                // A parameter with neither flag counts as "in". For outgoing ones the pointer is
                // taken off below, so an in/out short* is listed with direction "in, out" and type
                // "short".
                const USHORT flags = e.paramdesc.wParamFlags;
                std::string dir = (flags & PARAMFLAG_FIN) && (flags & PARAMFLAG_FOUT) ? "in, out"
                                  : (flags & PARAMFLAG_FOUT)                          ? "out"
                                                                                      : "in";
                // An in/out parameter is a pointer to its type.
                const TYPEDESC& td = (flags & PARAMFLAG_FOUT) && e.tdesc.vt == VT_PTR ? *e.tdesc.lptdesc : e.tdesc;
                // names[0] is the method, so parameter p has its name at p + 1. A parameter beyond
                // the names returned gets an empty one.
                std::string pname = p + 1 < static_cast<SHORT>(count) ? Utf8(names[p + 1]) : "";
                m.params.push_back("{\"direction\": " + Quote(dir) + ", \"name\": " + Quote(pname)
                                   + ", \"type\": " + Quote(TypeText(ti, td)) + "}");
            }
            break;
        }
        }
        // GetNames hands its strings over to the caller, and it filled the first count entries.
        for (UINT i = 0; i < count; ++i)
            SysFreeString(names[i]);
        ti->ReleaseFuncDesc(fd);
    }
    ti->ReleaseTypeAttr(ta);
    std::string out = "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        out += i ? ",\n  {" : "\n  {";
        // Members of an event interface are listed without their access words. The keys are
        // written in alphabetical order, and "hidden" and "params" are left out when there is
        // nothing to tell.
        if (!events) {
            out += "\"access\": [";
            for (std::size_t a = 0; a < m.access.size(); ++a)
                out += (a ? ", " : "") + Quote(m.access[a]);
            out += "], ";
        }
        out += "\"dispid\": " + std::to_string(m.id) + ", ";
        if (m.hidden)
            out += "\"hidden\": true, ";
        out += "\"name\": " + Quote(m.name);
        if (!m.params.empty()) {
            out += ", \"params\": [";
            for (std::size_t p = 0; p < m.params.size(); ++p)
                out += (p ? ", " : "") + m.params[p];
            out += "]";
        }
        out += ", \"type\": " + Quote(m.type) + "}";
    }
    return out + "]";
}

// Looks a string up in one fixed string table of the version block. Presence is reported apart
// from the text because a string can exist and be empty, and the caller needs that difference for
// OleSelfRegister.
std::string VersionValue(const std::vector<BYTE>& block, const wchar_t* name, bool* present)
{
    wchar_t path[128];
    wsprintfW(path, L"\\StringFileInfo\\040904E4\\%s", name);
    void* value = nullptr;
    UINT len = 0;
    *present = VerQueryValueW(block.data(), path, &value, &len) != 0;
    // The value points into the block, so it is copied into a string of its own here.
    return *present && len ? Utf8(static_cast<wchar_t*>(value)) : std::string();
}

} // namespace

// Builds the whole JSON text in memory and writes it at the end, so a failed start leaves nothing
// on stdout. Returns 2 for bad arguments and 1 when the library can't be loaded.
int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: typelib-dump LIBID MAJOR MINOR [MODULE]\n");
        return 2;
    }
    CoInitialize(nullptr);
    GUID libid;
    // The identifier is expected in its braced form, the same form GuidString prints.
    if (FAILED(CLSIDFromString(argv[1], &libid))) {
        std::fprintf(stderr, "bad LIBID\n");
        return 2;
    }
    ITypeLib* lib = nullptr;
    // The version printed further down is read from the loaded library's attributes, not copied
    // from these arguments.
    HRESULT hr = LoadRegTypeLib(libid, static_cast<WORD>(_wtoi(argv[2])), static_cast<WORD>(_wtoi(argv[3])), 0, &lib);
    if (FAILED(hr)) {
        std::fprintf(stderr, "LoadRegTypeLib failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    TLIBATTR* la = nullptr;
    lib->GetLibAttr(&la);
    BSTR lname = nullptr, ldoc = nullptr;
    // Index -1 asks for the name and help text of the library itself instead of one of its types.
    lib->GetDocumentation(-1, &lname, &ldoc, nullptr, nullptr);
    std::string out = "{\n";
    out += "\"name\": " + Quote(Utf8(lname)) + ",\n";
    out += "\"libid\": " + Quote(GuidString(la->guid)) + ",\n";
    out += "\"version\": " + Quote(std::to_string(la->wMajorVerNum) + "." + std::to_string(la->wMinorVerNum)) + ",\n";
    out += "\"lcid\": " + std::to_string(la->lcid) + ",\n";
    out += "\"flags\": " + Quote((la->wLibFlags & LIBFLAG_FCONTROL) ? "control" : "") + ",\n";
    out += "\"helpString\": " + Quote(Utf8(ldoc)) + ",\n";
    SysFreeString(lname);
    SysFreeString(ldoc);
    lib->ReleaseTLibAttr(la);

    // The three lists start with their opening bracket, so a size above 1 means an element is
    // already there and a comma is due. imports stays empty until a foreign library is found, and
    // the map keeps the interfaces sorted by name.
    std::string types = "[", enums = "[", aliases = "[", imports;
    std::map<std::string, std::string> interfaces;
    const UINT n = lib->GetTypeInfoCount();
    for (UINT i = 0; i < n; ++i) {
        ITypeInfo* ti = nullptr;
        lib->GetTypeInfo(i, &ti);
        TYPEATTR* ta = nullptr;
        ti->GetTypeAttr(&ta);
        std::string help;
        const std::string name = Doc(ti, MEMBERID_NIL, &help);
        std::string kind, flags;
        // Joins the words that apply with ", ", so the order of the calls is the order in the
        // output.
        auto add = [&](bool on, const char* word) {
            if (on)
                flags += (flags.empty() ? "" : ", ") + std::string(word);
        };
        if (ta->typekind == TKIND_DISPATCH) {
            const bool dual = ta->wTypeFlags & TYPEFLAG_FDUAL;
            kind = dual ? "dual interface" : "dispinterface";
            // members is the view whose functions are listed. It stays the type itself for a
            // dispinterface, or when the vtable view can't be had.
            ITypeInfo* members = ti;
            HREFTYPE ref;
            ITypeInfo* vtable = nullptr;
            WORD typeFlags = ta->wTypeFlags;
            // For a dual interface, index -1 leads from the dispatch view to its vtable view. That
            // one carries the retval parameters from which MembersJson takes the property types.
            if (dual && SUCCEEDED(ti->GetRefTypeOfImplType(-1, &ref)) && SUCCEEDED(ti->GetRefTypeInfo(ref, &vtable))) {
                members = vtable;
                // A dual interface's flags, of its dispatch and its vtable views.
                TYPEATTR* va = nullptr;
                vtable->GetTypeAttr(&va);
                typeFlags |= va->wTypeFlags;
                vtable->ReleaseTypeAttr(va);
            }
            add(dual, "dual");
            add(typeFlags & TYPEFLAG_FOLEAUTOMATION, "oleautomation");
            add(typeFlags & TYPEFLAG_FDISPATCHABLE, "dispatchable");
            // An interface that isn't dual is treated as an event interface, so its access words
            // are left out.
            interfaces[name] = MembersJson(members, !dual);
            // The stock types come from the imported standard library.
            if (dual && imports.empty()) {
                // Searches the parameters for the first type defined in another library. The loops
                // test imports as well, so the search ends at the first hit and one library is
                // reported.
                TYPEATTR* va = nullptr;
                members->GetTypeAttr(&va);
                for (UINT f = 0; f < va->cFuncs && imports.empty(); ++f) {
                    FUNCDESC* fd = nullptr;
                    members->GetFuncDesc(f, &fd);
                    for (SHORT p = 0; p < fd->cParams && imports.empty(); ++p) {
                        const TYPEDESC* td = &fd->lprgelemdescParam[p].tdesc;
                        // A getter's parameter is a pointer to its type, so the pointers are
                        // stripped before the test for a user-defined type.
                        while (td->vt == VT_PTR)
                            td = td->lptdesc;
                        ITypeInfo* rti = nullptr;
                        ITypeLib* rlib = nullptr;
                        UINT ri = 0;
                        // The handle belongs to the view the functions came from, so it is
                        // resolved through members and not through ti.
                        if (td->vt == VT_USERDEFINED && SUCCEEDED(members->GetRefTypeInfo(td->hreftype, &rti))
                            && SUCCEEDED(rti->GetContainingTypeLib(&rlib, &ri))) {
                            TLIBATTR* ra = nullptr;
                            rlib->GetLibAttr(&ra);
                            // Types of the dumped library itself, such as its own enumerations,
                            // are no imports.
                            if (ra->guid != libid) {
                                BSTR file = nullptr;
                                QueryPathOfRegTypeLib(ra->guid, ra->wMajorVerNum, ra->wMinorVerNum, 0, &file);
                                std::string f8 = Utf8(file);
                                SysFreeString(file);
                                // Keeps the file name alone, because the folder differs between
                                // machines: C:\windows\system32\stdole2.tlb becomes stdole2.tlb.
                                std::size_t slash = f8.find_last_of("\\/");
                                imports = "{\"library\": " + Quote(slash == std::string::npos ? f8 : f8.substr(slash + 1))
                                          + ", \"version\": "
                                          + Quote(std::to_string(ra->wMajorVerNum) + "." + std::to_string(ra->wMinorVerNum))
                                          + "}";
                            }
                            rlib->ReleaseTLibAttr(ra);
                            rlib->Release();
                        }
                        // Released apart from rlib, since the type may have been resolved even
                        // when its library was not.
                        if (rti)
                            rti->Release();
                    }
                    members->ReleaseFuncDesc(fd);
                }
                members->ReleaseTypeAttr(va);
            }
            // members may point to this same object, so it must not be used after this. The
            // dispatch view is released at the end of the loop.
            if (vtable)
                vtable->Release();
        } else if (ta->typekind == TKIND_COCLASS) {
            kind = "coclass";
            add(ta->wTypeFlags & TYPEFLAG_FCANCREATE, "creatable");
            add(ta->wTypeFlags & TYPEFLAG_FCONTROL, "control");
            // The implemented interfaces are appended to the flags after a semicolon, for example
            // "creatable, control; IA [default], DB [default, source]".
            std::string impls;
            for (UINT k = 0; k < ta->cImplTypes; ++k) {
                HREFTYPE ref;
                ITypeInfo* it = nullptr;
                INT implFlags = 0;
                ti->GetRefTypeOfImplType(k, &ref);
                ti->GetRefTypeInfo(ref, &it);
                ti->GetImplTypeFlags(k, &implFlags);
                std::string marks;
                if (implFlags & IMPLTYPEFLAG_FDEFAULT)
                    marks = "default";
                if (implFlags & IMPLTYPEFLAG_FSOURCE)
                    marks += marks.empty() ? "source" : ", source";
                impls += (impls.empty() ? "" : ", ") + Doc(it, MEMBERID_NIL) + (marks.empty() ? "" : " [" + marks + "]");
                it->Release();
            }
            flags += "; " + impls;
        } else if (ta->typekind == TKIND_ENUM) {
            kind = "enum";
            // For an enumeration the flags text holds the size of an instance, for example "4
            // bytes".
            flags = std::to_string(ta->cbSizeInstance) + " bytes";
            std::string values = "[";
            for (UINT v = 0; v < ta->cVars; ++v) {
                VARDESC* vd = nullptr;
                ti->GetVarDesc(v, &vd);
                VARIANT num;
                VariantInit(&num);
                // The constant may be stored in another integer type. Converting it to VT_I4 makes
                // lVal the valid field, so a VT_I2 constant of 3 prints as 3.
                VariantChangeType(&num, vd->lpvarValue, 0, VT_I4);
                values += (v ? ", " : "") + std::string("{\"name\": ") + Quote(Doc(ti, vd->memid))
                          + ", \"value\": " + std::to_string(num.lVal) + "}";
                ti->ReleaseVarDesc(vd);
            }
            enums += (enums.size() > 1 ? ",\n  " : "\n  ") + std::string("{\"name\": ") + Quote(name)
                     + ", \"values\": " + values + "]}";
        } else if (ta->typekind == TKIND_ALIAS) {
            // Aliases stand in for types of an imported library (OLE_COLOR):
            // listed apart, with the identifier they carry.
            aliases += (aliases.size() > 1 ? ", " : "") + std::string("{\"guid\": ") + Quote(GuidString(ta->guid))
                       + ", \"name\": " + Quote(name) + ", \"type\": " + Quote(TypeText(ti, ta->tdescAlias)) + "}";
            // The continue below skips the releases at the end of the loop and the entry in the
            // types list, so an alias gives its objects back here.
            ti->ReleaseTypeAttr(ta);
            ti->Release();
            continue;
        } else {
            kind = "other";
        }
        types += (types.size() > 1 ? ",\n  {" : "\n  {") + std::string("\"flags\": ") + Quote(flags)
                 + ", \"guid\": " + Quote(GuidString(ta->guid));
        // A type without help text gets no key at all, rather than an empty string.
        if (!help.empty())
            types += ", \"helpString\": " + Quote(help);
        types += ", \"kind\": " + Quote(kind) + ", \"name\": " + Quote(name) + ", \"version\": "
                 + Quote(std::to_string(ta->wMajorVerNum) + "." + std::to_string(ta->wMinorVerNum)) + "}";
        ti->ReleaseTypeAttr(ta);
        ti->Release();
    }
    out += "\"types\": " + types + "],\n";
    out += "\"enumerations\": " + enums + "],\n";
    out += "\"aliases\": " + aliases + "],\n";
    out += "\"imports\": " + (imports.empty() ? std::string("{}") : imports) + ",\n";
    // One top-level key per interface, in the order of the names. The trailing comma is right even
    // after the last one because the toolbox and versionInfo keys follow in every case.
    for (const auto& [name, members] : interfaces)
        out += Quote(name) + ": " + members + ",\n";

    // The version block of the module.
    std::string version = "{}";
    if (argc > 4) {
        DWORD handle = 0;
        // The size is 0 when the module has no version block. The test below then skips the
        // reading and the output keeps its empty object.
        DWORD size = GetFileVersionInfoSizeW(argv[4], &handle);
        std::vector<BYTE> block(size);
        if (size && GetFileVersionInfoW(argv[4], 0, size, block.data())) {
            bool p1, p2, p3, self;
            // A missing string prints as empty text, so p1 to p3 are there just to satisfy the
            // call. For OleSelfRegister it is the presence that is printed and the text that is
            // dropped.
            std::string fv = VersionValue(block, L"FileVersion", &p1);
            std::string pv = VersionValue(block, L"ProductVersion", &p2);
            std::string pn = VersionValue(block, L"ProductName", &p3);
            VersionValue(block, L"OleSelfRegister", &self);
            version = "{\"FileVersion\": " + Quote(fv) + ", \"OleSelfRegister\": " + (self ? "true" : "false")
                      + ", \"ProductName\": " + Quote(pn) + ", \"ProductVersion\": " + Quote(pv) + "}";
            VS_FIXEDFILEINFO* fixed = nullptr;
            UINT len = 0;
            // The binary version goes to stderr so that stdout holds nothing but the JSON. Each
            // 32-bit half carries two numbers: 0x00010002 in the upper half prints as "1.2".
            if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed)
                std::fprintf(stderr, "fixed %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                             fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                             fixed->dwFileVersionLS & 0xFFFF);
        }
    }
    // The toolbox bitmap, resource BITMAP 1 of the module.
    std::string toolbox = "{}";
    if (argc > 4) {
        // Loaded as a data file, the module is mapped for its resources and none of its code runs.
        HMODULE m = LoadLibraryExW(argv[4], nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC res = m ? FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2)) : nullptr;   // RT_BITMAP
        HGLOBAL data = res ? LoadResource(m, res) : nullptr;
        // A bitmap resource has no file header and begins with the BITMAPINFOHEADER, so the data
        // can be read as one directly. A failure at an earlier step ends here as a null pointer.
        const auto* bih = data ? static_cast<const BITMAPINFOHEADER*>(LockResource(data)) : nullptr;
        // A colour count of 0 stands for the full palette of the depth, so 4 bits give 16. The
        // text is built before FreeLibrary because the header lies in the mapped module.
        if (bih)
            toolbox = "{\"bits\": " + std::to_string(bih->biBitCount) + ", \"colours\": "
                      + std::to_string(bih->biClrUsed ? bih->biClrUsed : (1u << bih->biBitCount)) + ", \"height\": "
                      + std::to_string(bih->biHeight) + ", \"width\": " + std::to_string(bih->biWidth) + "}";
        if (m)
            FreeLibrary(m);
    }
    out += "\"toolbox\": " + toolbox + ",\n";
    out += "\"versionInfo\": " + version + "\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The library must be released while COM is still initialized, so this comes before
    // CoUninitialize.
    lib->Release();
    CoUninitialize();
    return 0;
}
