// The call window's geometry: the stacking of its windows, the layout of the videos and the
// toolbar, the small window, the exchange of the videos, full screen and the pop-out.
#include "call_window_frame.h"

namespace clarivue {

// Puts the six windows one beneath the other, with the toolbar on top and ClarivueWin at the
// bottom. All handles are gathered before any window is touched, so if one element or window is
// missing the old order stays whole.
void CZvClarivueFrame::SetWndZOrder()
{
    const LPCWSTR ids[] = {u"BottomToolbarFrame", u"SmallVideoWin", u"SmallVideoContainerWin", u"LargeVideoWin",
                           u"VideoContainer", u"ClarivueWin"};
    HWND windows[std::size(ids)] = {};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        CElementRef<ILxWin> win(inner_, ids[i], IID_ILxWin);
        if (!win) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::SetWndZOrder(): Failed to get ILxWin object");
            return;
        }
        if (FAILED(win->GetHWND(&windows[i])) || !IsWindow(windows[i])) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::SetWndZOrder(): Failed to get HWND");
            return;
        }
    }
    HWND after = HWND_TOPMOST;
    for (HWND hwnd : windows) {
        const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        const LONG_PTR clip = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        // With the clip styles a parent doesn't paint over its children, nor a window over its
        // siblings, which matters where the small video lies on the large one. Windows caches the
        // frame data, so a style change needs SWP_FRAMECHANGED to take effect.
        if ((style & clip) != clip) {
            SetWindowLongPtrW(hwnd, GWL_STYLE, style | clip);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        SetWindowPos(hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // Each window is placed behind the one before it, so the order of ids is the stacking
        // order.
        after = hwnd;
    }
}

// In full screen the client is the screen itself. Otherwise it is derived from the frame's size
// and margins, and the mode flags must already hold their new values when this is called.
void CZvClarivueFrame::RelayoutClient(bool notify)
{
    if (inner_ == nullptr) return;
    SIZE client = ScreenSize();
    if (!fullScreen_) {
        SIZE frame{};
        RECT margins{};
        inner_->GetSize(&frame);
        inner_->GetMargins(&margins);
        client = layout::ClientOfFrame(frame, margins, layout::IsNormalMode(fullScreen_, smallMode_, popup_));
    }
    LayoutVideo(client, notify);
}

void CZvClarivueFrame::LayoutVideo(SIZE client, bool notify)
{
    ElementRef clarivue = Element(inner_, u"ClarivueWin"), container = Element(inner_, u"VideoContainer"),
               large = Element(inner_, u"LargeVideoWin"), toolbar = Element(inner_, u"BottomToolbarFrame");
    // The four elements are laid out together or not at all, so a partly built window isn't left
    // half arranged.
    if (!clarivue || !container || !large || !toolbar) return;
    SIZE toolbarSize{};
    RECT toolbarMargins{};
    toolbar->GetSize(&toolbarSize);
    toolbar->GetMargins(&toolbarMargins);
    // The toolbar's margins are counted in its height, so the space taken from the video includes
    // the gaps above and below it. The shape comes from LargeVideo(), which follows an exchange of
    // the videos.
    const layout::VideoArea area = layout::LayoutVideo(
        {client, toolbarSize.cy + toolbarMargins.top + toolbarMargins.bottom, fullScreen_,
         smallMode_, popup_, LargeVideo()});
    toolbar->SetSize(area.toolbar.cx, toolbarSize.cy);
    // In full screen the video takes the whole screen and the toolbar lies over its foot (the
    // small window keeps clear of it); below the video it would be off the screen.
    toolbar->SetPosition(0, fullScreen_ ? area.container.cy - toolbarSize.cy : area.container.cy + toolbarMargins.top);
    // The layout decides whether the outer elements are resized too; when sizeFrame is false they
    // keep their size and only the contents change.
    if (area.sizeFrame) {
        clarivue->SetSize(area.clarivueWin.cx, area.clarivueWin.cy);
        if (auto round = Element(inner_, u"RoundFrame")) round->SetSize(area.roundFrame.cx, area.roundFrame.cy);
    }
    container->SetSize(area.container.cx, area.container.cy);
    // For a container of 800 by 600 and a video of 800 by 450, the position below comes out as 0,
    // 75, with a bar of 75 above and below.
    large->SetSize(area.largeVideo.cx, area.largeVideo.cy);
    // Centred in the video area: the bars beside a video of another shape stay even.
    large->SetPosition((area.container.cx - area.largeVideo.cx) / 2, (area.container.cy - area.largeVideo.cy) / 2);
    // This has to follow the container's new size, which it reads back. A null size means that the
    // small window keeps its own.
    PlaceSmallWindow(nullptr);
    if (notify) NotifyVideoWindowSize(true);
}

void CZvClarivueFrame::PlaceSmallWindow(const SIZE* requested)
{
    ElementRef small = Element(inner_, u"SmallVideoContainerWin"), container = Element(inner_, u"VideoContainer");
    if (!small || !container) return;
    SIZE area{}, current{};
    container->GetSize(&area);
    small->GetSize(&current);
    // The size is fitted to the shape of the video now in the small window, so after an exchange
    // switched_ has to be flipped before this runs.
    const SIZE size = layout::FitToAspect(requested != nullptr ? *requested : current, SmallVideo());
    LONG toolbarHeight = 0;
    // The toolbar lies over the video only in full screen, so only there does its height have to
    // be kept clear.
    if (fullScreen_)
        if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) {
            SIZE t{};
            toolbar->GetSize(&t);
            toolbarHeight = t.cy;
        }
    // The margins are passed by address, so the placement works on the stored ones and not on a
    // copy.
    const POINT at = layout::PlaceSmallWindow(area, size, &smallMargins_, toolbarHeight);
    small->SetPosition(at.x, at.y);
    // Moving alone needs no more than SetPosition. The inner elements are refitted and the engine
    // told only when the size has changed.
    if (size.cx != current.cx || size.cy != current.cy) {
        small->SetSize(size.cx, size.cy);
        FitSmallVideo(size);
        NotifyVideoWindowSize(RemoteIsLarge() ? false : true);
    }
}

void CZvClarivueFrame::NotifyVideoWindowSize(bool remote)
{
    // Turns remote or local into large or small. With the videos exchanged, remote true meets
    // RemoteIsLarge() false, and the small window is measured.
    const bool large = remote == RemoteIsLarge();
    ElementRef video = Element(inner_, large ? u"LargeVideoWin" : u"SmallVideoWin");
    Instance instance(uin_);
    if (!video || !instance) return;
    SIZE size{};
    video->GetSize(&size);
    instance->NotifyWinSizeChanged(size.cx, size.cy, remote);
}

// Handles the small window's mouse, sizing and moving. During a drag the bag carries the proposed
// edges in screen coordinates; the method corrects them and writes them back under the same keys,
// so the values in the bag are both input and answer.
HRESULT CZvClarivueFrame::OnSmallWindowEvent(DWORD code, IUnknown*, IZvData* bag)
{
    const bool smallShowsRemote = !RemoteIsLarge();
    if (code == LXE_WIN_MOUSEMOVE) {
        // The rectangle is noted before a drag begins, so that a later resize has the size and
        // place it started from.
        if (auto video = Element(inner_, u"SmallVideoWin")) video->GetScreenRect(&smallRect_);
        OnCursorActivity();
    } else if (code == LXE_WIN_SIZING && bag != nullptr) {
        INT edge = 0;
        RECT proposed{};
        bag->GetInt(u"nEdge", &edge);
        // LONG and INT are both 32 bits on Windows, so the rectangle's fields can be filled in
        // directly.
        bag->GetInt(u"nLeft", reinterpret_cast<INT*>(&proposed.left));
        bag->GetInt(u"nTop", reinterpret_cast<INT*>(&proposed.top));
        bag->GetInt(u"nRight", reinterpret_cast<INT*>(&proposed.right));
        bag->GetInt(u"nBottom", reinterpret_cast<INT*>(&proposed.bottom));
        RECT container{};
        if (auto area = Element(inner_, u"VideoContainer")) area->GetScreenRect(&container);
        POINT cursor{};
        GetCursorPos(&cursor);
        const RECT r = layout::ResizeSmallWindow(
            {proposed, edge, cursor, smallRect_, container, SmallVideo(), areaHeight_, referenceHeight_});
        bag->SetInt(u"nLeft", r.left);
        bag->SetInt(u"nTop", r.top);
        bag->SetInt(u"nRight", r.right);
        bag->SetInt(u"nBottom", r.bottom);
        NotifyVideoWindowSize(smallShowsRemote);
    } else if (code == LXE_WIN_SIZED) {
        // The container now has its final size, so the video, mask and backgrounds are fitted to
        // it before the engine is told the new size.
        ElementRef small = Element(inner_, u"SmallVideoContainerWin");
        if (small) {
            SIZE size{};
            small->GetSize(&size);
            FitSmallVideo(size);
        }
        NotifyVideoWindowSize(smallShowsRemote);
    } else if (code == LXE_WIN_MOVING && bag != nullptr) {
        RECT proposed{}, container{};
        bag->GetInt(u"nLeft", reinterpret_cast<INT*>(&proposed.left));
        bag->GetInt(u"nTop", reinterpret_cast<INT*>(&proposed.top));
        bag->GetInt(u"nRight", reinterpret_cast<INT*>(&proposed.right));
        bag->GetInt(u"nBottom", reinterpret_cast<INT*>(&proposed.bottom));
        if (auto area = Element(inner_, u"VideoContainer")) area->GetScreenRect(&container);
        const RECT r = layout::KeepInside(proposed, container);
        bag->SetInt(u"nLeft", r.left);
        bag->SetInt(u"nTop", r.top);
        bag->SetInt(u"nRight", r.right);
        bag->SetInt(u"nBottom", r.bottom);
        // Taken from the corrected rectangle, not the proposed one. With a container from 100, 100
        // to 900, 700 and a window from 700, 560 to 860, 650, the margins become 600, 460, 40 and
        // 50.
        smallMargins_ = {r.left - container.left, r.top - container.top, container.right - r.right,
                         container.bottom - r.bottom};
        if (auto small = Element(inner_, u"SmallVideoContainerWin")) small->Update(FALSE);
    }
    return S_OK;
}

// Exchanges the large and small videos. Both are hidden first, so that neither window shows a
// picture in the wrong shape while windows and sizes change. Without an engine instance nothing is
// exchanged.
void CZvClarivueFrame::OnShiftVideo()
{
    ReportUiAction(fullScreen_ ? kActShiftFull : kActShift);
    Instance instance(uin_);
    if (!instance) return;
    ShowVideoWindow(true, false, false);
    ShowVideoWindow(false, false, false);
    const HWND large = ElementWindow(inner_, u"LargeVideoWin"), small = ElementWindow(inner_, u"SmallVideoWin");
    if (large != nullptr && IsWindow(large) && small != nullptr && IsWindow(small)) {
        // Both calls use the old value of switched_, which is flipped only afterwards; moving the
        // flip up would hand each window the opposite flag.
        instance->SetVideoHWND(large, !switched_);
        instance->SetVideoHWND(small, switched_);
    }
    switched_ = !switched_;
    // The small window returns to its default size, scaled to the present area, because its old
    // size belonged to the other video's shape.
    const SIZE size = layout::Scale(layout::kSmallDefault, areaHeight_, referenceHeight_);
    PlaceSmallWindow(&size);
    RelayoutClient(true);
    // Starting at 1 means that a query that writes nothing leaves the videos visible. A video is
    // shown again only if both its flags are set: sending and local for one's own, receiving and
    // remote for the other side's.
    int send = 1, recv = 1, local = 1, remote = 1;
    instance->GetVideoSendFlags(&send, &recv);
    instance->GetVideoState(&local, &remote);
    ShowVideoOf(false, send != 0 && local != 0, false);
    ShowVideoOf(true, recv != 0 && remote != 0, false);
}

void CZvClarivueFrame::RescaleSmallWindow(bool entering)
{
    ElementRef small = Element(inner_, u"SmallVideoContainerWin");
    if (!small) return;
    SIZE size{};
    small->GetSize(&size);
    const layout::Rescaled r = layout::RescaleForFullScreen(size, entering, ScreenSize(), areaHeight_, referenceHeight_);
    // The new height is stored because OnShiftVideo and later resizes scale by it, and the next
    // switch starts from it.
    areaHeight_ = r.currentHeight;
    PlaceSmallWindow(&r.size);
}

HRESULT CZvClarivueFrame::FullScreen(BOOL onFlag)
{
    const bool on = onFlag != FALSE;
    // The buttons and toolbar are set before the test for a real change, so a button the user has
    // just pushed is brought back into step even when the mode stays the same.
    if (auto button = Button(inner_, u"FullScreen")) button->SetPushed(on);
    if (auto popup = Button(inner_, u"PopupMe")) popup->SetHidden(on);
    if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) toolbar->SetHidden(smallMode_);
    if (fullScreen_ == on) return S_FALSE;
    fullScreen_ = on;
    ElementRef container = Element(inner_, u"VideoContainer");
    // The video area is hidden while its window changes parent and size, and shown again once the
    // layout is done, so the steps between aren't seen.
    if (container) container->SetHidden(TRUE);
    const HWND window = ElementWindow(inner_, u"ClarivueWin");
    if (window != nullptr && IsWindow(window)) {
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
        if (on) {
            // SetParent doesn't change the child and popup styles, so they are rewritten by hand,
            // here before the window is detached and below before it goes back under the frame.
            SetWindowLongPtrW(window, GWL_STYLE, (style & 0x39FFFFFF) | static_cast<LONG_PTR>(0x86000000u));
            SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
            SetParent(window, nullptr);
            const SIZE screen = ScreenSize();
            SetWindowPos(window, HWND_TOPMOST, 0, 0, screen.cx, screen.cy, SWP_SHOWWINDOW);
        } else {
            SetWindowLongPtrW(window, GWL_STYLE, (style & 0x3FFFFFFF) | WS_CHILD);
            SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
            HWND own = nullptr;
            if (SUCCEEDED(inner_->GetHWND(&own)) && IsWindow(own)) SetParent(window, own);
            // Back where its element lies inside the frame (its margins), not at the corner.
            POINT at{};
            if (ElementRef clarivue = Element(inner_, u"ClarivueWin")) clarivue->GetPosition(&at);
            SetWindowPos(window, HWND_TOP, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            // On the way out the small window is scaled back before the relayout, which then
            // places it in the restored area.
            RescaleSmallWindow(false);
        }
    }
    RelayoutClient(true);
    // On the way in the order is reversed: the container must already have the screen's size,
    // because PlaceSmallWindow reads it.
    if (on) RescaleSmallWindow(true);
    if (container) container->SetHidden(FALSE);
    // The keys (Esc among them) reach the call's key handling from the video at once, not only
    // after a click into it: the click that got here went to a button.
    if (on)
        if (const HWND large = ElementWindow(inner_, u"LargeVideoWin"); large != nullptr && IsWindow(large))
            SetFocus(large);
    // The floating window gives up its topmost place while the full-screen window, itself topmost,
    // is up, and gets it back afterwards.
    if (popup_) {
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            top->SetTopMost(!on);
            top->Release();
        }
    }
    // Both toolbar timers are cleared on every switch, so one left from the earlier mode can't act
    // in the new one. Small mode starts no new wait, as its toolbar is hidden already.
    ZvTimer::EraseTimerCallback(timer_, kTimerFullScreenToolbar);
    ZvTimer::EraseTimerCallback(timer_, kTimerHideToolbar);
    if (on && !smallMode_) ZvTimer::SetTimeout(kToolbarDelay, timer_, kTimerFullScreenToolbar);
    Bag bag;
    bag->SetBool(u"FrameEvt_bIsFullScreen", on);
    FireFrameEvent(3, bag.p);
    if (!on) {
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            top->Update(FALSE);
            top->Release();
        }
    }
    return S_OK;
}

// Moves the call between the chat window and a floating window of the host. popup_ is set before
// the host is told, so whatever the event sets off already sees the new mode, and a repeated
// request returns S_FALSE.
HRESULT CZvClarivueFrame::Popup(BOOL onFlag)
{
    const bool on = onFlag != FALSE;
    if (popup_ == on) return S_FALSE;
    popup_ = on;
    if (auto button = Button(inner_, u"PopupMe")) button->SetPushed(on);
    Bag bag;
    bag->SetDWord(u"dwUin", uin_);
    if (on) {
        AdjustChatWindow(uin_, FALSE);
        // Stands in for the video's size when the large window's element can't be found.
        SIZE video = layout::kFloatingDefaultVideo;
        if (auto large = Element(inner_, u"LargeVideoWin")) large->GetSize(&video);
        SIZE size = ScreenSize();
        if (!fullScreen_) {
            ElementRef clarivue = Element(inner_, u"ClarivueWin"), container = Element(inner_, u"VideoContainer");
            if (clarivue && container) {
                SIZE c{}, v{};
                RECT margins{};
                clarivue->GetSize(&c);
                container->GetSize(&v);
                inner_->GetMargins(&margins);
                // The difference between the two heights is what ClarivueWin needs beside the
                // video area. With heights of 540 and 500 that is 40, which is added to the
                // calculation so that the video isn't squeezed by it.
                size = layout::FloatingSize(video, LargeVideo(), c.cy - v.cy, margins);
            } else {
                size = layout::kFloatingMin;
            }
        }
        const CZvStringW title =
            FillTemplate(LoadPluginString(u"HD_Title_FlowWindow"), {{u"NickName", CZvStringW(Util::Contact::GetPublicName(uin_).c_str())}});
        const CZvStringW icon = MakeResPath() + u"main_video.ico";
        bag->SetInt(u"nEventType", 10);
        bag->SetString(u"strTitle", title.GetString());
        bag->SetString(u"strBigIconPath", icon.GetString());
        bag->SetString(u"strSmallIconPath", icon.GetString());
        for (LPCWSTR key : {u"bResize", u"bShowMinButton", u"bShowMaxButton", u"bTopMost", u"bCenterWindow"})
            bag->SetBool(key, true);
        bag->SetDWord(u"dwMinWidth", static_cast<DWORD>(layout::kFloatingMin.cx));
        bag->SetDWord(u"dwMinHeight", static_cast<DWORD>(layout::kFloatingMin.cy));
        bag->SetDWord(u"dwDefaultWidth", static_cast<DWORD>(size.cx));
        bag->SetDWord(u"dwDefaultHeight", static_cast<DWORD>(size.cy));
        SiteFire(kPopupEvent, kAVPluginSource, u"default", bag.p);
        // The top window is asked for after the event has been fired, so that the hook goes on the
        // window the frame belongs to by then.
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            HWND hwnd = nullptr;
            if (SUCCEEDED(top->GetHWND(&hwnd)))
                floatHook_.Subclass(hwnd, [this](HWND, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
                    return OnFloatingWindowMessage(m, w, l, r);
                });
            top->Release();
        }
    } else {
        ChatSessionShowPanel(uin_);
        bag->SetInt(u"nEventType", 11);
        SiteFire(kPopupEvent, kAVPluginSource, u"default", bag.p);
        // The host is told to dock first; then the hook on its floating window is taken off.
        floatHook_.Restore();
    }
    // A new bag is used for the listeners, since the first one holds the host's keys. They are
    // told after the host, in both directions.
    Bag event;
    event->SetBool(u"FrameEvt_bIsPopup", on);
    FireFrameEvent(2, event.p);
    return S_OK;
}

}  // namespace clarivue
