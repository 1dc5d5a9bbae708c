// An in-process server for the activation tests: one class whose objects count themselves,
// the two activation exports, and an export that tells how many objects are alive.
#include "pal/windows.h"

namespace {

constexpr CLSID kCounterClass = pal::MakeGuid("6B1F3C2A-0D4E-4F7A-9C11-2B3A4D5E6F70");
// Counted across the whole module, since the question whether it may be unloaded is about all its
// objects together.
LONG g_objects = 0;
LONG g_locks = 0;

class Counter final : public IUnknown {
public:
    Counter() { InterlockedIncrement(&g_objects); }
    ~Counter() { InterlockedDecrement(&g_objects); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // The object has no interface beyond IUnknown, which gives the tests an easy way to make a
        // creation fail.
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG Release() override
    {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    // Starts at 1, the share of whoever called new, who must release it.
    LONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is static: it never ends.
    ULONG AddRef() override { return 2; }
    // Both counts are constants, so references to the factory do not keep the module loaded; only
    // live objects and LockServer do.
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Counter* counter = new Counter;
        // On success this raises the count to 2 and the Release below brings it back to 1, the
        // caller's share. On failure the Release takes it from 1 to 0 and deletes the object, so
        // g_objects is not left raised.
        const HRESULT hr = counter->QueryInterface(iid, object);
        counter->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? InterlockedIncrement(&g_locks) : InterlockedDecrement(&g_locks);
        return S_OK;
    }
};
Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != kCounterClass) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // S_FALSE is a success code too, so a caller has to compare with S_OK rather than test for
    // failure.
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

// Lets a test that loaded the module by path read the count through GetProcAddress; C linkage
// keeps the name findable.
extern "C" __attribute__((visibility("default"))) LONG TestServerObjects() { return g_objects; }
