// COM: apartments, GUID text, in-process activation through the registry, the task allocator
// and thread locales.
#include "pal/com.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pal/error.h"
#include "pal/machine.h"
#include "pal/registry.h"

namespace pal {
namespace {

// The thread's apartment: how many CoInitialize(Ex) calls are open, and their model.
struct Apartment {
    int opened = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;
// Zero means that the thread has set no locale, and GetThreadLocale falls back to the system
// default.
thread_local LCID t_locale = 0;

// Server modules that CoFreeUnusedLibraries may unload (loaded for activation or with
// autoFree); each holds one reference of the module.
std::mutex g_serversLock;
std::vector<HMODULE> g_servers;
// Counts threads with an open apartment, not calls: a thread's nested CoInitializeEx calls add
// nothing here.
int g_openApartments = 0;  // under g_serversLock

int HexValue(OLECHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" exactly, as Windows accepts it.
bool ParseBracedGuid(LPCOLESTR text, GUID& out)
{
    if (text == nullptr || text[0] != u'{') return false;
    // Where each byte's first hex digit stands in the text; the jumps, such as 7 to 10, step over
    // the dashes.
    constexpr int at[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
    // Looks for an early terminator first, so that the fixed positions read below all lie inside
    // the string.
    for (int i = 1; i < 38; ++i)
        if (text[i] == 0) return false;
    if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-' || text[37] != u'}' ||
        text[38] != 0)
        return false;
    BYTE b[16];
    for (int i = 0; i < 16; ++i) {
        const int hi = HexValue(text[at[i]]), lo = HexValue(text[at[i] + 1]);
        if (hi < 0 || lo < 0) return false;
        b[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    // The text gives the first three fields with their highest byte first, so they are put
    // together by shifts: 01234567 becomes 0x01234567 on any byte order. out is written only once
    // every digit has passed.
    out.Data1 = static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 | b[3];
    out.Data2 = static_cast<WORD>(b[4] << 8 | b[5]);
    out.Data3 = static_cast<WORD>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = b[8 + i];
    return true;
}

// The default value of a key of HKEY_CLASSES_ROOT as a string; false when there is none.
bool ReadClassesString(const std::u16string& subKey, std::u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // The first query only asks for the type and the size in bytes, and the second fills a string
    // of that size.
    bool ok = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    std::u16string text(size / sizeof(WCHAR), u'\0');
    if (ok)
        ok = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) ==
             ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    // The stored size may count the terminator, which must not stay in the string: callers append
    // to the text or test it for empty.
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    out = text;
    return true;
}

std::u16string GuidText(REFGUID guid)
{
    // 38 characters of text and the terminator.
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

}  // namespace
}  // namespace pal

using namespace pal;

HRESULT CoInitializeEx(LPVOID, DWORD flags)
{
    // Only this flag decides the model; other flags do not count as a change of mode.
    const DWORD model = flags & COINIT_APARTMENTTHREADED;
    Apartment& a = t_apartment;
    if (a.opened > 0) {
        // A refused call is not counted, so it must not be paired with a CoUninitialize.
        if (a.model != model) return RPC_E_CHANGED_MODE;
        ++a.opened;
        // S_FALSE is a success: the call was counted and needs its own CoUninitialize.
        return S_FALSE;
    }
    a.opened = 1;
    a.model = model;
    std::lock_guard lock(g_serversLock);
    ++g_openApartments;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    Apartment& a = t_apartment;
    // A call without an open apartment is ignored. With two calls open, the first CoUninitialize
    // takes the count to 1 and returns here; the second goes on to close the apartment.
    if (a.opened == 0 || --a.opened > 0) return;
    bool last = false;
    {
        // The lock ends with this block because CoFreeUnusedLibraries takes it again, and a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(g_serversLock);
        last = --g_openApartments == 0;
    }
    if (last) CoFreeUnusedLibraries();
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size)
{
    // Returns the characters written including the terminator, thus 39, or 0 when the buffer is
    // too small.
    if (text == nullptr || size < 39) return 0;
    static constexpr char digits[] = "0123456789ABCDEF";
    BYTE b[16] = {static_cast<BYTE>(guid.Data1 >> 24), static_cast<BYTE>(guid.Data1 >> 16),
                  static_cast<BYTE>(guid.Data1 >> 8),  static_cast<BYTE>(guid.Data1),
                  static_cast<BYTE>(guid.Data2 >> 8),  static_cast<BYTE>(guid.Data2),
                  static_cast<BYTE>(guid.Data3 >> 8),  static_cast<BYTE>(guid.Data3)};
    for (int i = 0; i < 8; ++i)
        b[8 + i] = guid.Data4[i];
    int n = 0;
    text[n++] = u'{';
    for (int i = 0; i < 16; ++i) {
        // Dashes go in front of bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[n++] = u'-';
        text[n++] = static_cast<OLECHAR>(digits[b[i] >> 4]);
        text[n++] = static_cast<OLECHAR>(digits[b[i] & 15]);
    }
    text[n++] = u'}';
    text[n++] = 0;
    return n;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    std::u16string text;
    if (!ReadClassesString(std::u16string(progId) + u"\\CLSID", text)) return REGDB_E_CLASSNOTREG;
    // A value that is not a braced GUID counts as an unregistered class, and *clsid stays as it
    // was.
    return ParseBracedGuid(text.c_str(), *clsid) ? S_OK : REGDB_E_CLASSNOTREG;
}

HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree)
{
    HMODULE module = LoadLibraryW(path);
    // Without autoFree the load's reference is the caller's, who frees it; an entry here
    // would outlive the module and match a later module at the same handle.
    if (module == nullptr || !autoFree) return module;
    std::lock_guard lock(g_serversLock);
    if (std::find(g_servers.begin(), g_servers.end(), module) != g_servers.end()) {
        // The table keeps one reference per module; this load's own goes back.
        FreeLibrary(module);
        return module;
    }
    g_servers.push_back(module);
    return module;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* object)
{
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    // The count is per thread, so a thread cannot rely on another thread's CoInitialize.
    if (t_apartment.opened == 0) return CO_E_NOTINITIALIZED;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    std::u16string path;
    if (!ReadClassesString(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    // With autoFree the reference goes to g_servers, so nothing here frees the module;
    // CoFreeUnusedLibraries does so later.
    HMODULE module = CoLoadLibrary(path.data(), TRUE);
    if (module == nullptr) return CO_E_DLLNOTFOUND;
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (entry == nullptr) return CO_E_ERRORINDLL;
    return entry(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory is needed for this one call only, so its reference goes back whether or not an
    // object was made.
    factory->Release();
    // On failure the caller gets null, whatever the server left in the pointer.
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

void CoFreeUnusedLibraries()
{
    // Each module is asked outside the lock: its DllCanUnloadNow may itself call into COM.
    std::vector<HMODULE> candidates;
    {
        std::lock_guard lock(g_serversLock);
        candidates = g_servers;
    }
    for (HMODULE module : candidates) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
        // A module that does not export DllCanUnloadNow stays loaded, as does one that answers
        // anything but S_OK.
        if (canUnload == nullptr || canUnload() != S_OK) continue;
        std::lock_guard lock(g_serversLock);
        // The lock was free during the call, so another thread may have removed the entry. Only
        // the thread that still finds it gives back the table's one reference.
        if (auto it = std::find(g_servers.begin(), g_servers.end(), module); it != g_servers.end()) {
            g_servers.erase(it);
            FreeLibrary(module);
        }
    }
}

LCID GetSystemDefaultLCID() { return GetSystemDefaultLangID(); }

LCID GetThreadLocale() { return t_locale != 0 ? t_locale : GetSystemDefaultLCID(); }

BOOL SetThreadLocale(LCID locale)
{
    // Zero is refused because it marks an unset locale in t_locale.
    if (locale == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = locale;
    return TRUE;
}
