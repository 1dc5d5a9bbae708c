/*
 * Implements the single class behind all element kinds: its kind decides which interfaces it
 * offers, how it paints and what a click does. Realize creates the windows from parent to child,
 * and Procedure finds the element for a message, offers root messages to the frame and leaves the
 * rest to Handle. Input goes out through Fire, to the element's own sink first and then to the
 * subscribers of that code. Listeners may answer through the data bag or close the element, so
 * code after a Fire checks hwnd_ again or holds a reference. Setters store their value whether or
 * not a window exists, and Realize applies position, visibility and enabling.
 */
#include "element.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "frame.h"
#include "menu.h"
#include "pal/bstr.h"

namespace lx {
namespace {

// FromWindow also relies on this name to tell our windows from others.
constexpr WCHAR kClassName[] = u"LxElement";
constexpr int kSizingEdge = 6;         // pixels at a floating window's edge that resize it
constexpr DWORD kDoubleClickMs = 500;  // and 4 pixels, as the platform's default
constexpr int kVolumeIcon = 16;        // the state icon of a volume row

// Copies by length, so embedded nulls survive. The caller owns the string and frees it with
// SysFreeString.
HRESULT OutText(const std::u16string& text, BSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void Fill(HDC dc, const RECT& r, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void Frame1(HDC dc, const RECT& r, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

ATOM RegisterElementClass(WNDPROC procedure)
{
    // Registered once per process, on the first call; the procedure given then is the one that
    // stays. No background brush is set, as Paint fills the whole client area.
    static const ATOM atom = [procedure] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = procedure;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

// The caller releases the bag. Null means it could not be created, and callers check for that.
IZvData* NewBag()
{
    IZvData* bag = nullptr;
    ZvCreateData(&bag);
    return bag;
}

// Tells which edge or corner of r holds p, as a WMSZ_ value, or 0 for the inside. With left = 100
// and right = 300, x = 105 is on the left edge, 106 is not, and the right edge starts at 294.
int EdgeAt(const RECT& r, POINT p)
{
    const bool left = p.x < r.left + kSizingEdge, right = p.x >= r.right - kSizingEdge;
    const bool top = p.y < r.top + kSizingEdge, bottom = p.y >= r.bottom - kSizingEdge;
    // Corners go first, since a corner point also meets the tests for its two edges.
    if (top && left) return WMSZ_TOPLEFT;
    if (top && right) return WMSZ_TOPRIGHT;
    if (bottom && left) return WMSZ_BOTTOMLEFT;
    if (bottom && right) return WMSZ_BOTTOMRIGHT;
    if (left) return WMSZ_LEFT;
    if (right) return WMSZ_RIGHT;
    if (top) return WMSZ_TOP;
    if (bottom) return WMSZ_BOTTOM;
    return 0;
}

void PutRect(IZvData* bag, const RECT& r)
{
    bag->SetInt(u"nLeft", r.left);
    bag->SetInt(u"nTop", r.top);
    bag->SetInt(u"nRight", r.right);
    bag->SetInt(u"nBottom", r.bottom);
}

// r comes in as the proposal, and a field missing from the bag keeps its value, so a handler may
// change just one side.
RECT TakeRect(IZvData* bag, RECT r)
{
    INT v;
    if (SUCCEEDED(bag->GetInt(u"nLeft", &v))) r.left = v;
    if (SUCCEEDED(bag->GetInt(u"nTop", &v))) r.top = v;
    if (SUCCEEDED(bag->GetInt(u"nRight", &v))) r.right = v;
    if (SUCCEEDED(bag->GetInt(u"nBottom", &v))) r.bottom = v;
    return r;
}

}  // namespace

const char* KindName(Kind kind)
{
    switch (kind) {
        case Kind::Root:
            return "frame";
        case Kind::Panel:
            return "panel";
        case Kind::FloatWin:
            return "floatwin";
        case Kind::Button:
            return "button";
        case Kind::Toggle:
            return "toggle";
        case Kind::Text:
            return "text";
        case Kind::Label:
            return "label";
        case Kind::CheckBox:
            return "checkbox";
        case Kind::RadioGroup:
            return "radiogroup";
        case Kind::Radio:
            return "radio";
        case Kind::Volume:
            return "volume";
        case Kind::NetState:
            return "netstate";
        case Kind::MenuItem:
            return "menuitem";
    }
    return "";
}

// Asks for a frame first, then for a plain element. The handle is borrowed, and null if the object
// is neither or has no window yet.
HWND WindowOf(IUnknown* object)
{
    HWND hwnd = nullptr;
    if (object == nullptr) return nullptr;
    ILxFrame* frame = nullptr;
    ILxWin* win = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&frame)))) {
        frame->GetHWND(&hwnd);
        frame->Release();
    } else if (SUCCEEDED(object->QueryInterface(IID_ILxWin, reinterpret_cast<void**>(&win)))) {
        win->GetHWND(&hwnd);
        win->Release();
    }
    return hwnd;
}

// The cache owns the fonts for the life of the process, so callers must not delete them.
HFONT FontOfSize(int pixels)
{
    static std::mutex lock;  // frames of several user-interface threads share the fonts
    static std::map<int, HFONT> fonts;
    std::lock_guard<std::mutex> guard(lock);
    HFONT& font = fonts[pixels];
    // A negative height asks for the character height rather than the cell height. If creation
    // fails the entry stays null and the next call tries again.
    if (font == nullptr) font = CreateFontW(-pixels, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"宋体");
    return font;
}

Element::Element(Kind kind, std::u16string id) : kind_(kind), id_(std::move(id)) {}

Element::~Element()
{
    // Sinks and windows go first, while the children are still held; the references AddChild took
    // over are dropped after that.
    Teardown();
    for (Element* child : children_)
        child->Release();
}

// Returns the pointer without adding a reference, or null if this kind does not offer the
// interface. An element thus answers only to interfaces that fit its kind, although the class
// implements them all.
void* Element::CastTo(REFIID iid)
{
    if (iid == IID_ILxObject) return static_cast<ILxObject*>(this);
    // ILxElement is a base of more than one interface here, so the path through ILxButton is
    // spelled out and gives the same pointer on each call.
    if (iid == IID_ILxElement) return static_cast<ILxElement*>(static_cast<ILxButton*>(this));
    if (iid == IID_ILxWin) return static_cast<ILxWin*>(this);
    if (iid == IID_ILxEventSource) return static_cast<ILxEventSource*>(this);
    if (iid == IID_ILxNotifySite) return static_cast<ILxNotifySite*>(this);
    if (iid == IID_ILxButton && IsButtonLike()) return static_cast<ILxButton*>(this);
    if (iid == IID_ILxLabel && (Is(Kind::Label) || Is(Kind::Text))) return static_cast<ILxLabel*>(this);
    if (iid == IID_ILxCheckBox && Is(Kind::CheckBox)) return static_cast<ILxCheckBox*>(this);
    if (iid == IID_ILxRadioGroup && Is(Kind::RadioGroup)) return static_cast<ILxRadioGroup*>(this);
    if (iid == IID_ILxVolumeCtrl && Is(Kind::Volume)) return static_cast<ILxVolumeCtrl*>(this);
    if (iid == IID_ILxNetState && Is(Kind::NetState)) return static_cast<ILxNetState*>(this);
    if (iid == IID_ILxMenuItem && Is(Kind::MenuItem)) return static_cast<ILxMenuItem*>(this);
    return nullptr;
}

// Takes over the caller's reference to the child. parent_ holds none in return, which avoids a
// cycle.
void Element::AddChild(Element* child)
{
    child->parent_ = this;
    children_.push_back(child);
}

// An element without a colour of its own takes that of its nearest ancestor that has one, and the
// system's button face if there is none.
COLORREF Element::Background() const
{
    for (const Element* e = this; e != nullptr; e = e->parent_)
        if (e->look.color != kNoColor) return e->look.color;
    return GetSysColor(COLOR_BTNFACE);
}

Element* Element::FromWindow(HWND hwnd)
{
    if (hwnd == nullptr) return nullptr;
    WCHAR name[32] = {};
    GetClassNameW(hwnd, name, 32);
    // Other classes may keep anything in their user data, so the class name is compared before the
    // value is read as an Element. It is null once Unrealize has run.
    if (std::u16string_view(name) != kClassName) return nullptr;
    return reinterpret_cast<Element*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool Element::Realize(HWND parentWindow, DWORD style, DWORD exStyle, const std::u16string& title)
{
    RegisterElementClass(Procedure);
    if (!hidden) style |= WS_VISIBLE;
    if (!enabled) style |= WS_DISABLED;
    // The this pointer comes back in WM_NCCREATE, where Procedure ties the window to the element.
    hwnd_ = CreateWindowExW(exStyle, kClassName, title.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, parentWindow, nullptr, nullptr, this);
    if (hwnd_ == nullptr) return false;
    // Children need this window as their parent, so they follow it. If one fails, the windows made
    // so far stay until Unrealize.
    for (Element* child : children_)
        if (!child->Realize(hwnd_, WS_CHILD | WS_CLIPSIBLINGS, 0, u"")) return false;
    return true;
}

void Element::Destroy()
{
    // Sinks release what they hold during the teardown, so this reference keeps the object alive
    // to its end.
    AddRef();
    Teardown();
    Release();
}

// Goes from the leaves up: children, destroy sinks, event sinks, then the window. It may run
// twice, by Destroy and again by the destructor; the second run finds the lists empty.
void Element::Teardown()
{
    for (Element* child : children_)
        child->Destroy();
    // The list is taken out before any sink is called, so a sink that removes itself meanwhile
    // gets S_FALSE and is released just once, here.
    const std::vector<ILxDestroySink*> told = std::exchange(destroySinks_, {});
    for (ILxDestroySink* sink : told) {
        sink->OnElementDestroyed(Identity());
        sink->Release();
    }
    if (sink_ != nullptr) std::exchange(sink_, nullptr)->Release();
    for (auto& [code, sink] : std::exchange(subscribers_, {}))
        sink->Release();
    Unrealize();
}

void Element::Unrealize()
{
    for (Element* child : children_)
        child->Unrealize();
    if (hwnd_ != nullptr) {
        HWND hwnd = std::exchange(hwnd_, nullptr);
        // Both links are cut before DestroyWindow, so the messages it sends go to the default
        // procedure and not to an element being torn down.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
}

// The argument works both ways: handlers read it and may write answers that the caller picks up
// afterwards.
void Element::Fire(DWORD code, IZvData* argument)
{
    // A handler may drop the last outside reference to this element.
    AddRef();
    if (sink_ != nullptr) {
        // The handler may replace sink_ by SetElementSink, so a local copy with its own reference
        // is used.
        ILxEventSink* sink = sink_;
        sink->AddRef();
        sink->OnElementEvent(code, Identity(), argument);
        sink->Release();
    }
    // The listeners are copied, as handlers may subscribe or unsubscribe during the round. One
    // that is unsubscribed midway still hears this event.
    std::vector<ILxEventSink*> listeners;
    auto [first, last] = subscribers_.equal_range(code);
    for (auto it = first; it != last; ++it) {
        it->second->AddRef();
        listeners.push_back(it->second);
    }
    for (ILxEventSink* sink : listeners) {
        sink->OnElementEvent(code, Identity(), argument);
        sink->Release();
    }
    Release();
}

// --- Window

LRESULT Element::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages arrive before CreateWindowExW returns, so hwnd_ and the user data are set here. Any
    // that come earlier find null user data and get default handling.
    if (message == WM_NCCREATE) {
        auto* created = static_cast<Element*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        created->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<Element*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // The frame sees root messages first, and returning true ends the handling.
    if (self->Is(Kind::Root) && self->frame_ != nullptr) {
        LRESULT result = 0;
        if (self->frame_->OnRootMessage(message, wParam, lParam, &result)) return result;
    }
    return self->Handle(message, wParam, lParam);
}

LRESULT Element::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // hwnd_ may be cleared while a message is handled, as WM_NCDESTROY does, yet the default
    // procedure still needs the handle.
    HWND hwnd = hwnd_;
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // BeginPaint and EndPaint run even when locked, otherwise the area would stay invalid
            // and WM_PAINT would keep coming. The last unlock repaints.
            if (locks_ == 0) Paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background is erased; Paint fills the whole client area, so a separate
            // erase would only flicker.
            return 1;
        case WM_MOUSEMOVE: {
            // The signed macros matter: under capture the pointer may be left of or above the
            // window, with negative coordinates. Events carry screen coordinates.
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            if (dragging_) {
                DragTo(p);
                return 0;
            }
            MouseEvent(Is(Kind::FloatWin) ? LXE_WIN_MOUSEMOVE : LXE_MOUSEMOVE, p);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            // A handler that answers 0 stops the press here: no capture, no drag and later no
            // click.
            if (!MouseEvent(LXE_LBUTTONDOWN, p)) return 0;
            pressed_ = true;
            // With the capture, the release arrives here even if the pointer has left the window.
            SetCapture(hwnd);
            if (Is(Kind::FloatWin)) {
                GetWindowRect(hwnd, &dragRect_);
                dragEdge_ = EdgeAt(dragRect_, p);
                dragStart_ = p;
                dragging_ = true;
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            // Has to be read before ReleaseCapture, which sends WM_CAPTURECHANGED and so clears
            // pressed_.
            const bool wasPressed = std::exchange(pressed_, false);
            dragging_ = false;
            if (GetCapture() == hwnd) ReleaseCapture();
            // The button-up handler may close the element, and OnButtonUp still uses it
            // afterwards.
            AddRef();
            if (MouseEvent(LXE_LBUTTONUP, p) && wasPressed) OnButtonUp(p);
            Release();
            return 0;
        }
        case WM_RBUTTONUP: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            MouseEvent(LXE_RBUTTONUP, p);
            return 0;
        }
        case WM_SYSKEYDOWN: {
            // Keys reach the focused element; the frame hears them as its own.
            const Element* top = this;
            while (top->parent_ != nullptr)
                top = top->parent_;
            LRESULT result = 0;
            // Messages of the root itself were already offered to the frame in Procedure, so they
            // are not offered twice.
            if (top != this && top->frame_ != nullptr && top->frame_->OnRootMessage(message, wParam, lParam, &result))
                return result;
            break;
        }
        case WM_CAPTURECHANGED:
            // Losing the capture cancels the press and any drag, so a later release makes no
            // click.
            pressed_ = false;
            dragging_ = false;
            return 0;
        case WM_NCDESTROY:
            hwnd_ = nullptr;
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Fires a mouse event and returns false if a handler set nResult to 0. Without a bag nothing is
// fired and the answer is true.
bool Element::MouseEvent(DWORD code, POINT screen)
{
    IZvData* bag = NewBag();
    if (bag == nullptr) return true;
    bag->SetInt(u"nX", screen.x);
    bag->SetInt(u"nY", screen.y);
    Fire(code, bag);
    INT result = 1;
    bag->GetInt(u"nResult", &result);
    bag->Release();
    return result != 0;
}

// Turns a completed press into events: the one for the kind, then LXE_CLICK, then perhaps
// LXE_DBLCLICK. A release outside the window does nothing.
void Element::OnButtonUp(POINT screen)
{
    RECT r;
    if (hwnd_ == nullptr || !GetWindowRect(hwnd_, &r) || !PtInRect(&r, screen)) return;
    POINT client = screen;
    ScreenToClient(hwnd_, &client);

    if (Is(Kind::Button) || Is(Kind::Text)) {
        Fire(LXE_BUTTON_CLICK, nullptr);
    } else if (Is(Kind::Toggle)) {
        // The state changes before the event, so a handler that asks the element sees the new
        // value.
        pushed = !pushed;
        Update(TRUE);
        IZvData* bag = NewBag();
        if (bag != nullptr) bag->SetBool(u"bPushed", pushed);
        Fire(LXE_TOGGLE_CHANGED, bag);
        if (bag != nullptr) bag->Release();
    } else if (Is(Kind::CheckBox)) {
        pushed = !pushed;
        Update(TRUE);
        IZvData* bag = NewBag();
        if (bag != nullptr) bag->SetBool(u"bChecked", pushed);
        Fire(LXE_CHECK_CHANGED, bag);
        if (bag != nullptr) bag->Release();
    } else if (Is(Kind::Radio) && parent_ != nullptr) {
        // The group clears the other radios. No event of its own is fired for this; listeners get
        // the LXE_CLICK below.
        parent_->SelectItem(id_.c_str());
    } else if (Is(Kind::Volume)) {
        OnVolumeClick(client);
    } else if (Is(Kind::MenuItem) && menu_ != nullptr) {
        menu_->OnItemChosen(this);
        // Menu items leave here, so they fire neither LXE_CLICK nor LXE_DBLCLICK.
        return;
    }
    if (hwnd_ == nullptr) return;  // a handler closed the frame
    Fire(LXE_CLICK, nullptr);
    const DWORD now = GetTickCount();
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x10 is 0x110,
    // or 272 ms.
    if (now - lastClickTick_ <= kDoubleClickMs && std::abs(screen.x - lastClick_.x) <= 4 &&
        std::abs(screen.y - lastClick_.y) <= 4) {
        lastClickTick_ = 0;
        // A point far from any normal click, so a third quick click starts a new pair instead of
        // making a second double click.
        lastClick_ = {-100, -100};
        Fire(LXE_DBLCLICK, nullptr);
    } else {
        lastClickTick_ = now;
        lastClick_ = screen;
    }
}

// A row per device: the state icon toggles on and off, a click in the bar sets the volume
// at that point (0-255 over the bar's width).
void Element::OnVolumeClick(POINT client)
{
    RECT r;
    GetClientRect(hwnd_, &r);
    const int rowHeight = std::max<LONG>(1, (r.bottom - r.top) / 2);
    // The upper half is the microphone, the lower half the speaker, the same split PaintVolume
    // draws.
    const int device = client.y < rowHeight ? LX_VOLUME_MIC : LX_VOLUME_SPEAKER;
    IZvData* bag = NewBag();
    if (bag == nullptr) return;
    bag->SetDWord(u"dwUin", uin_);
    if (client.x < kVolumeIcon + 2) {
        // Listeners are asked for the current state first; the stored one is used if they give
        // none. A device in state LX_DEVICE_NONE is not toggled.
        Fire(LXE_VOLUME_READ_STATE, bag);
        WORD state = static_cast<WORD>(states_[device]);
        bag->GetWord(device == LX_VOLUME_MIC ? u"wMicState" : u"wSpkState", &state);
        if (state != LX_DEVICE_NONE) {
            IZvData* write = NewBag();
            if (write != nullptr) {
                const WORD flipped = state == LX_DEVICE_ON ? LX_DEVICE_OFF : LX_DEVICE_ON;
                write->SetDWord(u"dwUin", uin_);
                write->SetWord(device == LX_VOLUME_MIC ? u"wMicState" : u"wSpkState", flipped);
                Fire(LXE_VOLUME_WRITE_STATE, write);
                write->Release();
                states_[device] = flipped;
            }
        }
    } else {
        const int barWidth = std::max<LONG>(1, r.right - (kVolumeIcon + 4));
        // The offsets match the bar in PaintVolume. In a control 120 wide the bar is 100, and a
        // click at x = 70 gives 50 * 255 / 100 = 127. At x = 18 or 19, in the gap, the volume is
        // 0.
        const int x = std::clamp<int>(client.x - (kVolumeIcon + 4), 0, barWidth);
        const DWORD volume = static_cast<DWORD>(x * 255 / barWidth);
        Fire(LXE_VOLUME_READ, bag);
        IZvData* write = NewBag();
        if (write != nullptr) {
            write->SetDWord(u"dwUin", uin_);
            // The chosen volume only goes out with the event. The meter shows levels_, which
            // change through SetLevel.
            write->SetDWord(device == LX_VOLUME_MIC ? u"dwMicVol" : u"dwSpkVol", volume);
            Fire(LXE_VOLUME_WRITE, write);
            write->Release();
        }
    }
    bag->Release();
    Update(TRUE);
}

// Works from the rectangle and pointer position at the start of the drag, not from the last move,
// so corrections by handlers do not add up. If the right edge is dragged from x = 100 to 130, a
// right side of 200 is proposed as 230.
void Element::DragTo(POINT screen)
{
    const LONG dx = screen.x - dragStart_.x, dy = screen.y - dragStart_.y;
    RECT proposed = dragRect_;
    if (dragEdge_ == 0) {
        OffsetRect(&proposed, dx, dy);
    } else {
        if (dragEdge_ == WMSZ_LEFT || dragEdge_ == WMSZ_TOPLEFT || dragEdge_ == WMSZ_BOTTOMLEFT) proposed.left += dx;
        if (dragEdge_ == WMSZ_RIGHT || dragEdge_ == WMSZ_TOPRIGHT || dragEdge_ == WMSZ_BOTTOMRIGHT)
            proposed.right += dx;
        if (dragEdge_ == WMSZ_TOP || dragEdge_ == WMSZ_TOPLEFT || dragEdge_ == WMSZ_TOPRIGHT) proposed.top += dy;
        if (dragEdge_ == WMSZ_BOTTOM || dragEdge_ == WMSZ_BOTTOMLEFT || dragEdge_ == WMSZ_BOTTOMRIGHT)
            proposed.bottom += dy;
    }
    IZvData* bag = NewBag();
    if (bag == nullptr) return;
    PutRect(bag, proposed);
    if (dragEdge_ != 0) bag->SetInt(u"nEdge", dragEdge_);
    bag->SetInt(u"nX", screen.x);
    bag->SetInt(u"nY", screen.y);
    AddRef();
    Fire(dragEdge_ == 0 ? LXE_WIN_MOVING : LXE_WIN_SIZING, bag);
    // Handlers may have changed the proposal, for instance to hold the window within limits.
    RECT result = TakeRect(bag, proposed);
    bag->Release();
    // An empty or inverted rectangle is ignored and the window stays where it is.
    if (hwnd_ != nullptr && result.right > result.left && result.bottom > result.top) {
        RECT before;
        GetWindowRect(hwnd_, &before);
        // The proposal is in screen coordinates, while a child window is placed in its parent's
        // client coordinates; rect keeps the latter too.
        POINT topLeft{result.left, result.top};
        ScreenToClient(GetParent(hwnd_), &topLeft);
        MoveWindow(hwnd_, topLeft.x, topLeft.y, result.right - result.left, result.bottom - result.top, TRUE);
        rect = {topLeft.x, topLeft.y, topLeft.x + result.right - result.left, topLeft.y + result.bottom - result.top};
        // Only a real change of size is reported; a pure move, or a size a handler held fixed, is
        // not.
        if (before.right - before.left != result.right - result.left ||
            before.bottom - before.top != result.bottom - result.top)
            Fire(LXE_WIN_SIZED, nullptr);
    }
    Release();
}

// --- Painting

void Element::Paint(HDC dc)
{
    RECT client;
    GetClientRect(hwnd_, &client);
    COLORREF background = Background();
    if ((Is(Kind::Toggle) || Is(Kind::Button)) && pushed && look.pushedColor != kNoColor) background = look.pushedColor;
    Fill(dc, client, background);
    if (look.border != kNoColor) Frame1(dc, client, look.border);

    // The font belongs to the cache in FontOfSize, so it is not deleted here.
    SelectObject(dc, FontOfSize(look.fontSize));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, enabled ? look.textColor : RGB(128, 128, 128));
    RECT textRect = client;
    // DT_NOPREFIX draws an ampersand as it is instead of underlining the next letter.
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    switch (kind_) {
        case Kind::Button:
        case Kind::Toggle:
        case Kind::Text:
            format |= DT_CENTER;
            break;
        case Kind::CheckBox:
        case Kind::Radio: {
            const int box = 12;
            // Centres the box: in a client height of 20 it runs from 4 to 16, and the text starts
            // at x = 18.
            const int top = (client.bottom - box) / 2;
            RECT mark{2, top, 2 + box, top + box};
            Fill(dc, mark, RGB(255, 255, 255));
            Frame1(dc, mark, RGB(96, 96, 96));
            if (pushed) {
                RECT inner{mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3};
                Fill(dc, inner, enabled ? RGB(40, 110, 200) : RGB(150, 150, 150));
            }
            textRect.left = mark.right + 4;
            break;
        }
        case Kind::MenuItem:
            textRect.left = 24;
            if (pushed) {
                RECT mark{8, client.bottom / 2 - 3, 14, client.bottom / 2 + 3};
                Fill(dc, mark, look.textColor);
            }
            break;
        case Kind::Volume:
            PaintVolume(dc, client);
            return;
        case Kind::NetState:
            PaintNetState(dc, client);
            return;
        default:
            textRect.left += 2;
            break;
    }
    std::u16string shown = text;
    // The number is added to a copy, so GetText returns the text without it. "Inbox" with 3 shows
    // as "Inbox (3)", and 0 shows no number.
    if (Is(Kind::MenuItem) && number_ != 0) shown += u" (" + pal::Utf8ToUtf16(std::to_string(number_)) + u")";
    if (!shown.empty()) DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &textRect, format);
}

void Element::PaintVolume(HDC dc, const RECT& client)
{
    const int rowHeight = std::max<LONG>(1, client.bottom / 2);
    for (int device = 0; device < 2; ++device) {
        const int top = device * rowHeight;
        static constexpr COLORREF kStateColors[] = {RGB(60, 180, 75), RGB(200, 60, 50), RGB(120, 120, 120)};
        RECT icon{0, top + (rowHeight - kVolumeIcon) / 2, kVolumeIcon, top + (rowHeight + kVolumeIcon) / 2};
        // The state is used as an index, so the clamp keeps it inside the table.
        Fill(dc, icon, kStateColors[std::clamp(states_[device], 0, 2)]);
        RECT bar{kVolumeIcon + 4, top + rowHeight / 2 - 3, client.right, top + rowHeight / 2 + 3};
        Fill(dc, bar, RGB(60, 60, 60));
        RECT meter = bar;
        // Scales the level from 0-255 to the bar: 51 fills 20 of 100 pixels.
        meter.right = bar.left + (bar.right - bar.left) * std::clamp(levels_[device], 0, 255) / 255;
        Fill(dc, meter, RGB(90, 200, 255));
    }
}

void Element::PaintNetState(HDC dc, const RECT& client)
{
    // One bar for each step above the lowest level. A range of 0 to 4 gives four bars, and level 2
    // lights the first two. With an empty range nothing is drawn, which also avoids dividing by
    // zero.
    const int count = levelHigh - levelLow;
    if (count <= 0) return;
    const int width = std::max<LONG>(1, client.right / count);
    for (int i = 0; i < count; ++i) {
        // Bars grow to the right: with four in a height of 20 they are 5, 10, 15 and 20 high.
        const int height = client.bottom * (i + 1) / count;
        RECT bar{i * width + 1, client.bottom - height, (i + 1) * width - 1, client.bottom};
        Fill(dc, bar, i < level - levelLow ? RGB(60, 180, 75) : RGB(90, 90, 90));
    }
}

// --- Operations

HRESULT Element::GetId(BSTR* id) { return OutText(id_, id); }
HRESULT Element::GetKind(BSTR* kind)
{
    const std::string name = KindName(kind_);
    // Widens byte by byte, which is right only while the kind names are plain ASCII.
    return OutText(std::u16string(name.begin(), name.end()), kind);
}

HRESULT Element::SetHidden(BOOL value)
{
    hidden = value != FALSE;
    // SW_SHOWNA shows the window without activating it.
    if (hwnd_ != nullptr) ShowWindow(hwnd_, hidden ? SW_HIDE : SW_SHOWNA);
    return S_OK;
}
HRESULT Element::IsHidden(BOOL* value)
{
    if (value == nullptr) return E_POINTER;
    *value = hidden;
    return S_OK;
}
HRESULT Element::GetSize(SIZE* size)
{
    if (size == nullptr) return E_POINTER;
    *size = {rect.right - rect.left, rect.bottom - rect.top};
    return S_OK;
}
HRESULT Element::SetSize(LONG width, LONG height)
{
    if (width < 0 || height < 0) return E_INVALIDARG;
    // rect is kept up to date without a window too, because Realize creates the window from it and
    // GetSize answers from it.
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    if (hwnd_ != nullptr) SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}
HRESULT Element::GetPosition(POINT* position)
{
    if (position == nullptr) return E_POINTER;
    *position = {rect.left, rect.top};
    return S_OK;
}
HRESULT Element::SetPosition(LONG x, LONG y)
{
    OffsetRect(&rect, x - rect.left, y - rect.top);
    if (hwnd_ != nullptr) SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}
HRESULT Element::GetMargins(RECT* value)
{
    if (value == nullptr) return E_POINTER;
    *value = margins;
    return S_OK;
}
HRESULT Element::SetMargins(const RECT* value)
{
    if (value == nullptr) return E_POINTER;
    // Only stored; setting margins moves nothing here.
    margins = *value;
    return S_OK;
}
HRESULT Element::GetScreenRect(RECT* value)
{
    if (value == nullptr) return E_POINTER;
    if (hwnd_ == nullptr) return E_UNEXPECTED;
    return GetWindowRect(hwnd_, value) ? S_OK : E_FAIL;
}
HRESULT Element::Enable(BOOL value)
{
    enabled = value != FALSE;
    if (hwnd_ != nullptr) {
        EnableWindow(hwnd_, enabled);
        // Paint greys the text of a disabled element, so it has to be redrawn.
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    return S_OK;
}
HRESULT Element::IsEnabled(BOOL* value)
{
    if (value == nullptr) return E_POINTER;
    *value = enabled;
    return S_OK;
}
HRESULT Element::Update(BOOL erase)
{
    if (hwnd_ != nullptr)
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | (erase ? RDW_ERASE : 0));
    return S_OK;
}

HRESULT Element::SetText(LPCWSTR value)
{
    text = value != nullptr ? value : u"";
    return Update(TRUE);
}
HRESULT Element::GetText(BSTR* value) { return OutText(text, value); }
// Changes the state without firing an event; only a click reports a change. Check boxes and radios
// keep their mark in the same field.
HRESULT Element::SetPushed(BOOL value)
{
    pushed = value != FALSE;
    return Update(TRUE);
}
HRESULT Element::IsPushed(BOOL* value)
{
    if (value == nullptr) return E_POINTER;
    *value = pushed;
    return S_OK;
}
HRESULT Element::IsChecked(BOOL* value) { return IsPushed(value); }
HRESULT Element::SetChecked(BOOL value) { return SetPushed(value); }

Element* Element::SelectedRadio() const
{
    for (Element* child : children_)
        if (child->Is(Kind::Radio) && child->pushed) return child;
    return nullptr;
}
HRESULT Element::GetSelectedItem(BSTR* name)
{
    const Element* selected = SelectedRadio();
    // With no radio selected this gives an empty string and S_OK.
    return OutText(selected != nullptr ? selected->id_ : u"", name);
}
HRESULT Element::SelectItem(LPCWSTR name)
{
    if (name == nullptr) return E_INVALIDARG;
    Element* chosen = nullptr;
    // The name is looked up before anything changes, so an unknown one leaves the selection as it
    // was. Only direct children count.
    for (Element* child : children_)
        if (child->Is(Kind::Radio) && child->id_ == name) chosen = child;
    if (chosen == nullptr) return E_INVALIDARG;
    for (Element* child : children_)
        if (child->Is(Kind::Radio)) child->SetPushed(child == chosen);
    return S_OK;
}

// The value is sent along as dwUin in the volume events.
HRESULT Element::SetUin(DWORD uin)
{
    uin_ = uin;
    return S_OK;
}
HRESULT Element::SetLevel(int device, int value)
{
    // The device is an index into the arrays, so it is checked before use. A level out of range is
    // clamped, whereas SetState refuses a bad state.
    if (device != LX_VOLUME_MIC && device != LX_VOLUME_SPEAKER) return E_INVALIDARG;
    levels_[device] = std::clamp(value, 0, 255);
    return Update(FALSE);
}
HRESULT Element::GetLevel(int device, int* value)
{
    if (device != LX_VOLUME_MIC && device != LX_VOLUME_SPEAKER) return E_INVALIDARG;
    if (value == nullptr) return E_POINTER;
    *value = levels_[device];
    return S_OK;
}
HRESULT Element::SetState(int device, int state)
{
    if (device != LX_VOLUME_MIC && device != LX_VOLUME_SPEAKER) return E_INVALIDARG;
    if (state < LX_DEVICE_ON || state > LX_DEVICE_NONE) return E_INVALIDARG;
    states_[device] = state;
    return Update(FALSE);
}
HRESULT Element::GetState(int device, int* state)
{
    if (device != LX_VOLUME_MIC && device != LX_VOLUME_SPEAKER) return E_INVALIDARG;
    if (state == nullptr) return E_POINTER;
    *state = states_[device];
    return S_OK;
}
HRESULT Element::HitTest(POINT screen)
{
    RECT r;
    // S_FALSE is a success code, so callers have to compare with S_OK; SUCCEEDED would be true for
    // a miss as well.
    if (hwnd_ == nullptr || !IsWindowVisible(hwnd_) || !GetWindowRect(hwnd_, &r)) return S_FALSE;
    return PtInRect(&r, screen) ? S_OK : S_FALSE;
}

HRESULT Element::SetLevel(int value)
{
    // This overload is for the net state control; the ones taking a device serve the volume
    // control.
    level = std::clamp(value, levelLow, levelHigh);
    return Update(FALSE);
}
HRESULT Element::GetLevel(int* value)
{
    if (value == nullptr) return E_POINTER;
    *value = level;
    return S_OK;
}
HRESULT Element::SetTooltip(LPCWSTR value)
{
    tooltip_ = value != nullptr ? value : u"";
    return S_OK;
}
HRESULT Element::GetTooltip(BSTR* value) { return OutText(tooltip_, value); }
HRESULT Element::SetLevelRange(int lowest, int highest)
{
    // std::clamp needs lowest <= highest, so a reversed range is refused.
    if (lowest > highest) return E_INVALIDARG;
    levelLow = lowest;
    levelHigh = highest;
    // Fits the current level to the new range: 5 becomes 3 when the range is now 0 to 3.
    return SetLevel(level);
}

HRESULT Element::SetId(LPCWSTR value)
{
    // SelectItem compares against this id, so a renamed radio is found by its new name from now
    // on.
    id_ = value != nullptr ? value : u"";
    return S_OK;
}
HRESULT Element::SetState(DWORD state)
{
    menuState_ = state;
    return S_OK;
}
HRESULT Element::SetIcon(LPCWSTR path)
{
    icon_ = path != nullptr ? path : u"";
    return S_OK;
}
HRESULT Element::SetNumber(int value)
{
    number_ = value;
    return Update(TRUE);
}

HRESULT Element::GetHWND(HWND* hwnd)
{
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = hwnd_;
    return hwnd_ != nullptr ? S_OK : E_UNEXPECTED;
}
HRESULT Element::LockUpdate(BOOL lock)
{
    // Locks nest, and only the last unlock repaints; an unlock too many is ignored. The count
    // belongs to this element, so its children go on painting.
    if (lock) {
        ++locks_;
    } else if (locks_ > 0 && --locks_ == 0) {
        Update(TRUE);
    }
    return S_OK;
}
HRESULT Element::Activate()
{
    if (hwnd_ == nullptr) return E_UNEXPECTED;
    // Raises the window without activating it; the keyboard focus is then set separately.
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetFocus(hwnd_);
    return S_OK;
}

HRESULT Element::Subscribe(DWORD code, ILxEventSink* sink)
{
    if (sink == nullptr) return E_POINTER;
    auto [first, last] = subscribers_.equal_range(code);
    // A sink is kept once per code, so a repeated call adds no reference and one Unsubscribe is
    // enough.
    for (auto it = first; it != last; ++it)
        if (it->second == sink) return S_OK;
    sink->AddRef();
    subscribers_.emplace(code, sink);
    return S_OK;
}
HRESULT Element::Unsubscribe(DWORD code, ILxEventSink* sink)
{
    auto [first, last] = subscribers_.equal_range(code);
    for (auto it = first; it != last; ++it) {
        if (it->second == sink) {
            // The entry goes before the Release, which may destroy the sink and call back into
            // this element.
            subscribers_.erase(it);
            sink->Release();
            return S_OK;
        }
    }
    return S_FALSE;
}
HRESULT Element::AddDestroySink(ILxDestroySink* sink)
{
    if (sink == nullptr) return E_POINTER;
    // A sink added twice is still told only once, and holds one reference.
    if (std::find(destroySinks_.begin(), destroySinks_.end(), sink) != destroySinks_.end()) return S_OK;
    sink->AddRef();
    destroySinks_.push_back(sink);
    return S_OK;
}
HRESULT Element::RemoveDestroySink(ILxDestroySink* sink)
{
    auto it = std::find(destroySinks_.begin(), destroySinks_.end(), sink);
    if (it == destroySinks_.end()) return S_FALSE;
    destroySinks_.erase(it);
    sink->Release();
    return S_OK;
}
HRESULT Element::FireEvent(DWORD code, IZvData* argument)
{
    // Takes the same path as the element's own events, so the argument stays the caller's to
    // release.
    Fire(code, argument);
    return S_OK;
}

HRESULT Element::SetElementSink(IUnknown* sink)
{
    // The new sink is queried before the old one is released, so a refused object leaves the old
    // sink in place. Null removes it. The reference from QueryInterface is kept until the sink is
    // replaced or Teardown runs.
    ILxEventSink* found = nullptr;
    if (sink != nullptr && FAILED(sink->QueryInterface(IID_ILxEventSink, reinterpret_cast<void**>(&found))))
        return E_NOINTERFACE;
    if (sink_ != nullptr) sink_->Release();
    sink_ = found;
    return S_OK;
}

}  // namespace lx
