// The class table and the classes whose behaviour later work brings (windows): those are
// created and answer their interfaces, and the components take part in the host's lifecycle.
// The manager, the call instance, the channel and the profile manager have files of their own.
#include <vector>

#include "manager.h"
#include "objects.h"
#include "sink_delegate.h"
#include "site.h"

namespace clarivue {
namespace {

// Main interfaces whose own methods come with later work.
struct IZvAVTunerWin : IDispatch {};
struct IZvClarivueFrame : IDispatch {};
struct IZvClarivueFrameMgr : IUnknown {};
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

// What the frame manager and the statistics component share until their behaviour arrives:
// empty Init and Uninit, GetSink's rules over the component's table of sinks, and the
// component interfaces behind QueryInterface.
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

class CZvClarivueFrameMgr final : public CPluginComponentObject<IZvClarivueFrameMgr, IID_IZvClarivueFrameMgr> {
public:
    explicit CZvClarivueFrameMgr(IUnknown* outer)
        : CPluginComponentObject(outer),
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

private:
    std::vector<SinkEntry> Sinks() const override
    {
        return {
            {&IID_IClarivueMgrEvents, mgrEvents_}, {&IID_IHDPreviewEvents, preview_}, {&IID_ILinkClickEvents, links_}};
    }

    CClarivueMgrEventsSink<CZvClarivueFrameMgr>* mgrEvents_;
    CHDPreviewEventsSink<CZvClarivueFrameMgr>* preview_;
    CLinkClickEventsSink<CZvClarivueFrameMgr>* links_;
};

class CZvClarivueStatistics final : public CPluginComponentObject<IZvClarivueStatistics, IID_IZvClarivueStatistics> {
public:
    explicit CZvClarivueStatistics(IUnknown* outer)
        : CPluginComponentObject(outer),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueStatistics>(this)),
          frames_(new CFrameListenerSink<CZvClarivueStatistics>(this))
    {
    }
    ~CZvClarivueStatistics() override
    {
        mgrEvents_->Unbind();
        frames_->Unbind();
    }

private:
    std::vector<SinkEntry> Sinks() const override
    {
        return {{&IID_IClarivueMgrEvents, mgrEvents_}, {&IID_IFrameListener, frames_}};
    }

    CClarivueMgrEventsSink<CZvClarivueStatistics>* mgrEvents_;
    CFrameListenerSink<CZvClarivueStatistics>* frames_;
};

}  // namespace

const ClassInfo kClasses[9] = {
    {&CLSID_CZvAVTunerWin, u"CZvAVTunerWin.CZvAVTunerWin", u"CZvAVTunerWin Object", Create<CZvAVTunerWin>},
    {&CLSID_CZvClarivueFrame, u"CZvClarivueFrame.CZvClarivueFrame", u"CZvClarivueFrame Object",
     Create<CZvClarivueFrame>},
    {&CLSID_CZvClarivueFrameMgr, u"CZvClarivueFrameMgr.CZvClarivueFrameMgr", u"CZvClarivueFrameMgr Object",
     Create<CZvClarivueFrameMgr>},
    {&CLSID_CZvClarivueMgr, u"CZvClarivueMgr.CZvClarivueMgr", u"CZvClarivueMgr Object", CreateClarivueMgr},
    {&CLSID_CZvProfileMgr, u"CZvProfileMgr.CZvProfileMgr", u"CZvProfileMgr Object", CreateProfileMgr},
    {&CLSID_CZvVideoChannel, u"CZvVideoChannel.CZvVideoChannel", u"CZvVideoChannel Object", CreateVideoChannel},
    {&CLSID_CZvVideoInstance, u"CZvVideoInstance.CZvVideoInstance", u"CZvVideoInstance Object", CreateVideoInstance},
    {&CLSID_CClarivueEntry, u"CClarivueEntry.CClarivueEntry", u"CClarivueEntry Object", Create<CClarivueEntry>},
    {&CLSID_CZvClarivueStatistics, u"CZvClarivueStatistics.CZvClarivueStatis", u"CZvClarivueStatistics Object",
     Create<CZvClarivueStatistics>},
};

}  // namespace clarivue
