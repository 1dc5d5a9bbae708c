/*
 * Exercises the chat session functions against a real window: results are read from return codes,
 * window rectangles, captured pixels and the handlers that a simulated click or WM_CLOSE reaches.
 * The fixture opens one contact session for each test and keeps its window and panel interfaces,
 * which the test bodies use next to the public functions. The teardown closes the session and
 * clears the handlers, which are shared by the whole process. Expected positions follow from tip
 * rows 22 high and a side panel 660 wide.
 */
#include <gtest/gtest.h>

#include "helmkit/helmkit.h"
#include "pal/bstr.h"
#include "pal/display.h"
#include "testing/temp_root.h"

namespace {

constexpr DWORD kPeer = 20002;
constexpr GUID kLink = pal::MakeGuid("046348F3-BDAD-435D-9CB3-88C22E3CDE3B");

// Holds one reference and gives it up at the end of its scope. Pass it by reference, since a copy
// would release the same object again.
struct Bag {
    Bag() { ZvCreateData(&data); }
    ~Bag() { data->Release(); }
    IZvData* operator->() const { return data; }
    IZvData* data = nullptr;
};

// A tip bag in the shape a plugin writes: text, icon, lifetime, and optionally one link.
void FillTip(const Bag& tip, const char16_t* text, int lifetime, bool withLink)
{
    tip->SetInt(u"nIconIndex", 0);
    tip->SetInt(u"nLifetime", lifetime);
    tip->SetInt(u"nMaxLineCount", 2);
    tip->SetString(u"strText", text);
    if (!withLink) return;
    IZvArray* items = nullptr;
    IZvArray* links = nullptr;
    ZvCreateArray(&items);
    ZvCreateArray(&links);
    items->AddString(u"了解更多");
    Bag link;
    link->SetGuid(u"guidLink", kLink);
    link->SetString(u"strCoreName", u"Clarivue");
    link->SetString(u"strLinkText", u"了解更多");
    links->AddObject(link.data);
    tip->SetArray(u"parrSubItems", items);
    tip->SetArray(u"arLinkData", links);
    items->Release();
    links->Release();
}

DWORD PixelAt(HWND hwnd, POINT client)
{
    // The capture covers the whole window, so the client point is turned into screen coordinates
    // and then taken relative to the window's corner. If the client area starts 8 right and 30
    // down of that corner, client (300, 5) is read at column 308, row 35.
    ClientToScreen(hwnd, &client);
    RECT r;
    GetWindowRect(hwnd, &r);
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    // Lets pending painting happen before the capture; otherwise the pixels could show the state
    // before the last change.
    UpdateWindow(hwnd);
    // The failure value cannot equal an expected colour, because real results have their top byte
    // masked off.
    if (!pal::CaptureWindow(hwnd, pixels, width, height)) return 0xFFFFFFFF;
    return pixels[static_cast<size_t>(client.y - r.top) * width + (client.x - r.left)] & 0xFFFFFF;
}

class ChatSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Util::ChatSession::OpenChatSession(kPeer, kChatSessionContact), S_OK);
        // Another kind for the same uin is refused as well, since sessions are keyed by uin alone.
        EXPECT_EQ(Util::ChatSession::OpenChatSession(kPeer, kChatSessionOther), S_FALSE);
        IUnknown* frame = nullptr;
        ASSERT_EQ(Util::ChatSession::GetChatSessionMainWnd(kPeer, kChatSessionContact, &frame), S_OK);
        frame->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window));
        frame->Release();
        window->GetHWND(&hwnd);
        IUnknown* session = nullptr;
        ASSERT_EQ(Util::ChatSession::QueryZvChatSession(kPeer, kChatSessionContact, &session), S_OK);
        session->QueryInterface(IID_IZvChatSessionPanel, reinterpret_cast<void**>(&panel));
        session->Release();
    }
    void TearDown() override
    {
        // The fixture's references go first, so that the session can be destroyed within
        // CloseChatSession and does not live on into the next test.
        panel->Release();
        window->Release();
        Util::ChatSession::CloseChatSession(kPeer);
        Util::ChatSession::SetCloseQuery(nullptr);
        Util::ChatSession::SetTipLinkHandler(nullptr);
    }
    vemi::testing::TempRoot root;
    ILxWindow* window = nullptr;
    HWND hwnd = nullptr;
    IZvChatSessionPanel* panel = nullptr;
};

TEST_F(ChatSessions, AreFoundByUinAndKind)
{
    // A value that is not null, to show that a failed query clears the result.
    IUnknown* other = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Util::ChatSession::QueryZvChatSession(kPeer, kChatSessionOther, &other), E_FAIL);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Util::ChatSession::GetChatSessionMainWnd(30003, kChatSessionContact, &other), E_FAIL);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    WCHAR title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_EQ(std::u16string(title), u"与 20002 交谈中");
}

TEST_F(ChatSessions, TipsReachTheChatWindowAndGoWhenDeleted)
{
    Bag first, second, plain;
    FillTip(first, u"对方正在使用高清摄像头", 600000, true);
    FillTip(second, u"没有检测到视频设备", 0, false);
    const int a = Util::ChatSession::WriteTipInContactChatSession(kPeer, first.data);
    const int b = Util::ChatSession::WriteTipInContactChatSession(kPeer, second.data);
    EXPECT_GE(a, 1);
    EXPECT_GT(b, a);
    EXPECT_EQ(Util::ChatSession::ShownTips(kPeer),
              (std::vector<std::u16string>{u"对方正在使用高清摄像头", u"没有检测到视频设备"}));
    // Rows cover y 0 to 21 and 22 to 43, so 5 and 27 lie in the tips and 50 in the history, which
    // starts at 44.
    EXPECT_EQ(PixelAt(hwnd, {300, 5}), 0xFFF6D5u) << "the first tip row";
    EXPECT_EQ(PixelAt(hwnd, {300, 27}), 0xFFF6D5u) << "the second tip row";
    EXPECT_EQ(PixelAt(hwnd, {300, 50}), 0xFFFFFFu) << "the history under them";

    EXPECT_EQ(Util::ChatSession::WriteTipInContactChatSession(30003, first.data), -1) << "no chat window";
    EXPECT_EQ(Util::ChatSession::WriteTipInContactChatSession(kPeer, plain.data), -1) << "no text";

    Bag remove;
    remove->SetInt(u"nBlueBarID", a);
    EXPECT_EQ(Util::ChatSession::DeleteTipInContactChatSession(kPeer, remove.data), S_OK);
    EXPECT_EQ(Util::ChatSession::DeleteTipInContactChatSession(kPeer, remove.data), S_FALSE);
    EXPECT_EQ(Util::ChatSession::ShownTips(kPeer), (std::vector<std::u16string>{u"没有检测到视频设备"}));
    // The second tip has moved up into row 0, so y 27 now belongs to the history, which starts at
    // 22.
    EXPECT_EQ(PixelAt(hwnd, {300, 27}), 0xFFFFFFu) << "one row left";

    // Only the newest three are shown.
    for (const char16_t* text : {u"1", u"2", u"3"}) {
        Bag more;
        FillTip(more, text, 0, false);
        Util::ChatSession::WriteTipInContactChatSession(kPeer, more.data);
    }
    // Four tips are held by now; Shown starts at index 4 - 3 = 1 and leaves out the oldest, which
    // is still stored.
    EXPECT_EQ(Util::ChatSession::ShownTips(kPeer), (std::vector<std::u16string>{u"1", u"2", u"3"}));
}

TEST_F(ChatSessions, ATipEndsAfterItsLifetime)
{
    Bag tip;
    FillTip(tip, u"5 秒提示", 50, false);
    ASSERT_GE(Util::ChatSession::WriteTipInContactChatSession(kPeer, tip.data), 1);
    const DWORD start = GetTickCount();
    // The timer has no window; its callback runs from DispatchMessageW, so without this loop the
    // tip would stay. The limit of 20 seconds only ends a failing run.
    while (!Util::ChatSession::ShownTips(kPeer).empty() && GetTickCount() - start < 20000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(5);
    }
    EXPECT_TRUE(Util::ChatSession::ShownTips(kPeer).empty());
}

TEST_F(ChatSessions, AClickOnATipFollowsItsLink)
{
    std::vector<GUID> followed;
    Util::ChatSession::SetTipLinkHandler([&](DWORD uin, IZvData* link) {
        GUID guid{};
        link->GetGuid(u"guidLink", &guid);
        if (uin == kPeer) followed.push_back(guid);
    });
    Bag plain, linked;
    FillTip(plain, u"plain", 0, false);
    FillTip(linked, u"linked", 0, true);
    Util::ChatSession::WriteTipInContactChatSession(kPeer, plain.data);
    Util::ChatSession::WriteTipInContactChatSession(kPeer, linked.data);
    // Inside the first row; 22 lower is the same spot in the second row, at y 27.
    POINT row{100, 5};
    ClientToScreen(hwnd, &row);
    pal::InputClick(nullptr, row.x, row.y);
    EXPECT_TRUE(followed.empty()) << "a tip without a link";
    pal::InputClick(nullptr, row.x, row.y + 22);
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0], kLink);
}

TEST_F(ChatSessions, ShowTheSidePanelAndSayItsSize)
{
    Bag query;
    ASSERT_EQ(panel->GetProperty(kChatPropertyPanel, query.data), S_OK);
    bool shown = true;
    INT width = 0, height = 0;
    query->GetBool(u"bShow", &shown);
    query->GetInt(u"nSizeX", &width);
    query->GetInt(u"nSizeY", &height);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_FALSE(shown);
    EXPECT_EQ(width, 660);
    EXPECT_EQ(height, client.bottom);
    EXPECT_EQ(panel->GetProperty(1, query.data), E_INVALIDARG);

    Bag show;
    show->SetBool(u"bShow", true);
    EXPECT_EQ(panel->SetProperty(kChatPropertyShowPanel, show.data), S_OK);
    EXPECT_EQ(panel->SetProperty(kChatPropertyShowPanel, query.data), S_OK) << "bShow of the query: false again";
    EXPECT_EQ(panel->SetProperty(kChatPropertyShowPanel, show.data), S_OK);
    Bag empty;
    // The refused call leaves the panel shown, and the pixel checks below depend on that.
    EXPECT_EQ(panel->SetProperty(kChatPropertyShowPanel, empty.data), E_INVALIDARG);
    window->SetSize(1000, 600);
    GetClientRect(hwnd, &client);
    // The panel takes the last 660 columns: 10 from the right edge is inside it, 670 is 10 columns
    // to the left of it.
    EXPECT_EQ(PixelAt(hwnd, {client.right - 10, 100}), 0xF4F6F8u) << "the side panel at the right";
    EXPECT_EQ(PixelAt(hwnd, {client.right - 670, 100}), 0xFFFFFFu) << "the history beside it";

    // The style is switched before the side panel is asked for its window handle, which must then
    // be a child of the chat window.
    window->SetStyleName(u"ChatFrame_Window_nolayer");
    window->Update(FALSE);
    IUnknown* side = nullptr;
    ASSERT_EQ(Util::ChatSession::GetSidePanel(kPeer, &side), S_OK);
    ILxWin* sideWin = nullptr;
    side->QueryInterface(IID_ILxWin, reinterpret_cast<void**>(&sideWin));
    HWND sideWindow = nullptr;
    sideWin->GetHWND(&sideWindow);
    EXPECT_EQ(GetParent(sideWindow), hwnd);

    // A plugin's control inside it: an Lx frame whose top window is the chat window.
    Util::Lx::RegisterWispMarkup(u"Test", u"Pane.xml",
                                 R"(<wisp><frame id="Pane" width="648" height="420" color="#000000"/></wisp>)");
    IUnknown* pane = nullptr;
    ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Testwisp:Pane.xml|Pane", &pane, side, u"Test", 0), S_OK);
    ILxFrame* paneFrame = nullptr;
    pane->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&paneFrame));
    ILxWindow* top = nullptr;
    ASSERT_EQ(paneFrame->GetTopWindow(&top), S_OK);
    HWND topWindow = nullptr;
    top->GetHWND(&topWindow);
    EXPECT_EQ(topWindow, hwnd);
    // With the pane at the panel's left edge, this point is 660 - 300 = 360 across and 100 down,
    // inside its 648 x 420.
    EXPECT_EQ(PixelAt(hwnd, {client.right - 300, 100}), 0x000000u) << "the control in the side panel";
    top->Release();
    paneFrame->Close(0);
    paneFrame->Release();
    pane->Release();
    sideWin->Release();
    side->Release();
}

TEST_F(ChatSessions, NarrowAndRestoreThroughASizeAdjuster)
{
    Bag show;
    show->SetBool(u"bShow", true);
    panel->SetProperty(kChatPropertyShowPanel, show.data);
    window->SetSize(1000, 600);
    const LONG p = 660;

    IZvSizeAdjuster* adjuster = nullptr;
    ASSERT_EQ(Util::ChatSession::CreateSizeAdjuster(&adjuster), S_OK);
    EXPECT_EQ(panel->ApplySizeAdjuster(adjuster), E_UNEXPECTED) << "not begun and ended";

    // Narrowing, as a plugin does it: the chat part 230 wide and fixed, the window as tall as
    // the plugin's control needs.
    adjuster->Begin(1);
    ASSERT_EQ(panel->FillSizeAdjuster(adjuster), S_OK);
    SIZE min{}, size{};
    HWND filled = nullptr;
    adjuster->GetMinSize(&min);
    adjuster->GetSize(&size);
    adjuster->GetHWND(&filled);
    EXPECT_EQ(filled, hwnd);
    EXPECT_EQ(min.cx, 420);
    EXPECT_EQ(size.cx, 1000);
    EXPECT_EQ(size.cy, 600);
    // The minimum is kept without the panel: 420 - 660 = -240. Restoring adds 660 again and gets
    // back 420.
    const SIZE savedMin{min.cx - p, min.cy}, saved = size;
    adjuster->End(0);
    // The setters are called after End here, which works because they do not check the state.
    adjuster->SetSize(p + 230, 640);
    // ApplySizeAdjuster adds the panel's width: 230 + 660 = 890, the same as the sizes set around
    // it.
    adjuster->SetFixedSize(230, 640, 230, 640);
    adjuster->SetMinSize(p + 230, 640);
    ASSERT_EQ(panel->ApplySizeAdjuster(adjuster), S_OK);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, p + 230);
    EXPECT_EQ(r.bottom - r.top, 640);
    SetWindowPos(hwnd, nullptr, 0, 0, 1200, 700, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, p + 230) << "fixed while narrowed";

    // Restoring: free again, the saved size unless the current one is smaller.
    adjuster->Begin(1);
    panel->FillSizeAdjuster(adjuster);
    adjuster->GetSize(&size);
    adjuster->End(0);
    // Width min(890, 1000) = 890 and height min(640, 600) = 600.
    adjuster->SetSize(std::min(size.cx, saved.cx), std::min(size.cy, saved.cy));
    // Frees both directions; -1 gets no panel width added.
    adjuster->SetFixedSize(-1, -1, -1, -1);
    adjuster->SetMinSize(savedMin.cx + p, savedMin.cy);
    ASSERT_EQ(panel->ApplySizeAdjuster(adjuster), S_OK);
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, p + 230) << "smaller than the saved width: kept";
    EXPECT_EQ(r.bottom - r.top, 600);
    SetWindowPos(hwnd, nullptr, 0, 0, 1100, 620, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 1100) << "free again";
    adjuster->Release();
}

// Widened for a plugin's control near the screen's right edge, the chat window moves left
// until the whole of it is on the screen again.
TEST_F(ChatSessions, AWidenedChatWindowStaysOnTheScreen)
{
    const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // 500 columns and 400 rows are left to the screen's edge, so growing to 900 x 500 without a
    // move would overhang by 400 and 100. The checks need a screen of at least 900 x 500.
    SetWindowPos(hwnd, nullptr, screenWidth - 500, screenHeight - 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    IZvSizeAdjuster* adjuster = nullptr;
    ASSERT_EQ(Util::ChatSession::CreateSizeAdjuster(&adjuster), S_OK);
    adjuster->Begin(1);
    ASSERT_EQ(panel->FillSizeAdjuster(adjuster), S_OK);
    adjuster->End(0);
    adjuster->SetMinSize(900, 500);
    adjuster->SetSize(900, 500);
    ASSERT_EQ(panel->ApplySizeAdjuster(adjuster), S_OK);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 900);
    EXPECT_LE(r.right, screenWidth);
    EXPECT_LE(r.bottom, screenHeight);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    adjuster->Release();
}

TEST_F(ChatSessions, TheHostDecidesWhetherTheUserMayCloseAChatWindow)
{
    bool allow = false;
    int asked = 0;
    Util::ChatSession::SetCloseQuery([&](DWORD uin) {
        asked += uin == kPeer;
        return allow;
    });
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    // The first WM_CLOSE was refused and the window is still there. The handler captured allow by
    // reference, so the same handler now agrees.
    allow = true;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(asked, 2);
    IUnknown* session = nullptr;
    // The fixture still holds the session's panel and window, yet the registry entry is gone, so
    // lookups, tips and a second close all find nothing.
    EXPECT_EQ(Util::ChatSession::QueryZvChatSession(kPeer, kChatSessionContact, &session), E_FAIL);
    Bag tip;
    FillTip(tip, u"late", 0, false);
    EXPECT_EQ(Util::ChatSession::WriteTipInContactChatSession(kPeer, tip.data), -1);
    EXPECT_EQ(Util::ChatSession::CloseChatSession(kPeer), S_FALSE);
}

}  // namespace
