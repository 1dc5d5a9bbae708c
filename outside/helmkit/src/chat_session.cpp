/*
 * Keeps one chat window per uin and lets callers put tips in it, show a side panel beside it and
 * resize it in batches. The functions in Util::ChatSession look a Session up in a process-wide
 * registry that holds a reference to each entry. A Session owns its frame and tips, and changes to
 * either end in Layout, which places the elements from the client area. Closing runs back from the
 * frame into OnFrameClosing, which drops the tips and leaves the registry. Resizing goes through
 * Begin, FillSizeAdjuster, End, the setters and ApplySizeAdjuster.
 */
#include <algorithm>
#include <map>

#include "helmkit/helmkit.h"
#include "pal/bstr.h"
#include "tessel/zvcom.h"

namespace {

constexpr char16_t kPackage[] = u"Helmkit";
constexpr char16_t kMarkupPath[] = u"Helmkitwisp:ChatFrame.xml|ChatFrame";
// Each row needs a name in kTipIds and a label of that id in kMarkup. Raising the count alone
// leaves a null name at the end of kTipIds.
constexpr int kTipRows = 3;
constexpr int kTipHeight = 22;
constexpr int kInputHeight = 100;
constexpr int kSidePanelWidth = 660;

// The elements carry no positions because Layout sets them. Code finds them by these ids; if one
// is renamed here alone, Layout skips that element without an error.
constexpr char kMarkup[] = R"(<wisp>
  <topwindow id="ChatFrame" width="560" height="480" minwidth="420" minheight="360" color="#E8EEF4">
    <style name="ChatFrame_Window" color="#E8EEF4"/>
    <style name="ChatFrame_Window_nolayer" color="#D8E2EC"/>
    <label id="Tip0" hidden="true" color="#FFF6D5" textcolor="#303030"/>
    <label id="Tip1" hidden="true" color="#FFF6D5" textcolor="#303030"/>
    <label id="Tip2" hidden="true" color="#FFF6D5" textcolor="#303030"/>
    <panel id="History" color="#FFFFFF" border="#A0B0C0"/>
    <panel id="Input" color="#FFFFFF" border="#A0B0C0"/>
    <panel id="SidePanel" hidden="true" color="#F4F6F8"/>
  </topwindow>
</wisp>
)";

// The values of one batch; the session reads them directly (it fills and applies them).
class SizeAdjuster final : public CZvComObject<IZvSizeAdjuster> {
public:
    enum class State { Idle, Begun, Ended };
    struct Values {
        SIZE minSize{}, size{}, fixed{-1, -1};
        HWND hwnd = nullptr;
        // Mark what a setter was called for. Filled values leave these false, so a batch that only
        // read the sizes changes none of them when applied.
        bool setMin = false, setSize = false, setFixed = false;
    };
    State state = State::Idle;
    Values v;

    HRESULT Begin(int) override
    {
        // Clears what the previous batch left, so one adjuster can be used again; anything filled
        // or set before Begin is lost.
        v = Values{};
        state = State::Begun;
        return S_OK;
    }
    HRESULT End(int) override
    {
        // A second End without a new Begin fails too. The setters do not look at the state, so
        // they also work after End.
        if (state != State::Begun) return E_UNEXPECTED;
        state = State::Ended;
        return S_OK;
    }
    HRESULT GetMinSize(SIZE* size) override { return Out(v.minSize, size); }
    HRESULT SetMinSize(LONG width, LONG height) override
    {
        v.minSize = {width, height};
        v.setMin = true;
        return S_OK;
    }
    HRESULT GetSize(SIZE* size) override { return Out(v.size, size); }
    HRESULT SetSize(LONG width, LONG height) override
    {
        v.size = {width, height};
        v.setSize = true;
        return S_OK;
    }
    HRESULT GetHWND(HWND* out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = v.hwnd;
        return S_OK;
    }
    // The last two arguments are ignored; the first pair alone gives the fixed size.
    HRESULT SetFixedSize(LONG minWidth, LONG minHeight, LONG, LONG) override
    {
        v.fixed = {minWidth, minHeight};
        v.setFixed = true;
        return S_OK;
    }

private:
    static HRESULT Out(const SIZE& value, SIZE* out)
    {
        if (out == nullptr) return E_POINTER;
        *out = value;
        return S_OK;
    }
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvSizeAdjuster ? static_cast<IZvSizeAdjuster*>(this) : nullptr;
    }
};

// Owns one reference to link and, if timer is not zero, a running timer. There is no destructor,
// so moving a Tip inside the vector just copies the raw values, but Forget has to run before a Tip
// is thrown away.
struct Tip {
    int id;
    std::u16string text;
    IZvData* link;  // the first bag of "arLinkData", or null
    UINT_PTR timer;
};

class Session;
struct Registry {
    std::map<DWORD, Session*> sessions;  // each held
    std::function<bool(DWORD)> closeQuery;
    std::function<void(DWORD, IZvData*)> linkHandler;
    // The timer callback receives the timer's id and no session, so this map leads back to the
    // tip. The uin is looked up again then, in case the session is gone.
    std::map<UINT_PTR, std::pair<DWORD, int>> timers;  // tip lifetimes: timer -> (uin, tip id)
    // Shared by all sessions, so reopening a chat does not reuse ids. Starting at 1 keeps them
    // apart from the -1 of a failed AddTip.
    int nextTipId = 1;
};
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Returns the element with a reference that the caller releases, or null when the lookup gives no
// such interface.
template <class I>
I* Element(ILxFrame* frame, const char16_t* id, REFIID iid)
{
    I* element = nullptr;
    frame->FindElement(id, iid, reinterpret_cast<void**>(&element));
    return element;
}

const char16_t* const kTipIds[kTipRows] = {u"Tip0", u"Tip1", u"Tip2"};

class Session final : public CZvComObject<IZvChatSessionPanel, ILxFrameNotify, ILxEventSink> {
public:
    Session(DWORD uin, int kind) : uin_(uin), kind_(kind) {}

    HRESULT Open()
    {
        Util::Lx::RegisterWispMarkup(kPackage, u"ChatFrame.xml", kMarkup);
        IUnknown* created = nullptr;
        HRESULT hr = Util::Lx::RawCreateLxElementByWisp(kMarkupPath, &created, nullptr, kPackage, 0);
        if (FAILED(hr)) return E_FAIL;
        created->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window_));
        created->Release();
        if (window_ == nullptr) return E_FAIL;
        window_->SetOuter(static_cast<IZvChatSessionPanel*>(this));
        window_->SetStyleName(u"ChatFrame_Window");
        window_->SetTitle(TitleOf(uin_).c_str());
        for (const char16_t* id : kTipIds) {
            ILxEventSource* row = Element<ILxEventSource>(window_, id, IID_ILxEventSource);
            if (row != nullptr) {
                row->Subscribe(LXE_CLICK, this);
                row->Release();
            }
        }
        Layout();
        window_->Show(SW_SHOW);
        return S_OK;
    }
    void Close()
    {
        if (window_ != nullptr) window_->Close(0);
    }
    int Kind() const { return kind_; }
    ILxWindow* Window() const { return window_; }

    // Returns the new tip's id, or -1 when the bag has no "strText"; no id is used up in that
    // case. The link and the lifetime are optional.
    int AddTip(IZvData* bag)
    {
        BSTR text = nullptr;
        if (FAILED(bag->GetString(u"strText", &text))) return -1;
        Tip tip{TheRegistry().nextTipId++, std::u16string(text, SysStringLen(text)), nullptr, 0};
        SysFreeString(text);
        IZvArray* links = nullptr;
        if (SUCCEEDED(bag->GetArray(u"arLinkData", &links))) {
            if (links->GetCount() > 0) links->GetObject(0, IID_IZvData, reinterpret_cast<void**>(&tip.link));
            links->Release();
        }
        INT lifetime = 0;
        bag->GetInt(u"nLifetime", &lifetime);
        if (lifetime > 0) {
            // With a null window Windows picks the timer id itself. The lifetime is in
            // milliseconds. If no timer can be had, the id is 0 and the tip stays until it is
            // deleted or the window closes.
            tip.timer = SetTimer(nullptr, 0, static_cast<UINT>(lifetime), OnTipTimer);
            if (tip.timer != 0) TheRegistry().timers[tip.timer] = {uin_, tip.id};
        }
        tips_.push_back(std::move(tip));
        Layout();
        return tips_.back().id;
    }
    bool RemoveTip(int id)
    {
        auto it = std::find_if(tips_.begin(), tips_.end(), [id](const Tip& t) { return t.id == id; });
        if (it == tips_.end()) return false;
        Forget(*it);
        tips_.erase(it);
        Layout();
        return true;
    }
    std::vector<std::u16string> Shown() const
    {
        std::vector<std::u16string> texts;
        // Starts at the newest kTipRows tips: with 5 tips, at index 2. The comparison comes first
        // because the subtraction is unsigned and would wrap for fewer than 3.
        for (size_t i = tips_.size() > kTipRows ? tips_.size() - kTipRows : 0; i < tips_.size(); ++i)
            texts.push_back(tips_[i].text);
        return texts;
    }
    HRESULT SidePanel(IUnknown** panel)
    {
        if (panel == nullptr) return E_POINTER;
        *panel = nullptr;
        return window_ != nullptr ? window_->FindElement(u"SidePanel", IID_IUnknown, reinterpret_cast<void**>(panel))
                                  : E_UNEXPECTED;
    }

    // IZvChatSessionPanel
    HRESULT GetProperty(int property, IZvData* out) override
    {
        if (out == nullptr) return E_POINTER;
        if (property != kChatPropertyPanel) return E_INVALIDARG;
        RECT client = Client();
        out->SetBool(u"bShow", panelShown_);
        out->SetInt(u"nSizeX", kSidePanelWidth);
        out->SetInt(u"nSizeY", client.bottom);
        return S_OK;
    }
    HRESULT SetProperty(int property, IZvData* in) override
    {
        if (in == nullptr) return E_POINTER;
        bool show = false;
        if (property != kChatPropertyShowPanel || FAILED(in->GetBool(u"bShow", &show))) return E_INVALIDARG;
        // A bag without "bShow" is refused before this point. Showing the panel does not widen the
        // window; the panel takes its width from the chat part until the caller resizes.
        panelShown_ = show;
        Layout();
        return S_OK;
    }
    HRESULT FillSizeAdjuster(IZvSizeAdjuster* adjuster) override
    {
        // The values are read and written directly, so an adjuster of another class, or null, is
        // turned down.
        auto* own = dynamic_cast<SizeAdjuster*>(adjuster);
        if (own == nullptr) return E_INVALIDARG;
        if (window_ == nullptr) return E_UNEXPECTED;
        window_->GetMinSize(&own->v.minSize);
        window_->GetHWND(&own->v.hwnd);
        RECT r{};
        GetWindowRect(own->v.hwnd, &r);
        own->v.size = {r.right - r.left, r.bottom - r.top};
        return S_OK;
    }
    HRESULT ApplySizeAdjuster(IZvSizeAdjuster* adjuster) override
    {
        auto* own = dynamic_cast<SizeAdjuster*>(adjuster);
        if (own == nullptr) return E_INVALIDARG;
        if (own->state != SizeAdjuster::State::Ended) return E_UNEXPECTED;
        if (window_ == nullptr) return E_UNEXPECTED;
        const SizeAdjuster::Values& v = own->v;
        if (v.setFixed) {
            // The chat part is fixed; the side panel comes on top of it.
            const LONG panel = panelShown_ ? kSidePanelWidth : 0;
            // A width of 230 with the panel shown becomes 230 + 660 = 890. The -1 is passed on
            // untouched, since -1 + 660 = 659 would fix the width instead of freeing it.
            window_->SetFixedSize(v.fixed.cx >= 0 ? v.fixed.cx + panel : -1, v.fixed.cy);
        }
        if (v.setMin) window_->SetMinSize(v.minSize.cx, v.minSize.cy);
        if (v.setSize) window_->SetSize(v.size.cx, v.size.cy);
        KeepOnScreen();
        Layout();
        return S_OK;
    }

    // A window grown for a plugin's control moves back onto the screen as far as it fits, so
    // that the control's right and lower parts are not cut off by the screen's edge.
    void KeepOnScreen()
    {
        HWND hwnd = nullptr;
        if (FAILED(window_->GetHWND(&hwnd)) || hwnd == nullptr) return;
        RECT r{};
        GetWindowRect(hwnd, &r);
        const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
        // On a screen 1920 wide, a window 900 wide at 1420 goes to min(1420, 1020) = 1020. A
        // window wider than the screen gives a negative bound, and the outer max then puts it at
        // 0, so its left edge stays visible.
        const LONG x = std::max<LONG>(0, std::min<LONG>(r.left, screenWidth - (r.right - r.left)));
        const LONG y = std::max<LONG>(0, std::min<LONG>(r.top, screenHeight - (r.bottom - r.top)));
        if (x != r.left || y != r.top) SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }

    // ILxFrameNotify
    HRESULT OnFrameNotify(DWORD code, IZvData* argument) override
    {
        if (code == LXE_FRAME_SIZE) Layout();
        if (code == LXE_FRAME_QUERYCLOSE && argument != nullptr && TheRegistry().closeQuery &&
            !TheRegistry().closeQuery(uin_))
            argument->SetBool(u"bAllow", false);
        return S_OK;
    }
    HRESULT OnFrameClosing() override
    {
        for (Tip& tip : tips_)
            Forget(tip);
        tips_.clear();
        auto& sessions = TheRegistry().sessions;
        auto it = sessions.find(uin_);
        // A session that outlived its window may share its uin with a newer one; it must take out
        // only its own entry.
        if (it != sessions.end() && it->second == this) {
            // Release may destroy this object, so the entry goes first and no member is touched
            // afterwards.
            sessions.erase(it);
            Release();  // the registry's reference; the caller of Close holds the frame
        }
        return S_OK;
    }

    // ILxEventSink: a click on a tip row follows the tip's link.
    HRESULT OnElementEvent(DWORD code, IUnknown* element, IZvData*) override
    {
        if (code != LXE_CLICK || !TheRegistry().linkHandler) return S_OK;
        const std::vector<std::u16string> shown = Shown();
        // Row 0 shows the tip at this index: with 5 tips it is 5 - 3 = 2, so row 1 stands for
        // tips_[3].
        const size_t first = tips_.size() - shown.size();
        for (size_t row = 0; row < shown.size(); ++row) {
            ILxObject* rowObject = Element<ILxObject>(window_, kTipIds[row], IID_ILxObject);
            IUnknown* identity = nullptr;
            if (rowObject != nullptr) {
                // COM promises one fixed pointer per object only for IUnknown, so the comparison
                // goes through it.
                rowObject->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
                rowObject->Release();
            }
            const bool hit = identity != nullptr && identity == element;
            if (identity != nullptr) identity->Release();
            if (hit && tips_[first + row].link != nullptr) TheRegistry().linkHandler(uin_, tips_[first + row].link);
        }
        return S_OK;
    }

private:
    ~Session() override
    {
        for (Tip& tip : tips_)
            Forget(tip);
        if (window_ != nullptr) {
            // Detached first, so that the closing frame does not call back into an object that is
            // being destroyed.
            window_->SetOuter(nullptr);
            window_->Close(0);
            window_->Release();
        }
    }
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IZvChatSessionPanel) return static_cast<IZvChatSessionPanel*>(this);
        if (iid == IID_ILxFrameNotify) return static_cast<ILxFrameNotify*>(this);
        if (iid == IID_ILxEventSink) return static_cast<ILxEventSink*>(this);
        return nullptr;
    }

    static std::u16string TitleOf(DWORD uin)
    {
        const std::string digits = std::to_string(uin);
        return u"与 " + std::u16string(digits.begin(), digits.end()) + u" 交谈中";
    }

    static void OnTipTimer(HWND, UINT, UINT_PTR timer, DWORD)
    {
        KillTimer(nullptr, timer);
        auto& timers = TheRegistry().timers;
        auto it = timers.find(timer);
        if (it == timers.end()) return;
        // Copied, because erase makes the iterator invalid. RemoveTip then goes through Forget,
        // whose kill and erase find nothing more to do for this timer.
        const auto [uin, id] = it->second;
        timers.erase(it);
        auto session = TheRegistry().sessions.find(uin);
        if (session != TheRegistry().sessions.end()) session->second->RemoveTip(id);
    }

    static void Forget(Tip& tip)
    {
        if (tip.timer != 0) {
            KillTimer(nullptr, tip.timer);
            TheRegistry().timers.erase(tip.timer);
            tip.timer = 0;
        }
        if (tip.link != nullptr) std::exchange(tip.link, nullptr)->Release();
    }

    RECT Client() const
    {
        RECT client{};
        HWND hwnd = nullptr;
        if (window_ != nullptr && SUCCEEDED(window_->GetHWND(&hwnd))) GetClientRect(hwnd, &client);
        return client;
    }

    // The tip rows over the history, the side panel at the right.
    void Layout()
    {
        if (window_ == nullptr) return;
        const RECT client = Client();
        // In a client area of 1000 x 600 with two tips and the panel shown, left is 340; the tips
        // take y 0 to 43, the history 44 to 499 and the input 500 to 599. If the client area is
        // 560 wide, the panel takes all of it and left is 0.
        const LONG panel = panelShown_ ? std::min<LONG>(kSidePanelWidth, client.right) : 0;
        const LONG left = client.right - panel;
        const std::vector<std::u16string> shown = Shown();
        for (int row = 0; row < kTipRows; ++row) {
            ILxLabel* label = Element<ILxLabel>(window_, kTipIds[row], IID_ILxLabel);
            if (label == nullptr) continue;
            const bool used = row < static_cast<int>(shown.size());
            label->SetText(used ? shown[row].c_str() : u"");
            label->SetPosition(0, row * kTipHeight);
            label->SetSize(left, kTipHeight);
            label->SetHidden(!used);
            label->Release();
        }
        const LONG tips = static_cast<LONG>(shown.size()) * kTipHeight;
        Place(u"History", 0, tips, left, std::max<LONG>(0, client.bottom - tips - kInputHeight), true);
        // In a window too low for everything the history shrinks to 0 and the input stays below
        // the tips, running past the bottom edge.
        Place(u"Input", 0, std::max<LONG>(tips, client.bottom - kInputHeight), left, kInputHeight, true);
        Place(u"SidePanel", left, 0, panel, client.bottom, panelShown_);
    }
    void Place(const char16_t* id, LONG x, LONG y, LONG width, LONG height, bool shown)
    {
        ILxElement* e = Element<ILxElement>(window_, id, IID_ILxElement);
        if (e == nullptr) return;
        e->SetPosition(x, y);
        e->SetSize(width, height);
        e->SetHidden(!shown);
        e->Release();
    }

    DWORD uin_;
    int kind_;
    // Set by Open and released in the destructor. It stays non-null after the window has closed,
    // so a null check says only that Open got its window.
    ILxWindow* window_ = nullptr;
    std::vector<Tip> tips_;
    bool panelShown_ = false;
};

Session* Find(DWORD uin)
{
    auto& sessions = TheRegistry().sessions;
    auto it = sessions.find(uin);
    return it == sessions.end() ? nullptr : it->second;
}

Session* FindOfKind(DWORD uin, int kind)
{
    Session* session = Find(uin);
    return session != nullptr && session->Kind() == kind ? session : nullptr;
}

}  // namespace

namespace Util::ChatSession {

HRESULT OpenChatSession(DWORD uin, int kind)
{
    if (Find(uin) != nullptr) return S_FALSE;
    auto* session = new Session(uin, kind);
    // Registered before Open, so lookups made while the window is being shown find it. The key is
    // the uin alone, whatever the kind.
    TheRegistry().sessions[uin] = session;
    if (FAILED(session->Open())) {
        TheRegistry().sessions.erase(uin);
        static_cast<IZvChatSessionPanel*>(session)->Release();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CloseChatSession(DWORD uin)
{
    Session* session = Find(uin);
    if (session == nullptr) return S_FALSE;
    // OnFrameClosing gives up the registry's reference in the middle of Close; without this one
    // the session could be destroyed while its Close still runs.
    session->AddRef();
    session->Close();  // its closing takes it out of the registry
    static_cast<IZvChatSessionPanel*>(session)->Release();
    return S_OK;
}

HRESULT GetSidePanel(DWORD uin, IUnknown** panel)
{
    Session* session = Find(uin);
    if (session == nullptr) {
        if (panel != nullptr) *panel = nullptr;
        return E_FAIL;
    }
    return session->SidePanel(panel);
}

void SetCloseQuery(std::function<bool(DWORD uin)> query) { TheRegistry().closeQuery = std::move(query); }

void SetTipLinkHandler(std::function<void(DWORD uin, IZvData* link)> handler)
{
    TheRegistry().linkHandler = std::move(handler);
}

std::vector<std::u16string> ShownTips(DWORD uin)
{
    Session* session = Find(uin);
    return session != nullptr ? session->Shown() : std::vector<std::u16string>{};
}

int WriteTipInContactChatSession(DWORD uin, IZvData* tip)
{
    Session* session = Find(uin);
    if (session == nullptr || tip == nullptr) return -1;
    return session->AddTip(tip);
}

HRESULT DeleteTipInContactChatSession(DWORD uin, IZvData* bag)
{
    if (bag == nullptr) return E_POINTER;
    INT id = 0;
    if (FAILED(bag->GetInt(u"nBlueBarID", &id))) return E_INVALIDARG;
    Session* session = Find(uin);
    // The search covers this contact's tips alone. An unknown id, a tip that has already expired
    // and a missing session all give S_FALSE.
    return session != nullptr && session->RemoveTip(id) ? S_OK : S_FALSE;
}

HRESULT QueryZvChatSession(DWORD uin, int kind, IUnknown** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    Session* session = FindOfKind(uin, kind);
    if (session == nullptr) return E_FAIL;
    return session->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT GetChatSessionMainWnd(DWORD uin, int kind, IUnknown** frame)
{
    if (frame == nullptr) return E_POINTER;
    *frame = nullptr;
    Session* session = FindOfKind(uin, kind);
    if (session == nullptr || session->Window() == nullptr) return E_FAIL;
    return session->Window()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(frame));
}

// The new adjuster is Idle and belongs to the caller, who releases it; ApplySizeAdjuster refuses
// it until Begin and End have run.
HRESULT CreateSizeAdjuster(IZvSizeAdjuster** adjuster)
{
    if (adjuster == nullptr) return E_POINTER;
    *adjuster = new SizeAdjuster;
    return S_OK;
}

}  // namespace Util::ChatSession
