// Lx, the client's GUI framework: frames and elements built from markup files in the Wisp
// format (wisp.md beside this header), popup menus, message boxes and floating windows, on the
// platform layer's windows.
//
// Every element is a child window of its frame's window (so each one is also a native window
// element), painted by Lx from its kind and attributes, and reports what the user does to it
// as element events: (event code, element, argument bag). An event goes first to the sink that
// was handed to the element (ILxNotifySite), then to every subscriber of its code
// (ILxEventSource). Handlers may write result values into the argument bag; the element reads
// them back after the last handler (the codes below say which). Mouse events carry the cursor's
// screen position ("nX", "nY"); LXE_BUTTON_CLICK, LXE_CLICK, LXE_DBLCLICK, LXE_MENUITEM_CHOSEN
// and LXE_WIN_SIZED carry no bag.
//
// Threads: a frame, its elements and its menus belong to the thread that built them; every
// call on them comes from that thread (the host's user-interface thread).
#pragma once

#include <string>

#include "pal/windows.h"
#include "tessel/zvdata.h"

// --- Event codes

inline constexpr DWORD LXE_MOUSEMOVE = 101;        // the cursor moved over the element ("nX", "nY": screen)
inline constexpr DWORD LXE_MENUITEM_CHOSEN = 102;  // a menu item was chosen
inline constexpr DWORD LXE_LBUTTONDOWN = 105;      // "nResult" 0: no click and no drag follows
inline constexpr DWORD LXE_LBUTTONUP = 107;        // "nResult" 0: no click follows
inline constexpr DWORD LXE_CLICK = 109;            // after a button-up over the element
inline constexpr DWORD LXE_DBLCLICK = 113;         // a second click within 500 ms and 4 pixels
inline constexpr DWORD LXE_RBUTTONUP = 115;
inline constexpr DWORD LXE_TOGGLE_CHANGED = 0x122;  // a toggle button flipped ("bPushed": new state)
inline constexpr DWORD LXE_CHECK_CHANGED = 352;     // a check box flipped ("bChecked": new state)
inline constexpr DWORD LXE_WIN_MOUSEMOVE = 803;     // the cursor moved over a floating child window
inline constexpr DWORD LXE_WIN_SIZED = 903;         // a floating child window changed its size
// A floating child window is being moved or resized by the user: the proposed screen
// rectangle in "nLeft", "nTop", "nRight", "nBottom" (and the dragged edge "nEdge", WMSZ_*, for
// sizing); a handler may change the rectangle in the bag, which is then applied.
inline constexpr DWORD LXE_WIN_MOVING = 934;
inline constexpr DWORD LXE_WIN_SIZING = 935;
inline constexpr DWORD LXE_FRAME_SIZE = 1101;   // frame notification: "nWidth", "nHeight" (frame size)
inline constexpr DWORD LXE_FRAME_SYSKEY = 205;  // frame notification: "nKey" (virtual key), "nFlags" (lParam)
// Frame notification: the user asks to close a top-level frame (its close box); a handler that
// sets "bAllow" to false keeps it open.
inline constexpr DWORD LXE_FRAME_QUERYCLOSE = 1102;
inline constexpr DWORD LXE_BUTTON_CLICK = 0x1003;  // a button (or toggle, text) was clicked
// The volume control asks its owner: read the volumes ("dwMicVol", "dwSpkVol" to be set), read
// the states ("wMicState", "wSpkState", "bAGC" to be set), write volumes (the ones present),
// write states (the ones present). Every bag carries "dwUin" (the control's uin).
inline constexpr DWORD LXE_VOLUME_READ = 0x10001;
inline constexpr DWORD LXE_VOLUME_READ_STATE = 0x10002;
inline constexpr DWORD LXE_VOLUME_WRITE = 0x10003;
inline constexpr DWORD LXE_VOLUME_WRITE_STATE = 0x10004;

// The platform's edge codes of a window being sized.
inline constexpr int WMSZ_LEFT = 1;
inline constexpr int WMSZ_RIGHT = 2;
inline constexpr int WMSZ_TOP = 3;
inline constexpr int WMSZ_TOPLEFT = 4;
inline constexpr int WMSZ_TOPRIGHT = 5;
inline constexpr int WMSZ_BOTTOM = 6;
inline constexpr int WMSZ_BOTTOMLEFT = 7;
inline constexpr int WMSZ_BOTTOMRIGHT = 8;

// --- Interfaces of elements

// Receives element events (subscriptions and the element's own sink).
inline constexpr IID IID_ILxEventSink = pal::MakeGuid("B3E1A7C2-58D4-4F0E-9C26-1D7F3A8B5E01");
struct ILxEventSink : IUnknown {
    virtual HRESULT OnElementEvent(DWORD code, IUnknown* element, IZvData* argument) = 0;

protected:
    ~ILxEventSink() = default;
};

// Hears that an element goes away (its frame closed).
inline constexpr IID IID_ILxDestroySink = pal::MakeGuid("B3E1A7C2-58D4-4F0E-9C26-1D7F3A8B5E02");
struct ILxDestroySink : IUnknown {
    virtual HRESULT OnElementDestroyed(IUnknown* element) = 0;

protected:
    ~ILxDestroySink() = default;
};

// The identity of an element: the pointer compares, the id and kind name it.
inline constexpr IID IID_ILxObject = pal::MakeGuid("7159DF9B-5CB1-4ABF-A899-368D4AA101C9");
struct ILxObject : IUnknown {
    virtual HRESULT GetId(BSTR* id) = 0;
    virtual HRESULT GetKind(BSTR* kind) = 0;  // the markup tag: "panel", "button", ...

protected:
    ~ILxObject() = default;
};

// What every element has. Sizes and positions are in its parent's client coordinates.
inline constexpr IID IID_ILxElement = pal::MakeGuid("137E5482-DF0A-4222-959F-95AC31F269A1");
struct ILxElement : IUnknown {
    virtual HRESULT SetHidden(BOOL hidden) = 0;
    virtual HRESULT IsHidden(BOOL* hidden) = 0;  // its own flag, not its parents'
    virtual HRESULT GetSize(SIZE* size) = 0;
    virtual HRESULT SetSize(LONG width, LONG height) = 0;
    virtual HRESULT GetPosition(POINT* position) = 0;
    virtual HRESULT SetPosition(LONG x, LONG y) = 0;
    // Margins are layout data the markup gives ("margin") and the owner may change; Lx keeps them.
    virtual HRESULT GetMargins(RECT* margins) = 0;
    virtual HRESULT SetMargins(const RECT* margins) = 0;
    virtual HRESULT GetScreenRect(RECT* rect) = 0;
    virtual HRESULT Enable(BOOL enabled) = 0;
    virtual HRESULT IsEnabled(BOOL* enabled) = 0;
    // Repaints the element (erase true: with its background).
    virtual HRESULT Update(BOOL erase) = 0;

protected:
    ~ILxElement() = default;
};

// Buttons ("button", "toggle") and texts ("text").
inline constexpr IID IID_ILxButton = pal::MakeGuid("F8983862-6064-4F1D-A1E7-384F603BEF24");
struct ILxButton : ILxElement {
    virtual HRESULT SetText(LPCWSTR text) = 0;
    virtual HRESULT GetText(BSTR* text) = 0;
    virtual HRESULT SetPushed(BOOL pushed) = 0;  // a toggle's state; no event
    virtual HRESULT IsPushed(BOOL* pushed) = 0;

protected:
    ~ILxButton() = default;
};

inline constexpr IID IID_ILxLabel = pal::MakeGuid("1A39EDC1-6931-4AEB-95A9-E249A9899C82");
struct ILxLabel : ILxElement {
    virtual HRESULT SetText(LPCWSTR text) = 0;
    virtual HRESULT GetText(BSTR* text) = 0;

protected:
    ~ILxLabel() = default;
};

inline constexpr IID IID_ILxCheckBox = pal::MakeGuid("7C230D20-B313-4FD3-AF54-062CE3B25633");
struct ILxCheckBox : ILxElement {
    virtual HRESULT IsChecked(BOOL* checked) = 0;
    virtual HRESULT SetChecked(BOOL checked) = 0;  // no event

protected:
    ~ILxCheckBox() = default;
};

// A radio group: its "radio" children are the items, named by their ids.
inline constexpr IID IID_ILxRadioGroup = pal::MakeGuid("6A57ED9D-322A-4A62-9AF3-DC6BFE706940");
struct ILxRadioGroup : ILxElement {
    virtual HRESULT GetSelectedItem(BSTR* name) = 0;  // the empty text when none is selected
    virtual HRESULT SelectItem(LPCWSTR name) = 0;     // E_INVALIDARG for no such item

protected:
    ~ILxRadioGroup() = default;
};

// The volume control: a microphone row and a speaker row, each with a state icon (click: on
// or off) and a volume bar (click: the volume at that point) under a speech-level meter.
inline constexpr int LX_VOLUME_MIC = 0;
inline constexpr int LX_VOLUME_SPEAKER = 1;
inline constexpr int LX_DEVICE_ON = 0;
inline constexpr int LX_DEVICE_OFF = 1;
inline constexpr int LX_DEVICE_NONE = 2;
inline constexpr IID IID_ILxVolumeCtrl = pal::MakeGuid("FD04AC70-1A11-438F-B6CE-3F436D1F5252");
struct ILxVolumeCtrl : ILxElement {
    virtual HRESULT SetUin(DWORD uin) = 0;
    virtual HRESULT SetLevel(int device, int level) = 0;  // speech level 0-255
    virtual HRESULT GetLevel(int device, int* level) = 0;
    virtual HRESULT SetState(int device, int state) = 0;  // LX_DEVICE_*
    virtual HRESULT GetState(int device, int* state) = 0;
    // S_OK when the screen point lies on the control, S_FALSE otherwise.
    virtual HRESULT HitTest(POINT screen) = 0;

protected:
    ~ILxVolumeCtrl() = default;
};

// The network-state indicator: level bars and a tooltip text.
inline constexpr IID IID_ILxNetState = pal::MakeGuid("9EC0F109-8B63-495B-AD70-AF6539CB214A");
struct ILxNetState : ILxElement {
    virtual HRESULT SetLevel(int level) = 0;  // clamped to the range
    virtual HRESULT GetLevel(int* level) = 0;
    virtual HRESULT SetTooltip(LPCWSTR text) = 0;
    virtual HRESULT GetTooltip(BSTR* text) = 0;
    virtual HRESULT SetLevelRange(int lowest, int highest) = 0;  // E_INVALIDARG when lowest > highest

protected:
    ~ILxNetState() = default;
};

// The element's own window.
inline constexpr IID IID_ILxWin = pal::MakeGuid("0F51050F-8AD5-49D3-A343-BF505BA9B001");
struct ILxWin : IUnknown {
    virtual HRESULT GetHWND(HWND* hwnd) = 0;
    // TRUE holds back painting of the window (and its children), FALSE paints it again.
    virtual HRESULT LockUpdate(BOOL lock) = 0;
    // Gives the window the keyboard focus and brings it to the top of its siblings.
    virtual HRESULT Activate() = 0;

protected:
    ~ILxWin() = default;
};

// Subscriptions to an element's (or a frame's) events.
inline constexpr IID IID_ILxEventSource = pal::MakeGuid("26058546-18E3-4C72-85CA-BC2515FB0A33");
struct ILxEventSource : IUnknown {
    // A sink subscribed twice to one code hears it once.
    virtual HRESULT Subscribe(DWORD code, ILxEventSink* sink) = 0;
    virtual HRESULT Unsubscribe(DWORD code, ILxEventSink* sink) = 0;  // S_FALSE when not subscribed
    virtual HRESULT AddDestroySink(ILxDestroySink* sink) = 0;
    virtual HRESULT RemoveDestroySink(ILxDestroySink* sink) = 0;
    // Sends an event as the user's action would (the element's own handling excluded).
    virtual HRESULT FireEvent(DWORD code, IZvData* argument) = 0;

protected:
    ~ILxEventSource() = default;
};

// The element's own sink: one ILxEventSink that hears every event of the element first
// (null removes it).
inline constexpr IID IID_ILxNotifySite = pal::MakeGuid("F37D253D-D5C8-4138-B619-58366EAB4089");
struct ILxNotifySite : IUnknown {
    virtual HRESULT SetElementSink(IUnknown* sink) = 0;

protected:
    ~ILxNotifySite() = default;
};

// --- Frames and windows

// What a frame tells its outer object (or itself, without one): LXE_FRAME_SIZE and
// LXE_FRAME_SYSKEY with their bags.
inline constexpr IID IID_ILxFrameNotify = pal::MakeGuid("D9A62A5B-18EC-47DC-9066-53C1B286B012");
struct ILxFrameNotify : IUnknown {
    virtual HRESULT OnFrameNotify(DWORD code, IZvData* argument) = 0;
    virtual HRESULT OnFrameClosing() = 0;  // before the frame's windows go

protected:
    ~ILxFrameNotify() = default;
};

// Hears that a frame closed, with the code given to Close.
inline constexpr IID IID_ILxCloseSink = pal::MakeGuid("B3E1A7C2-58D4-4F0E-9C26-1D7F3A8B5E03");
struct ILxCloseSink : IUnknown {
    virtual HRESULT OnFrameClosed(IUnknown* frame, DWORD code) = 0;

protected:
    ~ILxCloseSink() = default;
};

struct ILxWindow;

// A frame: the elements of one markup section in a window of their own, a child of its
// parent's window ("frame" sections) or a top-level window owned by it ("window" sections).
// The class id of an empty frame for Util::Lx::CreateObject is the same GUID.
inline constexpr IID IID_ILxFrame = pal::MakeGuid("A4B02216-203A-4F94-9FD0-4ABBA45D1E4B");
struct ILxFrame : IUnknown {
    // Frames are built from markup only (Util::Lx::RawInitLxElementByWisp): E_NOTIMPL here,
    // the place where wrapping objects put their own creation.
    virtual HRESULT Create(IUnknown* parent, IZvData* bag) = 0;
    virtual HRESULT GetHWND(HWND* hwnd) = 0;
    virtual HRESULT FindElement(LPCWSTR id, REFIID iid, void** element) = 0;
    // Tells the outer object and the close sink, ends the elements and destroys the window.
    // S_FALSE when already closed.
    virtual HRESULT Close(DWORD code) = 0;
    // The object that hears the frame's notifications (ILxFrameNotify) and stands for it in
    // events; not held (it owns the frame).
    virtual HRESULT SetOuter(IUnknown* outer) = 0;
    // Text attributes of the frame, taken from the bag's strings: "strMinWidth" and
    // "strMinHeight" (decimal; also the window's minimum size) and "strTitle" (also its title).
    virtual HRESULT SetAttributes(IZvData* bag) = 0;
    virtual HRESULT GetAttribute(LPCWSTR name, BSTR* value) = 0;  // E_NOT_FOUND when not set
    // The sink told when the frame closes (an ILxCloseSink; held). S_FALSE for null.
    virtual HRESULT SetCloseSink(IUnknown* sink) = 0;
    // The top-level window this frame lies in (itself for a top-level frame).
    virtual HRESULT GetTopWindow(ILxWindow** window) = 0;
    // Repaints the frame's window and its elements (erase true: with backgrounds).
    virtual HRESULT Update(BOOL erase) = 0;
    // The frame's own size in its parent, and its margins from the markup.
    virtual HRESULT GetSize(SIZE* size) = 0;
    virtual HRESULT SetSize(LONG width, LONG height) = 0;
    virtual HRESULT GetMargins(RECT* margins) = 0;

protected:
    ~ILxFrame() = default;
};

// A top-level window frame (and the window any frame lies in).
inline constexpr IID IID_ILxWindow = pal::MakeGuid("D81D4DAC-B855-4354-8148-ECB07806B872");
struct ILxWindow : ILxFrame {
    virtual HRESULT Show(int command) = 0;  // SW_* of ShowWindow
    virtual HRESULT BringToFront() = 0;
    // Centres the window over another one (center) or puts it at that one's top-left corner.
    virtual HRESULT PlaceOver(HWND other, BOOL center) = 0;
    virtual HRESULT SetTopMost(BOOL topMost) = 0;
    virtual HRESULT SetTitle(LPCWSTR title) = 0;
    // A style name the window's markup knows: its "style" children give colours per name.
    virtual HRESULT SetStyleName(LPCWSTR name) = 0;
    virtual HRESULT GetStyleName(BSTR* name) = 0;
    virtual HRESULT IsMaximized(BOOL* maximized) = 0;
    virtual HRESULT GetMinSize(SIZE* size) = 0;
    virtual HRESULT SetMinSize(LONG width, LONG height) = 0;
    // The window cannot be resized by the user while fixed; (-1, -1) frees it.
    virtual HRESULT SetFixedSize(LONG width, LONG height) = 0;

protected:
    ~ILxWindow() = default;
};

// --- Popup menus (class id of the same GUID)

inline constexpr IID IID_ILxMenuItem = pal::MakeGuid("A01E13A0-85EC-47DD-A8C7-DAB7FCDD81DA");
struct ILxMenuItem : ILxElement {
    virtual HRESULT SetId(LPCWSTR id) = 0;
    virtual HRESULT SetText(LPCWSTR text) = 0;
    virtual HRESULT SetChecked(BOOL checked) = 0;
    virtual HRESULT SetState(DWORD state) = 0;  // further state bits; 0 plain
    virtual HRESULT SetIcon(LPCWSTR path) = 0;  // kept for the host; Lx draws no icons
    virtual HRESULT SetTooltip(LPCWSTR text) = 0;
    virtual HRESULT SetNumber(int number) = 0;  // shown after the text when not 0

protected:
    ~ILxMenuItem() = default;
};

inline constexpr IID IID_ILxMenu = pal::MakeGuid("A01E13A0-85EC-47DD-A8C7-DAB7FCDD81D9");
struct ILxMenu : IUnknown {
    virtual HRESULT SetParent(IUnknown* frame) = 0;  // the frame whose window owns the menu
    // A new item (an element with an event source for LXE_MENUITEM_CHOSEN).
    virtual HRESULT CreateItem(ILxMenuItem** item) = 0;
    virtual HRESULT AppendItem(ILxMenuItem* item) = 0;
    // Shows the menu with its top-left corner at a screen point (moved into the screen). A
    // click on an enabled item closes it and sends the item LXE_MENUITEM_CHOSEN; Esc closes it.
    virtual HRESULT ShowAt(POINT screen) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetHWND(HWND* hwnd) = 0;  // null while not shown

protected:
    ~ILxMenu() = default;
};

namespace Util::Lx {

// A new object of an Lx class: an empty frame (IID_ILxFrame) or a popup menu (IID_ILxMenu).
HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object);

// Markup paths: "<package>wisp:<file>|<section>", the package naming a folder that the host
// registered (RegisterWispPackage); base names the string bundle of "@key" texts ("base:key");
// no flags are defined (0).
//
// Creates the frame of the section (a new object) inside parent (a frame, or null for a
// top-level window). E_INVALIDARG for a malformed path or an unknown package, E_FAIL for a file
// that cannot be read or markup that breaks a rule; GetLastWispError says which.
HRESULT RawCreateLxElementByWisp(LPCWSTR path, IUnknown** element, IUnknown* parent, LPCWSTR base, DWORD flags);
// The same into an existing empty frame (from CreateObject); E_UNEXPECTED when it was built.
HRESULT RawInitLxElementByWisp(LPCWSTR path, IUnknown* element, IUnknown* parent, LPCWSTR base, DWORD flags);

// The folder (a Windows path) of a package's markup files; an empty folder removes it.
void RegisterWispPackage(const std::u16string& package, const std::u16string& folder);
// A markup file that a library carries in itself, found before the package's folder.
void RegisterWispMarkup(const std::u16string& package, const std::u16string& file, const std::string& markup);
// Why the last markup call of this thread failed (empty after a success).
std::u16string GetLastWispError();

// A modal message box owned by the frame's top-level window (frame may be null), the
// platform's MB_* flags and ID* results; 0 when it cannot be shown.
int MessageBoxW(IUnknown* frame, IUnknown* reserved, LPCWSTR text, LPCWSTR caption, UINT flags);

}  // namespace Util::Lx
