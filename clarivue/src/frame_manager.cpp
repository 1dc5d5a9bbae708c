// The frame manager: places the call windows into the chat windows. It learns from the manager
// which peers negotiated a call (and which have an HD camera), creates a peer's call window when
// the host asks the chat window's panel for its control, narrows and restores the chat window
// around it, answers the chat window's questions, routes the plugin's tip links and serves the
// camera preview of the user's own uin.
#include <map>
#include <set>

#include "call_window.h"
#include "clarivue/call.h"
#include "component.h"
#include "helmkit/helmkit.h"
#include "layout.h"
#include "lx_wrap.h"
#include "marrowlib/util.h"
#include "site.h"
#include "sink_delegate.h"
#include "tessel/zvlog.h"
#include "utility.h"

namespace clarivue {
namespace {

// Callers pass __LINE__ themselves, since in here it would give this function's line.
template <class... A>
void LogMgr(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"frame_manager.cpp", line, u"CZvClarivueFrameMgr", level, u"Clarivue|FrameMgr", format, args...);
}

constexpr GUID kNarrowListener = pal::MakeGuid("13076389-5324-4FA6-B3E9-F08AC8B3A1AF");
constexpr GUID kCallStateService = pal::MakeGuid("FC1364B1-9774-4024-85EB-002E9748525B");
constexpr GUID kDefaultLinkService = pal::MakeGuid("3927453F-EA29-47B6-8058-387ACB772363");
constexpr GUID kChatWindowCallEvent = pal::MakeGuid("AAFE5E91-B90C-478A-9027-D5093F26A76A");
// Init registers the link sink under this route and OnLinkClick compares against it, so the two
// must stay the same.
constexpr WCHAR kLinkRoute[] = u"strLinkRouteName";

}  // namespace

// The host's call-state service: whether uin's chat window is in a call.
inline constexpr IID IID_ICallStateService = kCallStateService;
struct ICallStateService : IUnknown {
    virtual HRESULT SetCallState(DWORD uin, LONG state, LONG reserved) = 0;

protected:
    // A protected destructor stops callers from deleting through the interface; Release ends their
    // use of it.
    ~ICallStateService() = default;
};

// The host's handling of link clicks that the plugin passes on.
inline constexpr IID IID_IDefaultLinkService = kDefaultLinkService;
struct IDefaultLinkService : IUnknown {
    virtual HRESULT OnLinkClick(LPCWSTR route, IZvData* link, IZvData* options) = 0;

protected:
    ~IDefaultLinkService() = default;
};

// A listener told when a chat window is narrowed or restored.
inline constexpr IID IID_INarrowListener = kNarrowListener;
struct INarrowListener : IUnknown {
    virtual HRESULT OnNarrow(REFGUID entry, LONG kind, IZvData* bag, IZvData* reply) = 0;

protected:
    ~INarrowListener() = default;
};

// Follows each peer through tables keyed by uin. OnMgrResult with kind 2 admits a uin to
// negotiated_ and notes its camera in hdPeers_; OnCreateControl then makes the window, keeps it in
// frames_ and narrows the chat window. Kind 3 marks the call as running, OnCallEnded restores the
// size, and OnFrameClosed drops the window and the negotiation. A new negotiation is needed before
// that uin gets another window.
class CZvClarivueFrameMgr final : public CPluginComponentObject<IZvClarivueFrameMgr, IID_IZvClarivueFrameMgr> {
public:
    explicit CZvClarivueFrameMgr(IUnknown* outer)
        : CPluginComponentObject(outer),
          panel_(new CPanelEventsSink<CZvClarivueFrameMgr>(this)),
          closed_(new CLxCloseSinkDelegate<CZvClarivueFrameMgr>(this)),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueFrameMgr>(this)),
          links_(new CLinkClickEventsSink<CZvClarivueFrameMgr>(this)),
          chat_(new CChatFrameEventsSink<CZvClarivueFrameMgr>(this)),
          preview_(new CHDPreviewEventsSink<CZvClarivueFrameMgr>(this))
    {
        // The handlers are set as member pointers from inside the class, which is how the sinks
        // reach its private methods.
        panel_->onQueryTitle = &CZvClarivueFrameMgr::OnQueryTitle;
        panel_->onCreateControl = &CZvClarivueFrameMgr::OnCreateControl;
        closed_->onClosed = &CZvClarivueFrameMgr::OnFrameClosed;
        mgrEvents_->onClosed = &CZvClarivueFrameMgr::OnCallEnded;
        mgrEvents_->onAVEvent = &CZvClarivueFrameMgr::OnMgrResult;
        links_->onLinkClick = &CZvClarivueFrameMgr::OnLinkClick;
        chat_->onChatFrameEvent = &CZvClarivueFrameMgr::OnChatFrameEvent;
        chat_->onQueryClose = &CZvClarivueFrameMgr::OnQueryClose;
        preview_->onGetControl = &CZvClarivueFrameMgr::OnHDPreviewGetControl;
        preview_->onQuery = &CZvClarivueFrameMgr::OnPreviewQuery;
    }
    ~CZvClarivueFrameMgr() override
    {
        // The map owns one reference to each window still open.
        for (auto& [uin, frame] : frames_)
            frame->Release();
        // Others may still hold references to the sinks, so each is cut off from this object
        // before it goes.
        panel_->Unbind();
        closed_->Unbind();
        mgrEvents_->Unbind();
        links_->Unbind();
        chat_->Unbind();
        preview_->Unbind();
    }

    HRESULT Init() override
    {
        // Registered under kAVPluginSource, the source that OnQueryTitle and OnCreateControl
        // insist on.
        SiteRegisterService(IID_IPanelEvents, kAVPluginSource, nullptr, panel_);
        SiteRegisterService(IID_IChatFrameEvents, IID_IZvClarivueFrameMgr, nullptr, chat_);
        SubscribePreview(true);
        IZvData* bag = nullptr;
        if (SUCCEEDED(ZvCreateData(&bag))) {
            bag->SetString(u"route", kLinkRoute);
            bag->SetString(u"level", u"100");
        }
        // If the bag could not be made, the sink is still registered, but without a route or
        // level.
        SiteRegisterService(IID_ILinkClickEvents, GUID_NULL, bag, links_);
        if (bag != nullptr) bag->Release();
        return S_OK;
    }
    // Takes back what Init registered, naming the same sinks. Windows still in frames_ are not
    // touched here; the destructor releases those.
    HRESULT Uninit() override
    {
        SiteUnregisterService(IID_IPanelEvents, panel_);
        SiteUnregisterService(IID_IChatFrameEvents, chat_);
        SiteUnregisterService(IID_ILinkClickEvents, links_);
        SubscribePreview(false);
        return S_OK;
    }

    // The minimum height comes from the call window's own attribute, as text: "480" gives 480, and
    // text that starts with no number gives 0. Without a window it stays 0. Only narrowing uses
    // the height, so a restore works after the window has gone.
    HRESULT AdjustAioSizeByUin(DWORD uin, BOOL show) override
    {
        LONG minHeight = 0;
        if (auto it = frames_.find(uin); it != frames_.end()) {
            BSTR text = nullptr;
            if (SUCCEEDED(it->second->GetAttribute(u"strMinHeight", &text)) && text != nullptr) {
                minHeight = static_cast<LONG>(_wtoi(text));
                SysFreeString(text);
            }
        }
        return AdjustAioSize(uin, show != FALSE, minHeight);
    }

private:
    std::vector<SinkEntry> Sinks() const override
    {
        // The entries lend their pointers; GetSink adds the reference when it hands one out.
        return {{&IID_IClarivueMgrEvents, mgrEvents_}, {&IID_IHDPreviewEvents, preview_}, {&IID_ILinkClickEvents, links_}};
    }
    // Passes this object's own unknown to the event service, not the preview sink. The sink can be
    // got from it through GetSink, which is why Sinks lists it.
    void SubscribePreview(bool on)
    {
        IEventService* events = nullptr;
        if (!SiteGetServiceFor(IID_IEventService, &events)) return;
        IUnknown* self = Identity();
        if (on)
            events->Advise(IID_IHDPreviewEvents, IID_IZvClarivueFrameMgr, self);
        else
            events->Unadvise(IID_IHDPreviewEvents, IID_IZvClarivueFrameMgr, self);
        events->Release();
    }

    // The pointer is borrowed from the map. Whoever hands it out, or needs it across a call that
    // may close the window, must add a reference.
    IZvClarivueFrame* FrameOf(DWORD uin) const
    {
        auto it = frames_.find(uin);
        return it == frames_.end() ? nullptr : it->second;
    }
    // The window of uin, made and stored before it is created.
    IZvClarivueFrame* GetOrCreateFrame(DWORD uin)
    {
        if (IZvClarivueFrame* frame = FrameOf(uin)) return frame;
        IZvClarivueFrame* frame = nullptr;
        if (!SiteCreateObject(IID_IZvClarivueFrame, IID_IZvClarivueFrame, reinterpret_cast<void**>(&frame)) ||
            frame == nullptr)
            return nullptr;
        // The map takes over the reference from creation; OnFrameClosed or the destructor gives it
        // back.
        frames_[uin] = frame;
        return frame;
    }
    // On success the window in out carries no extra reference, so callers that pass it on add
    // their own.
    HRESULT CreateFrame(DWORD uin, IUnknown* parent, bool wide, IZvClarivueFrame** out)
    {
        IZvClarivueFrame* frame = GetOrCreateFrame(uin);
        IZvData* bag = nullptr;
        HRESULT hr = E_FAIL;
        if (frame != nullptr && SUCCEEDED(ZvCreateData(&bag))) {
            // Set before Create, so the window knows its uin while it is being built.
            frame->SetUin(uin);
            bag->SetBool(u"bWideScreen", wide);
            hr = frame->Create(parent, bag);
            bag->Release();
        }
        if (FAILED(hr)) {
            LogMgr(__LINE__, 2, u"pHDFrame->Create() Failed dwUin[%lu]", uin);
            return E_FAIL;
        }
        // From here on, closing the window leads to OnFrameClosed. The sink is attached only once
        // Create has succeeded.
        frame->SetCloseSink(static_cast<ILxCloseSink*>(closed_));
        *out = frame;
        return S_OK;
    }
    static bool UinOf(IZvData* bag, DWORD* uin) { return bag != nullptr && SUCCEEDED(bag->GetDWord(u"dwUin", uin)); }
    // Does nothing when the uin has no chat window. Kind 3 in OnMgrResult sets the call style and
    // OnFrameClosed puts the ordinary one back.
    static void SetChatStyle(DWORD uin, LPCWSTR style)
    {
        if (ILxWindow* chat = ChatSessionMainWindow(uin)) {
            chat->SetStyleName(style);
            chat->Update(FALSE);
            chat->Release();
        }
    }
    static void SetCallState(DWORD uin, LONG state)
    {
        ICallStateService* service = nullptr;
        if (!SiteGetServiceFor(IID_ICallStateService, &service)) return;
        service->SetCallState(uin, state, 0);
        service->Release();
    }
    // The event and the settings call are independent: a bag that cannot be made skips only the
    // event. The event carries just the uin; ended goes to the settings service alone.
    static void NotifyChatWindowCall(DWORD uin, bool ended)
    {
        IZvData* bag = nullptr;
        if (SUCCEEDED(ZvCreateData(&bag))) {
            bag->SetDWord(u"dwUin", uin);
            SiteFire(kChatWindowCallEvent, IID_IZvClarivueFrameMgr, u"default", bag);
            bag->Release();
        }
        IAVSettingsService* settings = nullptr;
        if (!SiteGetServiceFor(IID_IAVSettingsService, &settings)) return;
        settings->OnChatWindowCall(uin, ended);
        settings->Release();
    }

    // --- the manager's events
    HRESULT OnMgrResult(DWORD uin, LONG kind, IZvData* bag)
    {
        if (kind == 2) {
            negotiated_.insert(uin);
            if (bag != nullptr) {
                BYTE camera = 0;
                bag->GetByte(u"AVE_PSP_cPeerCamera", &camera);
                // An existing entry keeps its flag. If a repeated kind 2 set a narrowed window
                // back to false, it would be narrowed a second time and the sizes in saved_ would
                // be overwritten with narrowed ones.
                if (camera != 0)
                    hdPeers_.try_emplace(uin, false);
                else
                    hdPeers_.erase(uin);
            }
        } else if (kind == 3) {
            // Without a window to show the call in, the negotiation is dropped. The bag goes back
            // without AVE_SP_bSucceeded, although the method returns S_OK.
            if (bag == nullptr || FrameOf(uin) == nullptr) {
                negotiated_.erase(uin);
                return S_OK;
            }
            bag->SetBool(u"AVE_SP_bSucceeded", true);
            SetChatStyle(uin, u"ChatFrame_Window_nolayer");
            NotifyChatWindowCall(uin, false);
            SetCallState(uin, 1);
        }
        return S_OK;
    }
    HRESULT OnCallEnded(DWORD uin, LONG, LONG)
    {
        // The size must be restored before the entry is erased: AdjustAioSize looks the uin up in
        // hdPeers_ and does nothing when it is not there.
        if (hdPeers_.count(uin) != 0) {
            AdjustAioSizeByUin(uin, FALSE);
            hdPeers_.erase(uin);
        }
        SetCallState(uin, 0);
        return S_OK;
    }

    // --- the chat window's panel
    HRESULT OnQueryTitle(REFGUID source, LONG, IZvData* in, IZvData** out)
    {
        DWORD uin = 0;
        if (in == nullptr || out == nullptr || source != kAVPluginSource) return E_FAIL;
        // Only a negotiated uin gets a title; OnCreateControl applies the same test, so title and
        // control go together.
        if (!UinOf(in, &uin) || negotiated_.count(uin) == 0) return E_FAIL;
        if (FAILED(ZvCreateData(out))) return E_FAIL;
        (*out)->SetString(u"text", LoadPluginString(u"HD_Title_Clarivue").GetString());
        return S_OK;
    }
    HRESULT OnCreateControl(REFGUID source, IUnknown* parent, IZvData* in, LONG, IUnknown** control)
    {
        DWORD uin = 0;
        if (in == nullptr || control == nullptr || source != kAVPluginSource) return E_FAIL;
        if (!UinOf(in, &uin) || negotiated_.count(uin) == 0) return E_FAIL;
        // Comes before the resizing, because AdjustAioSize counts the panel's width only while the
        // panel is shown.
        ChatSessionShowPanel(uin);
        IZvClarivueFrame* frame = FrameOf(uin);
        // A repeated request gets the existing window and does not narrow again. For a new window,
        // an entry in hdPeers_ decides both the wide screen and whether the narrowing below has an
        // effect.
        if (frame == nullptr) {
            if (FAILED(CreateFrame(uin, parent, hdPeers_.count(uin) != 0, &frame))) return E_FAIL;
            AdjustAioSizeByUin(uin, TRUE);
        }
        // This reference belongs to the host; the map keeps its own.
        frame->AddRef();
        *control = frame;
        return S_OK;
    }
    // Narrows or restores the chat window when the direction changes. With the flag at false, a
    // first call with show true does the work and a second returns S_FALSE. A uin without an entry
    // in hdPeers_ also gets S_FALSE, so peers without a camera keep their chat window's size.
    HRESULT AdjustAioSize(DWORD uin, bool show, LONG minHeight)
    {
        auto peer = hdPeers_.find(uin);
        if (peer == hdPeers_.end() || peer->second == show) return S_FALSE;
        // Set before the calls into the host, so a request for the same direction that arrives
        // during them ends at the test above.
        peer->second = show;
        IZvChatSessionPanel* panel = QueryChatSessionPanel(uin);
        IZvSizeAdjuster* adjuster = nullptr;
        IZvData* bag = nullptr;
        // The bag is made last, so on any failure here there is none to release, and the loop
        // below covers only the panel and the adjuster.
        if (panel == nullptr ||
            !SiteCreateObject(kSizeAdjusterObject, kSizeAdjusterObject, reinterpret_cast<void**>(&adjuster)) ||
            adjuster == nullptr || FAILED(ZvCreateData(&bag))) {
            LogMgr(__LINE__, 2, u"AdjustAioSize(%lu, %d) E_FAIL", uin, show ? 1 : 0);
            for (IUnknown* p : {static_cast<IUnknown*>(panel), static_cast<IUnknown*>(adjuster)})
                if (p != nullptr) p->Release();
            return E_FAIL;
        }
        panel->GetProperty(kChatPropertyPanel, bag);
        bool shown = true;
        INT sizeX = 0, sizeY = 0;
        bag->GetBool(u"bShow", &shown);
        bag->GetInt(u"nSizeX", &sizeX);
        bag->GetInt(u"nSizeY", &sizeY);
        // A hidden panel takes up no room: with nSizeX at 300 and bShow false the width counts as
        // 0.
        const LONG panelWidth = shown ? sizeX : 0;
        adjuster->Begin(1);
        // The panel fills in the present sizes, so this has to come before they are read.
        panel->FillSizeAdjuster(adjuster);
        SIZE minimum{}, size{};
        adjuster->GetMinSize(&minimum);
        adjuster->GetSize(&size);
        layout::ChatWindowSizes sizes{};
        if (show) {
            layout::SavedChatWindow saved{};
            sizes = layout::Narrow(minimum, size, panelWidth, sizeY, minHeight, &saved);
            // Keeps what Narrow saved for the later Restore. The entry stays after restoring and
            // the next narrowing overwrites it.
            saved_[uin] = saved;
        } else {
            sizes = layout::Restore(size, panelWidth, saved_[uin]);
        }
        BOOL zoomed = FALSE;
        if (ILxWindow* chat = ChatSessionMainWindow(uin)) {
            chat->IsMaximized(&zoomed);
            chat->Release();
        }
        adjuster->End(0);
        adjuster->SetSize(sizes.size.cx, sizes.size.cy);
        adjuster->SetFixedSize(sizes.fixed.cx, sizes.fixed.cy, sizes.fixed.cx, sizes.fixed.cy);
        // While the chat window is maximized its minimum is left alone. Without a chat window
        // zoomed stays FALSE and the minimum is set.
        if (!zoomed) adjuster->SetMinSize(sizes.minimum.cx, sizes.minimum.cy);
        panel->ApplySizeAdjuster(adjuster);
        adjuster->Release();
        panel->Release();
        bag->Release();
        // Listeners hear of the change only after it has been applied, and not at all when the
        // call ended in S_FALSE or E_FAIL.
        NotifyNarrow(uin, show);
        return S_OK;
    }
    void NotifyNarrow(DWORD uin, bool narrow)
    {
        IZvData* bag = nullptr;
        IZvData* reply = nullptr;
        if (FAILED(ZvCreateData(&bag)) || FAILED(ZvCreateData(&reply))) {
            if (bag != nullptr) bag->Release();
            return;
        }
        bag->SetDWord(u"dwUin", uin);
        bag->SetBool(u"bNarrow", narrow);
        // All listeners get the same two bags, so what one writes the next can read.
        ForEachListener<INarrowListener>(IID_INarrowListener, [&](INarrowListener* listener) {
            listener->OnNarrow(IID_INarrowListener, 1, bag, reply);
        });
        bag->Release();
        reply->Release();
    }
    HRESULT OnFrameClosed(IUnknown* closed, DWORD)
    {
        IZvClarivueFrame* frame = nullptr;
        // An object that is not a call window is ignored with S_OK.
        if (closed == nullptr ||
            FAILED(closed->QueryInterface(IID_IZvClarivueFrame, reinterpret_cast<void**>(&frame))) || frame == nullptr)
            return S_OK;
        DWORD uin = 0;
        frame->GetUin(&uin);
        frame->Release();
        // The entry goes before the notices below, so a handler that comes back here finds no
        // window for this uin.
        if (auto it = frames_.find(uin); it != frames_.end()) {
            it->second->Release();
            frames_.erase(it);
        }
        negotiated_.erase(uin);
        SetChatStyle(uin, u"ChatFrame_Window");
        NotifyChatWindowCall(uin, true);
        return S_OK;
    }

    // --- the chat window's questions
    HRESULT OnChatFrameEvent(DWORD uin, LONG code, IZvData* bag)
    {
        if (bag == nullptr) return E_INVALIDARG;
        INT type = 0;
        bag->GetInt(u"nChatFrameType", &type);
        if (type != 0) return S_OK;
        if (code == 29) {
            bool on = false;
            bag->GetBool(u"bNewValue", &on);
            if (on && FrameOf(uin) != nullptr) {
                bag->SetBool(u"bAllowModify", false);
                ShowHint(uin, u"HD_MsgBox_NotAllowCloseAfterSend", MB_ICONINFORMATION);
            }
        } else if (code == 30) {
            if (FrameOf(uin) != nullptr) bag->SetBool(u"bCloseAfterSend", false);
        } else if (code == 16) {
            negotiated_.erase(uin);
        }
        return S_OK;
    }
    HRESULT OnQueryClose(DWORD uin, LONG, BOOL* allow)
    {
        IZvClarivueFrame* frame = FrameOf(uin);
        if (frame == nullptr) return S_OK;
        // The window may be closed while the question is on screen, and OnFrameClosed then drops
        // the map's reference. This one keeps the object valid until the answer has been handled.
        frame->AddRef();
        const int answer = ShowHint(uin, u"HD_MsgBox_ConfirmCanClose", MB_YESNO | MB_ICONINFORMATION);
        // Only an explicit no keeps the chat window open; any other answer lets it close and ends
        // the call window too.
        if (answer == IDNO) {
            if (allow != nullptr) *allow = FALSE;
        } else {
            if (allow != nullptr) *allow = TRUE;
            frame->SetRunState(kFrameClosed);
        }
        frame->Release();
        return S_OK;
    }
    static int ShowHint(DWORD uin, LPCWSTR textKey, UINT flags)
    {
        ILxWindow* chat = ChatSessionMainWindow(uin);
        const int answer = Util::Lx::MessageBoxW(chat, nullptr, LoadPluginString(textKey).GetString(),
                                                 LoadPluginString(u"HD_Title_Hint").GetString(), flags);
        // Released only after the answer, because the message box is given this window.
        if (chat != nullptr) chat->Release();
        return answer;
    }

    // --- links of the plugin's tips
    HRESULT OnLinkClick(LPCWSTR route, IZvData* link, IZvData* options)
    {
        IDefaultLinkService* fallback = nullptr;
        if (!SiteGetServiceFor(IID_IDefaultLinkService, &fallback)) return E_FAIL;
        if (route != nullptr && std::u16string_view(route) == kLinkRoute) {
            bool handOn = false;
            if (options != nullptr) options->GetBool(u"bClickLinkProc", &handOn);
            GUID guid = GUID_NULL;
            if (!handOn && link != nullptr && SUCCEEDED(link->GetGuid(u"guidLink", &guid)) && guid == kHDHomeLink) {
                fallback->Release();
                Util::URL::OpenUrlInIM(LoadPluginString(u"HDURL_OFFICIAL_PORTCALL").GetString(), 1, u"");
                return S_OK;
            }
        }
        const HRESULT hr = fallback->OnLinkClick(route, link, options);
        fallback->Release();
        return hr;
    }

    // --- the camera preview of the user's own uin
    HRESULT OnHDPreviewGetControl(IUnknown* parent, IUnknown** control)
    {
        if (parent == nullptr || control == nullptr) {
            LogMgr(__LINE__, 2, u"OnHDPreviewGetControl = E_INVALIDARG : ppControl[%d] pParentFrame[%d]",
                   control != nullptr ? 1 : 0, parent != nullptr ? 1 : 0);
            return E_INVALIDARG;
        }
        const DWORD self = Util::Contact::GetSelfUin();
        // Any negotiated uin blocks the preview, not just the user's own.
        if (!negotiated_.empty() || FrameOf(self) != nullptr) {
            LogMgr(__LINE__, 2, u"OnHDPreviewGetControl = E_FAIL : GetHDPrevUin() = %lu", self);
            return E_FAIL;
        }
        IZvClarivueFrame* frame = nullptr;
        if (FAILED(CreateFrame(self, parent, true, &frame))) return E_FAIL;
        frame->SetSmallMode(TRUE);
        frame->AddRef();
        *control = frame;
        // Counts the preview as a negotiation, which blocks a second one until OnFrameClosed
        // removes the uin.
        negotiated_.insert(self);
        LogMgr(__LINE__, 3, u"OnHDPreviewGetControl = S_OK : dwUin[%lu]", self);
        return S_OK;
    }
    // Type 0 asks for a suitable camera and needs no window; types 2, 3 and 4 start, close and
    // enlarge the preview and give E_POINTER without one. For type 0 the answer is in the bag:
    // S_OK comes back even when no camera suits.
    HRESULT OnPreviewQuery(LONG type, IZvData* bag)
    {
        if (type == 0) {
            if (bag == nullptr) return E_INVALIDARG;
            // Stands for no device given and reaches FindHDCamera as -1.
            DWORD device = 0xFFFFFFFF;
            bag->GetDWord(u"dwVideoDevId", &device);
            const int suggested = FindHDCamera(static_cast<int>(device));
            LogMgr(__LINE__, 2, u"VideoPlugin::HDPreview::Evt_Query dwDevId[%lu] dwSuggestedDevId[%lu]", device,
                   static_cast<DWORD>(suggested));
            const bool given = device != 0xFFFFFFFF;
            // Device 2 with suggestion 2 is confirmed; device 2 with suggestion 0 leaves the bag
            // unanswered; no device with suggestion 0 offers 0. The given test matters, as -1
            // would otherwise match a suggestion of -1.
            if ((given && static_cast<int>(device) == suggested) || (!given && suggested >= 0)) {
                bag->SetDWord(u"dwClarivueDevId", static_cast<DWORD>(suggested));
                bag->SetInt(u"INT_hResult", 0);
            }
            return S_OK;
        }
        const DWORD self = Util::Contact::GetSelfUin();
        IZvClarivueFrame* frame = FrameOf(self);
        if (frame == nullptr) return E_POINTER;
        if (type == 2) {
            IZvClarivueMgr* manager = nullptr;
            if (!SiteGetServiceFor(IID_IZvClarivueMgr, &manager)) return E_FAIL;
            IZvVideoInstance* instance = nullptr;
            HRESULT hr = S_OK;
            // With an instance already there, its video is stopped and the window is taken through
            // connecting to connected again. Otherwise an instance is made before the window is
            // set to connected.
            if (SUCCEEDED(manager->GetInstance(self, &instance)) && instance != nullptr) {
                instance->StopVideo();
                frame->SetRunState(kFrameConnecting);
                frame->SetRunState(kFrameConnected);
            } else if (SUCCEEDED(manager->GetOrCreateInstance(self, &instance)) && instance != nullptr) {
                hr = frame->SetRunState(kFrameConnected);
            } else {
                hr = E_FAIL;
            }
            // Covers both ways of getting the instance; it is null when neither gave one.
            if (instance != nullptr) instance->Release();
            manager->Release();
            return hr;
        }
        if (type == 3) return frame->SetRunState(kFrameClosed);
        if (type == 4) {
            frame->FullScreen(TRUE);
            if (bag != nullptr) bag->SetInt(u"INT_hResult", 0);
            return S_OK;
        }
        return E_NOTIMPL;
    }

    // The six sinks are made in the constructor and unbound in the destructor, so they are never
    // null in between.
    CPanelEventsSink<CZvClarivueFrameMgr>* panel_;
    CLxCloseSinkDelegate<CZvClarivueFrameMgr>* closed_;
    CClarivueMgrEventsSink<CZvClarivueFrameMgr>* mgrEvents_;
    CLinkClickEventsSink<CZvClarivueFrameMgr>* links_;
    CChatFrameEventsSink<CZvClarivueFrameMgr>* chat_;
    CHDPreviewEventsSink<CZvClarivueFrameMgr>* preview_;
    std::map<DWORD, IZvClarivueFrame*> frames_;
    // Uins that may be given a title and a window, including the user's own during a preview.
    std::set<DWORD> negotiated_;
    // An entry exists only for a peer that reported a camera.
    std::map<DWORD, bool> hdPeers_;  // narrowed flag
    // Sizes from before the narrowing, by uin.
    std::map<DWORD, layout::SavedChatWindow> saved_;
};

IUnknown* CreateClarivueFrameMgr(IUnknown* outer) { return Create<CZvClarivueFrameMgr>(outer); }

}  // namespace clarivue
