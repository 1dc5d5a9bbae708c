// What the plugin's components share: empty Init and Uninit, GetSink's rules over the
// component's table of sinks, and the component interfaces behind QueryInterface.
#pragma once

#include <vector>

#include "objects.h"

namespace clarivue {

template <class I, const IID& OwnIid>
class CPluginComponentObject : public CPluginObject<I, IPluginComponent> {
public:
    using CPluginObject<I, IPluginComponent>::CPluginObject;

    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    // A null out pointer fails; no interface or an unknown one succeeds with nothing handed out.
    HRESULT GetSink(const GUID* iid, LONG, LONG, IUnknown** sink) override
    {
        if (sink == nullptr) return E_FAIL;
        if (iid == nullptr) return S_OK;
        for (const SinkEntry& entry : Sinks()) {
            if (*iid == *entry.iid) {
                entry.sink->AddRef();
                *sink = entry.sink;
                break;
            }
        }
        return S_OK;
    }

protected:
    struct SinkEntry {
        const IID* iid;
        IUnknown* sink;
    };
    virtual std::vector<SinkEntry> Sinks() const = 0;

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == OwnIid) return static_cast<I*>(this);
        if (iid == IID_IPluginComponent || iid == IID_IPluginComponentBase || iid == IID_IDispatch)
            return static_cast<IPluginComponent*>(this);
        return nullptr;
    }
};

// The statistics component, with one reference, as its non-delegating unknown; null when out of memory.
IUnknown* CreateClarivueStatistics(IUnknown* outer);

}  // namespace clarivue
