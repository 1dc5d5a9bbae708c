// The audio and video settings window: video priority, the microphone's automatic gain and
// resource saving, from a bag that the call window fills and back to it once OK is pressed.
// It applies nothing itself.
#include "call_window.h"
#include "lx_wrap.h"
#include "tessel/zvlog.h"

namespace clarivue {
namespace {

// Gives the fallback for a null bag and for a failed read, whatever the failed call left in value.
bool ReadBool(IZvData* bag, LPCWSTR key, bool fallback)
{
    bool value = fallback;
    return bag != nullptr && SUCCEEDED(bag->GetBool(key, &value)) ? value : fallback;
}

// The flags that GetSettings copies. A new flag has to be added here and also written in Create
// and OnTunerOk.
constexpr LPCWSTR kBoolKeys[] = {u"bEnableAGC", u"bCheckAGC", u"bEnableResourceSaving", u"bCheckResourceSaving"};

}  // namespace

// The values pass from the caller's bag through settings_ into the elements, and on OK from the
// elements into a new settings_. GetSettings hands out a copy of that, and confirmed_ keeps it
// closed until OK has been pressed.
class CZvAVTunerWin final : public CLxFrameWrapper<IZvAVTunerWin, ILxWindow, IID_ILxWindow> {
public:
    using CLxFrameWrapper::CLxFrameWrapper;
    ~CZvAVTunerWin() override
    {
        // The handlers capture this, so they are dropped before the members they use go away.
        events_.Clear();
        if (settings_ != nullptr) settings_->Release();
    }

    HRESULT Create(IUnknown* parent, IZvData* bag) override
    {
        // Comes first because the element lookups and event bindings below work on the window
        // built here.
        if (FAILED(BuildMarkup(u"AVTuner", parent))) {
            SubmitTraceFormat(u"settings_window.cpp", __LINE__, u"CZvAVTunerWin::Create", 2, u"Clarivue|AVTunerWin",
                              u"Create() CreateByWisp Failed");
            return E_FAIL;
        }
        if (settings_ != nullptr) settings_->Release();
        // Cleared between release and creation, so that a failing ZvCreateData does not leave a
        // released pointer for the destructor to release again.
        settings_ = nullptr;
        if (FAILED(ZvCreateData(&settings_))) return E_FAIL;
        // These defaults hold for a null bag or a missing key: smooth video, automatic gain
        // enabled and ticked, resource saving enabled but not ticked.
        DWORD priority = 1;
        if (bag != nullptr) bag->GetDWord(u"dwVideoPriority", &priority);
        const bool enableAgc = ReadBool(bag, u"bEnableAGC", true), checkAgc = ReadBool(bag, u"bCheckAGC", true);
        const bool enableSaving = ReadBool(bag, u"bEnableResourceSaving", true);
        const bool checkSaving = ReadBool(bag, u"bCheckResourceSaving", false);
        settings_->SetDWord(u"dwVideoPriority", priority);
        settings_->SetBool(u"bEnableAGC", enableAgc);
        settings_->SetBool(u"bCheckAGC", checkAgc);
        settings_->SetBool(u"bEnableResourceSaving", enableSaving);
        settings_->SetBool(u"bCheckResourceSaving", checkSaving);
        // Any value other than 0 selects SmoothPrior, so a priority of 2 looks like 1 here and
        // comes back as 1 after OK.
        if (CElementRef<ILxRadioGroup> group(inner_, u"VideoPriorityGroup", IID_ILxRadioGroup); group)
            group->SelectItem(priority != 0 ? u"SmoothPrior" : u"ResolutionPrior");
        if (CElementRef<ILxCheckBox> agc(inner_, u"MicAutoGain", IID_ILxCheckBox); agc) {
            agc->Enable(enableAgc);
            agc->SetChecked(checkAgc);
        }
        if (CElementRef<ILxCheckBox> saving(inner_, u"ResourceSaving", IID_ILxCheckBox); saving) {
            saving->Enable(enableSaving);
            saving->SetChecked(checkSaving);
        }
        // The radio group can be used only while the VideoPriority element is checked. A missing
        // bChecked counts as unchecked and disables it.
        events_.BindById(inner_, u"VideoPriority", LXE_CHECK_CHANGED, [this](IZvData* e) {
            if (CElementRef<ILxRadioGroup> group(inner_, u"VideoPriorityGroup", IID_ILxRadioGroup); group)
                group->Enable(ReadBool(e, u"bChecked", false));
            return S_OK;
        });
        // Ticking resource saving disables the automatic gain box and unticking enables it again;
        // the tick in the gain box itself is left alone. OnTunerOk later reads the enabled state
        // that results from this.
        events_.BindById(inner_, u"ResourceSaving", LXE_CHECK_CHANGED, [this](IZvData* e) {
            if (CElementRef<ILxCheckBox> agc(inner_, u"MicAutoGain", IID_ILxCheckBox); agc)
                agc->Enable(!ReadBool(e, u"bChecked", false));
            return S_OK;
        });
        events_.BindById(inner_, u"OK", LXE_BUTTON_CLICK, [this](IZvData*) { return OnTunerOk(); });
        // Cancel touches neither settings_ nor confirmed_, so GetSettings keeps failing in a
        // window that was never confirmed.
        events_.BindById(inner_, u"Cancel", LXE_BUTTON_CLICK, [this](IZvData*) { return Close(IDCANCEL); });
        return S_OK;
    }
    HRESULT Close(DWORD code) override
    {
        // The bindings go before the frame closes, so that element events during closing no longer
        // run the handlers.
        events_.Clear();
        return CLxFrameWrapper::Close(code);
    }
    // The window methods beyond the frame's.
    HRESULT Show(int command) override { return inner_ ? inner_->Show(command) : E_FAIL; }
    // Like Show, the following methods pass the call on to inner_ and answer E_FAIL when there is
    // none.
    HRESULT BringToFront() override { return inner_ ? inner_->BringToFront() : E_FAIL; }
    HRESULT PlaceOver(HWND other, BOOL center) override { return inner_ ? inner_->PlaceOver(other, center) : E_FAIL; }
    HRESULT SetTopMost(BOOL on) override { return inner_ ? inner_->SetTopMost(on) : E_FAIL; }
    HRESULT SetTitle(LPCWSTR title) override { return inner_ ? inner_->SetTitle(title) : E_FAIL; }
    HRESULT SetStyleName(LPCWSTR name) override { return inner_ ? inner_->SetStyleName(name) : E_FAIL; }
    HRESULT GetStyleName(BSTR* name) override { return inner_ ? inner_->GetStyleName(name) : E_FAIL; }
    HRESULT IsMaximized(BOOL* maximized) override { return inner_ ? inner_->IsMaximized(maximized) : E_FAIL; }
    HRESULT GetMinSize(SIZE* size) override { return inner_ ? inner_->GetMinSize(size) : E_FAIL; }
    HRESULT SetMinSize(LONG w, LONG h) override { return inner_ ? inner_->SetMinSize(w, h) : E_FAIL; }
    HRESULT SetFixedSize(LONG w, LONG h) override { return inner_ ? inner_->SetFixedSize(w, h) : E_FAIL; }

    // The caller receives a bag of its own, so changing it does not alter settings_, and must
    // release it. Before OK the call fails with a null result.
    HRESULT GetSettings(IZvData** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // The order matters: confirmed_ and settings_ are tested first, so no bag is created for a
        // call that is going to fail.
        if (!confirmed_ || settings_ == nullptr || FAILED(ZvCreateData(out))) return E_FAIL;
        DWORD priority = 1;
        settings_->GetDWord(u"dwVideoPriority", &priority);
        (*out)->SetDWord(u"dwVideoPriority", priority);
        for (LPCWSTR key : kBoolKeys)
            (*out)->SetBool(key, ReadBool(settings_, key, false));
        return S_OK;
    }

private:
    void* CastToOwn(REFIID iid) override
    {
        return iid == IID_IZvAVTunerWin ? static_cast<IZvAVTunerWin*>(this) : nullptr;
    }
    // Reads the elements into a fresh bag and swaps it in only when complete. If that bag cannot
    // be created, the old settings stay and the window remains open.
    HRESULT OnTunerOk()
    {
        IZvData* result = nullptr;
        if (FAILED(ZvCreateData(&result))) return E_OUTOFMEMORY;
        // Stays false when the group is missing or nothing is selected, so the priority is then 0,
        // unlike the default of 1 in Create.
        bool smooth = false;
        if (CElementRef<ILxRadioGroup> group(inner_, u"VideoPriorityGroup", IID_ILxRadioGroup); group) {
            BSTR name = nullptr;
            if (SUCCEEDED(group->GetSelectedItem(&name)) && name != nullptr) {
                // The comparison takes the BSTR's stored length and must happen before the string
                // is freed, because the view does not copy it.
                smooth = std::u16string_view(name, SysStringLen(name)) == u"SmoothPrior";
                SysFreeString(name);
            }
        }
        result->SetDWord(u"dwVideoPriority", smooth ? 1 : 0);
        // The same defaults as in Create. They are set again after a failed query, since the call
        // may have written to the variable before failing. BOOL is what the check box takes; the
        // bag wants bool, hence the comparisons with FALSE below.
        BOOL checkAgc = TRUE, enableAgc = TRUE, enableSaving = TRUE, checkSaving = FALSE;
        if (CElementRef<ILxCheckBox> agc(inner_, u"MicAutoGain", IID_ILxCheckBox); agc) {
            if (FAILED(agc->IsChecked(&checkAgc))) checkAgc = TRUE;
            if (FAILED(agc->IsEnabled(&enableAgc))) enableAgc = TRUE;
        }
        if (CElementRef<ILxCheckBox> saving(inner_, u"ResourceSaving", IID_ILxCheckBox); saving) {
            if (FAILED(saving->IsEnabled(&enableSaving))) enableSaving = TRUE;
            if (FAILED(saving->IsChecked(&checkSaving))) checkSaving = FALSE;
        }
        result->SetBool(u"bCheckAGC", checkAgc != FALSE);
        result->SetBool(u"bEnableAGC", enableAgc != FALSE);
        result->SetBool(u"bEnableResourceSaving", enableSaving != FALSE);
        result->SetBool(u"bCheckResourceSaving", checkSaving != FALSE);
        if (settings_ != nullptr) settings_->Release();
        // The reference from ZvCreateData moves into settings_, so result is not released here.
        settings_ = result;
        // Set before Close, so GetSettings already succeeds for a caller that asks while the
        // window is closing.
        confirmed_ = true;
        return Close(IDOK);
    }

    CElementEventMap events_;
    // Owned reference; null until Create has made the bag.
    IZvData* settings_ = nullptr;
    bool confirmed_ = false;
};

IUnknown* CreateAVTunerWin(IUnknown* outer) { return Create<CZvAVTunerWin>(outer); }

}  // namespace clarivue
