// COM: IUnknown and the interfaces every object or server needs, GUID text, apartments,
// in-process activation through the registry and the task allocator.
//
// Interfaces are C++ classes of pure virtual methods in the slot order Windows gives them, so
// that an object built by one module is called correctly from another. Interfaces have no
// virtual destructor (that would add a slot); objects end themselves in Release.
//
// Apartments are recorded per thread and not enforced: an object is called on whichever thread
// calls it, and nothing is marshalled. Only in-process servers are activated here.
#pragma once

#include <atomic>

#include "pal/bstr.h"
#include "pal/module.h"
#include "pal/types.h"

namespace pal {
// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces optional), at compile
// time, so that identifier tables read as the identifiers are written.
consteval GUID MakeGuid(const char* text)
{
    auto hex = [](char c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        throw "not a hexadecimal digit";
    };
    if (*text == '{') ++text;
    // Offsets of the 16 bytes in the text, in the order the fields are read.
    constexpr int at[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "misplaced dash";
    unsigned byte[16] = {};
    for (int i = 0; i < 16; ++i)
        byte[i] = hex(text[at[i]]) << 4 | hex(text[at[i] + 1]);
    GUID g{};
    g.Data1 = static_cast<DWORD>(byte[0] << 24 | byte[1] << 16 | byte[2] << 8 | byte[3]);
    g.Data2 = static_cast<WORD>(byte[4] << 8 | byte[5]);
    g.Data3 = static_cast<WORD>(byte[6] << 8 | byte[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<BYTE>(byte[8 + i]);
    return g;
}
}  // namespace pal

inline constexpr GUID GUID_NULL = {};
inline constexpr IID IID_IUnknown = pal::MakeGuid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = pal::MakeGuid("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IDispatch = pal::MakeGuid("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_IProvideClassInfo = pal::MakeGuid("B196B283-BAB4-101A-B69C-00AA00341D07");

using LPCLSID = CLSID*;
using LPIID = IID*;
using LCID = DWORD;
using DISPID = LONG;

inline constexpr HRESULT E_NOT_FOUND = static_cast<HRESULT>(0x80070490);  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

// Types that only pass through the dispatch slots here; nothing in the layer reads them.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

// The exports of an in-process server, as CoGetClassObject and the registration tools call them.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// As on Windows: S_OK for the thread's first call, S_FALSE for a further one of the same model,
// RPC_E_CHANGED_MODE for another model (the other flags do not count). Recorded only: nothing depends on the model.
HRESULT CoInitializeEx(LPVOID reserved, DWORD model);
HRESULT CoInitialize(LPVOID reserved);
// As on Windows, one per successful CoInitialize(Ex). Differs: the process's last one runs
// CoFreeUnusedLibraries instead of unloading every server regardless of live objects.
void CoUninitialize();

// As on Windows: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, 39 characters with the
// terminator; 0 when the buffer is shorter.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// As on Windows: HKCR\<progId>\CLSID; REGDB_E_CLASSNOTREG when it is missing or not a CLSID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

// In-process servers only: the module named by HKCR\CLSID\{clsid}\InprocServer32 is loaded
// once and asked through its DllGetClassObject. REGDB_E_CLASSNOTREG without that key (also for
// a request without CLSCTX_INPROC_SERVER), CO_E_DLLNOTFOUND when the module does not load,
// CO_E_ERRORINDLL without the export; CO_E_NOTINITIALIZED on a thread without CoInitialize(Ex).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID iid, LPVOID* object);
// As on Windows: the class object's CreateInstance; *object is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
// As on Windows: loads a server module by its path. Without autoFree the load's reference is
// the caller's, given back with FreeLibrary; with autoFree it passes to COM, and
// CoFreeUnusedLibraries unloads the module. Differs: only absolute paths (as LoadLibraryW).
HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree);
// As on Windows: every server module loaded by activation (or CoLoadLibrary with autoFree)
// whose DllCanUnloadNow answers S_OK is unloaded; one without that export stays.
void CoFreeUnusedLibraries();

// Thread locales: recorded per thread, starting at the system default (the profile's language,
// sort order 0). Nothing in the layer formats by them.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
LCID GetSystemDefaultLCID();

namespace pal {

// The class object of a module's one class, living as long as the module: CreateInstance makes
// a new Object (whose count starts at 1; no aggregation) and hands out the interface asked for;
// LockServer counts into `locks`, the module's count of live objects that its DllCanUnloadNow
// reads (without one, locks are not counted).
template <typename Object>
class ModuleClassFactory final : public IClassFactory {
public:
    explicit ModuleClassFactory(std::atomic<long>* locks = nullptr) : locks_(locks) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* created = new Object;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (locks_ != nullptr) *locks_ += lock ? 1 : -1;
        return S_OK;
    }

private:
    std::atomic<long>* locks_;
};

}  // namespace pal
