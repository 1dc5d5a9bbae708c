#include "plugwarden/skin_form.h"

namespace plugwarden {

namespace {

constexpr const char16_t* kSkin = u"SKIN";
// SC_MOVE with a low nibble that the system ignores: moves the window with the mouse.
constexpr WPARAM kMoveWithMouse = 0xF017;
constexpr COLORREF kTransparentColour = RGB(255, 0, 255);  // fuchsia

}  // namespace

TFormSkin::TFormSkin(int clientWidth, int clientHeight, const std::u16string& caption)
    : TForm(clientWidth, clientHeight, caption)
{
    SetWindowRgn(Handle(), CreateRoundRectRgn(0, 0, clientWidth, clientHeight, 9, 9), TRUE);
    // The form's transparent colour: its fuchsia pixels are not drawn.
    SetWindowLongPtrW(Handle(), GWL_EXSTYLE, GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(Handle(), kTransparentColour, 0, LWA_COLORKEY);
    // Anchored to the top and right edges.
    BtnMin.SetBounds(clientWidth - 67, 0, 25, 18);
    BtnClose.SetBounds(clientWidth - 39, 0, 38, 18);
    LoadStrip(BtnMin, u"btn_min");
    LoadStrip(BtnClose, u"btn_close");
    BtnMin.OnClick = [this](vcl::TGraphicControl*) { ShowWindow(Handle(), SW_MINIMIZE); };
    BtnClose.OnClick = [this](vcl::TGraphicControl*) { Close(); };
}

bool TFormSkin::LoadStrip(TPNGButton& button, LPCWSTR name)
{
    vcl::TPngImage strip;
    if (!strip.LoadFromStream(vcl::TResourceStream(nullptr, name, kSkin))) return false;
    button.SetPngImg(strip);
    return true;
}

void TFormSkin::Paint(HDC dc)
{
    // The form's colour clBtnFace under the background image, which is a pixel smaller.
    const RECT client{0, 0, ClientWidth(), ClientHeight()};
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    {
        const vcl::TResourceStream stream(nullptr, u"win_bg", kSkin);
        vcl::TWICImage background;
        if (background.LoadFromStream(stream)) background.Draw(dc, 0, 0);
    }
    // The program's small icon, loaded for this paint only.
    const int small = GetSystemMetrics(SM_CXSMICON);
    if (auto icon = static_cast<HICON>(LoadImageW(nullptr, u"MAINICON", IMAGE_ICON, small, small, 0))) {
        DrawIconEx(dc, 8, 8, icon, small, small, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
    }
    LOGFONTW font{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) font = metrics.lfMenuFont;
    font.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectW(&font);
    HGDIOBJ old = SelectObject(dc, bold);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, 30, 8, Caption().c_str(), static_cast<int>(Caption().size()));
    SelectObject(dc, old);
    DeleteObject(bold);
}

void TFormSkin::MouseDown(vcl::TMouseButton button, int, int)
{
    if (button != vcl::TMouseButton::mbLeft) return;
    ReleaseCapture();
    SendMessageW(Handle(), WM_SYSCOMMAND, kMoveWithMouse, 0);
}

}  // namespace plugwarden
