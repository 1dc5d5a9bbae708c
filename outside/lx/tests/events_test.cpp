/*
 * Drives a window built from markup with simulated mouse and keyboard input and checks what sinks
 * hear, what elements report and what the window shows. Each test gets a fresh window and a fresh
 * RecordingSink, which it subscribes to chosen codes before it acts. Most expectations follow the
 * input call with no message loop between, so they rely on the events having been handled when
 * that call returns. Pauses of 600 ms separate clicks that must not pair into a double click.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lx_fixture.h"

namespace {

using namespace lxtest;

// The tests below depend on these positions, colours and starting states. Child coordinates count
// from the parent: Small at 100,60 inside Area at 10,10 covers 110,70 to 190,130 of the window's
// client area.
const char kMarkup[] = R"(<wisp>
  <topwindow id="Main" x="40" y="40" width="420" height="300" color="#202830">
    <panel id="Area" x="10" y="10" width="240" height="160" color="#000000">
      <floatwin id="Small" x="100" y="60" width="80" height="60" color="#00FF00"/>
    </panel>
    <button id="Go" x="270" y="10" width="100" height="30" color="#3060A0" text="Go"/>
    <toggle id="Mode" x="270" y="50" width="100" height="30" color="#305030" pushedcolor="#60A060"/>
    <checkbox id="Agc" x="270" y="90" width="100" height="20" text="AGC" checked="true"/>
    <radiogroup id="Prior" x="270" y="120" width="120" height="40">
      <radio id="Smooth" x="0" y="0" width="120" height="20" text="Smooth"/>
      <radio id="Sharp" x="0" y="20" width="120" height="20" text="Sharp" selected="true"/>
    </radiogroup>
    <volume id="Vol" x="10" y="180" width="146" height="40" color="#101010"/>
    <button id="Off" x="270" y="170" width="100" height="30" text="Off" enabled="false"/>
  </topwindow>
</wisp>
)";

class LxEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file must exist before the creation call, which names it together with its package
        // and the section's id.
        markup.Write(u"Demo.xml", kMarkup);
        IUnknown* created = nullptr;
        ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Demowisp:Demo.xml|Main", &created, nullptr, u"Demo", 0), S_OK);
        created->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window));
        created->Release();
        window->Show(SW_SHOW);
        window->GetHWND(&hwnd);
        UpdateWindow(hwnd);
    }
    // Also runs after tests that closed the window themselves; a second Close returns S_FALSE. The
    // sink goes last, after the window whose elements were given it as a subscriber.
    void TearDown() override
    {
        window->Close(0);
        window->Release();
        sink->Release();
    }
    // Subscribes the fixture's one sink, so events of several elements end up in a single list,
    // where Heard::element tells them apart.
    void Listen(const char16_t* id, std::initializer_list<DWORD> codes)
    {
        ILxEventSource* source = Find<ILxEventSource>(window, id, IID_ILxEventSource);
        ASSERT_NE(source, nullptr);
        for (DWORD code : codes)
            source->Subscribe(code, sink);
        source->Release();
    }
    MarkupRoot markup;
    ILxWindow* window = nullptr;
    HWND hwnd = nullptr;
    RecordingSink* sink = new RecordingSink;
};

TEST_F(LxEvents, ClicksReachSubscribersWithTheCodesOfTheElementsKind)
{
    struct Case {
        const char16_t* id;
        std::vector<DWORD> codes;  // what the subscriber of all of them hears for one click
    };
    // An enabled element reports down, up, its kind's own event and then LXE_CLICK. The disabled
    // button is subscribed like the others, so its empty list means that the click produced
    // nothing, not that nobody listened.
    const Case cases[] = {
        {u"Go", {LXE_LBUTTONDOWN, LXE_LBUTTONUP, LXE_BUTTON_CLICK, LXE_CLICK}},
        {u"Mode", {LXE_LBUTTONDOWN, LXE_LBUTTONUP, LXE_TOGGLE_CHANGED, LXE_CLICK}},
        {u"Agc", {LXE_LBUTTONDOWN, LXE_LBUTTONUP, LXE_CHECK_CHANGED, LXE_CLICK}},
        {u"Off", {}},  // disabled: no input at all
    };
    std::vector<std::pair<DWORD, bool>> flags;
    sink->react = [&](DWORD code, IZvData* bag) {
        bool value = false;
        // The comma operator keeps both steps under the if and reads the flag before it is stored.
        if (code == LXE_TOGGLE_CHANGED) bag->GetBool(u"bPushed", &value), flags.push_back({code, value});
        if (code == LXE_CHECK_CHANGED) bag->GetBool(u"bChecked", &value), flags.push_back({code, value});
    };
    for (const Case& c : cases) {
        Listen(c.id,
               {LXE_LBUTTONDOWN, LXE_LBUTTONUP, LXE_BUTTON_CLICK, LXE_TOGGLE_CHANGED, LXE_CHECK_CHANGED, LXE_CLICK});
        sink->heard.clear();
        Click(Centre(window, c.id));
        // Labels a failure with the first two characters of the id, so an id in the table needs at
        // least two.
        EXPECT_EQ(sink->Codes(), c.codes) << std::string(c.id, c.id + 2);
        for (const Heard& h : sink->heard)
            EXPECT_EQ(h.element, c.id);
        Sleep(600);  // the next click must not count as a double click
    }
    // Mode starts unpushed and Agc starts checked, so one click on each must report true and
    // false: the bag carries the new state, not the old one.
    EXPECT_EQ(flags, (std::vector<std::pair<DWORD, bool>>{{LXE_TOGGLE_CHANGED, true}, {LXE_CHECK_CHANGED, false}}));
    ILxButton* mode = Find<ILxButton>(window, u"Mode", IID_ILxButton);
    BOOL pushed = FALSE;
    mode->IsPushed(&pushed);
    EXPECT_TRUE(pushed);
    mode->Release();
}

TEST_F(LxEvents, TwoQuickClicksMakeADoubleClickAndARadioClickSelectsIt)
{
    Listen(u"Go", {LXE_CLICK, LXE_DBLCLICK});
    const POINT go = Centre(window, u"Go");
    // Two clicks within the double-click time; a loaded machine may need more than one try.
    for (int attempt = 0; attempt < 20 && sink->heard.empty(); ++attempt) {
        sink->heard.clear();
        Sleep(600);  // no pairing with the try before
        Click(go);
        Click(go);
        // Anything but the complete sequence is discarded, since an empty list is what makes the
        // loop try again. The second click of a pair reports LXE_CLICK as well as LXE_DBLCLICK,
        // hence three codes for two clicks.
        if (sink->Codes() != std::vector<DWORD>{LXE_CLICK, LXE_CLICK, LXE_DBLCLICK}) sink->heard.clear();
    }
    EXPECT_EQ(sink->Codes(), (std::vector<DWORD>{LXE_CLICK, LXE_CLICK, LXE_DBLCLICK}));
    Sleep(600);
    sink->heard.clear();
    Click(go);
    EXPECT_EQ(sink->Codes(), (std::vector<DWORD>{LXE_CLICK})) << "a lone click";

    // The markup selects Sharp, so reading Smooth afterwards shows that the click changed the
    // group.
    Click(Centre(window, u"Smooth"));
    ILxRadioGroup* prior = Find<ILxRadioGroup>(window, u"Prior", IID_ILxRadioGroup);
    BSTR selected = nullptr;
    prior->GetSelectedItem(&selected);
    EXPECT_EQ(Take(selected), u"Smooth");
    prior->Release();
}

TEST_F(LxEvents, TheElementsOwnSinkHearsFirstAndCanStopTheClick)
{
    Listen(u"Go", {LXE_LBUTTONDOWN, LXE_BUTTON_CLICK});
    auto* own = new RecordingSink;
    own->react = [](DWORD code, IZvData* bag) {
        // Writing 0 to nResult during the button-down cancels the click that would follow; the
        // button-up is still reported.
        if (code == LXE_LBUTTONDOWN) bag->SetInt(u"nResult", 0);
    };
    ILxNotifySite* site = Find<ILxNotifySite>(window, u"Go", IID_ILxNotifySite);
    ASSERT_EQ(site->SetElementSink(static_cast<ILxEventSink*>(own)), S_OK);
    Click(Centre(window, u"Go"));
    // The element's own sink hears codes without subscribing to them, LXE_MOUSEMOVE included.
    // LXE_BUTTON_CLICK is absent from this list too, so the cancelled click reached neither sink.
    EXPECT_EQ(own->Codes(), (std::vector<DWORD>{LXE_MOUSEMOVE, LXE_LBUTTONDOWN, LXE_LBUTTONUP}));
    EXPECT_EQ(sink->Codes(), (std::vector<DWORD>{LXE_LBUTTONDOWN})) << "no click after a stopped button-down";
    site->SetElementSink(nullptr);
    site->Release();
    own->Release();
}

TEST_F(LxEvents, AFloatingWindowMovesAndResizesAsItsHandlersAllow)
{
    ILxElement* small = Find<ILxElement>(window, u"Small", IID_ILxElement);
    RECT area{}, start{};
    ILxElement* container = Find<ILxElement>(window, u"Area", IID_ILxElement);
    container->GetScreenRect(&area);
    container->Release();
    small->GetScreenRect(&start);

    // Moving: the handler keeps the window inside its container.
    Listen(u"Small", {LXE_WIN_MOVING, LXE_WIN_SIZING, LXE_WIN_SIZED});
    // One bit for each edge code reported while sizing, so a single wrong edge would show in the
    // final value.
    int edges = 0;
    sink->react = [&](DWORD code, IZvData* bag) {
        if (bag == nullptr) return;  // LXE_WIN_SIZED carries none
        INT left = 0, top = 0, right = 0, bottom = 0, edge = 0;
        bag->GetInt(u"nLeft", &left);
        bag->GetInt(u"nTop", &top);
        bag->GetInt(u"nRight", &right);
        bag->GetInt(u"nBottom", &bottom);
        // The handler answers by rewriting the proposed rectangle in the bag. Both sides are set
        // so that the width survives: for a proposal 80 wide, nLeft becomes area.right - 80.
        if (code == LXE_WIN_MOVING && right > area.right) {
            bag->SetInt(u"nLeft", area.right - (right - left));
            bag->SetInt(u"nRight", area.right);
        }
        if (code == LXE_WIN_SIZING && SUCCEEDED(bag->GetInt(u"nEdge", &edge))) edges |= 1 << edge;
    };
    // Grabs the middle of the 80 by 60 window and asks for 360 to the right and 10 down. Small
    // ends at 180 of Area's 240, so only 60 is free and the handler has to hold it at the edge.
    // Downwards, 60 + 60 + 10 = 130 fits into 160.
    pal::InputDrag(nullptr, start.left + 40, start.top + 30, start.left + 400, start.top + 40);
    RECT moved{};
    small->GetScreenRect(&moved);
    EXPECT_EQ(moved.right, area.right);
    EXPECT_EQ(moved.top, start.top + 10);
    EXPECT_EQ(moved.right - moved.left, 80);

    // Sizing at the bottom-right corner.
    sink->heard.clear();
    // Starts 2 pixels inside the corner and moves by -20 and +10, which turns 80 by 60 into 60 by
    // 70.
    pal::InputDrag(nullptr, moved.right - 2, moved.bottom - 2, moved.right - 22, moved.bottom + 8);
    RECT sized{};
    small->GetScreenRect(&sized);
    EXPECT_EQ(sized.right - sized.left, 60);
    EXPECT_EQ(sized.bottom - sized.top, 70);
    EXPECT_EQ(edges, 1 << WMSZ_BOTTOMRIGHT);
    EXPECT_NE(std::find(sink->Codes().begin(), sink->Codes().end(), LXE_WIN_SIZED), sink->Codes().end());
    small->Release();
}

TEST_F(LxEvents, TheVolumeControlAsksItsOwnerAndWritesWhatTheUserChose)
{
    ILxVolumeCtrl* volume = Find<ILxVolumeCtrl>(window, u"Vol", IID_ILxVolumeCtrl);
    volume->SetUin(4242);
    Listen(u"Vol", {LXE_VOLUME_READ, LXE_VOLUME_READ_STATE, LXE_VOLUME_WRITE, LXE_VOLUME_WRITE_STATE});
    DWORD micVolume = 0, uin = 0;
    WORD micState = 99;
    // Plays the owner: it records the control's writes and answers only the read-state question.
    // Since that answer is LX_DEVICE_ON, the click on the icon has to write LX_DEVICE_OFF.
    sink->react = [&](DWORD code, IZvData* bag) {
        bag->GetDWord(u"dwUin", &uin);
        if (code == LXE_VOLUME_READ_STATE) bag->SetWord(u"wMicState", LX_DEVICE_ON);
        if (code == LXE_VOLUME_WRITE) bag->GetDWord(u"dwMicVol", &micVolume);
        if (code == LXE_VOLUME_WRITE_STATE) bag->GetWord(u"wMicState", &micState);
    };
    RECT r{};
    volume->GetScreenRect(&r);
    // The bar starts 20 in and ends at the control's right edge, 20 + 126 = 146. A click halfway
    // along must write 127.
    Click({r.left + 20 + 63, r.top + 10});  // the middle of the microphone's bar (126 wide)
    EXPECT_EQ(sink->Codes(), (std::vector<DWORD>{LXE_VOLUME_READ, LXE_VOLUME_WRITE}));
    EXPECT_EQ(micVolume, 127u);
    EXPECT_EQ(uin, 4242u);
    Sleep(600);
    sink->heard.clear();
    Click({r.left + 8, r.top + 10});  // the microphone's icon
    EXPECT_EQ(sink->Codes(), (std::vector<DWORD>{LXE_VOLUME_READ_STATE, LXE_VOLUME_WRITE_STATE}));
    EXPECT_EQ(micState, LX_DEVICE_OFF);
    EXPECT_EQ(volume->HitTest({r.left + 1, r.top + 1}), S_OK);
    EXPECT_EQ(volume->HitTest({r.left - 1, r.top + 1}), S_FALSE);
    volume->Release();
}

TEST_F(LxEvents, ClosingTellsDestroySinksTheCloseSinkAndEndsTheElements)
{
    struct Told : CZvComObject<ILxDestroySink, ILxCloseSink> {
        int destroyed = 0;
        DWORD code = 0;
        int closed = 0;
        HRESULT OnElementDestroyed(IUnknown*) override { return ++destroyed, S_OK; }
        HRESULT OnFrameClosed(IUnknown*, DWORD c) override { return code = c, ++closed, S_OK; }
        void* CastTo(REFIID iid) override
        {
            if (iid == IID_ILxDestroySink) return static_cast<ILxDestroySink*>(this);
            if (iid == IID_ILxCloseSink) return static_cast<ILxCloseSink*>(this);
            return nullptr;
        }
    };
    auto* told = new Told;
    ILxEventSource* go = Find<ILxEventSource>(window, u"Go", IID_ILxEventSource);
    go->AddDestroySink(told);
    go->Subscribe(LXE_BUTTON_CLICK, sink);
    EXPECT_EQ(window->SetCloseSink(nullptr), S_FALSE);
    // Told reaches IUnknown through two interfaces, so the cast picks one path.
    EXPECT_EQ(window->SetCloseSink(static_cast<ILxCloseSink*>(told)), S_OK);
    EXPECT_EQ(window->Close(7), S_OK);
    // Only the first Close counts: the second must leave the code at 7 and both counters at 1.
    EXPECT_EQ(window->Close(8), S_FALSE);
    EXPECT_EQ(told->destroyed, 1);
    EXPECT_EQ(told->closed, 1);
    EXPECT_EQ(told->code, 7u);
    EXPECT_FALSE(IsWindow(hwnd));
    // A closed frame no longer finds its elements by id, but go stays usable because the test
    // holds a reference to it.
    EXPECT_EQ(Find<IUnknown>(window, u"Go", IID_ILxElement), nullptr);
    EXPECT_EQ(go->FireEvent(LXE_BUTTON_CLICK, nullptr), S_OK);
    EXPECT_TRUE(sink->heard.empty()) << "a closed element keeps no subscription";
    go->Release();
    static_cast<ILxDestroySink*>(told)->Release();
}

TEST_F(LxEvents, TheOuterObjectHearsSizeAndSystemKeysAndMayKeepTheWindowOpen)
{
    struct Outer : CZvComObject<ILxFrameNotify> {
        std::vector<std::pair<INT, INT>> sizes;
        bool allowClose = false;
        std::vector<INT> keys;
        HRESULT OnFrameNotify(DWORD code, IZvData* bag) override
        {
            // The bag carries the answer back to the frame; false in bAllow keeps the window open.
            if (code == LXE_FRAME_QUERYCLOSE) bag->SetBool(u"bAllow", allowClose);
            INT key = 0;
            if (code == LXE_FRAME_SYSKEY && SUCCEEDED(bag->GetInt(u"nKey", &key))) keys.push_back(key);
            INT w = 0, h = 0;
            if (code == LXE_FRAME_SIZE && SUCCEEDED(bag->GetInt(u"nWidth", &w)) &&
                SUCCEEDED(bag->GetInt(u"nHeight", &h)))
                sizes.push_back({w, h});
            return S_OK;
        }
        HRESULT OnFrameClosing() override { return S_OK; }
        void* CastTo(REFIID iid) override
        {
            return iid == IID_ILxFrameNotify ? static_cast<ILxFrameNotify*>(this) : nullptr;
        }
    };
    auto* outer = new Outer;
    // Set after creation, so sizes from building the window are not recorded and SetSize has to
    // account for the single entry.
    window->SetOuter(outer);
    window->SetSize(500, 360);
    EXPECT_EQ(outer->sizes, (std::vector<std::pair<INT, INT>>{{500, 360}}));
    SetFocus(hwnd);
    pal::InputKey(nullptr, VK_MENU, true);
    pal::InputKeyPress(nullptr, VK_RETURN);
    pal::InputKey(nullptr, VK_MENU, false);
    EXPECT_EQ(outer->keys, (std::vector<INT>{VK_MENU, VK_RETURN})) << "Alt and Alt+Enter";
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd)) << "the outer object kept it open";
    outer->allowClose = true;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    // The frame keeps the outer object without a reference, so it must forget it before the
    // release below; TearDown still calls Close on the frame.
    window->SetOuter(nullptr);
    outer->Release();
}

TEST_F(LxEvents, PaintsEachElementWhereTheMarkupPutsIt)
{
    HWND go = nullptr, agc = nullptr;
    ILxWin* win = Find<ILxWin>(window, u"Go", IID_ILxWin);
    win->GetHWND(&go);
    win->Release();
    win = Find<ILxWin>(window, u"Agc", IID_ILxWin);
    win->GetHWND(&agc);
    win->Release();
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    // The capture covers the whole window while the table uses client coordinates, so each point
    // is shifted by this offset.
    const int dx = client.x - frame.left, dy = client.y - frame.top;  // the caption and border
    struct Case {
        int x, y;
        DWORD rgb;
        const char* what;
    };
    // Each point lies inside what it names: 275,15 is 5 pixels into the button at 270,10, and
    // 277,100 is halfway down the check box's 20 rows. The check mark's colour does not come from
    // the markup, unlike the others.
    const Case cases[] = {
        {5, 5, 0x202830, "the window's background"},      {20, 20, 0x000000, "the panel"},
        {140, 90, 0x00FF00, "the floating window in it"}, {275, 15, 0x3060A0, "the button"},
        {275, 55, 0x305030, "the toggle, not pushed"},    {277, 100, 0x286EC8, "the check box's mark (checked)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixelAt(hwnd, c.x + dx, c.y + dy), c.rgb) << c.what;

    Click(Centre(window, u"Mode"));
    UpdateWindow(hwnd);
    EXPECT_EQ(PixelAt(hwnd, 275 + dx, 55 + dy), 0x60A060u) << "the toggle, pushed";
    ILxElement* area = Find<ILxElement>(window, u"Area", IID_ILxElement);
    area->SetHidden(TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(PixelAt(hwnd, 20 + dx, 20 + dy), 0x202830u) << "a hidden panel leaves the background";
    area->Release();
}

TEST_F(LxEvents, APopupMenuSendsTheChosenItemAndCloses)
{
    ILxMenu* menu = nullptr;
    ASSERT_EQ(Util::Lx::CreateObject(IID_ILxMenu, IID_ILxMenu, reinterpret_cast<void**>(&menu)), S_OK);
    EXPECT_EQ(menu->SetParent(window), S_OK);
    ILxMenuItem* items[3] = {};
    const char16_t* texts[3] = {u"发送视频", u"音视频设置", u"Disabled"};
    for (int i = 0; i < 3; ++i) {
        menu->CreateItem(&items[i]);
        items[i]->SetText(texts[i]);
        ILxEventSource* source = nullptr;
        items[i]->QueryInterface(IID_ILxEventSource, reinterpret_cast<void**>(&source));
        items[i]->SetId(texts[i]);
        source->Subscribe(LXE_MENUITEM_CHOSEN, sink);
        source->Release();
        EXPECT_EQ(menu->AppendItem(items[i]), S_OK);
    }
    items[0]->SetChecked(TRUE);
    items[2]->Enable(FALSE);

    ASSERT_EQ(menu->ShowAt({300, 200}), S_OK);
    HWND shown = nullptr;
    menu->GetHWND(&shown);
    ASSERT_TRUE(IsWindowVisible(shown));
    EXPECT_EQ(PixelAt(shown, 10, 1 + 12), 0x000000u) << "the check mark of the first item";
    // Rows are 24 high below a border of 1, so the third is hit at 200 + 1 + 48 + 12 = 261. The
    // menu must stay open, as the next click uses the same window.
    Click({300 + 40, 200 + 1 + 2 * 24 + 12});  // the disabled item
    EXPECT_TRUE(sink->heard.empty());
    Click({300 + 40, 200 + 1 + 24 + 12});
    ASSERT_EQ(sink->heard.size(), 1u);
    EXPECT_EQ(sink->heard[0].code, LXE_MENUITEM_CHOSEN);
    EXPECT_EQ(sink->heard[0].element, u"音视频设置");
    EXPECT_FALSE(IsWindow(shown));

    // The menu keeps its items after closing, so it can be shown again. ShowAt limits x to the
    // screen width less 160, which puts the right edge on the screen's edge.
    ASSERT_EQ(menu->ShowAt({5000, 5000}), S_OK);  // moved into the screen
    menu->GetHWND(&shown);
    RECT r{};
    GetWindowRect(shown, &r);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
    // The key reaches the menu because ShowAt gave its window the focus.
    pal::InputKeyPress(nullptr, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(shown));
    for (ILxMenuItem* item : items)
        item->Release();
    menu->Release();
}

TEST_F(LxEvents, AMessageBoxIsModalOverTheFrame)
{
    // The box runs on the frame's thread, as the host's; a person answers it from outside.
    std::atomic<bool> ownerDisabled{false}, answered{false};
    std::thread person([&] {
        // Sets the flag on every way out of the thread, the early return included; the loop that
        // waits for it would otherwise not end.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{answered};
        HWND box = nullptr;
        // Waits until the box exists and one of its children has the focus, giving up after about
        // 30 seconds (15000 sleeps of 2 ms).
        for (int i = 0; i < 15000 && (box == nullptr || !IsChild(box, GetFocus())); ++i, Sleep(2))
            box = FindWindowW(nullptr, u"提示");
        if (box == nullptr) return;
        ownerDisabled = !IsWindowEnabled(hwnd);
        RECT r;
        GetWindowRect(GetDlgItem(box, IDNO), &r);
        pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    });
    const int result =
        Util::Lx::MessageBoxW(window, nullptr, u"通话中，确定关闭吗？", u"提示", MB_YESNO | MB_ICONINFORMATION);
    // MessageBoxW can return before the click call in the other thread has finished, so this
    // thread keeps dispatching messages until the flag is set. Joining first would stop it from
    // serving that input.
    for (MSG msg; !answered; Sleep(1))  // the rest of the person's input
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    person.join();
    EXPECT_EQ(result, IDNO);
    EXPECT_TRUE(ownerDisabled.load());
    EXPECT_TRUE(IsWindowEnabled(hwnd));
}

}  // namespace
