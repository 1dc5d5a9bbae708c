// The event sink that the download engine's local server calls back.
#pragma once

#include <atomic>

#include "dlengine/engine.h"
#include "pal/sync.h"

namespace Download {

// The local server's event sink: passes Invoke(1) on to its dispatcher while it knows it.
class CDownloadSink final : public IDispatch {
public:
    explicit CDownloadSink(Lorimer::DlCallBack* dispatcher) : dispatcher_(dispatcher) {}
    void Forget() { dispatcher_ = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == DIID__IDownloaderEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Lorimer::DlCallBack* dispatcher = dispatcher_;
        if (id != 1 || dispatcher == nullptr || params == nullptr || params->cArgs != 3) return S_OK;
        const VARIANT* args = params->rgvarg;
        if (args[2].vt != VT_I4 || args[1].vt != VT_UI4 || args[0].vt != (VT_BYREF | VT_UI8) ||
            args[0].pullVal == nullptr)
            return S_OK;
        dispatcher->OnEvent(args[2].lVal, args[1].ulVal, static_cast<ULONG_PTR>(*args[0].pullVal));
        return S_OK;
    }

private:
    ~CDownloadSink() = default;
    LONG references_ = 0;
    std::atomic<Lorimer::DlCallBack*> dispatcher_;
};

}  // namespace Download
