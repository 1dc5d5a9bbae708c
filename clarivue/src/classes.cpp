// The class table and the classes whose behaviour later work brings (windows): those are
// created and answer their interfaces, and the components take part in the host's lifecycle.
// The manager, the call instance, the channel and the profile manager have files of their own.
#include <vector>

#include "manager.h"
#include "component.h"
#include "objects.h"
#include "sink_delegate.h"
#include "site.h"

namespace clarivue {
namespace {

// Main interfaces whose own methods come with later work.
struct IZvAVTunerWin : IDispatch {};
struct IZvClarivueFrame : IDispatch {};
struct IZvClarivueFrameMgr : IUnknown {};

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
     CreateClarivueStatistics},
};

}  // namespace clarivue
