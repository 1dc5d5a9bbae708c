// The class table and the entry object. The manager, the call instance, the channel, the
// profile manager, the windows and the frame manager have files of their own.
#include "call_window.h"
#include "component.h"
#include "manager.h"
#include "objects.h"
#include "site.h"

namespace clarivue {
namespace {

class CClarivueEntry final : public CPluginObject<IClarivueEntry> {
public:
    using CPluginObject::CPluginObject;
    // Clears the stored site even if ClearSite was never called, so it does not outlast this
    // object.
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
        // The cast to the interface has to come before the conversion to void*, because the caller
        // uses the address as that interface's pointer.
        if (iid == IID_IClarivueEntry || iid == IID_IDispatch) return static_cast<IClarivueEntry*>(this);
        return nullptr;
    }
};

}  // namespace

// Each row ties a class id to its ProgID, its display name and the function that creates it. The
// size is fixed: a tenth row would not compile, and a missing one would leave an entry of nulls.
// The last ProgID is exactly 39 characters, COM's limit, so its second half cannot be spelt out.
const ClassInfo kClasses[9] = {
    {&CLSID_CZvAVTunerWin, u"CZvAVTunerWin.CZvAVTunerWin", u"CZvAVTunerWin Object", CreateAVTunerWin},
    {&CLSID_CZvClarivueFrame, u"CZvClarivueFrame.CZvClarivueFrame", u"CZvClarivueFrame Object",
     CreateClarivueFrame},
    {&CLSID_CZvClarivueFrameMgr, u"CZvClarivueFrameMgr.CZvClarivueFrameMgr", u"CZvClarivueFrameMgr Object",
     CreateClarivueFrameMgr},
    {&CLSID_CZvClarivueMgr, u"CZvClarivueMgr.CZvClarivueMgr", u"CZvClarivueMgr Object", CreateClarivueMgr},
    {&CLSID_CZvProfileMgr, u"CZvProfileMgr.CZvProfileMgr", u"CZvProfileMgr Object", CreateProfileMgr},
    {&CLSID_CZvVideoChannel, u"CZvVideoChannel.CZvVideoChannel", u"CZvVideoChannel Object", CreateVideoChannel},
    {&CLSID_CZvVideoInstance, u"CZvVideoInstance.CZvVideoInstance", u"CZvVideoInstance Object", CreateVideoInstance},
    {&CLSID_CClarivueEntry, u"CClarivueEntry.CClarivueEntry", u"CClarivueEntry Object", Create<CClarivueEntry>},
    {&CLSID_CZvClarivueStatistics, u"CZvClarivueStatistics.CZvClarivueStatis", u"CZvClarivueStatistics Object",
     CreateClarivueStatistics},
};

}  // namespace clarivue
