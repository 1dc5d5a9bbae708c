/*
 * Draws a push button from one strip of four equally wide frames laid side by side, with a centred
 * caption on top. Mouse and enable changes store a frame number in state_ and invalidate the
 * control; Paint turns that number into a horizontal offset into the strip. Paint also has the
 * last word on the state, since it rewrites state_ for a button that is held down or disabled.
 */
#include "plugwarden/png_button.h"

namespace plugwarden {

TPNGButton::TPNGButton(vcl::TForm* owner) : TGraphicControl(owner)
{
    width_ = 75;
    height_ = 25;
}

void TPNGButton::SetPngImg(const vcl::TPngImage& image)
{
    image_.CopyFrom(image);
    // The button keeps one frame's size.
    Constraints = {image_.Width() / 4, image_.Width() / 4, image_.Height(), image_.Height()};
    SetBounds(Left, Top, image_.Width() / 4, image_.Height());
    ShowState(kNormal);
}

void TPNGButton::SetDown(bool value)
{
    down_ = value;
    // Paint writes kPressed into state_ while down_ is set, so clearing down_ must reset the state
    // too, or the pressed frame would stay on show.
    if (!value) state_ = kNormal;
    Invalidate();
}

void TPNGButton::ShowState(int state)
{
    state_ = state;
    Invalidate();
}

void TPNGButton::SetEnabled(bool value)
{
    TGraphicControl::SetEnabled(value);
    ShowState(value ? kNormal : kDisabled);
}

void TPNGButton::Paint(HDC dc)
{
    if (!image_.Empty()) {
        width_ = image_.Width() / 4;
        height_ = image_.Height();
    }
    // The disabled test comes second so that it wins over down_. The frame number then becomes an
    // offset: with a strip 300 wide, width_ is 75, and state 2 draws the strip at x = -150.
    if (down_) state_ = kPressed;
    if (!Enabled()) state_ = kDisabled;
    // The control's bounds clip the strip to the one frame.
    image_.Draw(dc, -state_ * width_, 0);

    const std::size_t first = caption_.find_first_not_of(u' ');
    if (first == std::u16string::npos) return;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, state_ == kDisabled ? RGB(128, 128, 128) : GetSysColor(COLOR_WINDOWTEXT));
    SIZE size{};
    GetTextExtentPoint32W(dc, caption_.c_str(), static_cast<int>(caption_.size()), &size);
    const int shift = state_ == kPressed ? 1 : 0;
    TextOutW(dc, (width_ - size.cx) / 2 + shift, (height_ - size.cy) / 2 + shift, caption_.c_str(),
             static_cast<int>(caption_.size()));
    SelectObject(dc, old);
    DeleteObject(font);
}

void TPNGButton::MouseDown(vcl::TMouseButton button, int x, int y)
{
    if (button != vcl::TMouseButton::mbLeft || !Enabled()) return;
    TGraphicControl::MouseDown(button, x, y);
    ShowState(kPressed);
}

void TPNGButton::MouseUp(vcl::TMouseButton button, int x, int y)
{
    if (button != vcl::TMouseButton::mbLeft || !Enabled()) return;
    TGraphicControl::MouseUp(button, x, y);
    ShowState(x >= 0 && x <= width_ && y >= 0 && y <= height_ ? kHover : kNormal);
}

void TPNGButton::CMMouseEnter()
{
    if (Enabled()) ShowState(kHover);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TPNGButton::CMMouseLeave()
{
    if (Enabled()) ShowState(kNormal);
    if (OnMouseLeave) OnMouseLeave(this);
}

}  // namespace plugwarden
