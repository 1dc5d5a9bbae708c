// The module's exports: class objects, unloading and registration.
//
// Registration writes, under HKEY_CLASSES_ROOT, the module's AppID keys and per class:
//   <versioned ProgID>          = friendly name, with CLSID = {clsid}
//   <ProgID>                    = friendly name, with CLSID = {clsid}, CurVer = versioned ProgID
//   CLSID\{clsid}               = friendly name, value AppID = {module}, with ProgID,
//                                 VersionIndependentProgID, Programmable, TypeLib = {module},
//                                 InprocServer32 = module path (ThreadingModel "apartment")
// A ProgID has at most 39 characters. The versioned ProgID is the ProgID with ".1"; where that
// would be longer, the ProgID part is cut to 37 characters before ".1" is added.
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "pal/windows.h"

namespace clarivue {

LONG g_moduleLocks = 0;

namespace {

HMODULE g_module = nullptr;
constexpr std::size_t kMaxProgId = 39;
constexpr char16_t kVersionSuffix[] = u".1";
constexpr WORD kProjectNameString = 100;

// A string of the module's string table; empty when the module carries none of that id.
std::u16string LoadModuleString(WORD id)
{
    HRSRC found = FindResourceW(g_module, MAKEINTRESOURCEW(static_cast<WORD>(id / 16 + 1)), RT_STRING);
    HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(g_module, found);
    const auto* units = static_cast<const char16_t*>(loaded == nullptr ? nullptr : LockResource(loaded));
    if (units == nullptr) return {};
    const DWORD count = SizeofResource(g_module, found) / 2;
    DWORD at = 0;
    // Entries of a block: a length, then that many units; the block ends where its size does.
    for (WORD entry = 0; entry < id % 16; ++entry) {
        if (at >= count) return {};
        at += 1 + units[at];
    }
    if (at >= count || at + 1 + units[at] > count) return {};
    return std::u16string(units + at + 1, units[at]);
}

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const ClassInfo& info) : info_(info) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // Factories are static; a reference held by a caller counts as a lock of the module.
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&g_moduleLocks)); }
    ULONG Release() override { return static_cast<ULONG>(InterlockedDecrement(&g_moduleLocks)); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // An aggregated object can only be handed out as its non-delegating unknown.
        if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        IUnknown* created = info_.create(outer);
        if (created == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? InterlockedIncrement(&g_moduleLocks) : InterlockedDecrement(&g_moduleLocks);
        return S_OK;
    }

private:
    const ClassInfo& info_;
};

ClassFactory g_factories[9] = {ClassFactory(kClasses[0]), ClassFactory(kClasses[1]), ClassFactory(kClasses[2]),
                               ClassFactory(kClasses[3]), ClassFactory(kClasses[4]), ClassFactory(kClasses[5]),
                               ClassFactory(kClasses[6]), ClassFactory(kClasses[7]), ClassFactory(kClasses[8])};

std::u16string Text(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

std::u16string VersionedProgId(const std::u16string& progId)
{
    const std::size_t room = kMaxProgId - (std::size(kVersionSuffix) - 1);
    return progId.substr(0, room) + kVersionSuffix;
}

std::u16string ModulePath()
{
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(g_module, path, MAX_PATH);
    return path;
}

// One value to write: key under HKEY_CLASSES_ROOT, value name (empty: the default value) and
// text. A key without value has no name and no text.
struct Entry {
    std::u16string key;
    std::u16string name;
    std::u16string text;
    bool hasValue = true;
};

// The keys each registration owns as a whole; unregistration removes these trees.
std::vector<std::u16string> OwnedTrees()
{
    const std::u16string module = Text(kModuleGuid);
    std::vector<std::u16string> trees = {u"AppID\\" + module, LoadModuleString(kProjectNameString) + u".DLL"};
    trees[1] = u"AppID\\" + trees[1];
    for (const ClassInfo& info : kClasses) {
        trees.push_back(VersionedProgId(info.progId));
        trees.push_back(info.progId);
        trees.push_back(u"CLSID\\" + Text(*info.clsid));
    }
    return trees;
}

std::vector<Entry> AppIdEntries()
{
    const std::u16string module = Text(kModuleGuid);
    const std::u16string project = LoadModuleString(kProjectNameString);
    return {{u"AppID\\" + module, u"", project}, {u"AppID\\" + project + u".DLL", u"AppID", module}};
}

std::vector<Entry> ClassEntries(const ClassInfo& info, const std::u16string& modulePath)
{
    const std::u16string clsid = Text(*info.clsid), module = Text(kModuleGuid);
    const std::u16string progId = info.progId, versioned = VersionedProgId(progId), name = info.friendlyName;
    const std::u16string key = u"CLSID\\" + clsid;
    return {
        {versioned, u"", name},
        {versioned + u"\\CLSID", u"", clsid},
        {progId, u"", name},
        {progId + u"\\CLSID", u"", clsid},
        {progId + u"\\CurVer", u"", versioned},
        {key, u"", name},
        {key, u"AppID", module},
        {key + u"\\ProgID", u"", versioned},
        {key + u"\\VersionIndependentProgID", u"", progId},
        {key + u"\\Programmable", u"", u"", false},
        {key + u"\\InprocServer32", u"", modulePath},
        {key + u"\\InprocServer32", u"ThreadingModel", u"apartment"},
        {key + u"\\TypeLib", u"", module},
    };
}

HRESULT Write(const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS && e.hasValue)
            status = RegSetValueExW(key, e.name.empty() ? nullptr : e.name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(e.text.c_str()),
                                    static_cast<DWORD>((e.text.size() + 1) * sizeof(WCHAR)));
        if (key != nullptr) RegCloseKey(key);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

// Removes a key with everything below it; a missing key is no failure.
LSTATUS DeleteTree(const std::u16string& path)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::u16string> children;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const std::u16string& child : children) {
        status = DeleteTree(path + u"\\" + child);
        if (status != ERROR_SUCCESS) return status;
    }
    status = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Runs work under the system default locale and restores the thread's own afterwards.
template <class Work>
HRESULT UnderSystemLocale(Work work)
{
    const LCID saved = GetThreadLocale();
    SetThreadLocale(GetSystemDefaultLCID());
    const HRESULT hr = work();
    SetThreadLocale(saved);
    return hr;
}

}  // namespace
}  // namespace clarivue

using namespace clarivue;

#define CLARIVUE_EXPORT extern "C" __attribute__((visibility("default")))

CLARIVUE_EXPORT BOOL DllMain(HMODULE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_module = module;
    return TRUE;
}

CLARIVUE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    for (std::size_t i = 0; i < std::size(kClasses); ++i)
        if (*kClasses[i].clsid == clsid) return g_factories[i].QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

CLARIVUE_EXPORT HRESULT DllCanUnloadNow() { return g_moduleLocks == 0 ? S_OK : S_FALSE; }

CLARIVUE_EXPORT HRESULT DllRegisterServer()
{
    // A module without its project name would register keys without a name.
    if (LoadModuleString(kProjectNameString).empty()) return SELFREG_E_CLASS;
    return UnderSystemLocale([] {
        HRESULT hr = Write(AppIdEntries());
        const std::u16string path = ModulePath();
        for (const ClassInfo& info : kClasses) {
            if (FAILED(hr)) break;
            hr = Write(ClassEntries(info, path));
        }
        return hr;
    });
}

CLARIVUE_EXPORT HRESULT DllUnregisterServer()
{
    return UnderSystemLocale([] {
        // Classes first, then the AppID keys, as registration wrote them in reverse.
        std::vector<std::u16string> trees = OwnedTrees();
        for (std::size_t i = 2; i < trees.size(); ++i)
            if (LSTATUS status = DeleteTree(trees[i]); status != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
        for (std::size_t i = 0; i < 2; ++i)
            if (LSTATUS status = DeleteTree(trees[i]); status != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
        return S_OK;
    });
}
