// COM helpers of the framework: the reference-counting base of the framework's objects (and
// of the plugins' objects), and creation of an object from a library file.
#pragma once

#include "pal/com.h"
#include "pal/sync.h"

// The IUnknown part of an object that implements the interfaces I... (the first of them gives
// its identity). The derived class answers CastTo for its interfaces other than IUnknown.
//
// An object created with an outer unknown is aggregated: its IUnknown methods go to the
// outer object, and the outer object holds it through NonDelegating(), whose reference ends
// it. Counts change by interlocked operations, so references may move between threads.
template <class... I>
class CZvComObject : public I... {
public:
    explicit CZvComObject(IUnknown* outer = nullptr) : outer_(outer), inner_(this) {}
    CZvComObject(const CZvComObject&) = delete;
    CZvComObject& operator=(const CZvComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return outer_ != nullptr ? outer_->QueryInterface(iid, object) : InnerQuery(iid, object);
    }
    ULONG AddRef() override { return outer_ != nullptr ? outer_->AddRef() : InnerAddRef(); }
    ULONG Release() override { return outer_ != nullptr ? outer_->Release() : InnerRelease(); }

    // The unknown the outer object holds; the object itself when it is not aggregated.
    IUnknown* NonDelegating() { return &inner_; }
    IUnknown* Identity() { return outer_ != nullptr ? outer_ : &inner_; }

protected:
    virtual ~CZvComObject() = default;
    // The object's interface for iid (IUnknown excluded), or null.
    virtual void* CastTo(REFIID iid) = 0;

private:
    struct Inner final : IUnknown {
        explicit Inner(CZvComObject* self) : self_(self) {}
        HRESULT QueryInterface(REFIID iid, void** object) override { return self_->InnerQuery(iid, object); }
        ULONG AddRef() override { return self_->InnerAddRef(); }
        ULONG Release() override { return self_->InnerRelease(); }
        CZvComObject* self_;
    };

    HRESULT InnerQuery(REFIID iid, void** object)
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = &inner_;
            InnerAddRef();
            return S_OK;
        }
        void* found = CastTo(iid);
        if (found == nullptr) return E_NOINTERFACE;
        *object = found;
        AddRef();
        return S_OK;
    }
    ULONG InnerAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG InnerRelease()
    {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    IUnknown* outer_;
    LONG refs_ = 1;
    Inner inner_;
};

// Creates an object of class clsid from the in-process server at path (an absolute Windows
// path), without the registry: the module is loaded once through CoLoadLibrary (so
// CoFreeUnusedLibraries may unload it again) and asked through its DllGetClassObject.
HRESULT ZvCreateObjectFromFile(LPCWSTR path, REFCLSID clsid, REFIID iid, void** object);
