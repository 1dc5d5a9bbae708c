// The one class behind every Lx element: its state, its window (painting and the user's
// input), and its events. What each kind answers is decided by CastTo and by the kind checks
// in the operations; the frame (frame.cpp) builds elements from markup, a menu (menu.cpp)
// makes its items.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lx/lx.h"
#include "tessel/zvcom.h"

namespace lx {

class Frame;
class Menu;

enum class Kind {
    Root,  // a frame's own window
    Panel,
    FloatWin,
    Button,
    Toggle,
    Text,
    Label,
    CheckBox,
    RadioGroup,
    Radio,
    Volume,
    NetState,
    MenuItem,
};
const char* KindName(Kind kind);

// Colours are COLORREF; kNoColor leaves the parent's background.
inline constexpr COLORREF kNoColor = CLR_INVALID;

struct Look {
    COLORREF color = kNoColor;
    COLORREF pushedColor = kNoColor;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF border = kNoColor;
    int fontSize = 12;
};

class Element final : public CZvComObject<ILxObject, ILxButton, ILxLabel, ILxCheckBox, ILxRadioGroup, ILxVolumeCtrl,
                                          ILxNetState, ILxMenuItem, ILxWin, ILxEventSource, ILxNotifySite> {
public:
    Element(Kind kind, std::u16string id);

    // Building (before Realize): the look, geometry and starting state from the markup.
    Look look;
    RECT rect{};  // in the parent's client coordinates
    RECT margins{};
    std::u16string text;
    bool hidden = false;
    bool enabled = true;
    bool pushed = false;  // toggles; check boxes' and radios' checked state
    int levelLow = 0, levelHigh = 5, level = 0;

    void AddChild(Element* child);  // takes the reference
    const std::vector<Element*>& Children() const { return children_; }
    Element* Parent() const { return parent_; }
    Kind GetKindValue() const { return kind_; }
    const std::u16string& Id() const { return id_; }

    // Makes the windows of this element and its children under parentWindow (style bits of
    // the element's own window given). False when a window cannot be made.
    bool Realize(HWND parentWindow, DWORD style, DWORD exStyle, const std::u16string& title);
    // Tells the destroy sinks, drops every sink and subscription, and destroys the window;
    // children first. The element stays a valid object without a window.
    void Destroy();
    // Destroys the windows only (a menu's items between two showings keep their sinks).
    void Unrealize();
    HWND Window() const { return hwnd_; }
    void SetFrame(Frame* frame) { frame_ = frame; }
    Frame* GetFrame() const { return frame_; }
    void SetMenu(Menu* menu) { menu_ = menu; }
    // The element behind one of Lx's windows, or null.
    static Element* FromWindow(HWND hwnd);
    // The background the element paints with (its own or the nearest ancestor's).
    COLORREF Background() const;

    // Sends an event to the element's sink, then to the subscribers of code.
    void Fire(DWORD code, IZvData* argument);

    // ILxObject
    HRESULT GetId(BSTR* id) override;
    HRESULT GetKind(BSTR* kind) override;
    // ILxElement
    HRESULT SetHidden(BOOL hidden) override;
    HRESULT IsHidden(BOOL* hidden) override;
    HRESULT GetSize(SIZE* size) override;
    HRESULT SetSize(LONG width, LONG height) override;
    HRESULT GetPosition(POINT* position) override;
    HRESULT SetPosition(LONG x, LONG y) override;
    HRESULT GetMargins(RECT* margins) override;
    HRESULT SetMargins(const RECT* margins) override;
    HRESULT GetScreenRect(RECT* rect) override;
    HRESULT Enable(BOOL enabled) override;
    HRESULT IsEnabled(BOOL* enabled) override;
    HRESULT Update(BOOL erase) override;
    // ILxButton, ILxLabel, ILxMenuItem
    HRESULT SetText(LPCWSTR text) override;
    HRESULT GetText(BSTR* text) override;
    HRESULT SetPushed(BOOL pushed) override;
    HRESULT IsPushed(BOOL* pushed) override;
    // ILxCheckBox, ILxMenuItem
    HRESULT IsChecked(BOOL* checked) override;
    HRESULT SetChecked(BOOL checked) override;
    // ILxRadioGroup
    HRESULT GetSelectedItem(BSTR* name) override;
    HRESULT SelectItem(LPCWSTR name) override;
    // ILxVolumeCtrl
    HRESULT SetUin(DWORD uin) override;
    HRESULT SetLevel(int device, int level) override;
    HRESULT GetLevel(int device, int* level) override;
    HRESULT SetState(int device, int state) override;
    HRESULT GetState(int device, int* state) override;
    HRESULT HitTest(POINT screen) override;
    // ILxNetState
    HRESULT SetLevel(int level) override;
    HRESULT GetLevel(int* level) override;
    HRESULT SetTooltip(LPCWSTR text) override;
    HRESULT GetTooltip(BSTR* text) override;
    HRESULT SetLevelRange(int lowest, int highest) override;
    // ILxMenuItem
    HRESULT SetId(LPCWSTR id) override;
    HRESULT SetState(DWORD state) override;
    HRESULT SetIcon(LPCWSTR path) override;
    HRESULT SetNumber(int number) override;
    // ILxWin
    HRESULT GetHWND(HWND* hwnd) override;
    HRESULT LockUpdate(BOOL lock) override;
    HRESULT Activate() override;
    // ILxEventSource
    HRESULT Subscribe(DWORD code, ILxEventSink* sink) override;
    HRESULT Unsubscribe(DWORD code, ILxEventSink* sink) override;
    HRESULT AddDestroySink(ILxDestroySink* sink) override;
    HRESULT RemoveDestroySink(ILxDestroySink* sink) override;
    HRESULT FireEvent(DWORD code, IZvData* argument) override;
    // ILxNotifySite
    HRESULT SetElementSink(IUnknown* sink) override;

private:
    ~Element() override;
    void* CastTo(REFIID iid) override;
    void Teardown();
    bool Is(Kind a) const { return kind_ == a; }
    bool IsButtonLike() const { return Is(Kind::Button) || Is(Kind::Toggle) || Is(Kind::Text); }

    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc);
    void PaintVolume(HDC dc, const RECT& client);
    void PaintNetState(HDC dc, const RECT& client);
    // Mouse input; false when a handler asked (nResult 0) to stop the element's own handling.
    bool MouseEvent(DWORD code, POINT screen);
    void OnButtonUp(POINT screen);
    void OnVolumeClick(POINT client);
    void DragTo(POINT screen);
    Element* SelectedRadio() const;

    Kind kind_;
    std::u16string id_;
    Element* parent_ = nullptr;
    std::vector<Element*> children_;
    Frame* frame_ = nullptr;
    Menu* menu_ = nullptr;
    HWND hwnd_ = nullptr;
    bool pressed_ = false;
    DWORD lastClickTick_ = 0;
    POINT lastClick_{-100, -100};

    // Floating child windows: the drag under way (edge 0: moving).
    bool dragging_ = false;
    int dragEdge_ = 0;
    POINT dragStart_{};
    RECT dragRect_{};  // screen rectangle when the drag began

    // Volume control.
    DWORD uin_ = 0;
    int levels_[2] = {0, 0};
    int states_[2] = {LX_DEVICE_NONE, LX_DEVICE_NONE};

    std::u16string tooltip_;
    DWORD menuState_ = 0;
    std::u16string icon_;
    int number_ = 0;

    ILxEventSink* sink_ = nullptr;
    std::multimap<DWORD, ILxEventSink*> subscribers_;
    std::vector<ILxDestroySink*> destroySinks_;
    int locks_ = 0;
};

// The window of an Lx frame or element (ILxFrame or ILxWin); null for anything else.
HWND WindowOf(IUnknown* frameOrElement);

// One reusable font per size (never freed; a handful of sizes exist).
HFONT FontOfSize(int pixels);

}  // namespace lx
