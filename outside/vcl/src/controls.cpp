#include "vcl/controls.h"

#include "vcl/menus.h"

#include <algorithm>
#include <tuple>

namespace vcl {

namespace {

constexpr const char16_t* kFormClass = u"TForm";

void RegisterFormClass(WNDPROC proc)
{
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kFormClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

TPngImage::~TPngImage()
{
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

TResourceStream::TResourceStream(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (HRSRC found = FindResourceW(module, name, type)) {
        data_ = LockResource(LoadResource(module, found));
        size_ = data_ != nullptr ? SizeofResource(module, found) : 0;
    }
}

bool TPngImage::LoadFromStream(const TResourceStream& stream)
{
    HBITMAP bitmap = stream.Found() ? pal::LoadPngBitmap(stream.Memory(), stream.Size()) : nullptr;
    if (bitmap == nullptr) return false;
    Assign(bitmap);
    return true;
}

bool TPngImage::LoadFromResourceName(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    return LoadFromStream(TResourceStream(module, name, type));
}

void TPngImage::Assign(HBITMAP bitmap)
{
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    bitmap_ = bitmap;
    BITMAP info{};
    if (bitmap_ != nullptr && GetObjectW(bitmap_, sizeof info, &info) != 0) {
        width_ = info.bmWidth;
        height_ = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    } else {
        width_ = height_ = 0;
    }
}

void TPngImage::CopyFrom(const TPngImage& other)
{
    if (other.bitmap_ == nullptr) {
        Assign(nullptr);
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = other.width_;
    info.bmiHeader.biHeight = -other.height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP copy = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC source = CreateCompatibleDC(nullptr), dest = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = SelectObject(source, other.bitmap_), oldDest = SelectObject(dest, copy);
    BitBlt(dest, 0, 0, other.width_, other.height_, source, 0, 0, SRCCOPY);
    SelectObject(source, oldSource);
    SelectObject(dest, oldDest);
    DeleteDC(source);
    DeleteDC(dest);
    Assign(copy);
}

void TPngImage::Draw(HDC dc, int x, int y) const
{
    if (bitmap_ == nullptr) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap_);
    AlphaBlend(dc, x, y, width_, height_, source, 0, 0, width_, height_,
               BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    SelectObject(source, old);
    DeleteDC(source);
}

TGraphicControl::TGraphicControl(TForm* owner) : owner_(owner) { owner_->controls_.push_back(this); }

TGraphicControl::~TGraphicControl()
{
    auto& list = owner_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (owner_->hover_ == this) owner_->hover_ = nullptr;
    if (owner_->captured_ == this) owner_->captured_ = nullptr;
    if (owner_->keys_ == this) owner_->keys_ = nullptr;
}

void TGraphicControl::SetBounds(int left, int top, int width, int height)
{
    Invalidate();
    const auto within = [](int value, int low, int high) {
        if (high > 0 && value > high) value = high;
        return std::max(value, low);
    };
    Left = left;
    Top = top;
    width_ = within(width, Constraints.MinWidth, Constraints.MaxWidth);
    height_ = within(height, Constraints.MinHeight, Constraints.MaxHeight);
    Invalidate();
}

void TGraphicControl::SetEnabled(bool value)
{
    enabled_ = value;
    Invalidate();
}

void TGraphicControl::Invalidate()
{
    const RECT r{Left, Top, Left + width_, Top + height_};
    if (owner_->hwnd_ != nullptr) InvalidateRect(owner_->hwnd_, &r, FALSE);
}

void TGraphicControl::MouseDown(TMouseButton button, int, int)
{
    if (button == TMouseButton::mbLeft) clicked_ = true;
}

void TGraphicControl::MouseUp(TMouseButton button, int x, int y)
{
    if (button != TMouseButton::mbLeft || !clicked_) return;
    clicked_ = false;
    if (x >= 0 && x < width_ && y >= 0 && y < height_ && OnClick) OnClick(this);
}

TForm::TForm(int clientWidth, int clientHeight, const std::u16string& caption, DWORD style)
    : width_(clientWidth), height_(clientHeight), caption_(caption)
{
    RegisterFormClass(StaticProc);
    RECT r{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    hwnd_ = CreateWindowExW(0, kFormClass, caption.c_str(), style, x, y, r.right - r.left, r.bottom - r.top, nullptr,
                            nullptr, GetModuleHandleW(nullptr), this);
    for (auto [kind, size, icon] :
         {std::tuple{ICON_SMALL, SM_CXSMICON, &smallIcon_}, std::tuple{ICON_BIG, SM_CXICON, &bigIcon_}}) {
        const int pixels = GetSystemMetrics(size);
        *icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), u"MAINICON", IMAGE_ICON, pixels, pixels, 0));
        if (*icon != nullptr) SendMessageW(hwnd_, WM_SETICON, kind, reinterpret_cast<LPARAM>(*icon));
    }
}

TForm::~TForm()
{
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    for (HICON icon : {smallIcon_, bigIcon_})
        if (icon != nullptr) DestroyIcon(icon);
}

void TForm::Show()
{
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

void TForm::Close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT TForm::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->hwnd_ = hwnd;
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) form->hwnd_ = nullptr;
    return form->WndProc(message, wParam, lParam);
}

TGraphicControl* TForm::ControlAt(int x, int y) const
{
    // The last one made lies on top.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TGraphicControl* c = *it;
        if (c->Visible && x >= c->Left && x < c->Left + c->Width() && y >= c->Top && y < c->Top + c->Height()) return c;
    }
    return nullptr;
}

void TForm::Hover(TGraphicControl* control)
{
    if (control == hover_) return;
    if (hover_ != nullptr) hover_->CMMouseLeave();
    hover_ = control;
    if (hover_ != nullptr) hover_->CMMouseEnter();
}

void TForm::OnPaint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    Paint(dc);
    for (TGraphicControl* c : controls_) {
        if (!c->Visible) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, c->Left, c->Top, c->Left + c->Width(), c->Top + c->Height());
        OffsetViewportOrgEx(dc, c->Left, c->Top, nullptr);
        c->Paint(dc);
        RestoreDC(dc, saved);
    }
    EndPaint(hwnd_, &ps);
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    const auto route = [&](TMouseButton button, bool down) {
        TGraphicControl* target = captured_ != nullptr ? captured_ : ControlAt(x, y);
        if (target == nullptr) {
            if (down) MouseDown(button, x, y);
            return;
        }
        if (down) {
            if (target->TakesKeys()) keys_ = target;
            captured_ = target;
            SetCapture(hwnd_);
            target->MouseDown(button, x - target->Left, y - target->Top);
        } else {
            captured_ = nullptr;
            ReleaseCapture();
            target->MouseUp(button, x - target->Left, y - target->Top);
        }
    };
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_MOUSEMOVE: {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
            TrackMouseEvent(&track);
            Hover(ControlAt(x, y));
            if (TGraphicControl* target = captured_ != nullptr ? captured_ : hover_)
                target->MouseMove(x - target->Left, y - target->Top);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            POINT p{x, y};  // in screen coordinates
            ScreenToClient(hwnd_, &p);
            TGraphicControl* target = ControlAt(p.x, p.y);
            if (target != nullptr && target->Enabled())
                target->MouseWheel(GET_WHEEL_DELTA_WPARAM(wParam), p.x - target->Left, p.y - target->Top);
            return 0;
        }
        case WM_MOUSELEAVE:
            Hover(nullptr);
            return 0;
        case WM_KEYDOWN:
            if (keys_ != nullptr && keys_->Visible && keys_->Enabled() && keys_->KeyDown(static_cast<int>(wParam)))
                return 0;
            return DefWindowProcW(hwnd_, message, wParam, lParam);
        case WM_LBUTTONDOWN:
            route(TMouseButton::mbLeft, true);
            return 0;
        case WM_LBUTTONUP:
            route(TMouseButton::mbLeft, false);
            return 0;
        case WM_RBUTTONDOWN:
            route(TMouseButton::mbRight, true);
            return 0;
        case WM_RBUTTONUP: {
            TGraphicControl* under = ControlAt(x, y);
            route(TMouseButton::mbRight, false);
            if (under != nullptr && under->PopupMenu != nullptr) {
                POINT p{x, y};
                ClientToScreen(hwnd_, &p);
                under->PopupMenu->Popup(p.x, p.y);
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

}  // namespace vcl
