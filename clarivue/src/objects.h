// What every COM class of the module shares: the module's count of live objects and server
// locks (DllCanUnloadNow), the dispatch and class-information slots, and the class table.
#pragma once

#include <new>

#include "clarivue/clarivue.h"
#include "tessel/zvcom.h"

namespace clarivue {

// Objects and server locks alive in the module.
extern LONG g_moduleLocks;

// Counts an object of the module from its construction to its destruction.
struct ModuleLock {
    ModuleLock() { InterlockedIncrement(&g_moduleLocks); }
    ~ModuleLock() { InterlockedDecrement(&g_moduleLocks); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

// A class of the module over its interfaces I... (at least one of them dispatch-based). The
// module does not carry its type library, so the dispatch slots have no type information
// to serve: there are no type infos and nothing to invoke by name.
template <class... I>
class CPluginObject : public CZvComObject<I..., IProvideClassInfo> {
public:
    using CZvComObject<I..., IProvideClassInfo>::CZvComObject;

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetClassInfo(ITypeInfo** info) override
    {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }

protected:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
        return CastToOwn(iid);
    }
    // The class's interfaces other than IUnknown and IProvideClassInfo.
    virtual void* CastToOwn(REFIID iid) = 0;

private:
    ModuleLock lock_;
};

// A new object of a class of the module, as the class table's create hands it out.
template <class T>
IUnknown* Create(IUnknown* outer)
{
    T* object = new (std::nothrow) T(outer);
    return object == nullptr ? nullptr : object->NonDelegating();
}

// One class of the table.
struct ClassInfo {
    const CLSID* clsid;
    const WCHAR* progId;  // version independent
    const WCHAR* friendlyName;
    // A new object (aggregated when outer is not null) with one reference, as its
    // non-delegating unknown; null when out of memory.
    IUnknown* (*create)(IUnknown* outer);
};
extern const ClassInfo kClasses[9];

}  // namespace clarivue
