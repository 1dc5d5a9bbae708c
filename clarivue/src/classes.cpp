// The nine classes. Behaviour that later work brings (negotiation, calls, media, windows) is not
// here yet: those classes are created and answer their interfaces, and the components take
// part in the host's lifecycle.
#include <new>

#include "objects.h"
#include "sink_delegate.h"
#include "site.h"

namespace clarivue {
namespace {

// Main interfaces whose own methods come with later work.
struct IZvAVTunerWin : IDispatch {};
struct IZvClarivueFrame : IDispatch {};
struct IZvClarivueFrameMgr : IUnknown {};
struct IZvClarivueMgr : IDispatch {};
struct IZvProfileMgr : IDispatch {};
struct IZvVideoChannel : IDispatch {};
struct IVVemiChannelSink : IUnknown {};
struct IZvVideoInstance : IDispatch {};
struct IZvClarivueStatistics : IDispatch {};

// A class with one main interface and nothing more yet.
template <class Main, const IID& kMain>
class CPlainClass final : public CPluginObject<Main> {
public:
    using CPluginObject<Main>::CPluginObject;

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == kMain || iid == IID_IDispatch) return static_cast<Main*>(this);
        return nullptr;
    }
};
using CZvAVTunerWin = CPlainClass<IZvAVTunerWin, IID_IZvAVTunerWin>;
using CZvClarivueFrame = CPlainClass<IZvClarivueFrame, IID_IZvClarivueFrame>;
using CZvProfileMgr = CPlainClass<IZvProfileMgr, IID_IZvProfileMgr>;
using CZvVideoInstance = CPlainClass<IZvVideoInstance, IID_IZvVideoInstance>;

class CZvVideoChannel final : public CPluginObject<IZvVideoChannel, IVVemiChannelSink> {
public:
    using CPluginObject::CPluginObject;

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvVideoChannel || iid == IID_IDispatch) return static_cast<IZvVideoChannel*>(this);
        if (iid == IID_IVVemiChannelSink) return static_cast<IVVemiChannelSink*>(this);
        return nullptr;
    }
};

class CClarivueEntry final : public CPluginObject<IClarivueEntry> {
public:
    using CPluginObject::CPluginObject;
    ~CClarivueEntry() override { StoreSite(nullptr); }

    HRESULT SetSite(IPluginSite* site, LONG) override
    {
        StoreSite(site);
        return S_OK;
    }
    HRESULT ClearSite() override
    {
        StoreSite(nullptr);
        return S_OK;
    }

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IClarivueEntry || iid == IID_IDispatch) return static_cast<IClarivueEntry*>(this);
        return nullptr;
    }
};

// Hands out a sink with a reference; the rules every component's GetSink shares.
HRESULT GiveSink(IUnknown* sink, IUnknown** out)
{
    sink->AddRef();
    *out = sink;
    return S_OK;
}

class CZvClarivueMgr final : public CPluginObject<IZvClarivueMgr, IPluginComponent> {
public:
    explicit CZvClarivueMgr(IUnknown* outer)
        : CPluginObject(outer),
          listener_(new CClarivueMgrEventsSink<CZvClarivueMgr>(this)),
          avSink_(new CAVPluginEventsSink<CZvClarivueMgr>(this))
    {
        avSink_->onQueryActive = &CZvClarivueMgr::OnQueryActive;
        avSink_->onQueryPassive = &CZvClarivueMgr::OnQueryPassive;
        avSink_->onQueryActiveEnd = &CZvClarivueMgr::OnQueryActiveEnd;
        avSink_->onStartPlugin = &CZvClarivueMgr::OnStartPlugin;
        avSink_->isRunning = &CZvClarivueMgr::IsRunning;
    }
    ~CZvClarivueMgr() override
    {
        listener_->Unbind();
        avSink_->Unbind();
    }

    HRESULT Init() override
    {
        SiteRegisterService(IID_IClarivueMgrEvents, IID_IZvClarivueMgr, nullptr, listener_);
        IEventService* events = nullptr;
        if (SiteGetService(IID_IEventService, reinterpret_cast<void**>(&events)) && events != nullptr) {
            events->Advise(IID_IAVPluginEvents, kAVPluginSource, static_cast<IPluginComponent*>(this));
            events->Release();
        }
        return S_OK;
    }
    HRESULT Uninit() override
    {
        IEventService* events = nullptr;
        if (SiteGetService(IID_IEventService, reinterpret_cast<void**>(&events)) && events != nullptr) {
            events->Unadvise(IID_IAVPluginEvents, kAVPluginSource, static_cast<IPluginComponent*>(this));
            events->Release();
        }
        SiteUnregisterService(IID_IClarivueMgrEvents, listener_);
        return S_OK;
    }
    HRESULT GetSink(const GUID* iid, LONG, LONG, IUnknown** sink) override
    {
        if (sink == nullptr) return E_FAIL;
        if (iid != nullptr && *iid == IID_IAVPluginEvents) return GiveSink(avSink_, sink);
        return S_OK;
    }

private:
    // The negotiation and the start of calls come with the call machinery.
    HRESULT OnQueryActive(DWORD, IZvBuffer**) { return E_NOTIMPL; }
    HRESULT OnQueryPassive(DWORD, IZvBuffer*, IZvBuffer**, IZvData**) { return E_NOTIMPL; }
    HRESULT OnQueryActiveEnd(DWORD, IZvBuffer*, IZvData**) { return E_NOTIMPL; }
    HRESULT OnStartPlugin(DWORD, IZvData*) { return E_NOTIMPL; }
    HRESULT IsRunning(DWORD, int* running)
    {
        if (running == nullptr) return E_INVALIDARG;
        *running = 0;  // no call can be busy before calls exist
        return S_OK;
    }

    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvClarivueMgr) return static_cast<IZvClarivueMgr*>(this);
        if (iid == IID_IPluginComponent || iid == IID_IPluginComponentBase || iid == IID_IDispatch)
            return static_cast<IPluginComponent*>(this);
        return nullptr;
    }

    CClarivueMgrEventsSink<CZvClarivueMgr>* listener_;
    CAVPluginEventsSink<CZvClarivueMgr>* avSink_;
};

class CZvClarivueFrameMgr final : public CPluginObject<IZvClarivueFrameMgr, IPluginComponent> {
public:
    explicit CZvClarivueFrameMgr(IUnknown* outer)
        : CPluginObject(outer),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueFrameMgr>(this)),
          preview_(new CHDPreviewEventsSink<CZvClarivueFrameMgr>(this)),
          links_(new CLinkClickEventsSink<CZvClarivueFrameMgr>(this))
    {
    }
    ~CZvClarivueFrameMgr() override
    {
        mgrEvents_->Unbind();
        preview_->Unbind();
        links_->Unbind();
    }

    // The panel and chat-window services come with the windows.
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetSink(const GUID* iid, LONG, LONG, IUnknown** sink) override
    {
        if (sink == nullptr) return E_FAIL;
        if (iid == nullptr) return S_OK;
        if (*iid == IID_IClarivueMgrEvents) return GiveSink(mgrEvents_, sink);
        if (*iid == IID_IHDPreviewEvents) return GiveSink(preview_, sink);
        if (*iid == IID_ILinkClickEvents) return GiveSink(links_, sink);
        return S_OK;
    }

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvClarivueFrameMgr) return static_cast<IZvClarivueFrameMgr*>(this);
        if (iid == IID_IPluginComponent || iid == IID_IPluginComponentBase || iid == IID_IDispatch)
            return static_cast<IPluginComponent*>(this);
        return nullptr;
    }

    CClarivueMgrEventsSink<CZvClarivueFrameMgr>* mgrEvents_;
    CHDPreviewEventsSink<CZvClarivueFrameMgr>* preview_;
    CLinkClickEventsSink<CZvClarivueFrameMgr>* links_;
};

class CZvClarivueStatistics final : public CPluginObject<IZvClarivueStatistics, IPluginComponent> {
public:
    explicit CZvClarivueStatistics(IUnknown* outer)
        : CPluginObject(outer),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueStatistics>(this)),
          frames_(new CFrameListenerSink<CZvClarivueStatistics>(this))
    {
    }
    ~CZvClarivueStatistics() override
    {
        mgrEvents_->Unbind();
        frames_->Unbind();
    }

    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetSink(const GUID* iid, LONG, LONG, IUnknown** sink) override
    {
        if (sink == nullptr) return E_FAIL;
        if (iid == nullptr) return S_OK;
        if (*iid == IID_IClarivueMgrEvents) return GiveSink(mgrEvents_, sink);
        if (*iid == IID_IFrameListener) return GiveSink(frames_, sink);
        return S_OK;
    }

private:
    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvClarivueStatistics) return static_cast<IZvClarivueStatistics*>(this);
        if (iid == IID_IPluginComponent || iid == IID_IPluginComponentBase || iid == IID_IDispatch)
            return static_cast<IPluginComponent*>(this);
        return nullptr;
    }

    CClarivueMgrEventsSink<CZvClarivueStatistics>* mgrEvents_;
    CFrameListenerSink<CZvClarivueStatistics>* frames_;
};

template <class T>
IUnknown* Create(IUnknown* outer)
{
    T* object = new (std::nothrow) T(outer);
    return object == nullptr ? nullptr : object->NonDelegating();
}

}  // namespace

const ClassInfo kClasses[9] = {
    {&CLSID_CZvAVTunerWin, u"CZvAVTunerWin.CZvAVTunerWin", u"CZvAVTunerWin Object", Create<CZvAVTunerWin>},
    {&CLSID_CZvClarivueFrame, u"CZvClarivueFrame.CZvClarivueFrame", u"CZvClarivueFrame Object",
     Create<CZvClarivueFrame>},
    {&CLSID_CZvClarivueFrameMgr, u"CZvClarivueFrameMgr.CZvClarivueFrameMgr", u"CZvClarivueFrameMgr Object",
     Create<CZvClarivueFrameMgr>},
    {&CLSID_CZvClarivueMgr, u"CZvClarivueMgr.CZvClarivueMgr", u"CZvClarivueMgr Object", Create<CZvClarivueMgr>},
    {&CLSID_CZvProfileMgr, u"CZvProfileMgr.CZvProfileMgr", u"CZvProfileMgr Object", Create<CZvProfileMgr>},
    {&CLSID_CZvVideoChannel, u"CZvVideoChannel.CZvVideoChannel", u"CZvVideoChannel Object", Create<CZvVideoChannel>},
    {&CLSID_CZvVideoInstance, u"CZvVideoInstance.CZvVideoInstance", u"CZvVideoInstance Object",
     Create<CZvVideoInstance>},
    {&CLSID_CClarivueEntry, u"CClarivueEntry.CClarivueEntry", u"CClarivueEntry Object", Create<CClarivueEntry>},
    {&CLSID_CZvClarivueStatistics, u"CZvClarivueStatistics.CZvClarivueStatis", u"CZvClarivueStatistics Object",
     Create<CZvClarivueStatistics>},
};

}  // namespace clarivue
