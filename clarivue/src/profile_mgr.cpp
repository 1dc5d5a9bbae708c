// CZvProfileMgr: the profile manager of one call. Once a second while enabled it asks its
// listeners for the call's statistics and hands the decisions of ProfileLevels back to them.
#include <vector>

#include "clarivue/call.h"
#include "manager.h"
#include "objects.h"
#include "profile_levels.h"
#include "site.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "utility.h"

namespace clarivue {
namespace {

// The line number is a parameter because __LINE__ written in here would report this helper instead
// of its caller.
template <class... A>
void LogProfile(int line, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"profile_mgr.cpp", line, u"CZvProfileMgr", 2, u"Clarivue|ProfileMgr", format, args...);
}

// Indexed by profile number, so the order must match kProfileResolutionFirst (0) and
// kProfileSmoothFirst (1). A further entry also needs the count of 2 and the upper bound of 1 in
// the methods below changed.
constexpr LPCWSTR kProfileKeys[] = {u"HD_Profile_ResolutionPrior", u"HD_Profile_SmoothPrior"};
constexpr UINT_PTR kTickTimer = 1;

class CZvProfileMgr final : public CPluginObject<IZvProfileMgr> {
public:
    explicit CZvProfileMgr(IUnknown* outer) : CPluginObject(outer), timer_(this, &CZvProfileMgr::OnTimer) {}
    ~CZvProfileMgr() override
    {
        // The timer is registered exactly while enabled_ is set, so a disabled manager has nothing
        // to erase.
        if (enabled_) ZvTimer::EraseTimerCallback(timer_, kTickTimer);
        for (IZvProfileListener* l : listeners_)
            l->Release();
    }

    HRESULT AddListener(IZvProfileListener* listener) override
    {
        if (listener == nullptr) return E_INVALIDARG;
        // A listener is held once however often it is added; the repeat takes no reference, so a
        // single RemoveListener undoes it.
        for (IZvProfileListener* l : listeners_)
            if (l == listener) return S_FALSE;
        listener->AddRef();
        listeners_.push_back(listener);
        return S_OK;
    }
    HRESULT RemoveListener(IZvProfileListener* listener) override
    {
        if (listener == nullptr) return E_INVALIDARG;
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
            if (*it != listener) continue;
            // The entry goes before the reference does: Release may destroy the listener, and the
            // list must not hold a dangling pointer by then. The erased iterator is not used
            // again, as the method returns here.
            listeners_.erase(it);
            listener->Release();
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT GetProfileCount(int* count) override
    {
        if (count == nullptr) return E_INVALIDARG;
        *count = 2;
        return S_OK;
    }
    HRESULT GetProfileName(int index, BSTR* name, LONG) override
    {
        if (index < 0 || index > 1) return E_INVALIDARG;
        // A null name with a valid index still answers S_OK. Otherwise the caller owns the string
        // and frees it with SysFreeString.
        if (name != nullptr) *name = SysAllocString(LoadPluginString(kProfileKeys[index]).GetString());
        return S_OK;
    }
    HRESULT GetProfileNames(IZvArray** names) override
    {
        if (names == nullptr) return E_INVALIDARG;
        *names = nullptr;
        IZvArray* array = nullptr;
        // The result stays null on failure; on success the reference created here passes to the
        // caller.
        if (FAILED(ZvCreateArray(&array)) || array == nullptr) return E_FAIL;
        for (LPCWSTR key : kProfileKeys)
            array->AddString(LoadPluginString(key).GetString());
        *names = array;
        return S_OK;
    }
    HRESULT GetCurProfile(int* profile) override
    {
        if (profile == nullptr) return E_INVALIDARG;
        *profile = levels_.Profile();
        return S_OK;
    }
    HRESULT SetCurProfile(int profile) override
    {
        if (profile < 0 || profile > 1) return E_INVALIDARG;
        if (profile == levels_.Profile()) return S_FALSE;
        LogProfile(__LINE__, u"SetCurProfile() %lu -> %lu", static_cast<DWORD>(levels_.Profile()),
                   static_cast<DWORD>(profile));
        // A running manager is stopped and started around the switch, so the new profile begins
        // with empty sample queues. A disabled one stays disabled, since both Enable(false) calls
        // then return S_FALSE at once.
        const bool was = enabled_;
        Enable(false);
        levels_.SetProfile(profile);
        Enable(was);
        return S_OK;
    }
    HRESULT Enable(bool on) override
    {
        if (on == enabled_) return S_FALSE;
        LogProfile(__LINE__, u"Enable(%d)", on ? 1 : 0);
        if (on) {
            // With a cap of 1, levels 2 and 3 are not suggested whatever rate is measured. The
            // queues are emptied before the timer starts, so the first window holds no samples
            // from an earlier run.
            levels_.Restart(IsHDUser(0) ? 3 : 1);
            ZvTimer::SetInterval(1000, timer_, kTickTimer);
        } else {
            ZvTimer::EraseTimerCallback(timer_, kTickTimer);
        }
        enabled_ = on;
        return S_OK;
    }
    HRESULT IsEnabled(int* on) override
    {
        // The state is given twice, in the optional output and as S_OK or S_FALSE, so callers must
        // compare the result with S_OK and not use SUCCEEDED.
        if (on != nullptr) *on = enabled_ ? 1 : 0;
        return enabled_ ? S_OK : S_FALSE;
    }
    HRESULT GetCurLevel(WORD* level) override
    {
        if (level == nullptr) return E_INVALIDARG;
        *level = levels_.Level();
        return S_OK;
    }

private:
    LRESULT OnTimer(UINT_PTR id)
    {
        if (id != kTickTimer) return S_FALSE;
        if (!enabled_) return S_OK;
        // Read before Tick, which may change the level; the step and the change notice below are
        // computed from it.
        const WORD before = levels_.Level();
        // A copy, each held: a listener may remove itself while asked.
        std::vector<IZvProfileListener*> listeners = listeners_;
        for (IZvProfileListener* l : listeners)
            l->AddRef();
        IZvData* stats = nullptr;
        for (IZvProfileListener* l : listeners) {
            IZvData* answer = nullptr;
            if (SUCCEEDED(l->GetStatistics(&answer)) && answer != nullptr) {
                // When several listeners answer, the last one's statistics count and the earlier
                // bag is released. With no answer stats stays null and the sample consists of
                // zeros.
                if (stats != nullptr) stats->Release();
                stats = answer;
            }
        }
        IZvData* params = nullptr;
        ZvCreateData(&params);
        if (levels_.Tick(stats, params)) {
            const WORD after = levels_.Level();
            // Sent after every full window, even when the level stays: going from 2 to 1 passes
            // -1, a mere frame rate choice passes 0. The bag is empty when level 0 would have to
            // drop further, because Decide then writes nothing. Listeners get the new parameters
            // before they hear of the new level.
            for (IZvProfileListener* l : listeners)
                l->OnAVParamChange(params, static_cast<int>(after) - static_cast<int>(before));
            if (after != before) {
                LogProfile(__LINE__, u"OnLevelChanged() %d -> %d", static_cast<int>(before), static_cast<int>(after));
                for (IZvProfileListener* l : listeners)
                    l->OnLevelChanged(after);
            }
        }
        if (params != nullptr) params->Release();
        if (stats != nullptr) stats->Release();
        // Drops the references taken for the copy; a listener that removed itself during the calls
        // may be destroyed here.
        for (IZvProfileListener* l : listeners)
            l->Release();
        return S_OK;
    }

    void* CastToOwn(REFIID iid) override
    {
        // IDispatch is answered with the same pointer as the manager's own interface.
        if (iid == IID_IZvProfileMgr || iid == IID_IDispatch) return static_cast<IZvProfileMgr*>(this);
        return nullptr;
    }

    ProfileLevels levels_;
    bool enabled_ = false;
    std::vector<IZvProfileListener*> listeners_;  // each holds a reference
    CZvTimerCallbackPtr<CZvProfileMgr> timer_;
};

}  // namespace

IUnknown* CreateProfileMgr(IUnknown* outer) { return Create<CZvProfileMgr>(outer); }

}  // namespace clarivue
