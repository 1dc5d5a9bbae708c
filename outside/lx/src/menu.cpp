/*
 * Lays out item elements as rows of a topmost popup and runs it from display to choice. Items are
 * created loose, appended while no window exists, and realized as child windows whenever ShowAt
 * builds the popup. A choice or Escape leads to Close, which takes the windows down but keeps the
 * items, so the same menu can be shown again.
 */
#include "menu.h"

#include <algorithm>

namespace lx {
namespace {

constexpr WCHAR kClassName[] = u"LxMenu";

}  // namespace

Menu::~Menu()
{
    Close();
    for (Element* item : items_) {
        item->Destroy();
        item->Release();
    }
}

void* Menu::CastTo(REFIID iid) { return iid == IID_ILxMenu ? static_cast<ILxMenu*>(this) : nullptr; }

// A null frame clears the owner; a frame without a window is refused and the earlier owner stays.
HRESULT Menu::SetParent(IUnknown* frame)
{
    const HWND hwnd = WindowOf(frame);
    if (frame != nullptr && hwnd == nullptr) return E_NOINTERFACE;
    owner_ = hwnd != nullptr ? GetAncestor(hwnd, GA_ROOT) : nullptr;
    return S_OK;
}

HRESULT Menu::CreateItem(ILxMenuItem** item)
{
    if (item == nullptr) return E_POINTER;
    auto* element = new Element(Kind::MenuItem, u"");
    element->look.color = RGB(255, 255, 255);
    *item = static_cast<ILxMenuItem*>(element);  // the new element's one reference
    return S_OK;
}

// The menu takes a reference of its own, so the caller still releases the one from CreateItem.
// Rows and window height are computed in ShowAt, so an item added later would have no place.
HRESULT Menu::AppendItem(ILxMenuItem* item)
{
    if (item == nullptr) return E_POINTER;
    auto* element = dynamic_cast<Element*>(item);
    if (element == nullptr || element->GetKindValue() != Kind::MenuItem) return E_INVALIDARG;
    if (std::find(items_.begin(), items_.end(), element) != items_.end()) return S_FALSE;
    if (hwnd_ != nullptr) return E_UNEXPECTED;  // not while shown
    element->AddRef();
    element->SetMenu(this);
    items_.push_back(element);
    return S_OK;
}

HRESULT Menu::ShowAt(POINT screen)
{
    if (items_.empty()) return E_UNEXPECTED;
    Close();
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = Procedure;
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOWFRAME);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    if (atom == 0) return E_FAIL;
    // The extra 2 is a one-pixel border above and below: three items give 3 * 24 + 2 = 74, and the
    // second row spans 25 to 49.
    const int height = static_cast<int>(items_.size()) * kItemHeight + 2;
    const int x = std::clamp<int>(screen.x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - kWidth));
    const int y = std::clamp<int>(screen.y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, u"", WS_POPUP, x, y, kWidth, height, owner_,
                            nullptr, nullptr, nullptr);
    if (hwnd_ == nullptr) return E_FAIL;
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    for (size_t i = 0; i < items_.size(); ++i) {
        const int top = 1 + static_cast<int>(i) * kItemHeight;
        items_[i]->rect = {1, top, kWidth - 1, top + kItemHeight};
        if (!items_[i]->Realize(hwnd_, WS_CHILD, 0, u"")) {
            Close();
            return E_FAIL;
        }
    }
    AddRef();  // a shown menu lives until it closes
    ShowWindow(hwnd_, SW_SHOW);
    SetFocus(hwnd_);
    return S_OK;
}

HRESULT Menu::Close()
{
    if (hwnd_ == nullptr) return S_FALSE;
    for (Element* item : items_)
        item->Unrealize();
    // Clearing the handle and the back pointer before DestroyWindow keeps messages sent during
    // destruction away from this object, and makes a nested Close return S_FALSE.
    HWND hwnd = std::exchange(hwnd_, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
    Release();
    return S_OK;
}

HRESULT Menu::GetHWND(HWND* hwnd)
{
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = hwnd_;
    return S_OK;
}

void Menu::OnItemChosen(Element* item)
{
    // Close may drop the last other reference, and a handler may release the item, so both are
    // held until the event has been delivered.
    AddRef();
    item->AddRef();
    Close();
    item->Fire(LXE_MENUITEM_CHOSEN, nullptr);
    item->Release();
    Release();
}

LRESULT Menu::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Menu*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_KEYDOWN && wParam == VK_ESCAPE) {
        self->Close();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace lx
