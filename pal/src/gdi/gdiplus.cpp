// The GDI+ subset: images decoded with the layer's PNG reader, drawn by building a
// premultiplied DIB of the (colour-adjusted) source part and blending it with AlphaBlend.
#include "pal/gdiplus.h"

#include <algorithm>
#include <cstring>

namespace Gdiplus {
namespace {

// Draws decoded images through GDI's AlphaBlend. The Bitmap constructor decodes a PNG into
// straight-alpha pixels and records success in its status, which the drawing code checks. The two
// short DrawImage overloads pass the whole image to the full one, which copies the source part
// into a temporary DIB section and blends it, scaled, into the destination. On the way each pixel
// goes through Adjust, if there is a matrix, and then through Premultiply; the order matters
// because the matrix works on straight colours.
BYTE Clamp(float value) { return static_cast<BYTE>(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f)); }

// Multiplies the row (red, green, blue, alpha) by the matrix and adds row 4 as a constant offset;
// the fifth column is not read. With an identity matrix and 0.5 in m[4][0], a red of 0 becomes
// 0.5, which Clamp turns into 128.
ARGB Adjust(ARGB pixel, const ColorMatrix& m)
{
    const float in[4] = {((pixel >> 16) & 0xFF) / 255.0f, ((pixel >> 8) & 0xFF) / 255.0f, (pixel & 0xFF) / 255.0f,
                         (pixel >> 24) / 255.0f};
    float out[4];
    for (int c = 0; c < 4; ++c) {
        out[c] = m.m[4][c];
        for (int r = 0; r < 4; ++r)
            out[c] += in[r] * m.m[r][c];
    }
    return (static_cast<ARGB>(Clamp(out[3])) << 24) | (static_cast<ARGB>(Clamp(out[0])) << 16) |
           (static_cast<ARGB>(Clamp(out[1])) << 8) | Clamp(out[2]);
}

// Scales each colour by alpha, rounding to the nearest value: alpha 128 turns 200 into (200 * 128
// + 127) / 255 = 100. No colour can end up above its alpha, as AC_SRC_ALPHA blending requires.
ARGB Premultiply(ARGB pixel)
{
    const unsigned a = pixel >> 24;
    auto channel = [&](int shift) { return (((pixel >> shift) & 0xFF) * a + 127) / 255 << shift; };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput*, void*)
{
    if (token == nullptr) return InvalidParameter;
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType)
{
    if (matrix == nullptr) return InvalidParameter;
    matrix_ = *matrix;
    hasMatrix_ = true;
    return Ok;
}

Bitmap::Bitmap(const void* png, std::size_t size)
{
    if (png != nullptr && pal::DecodePng(png, size, pixels_, width_, height_)) status_ = Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const
{
    if (color == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return InvalidParameter;
    *color = Color(pixels_[static_cast<std::size_t>(y) * width_ + x]);
    return Ok;
}

Status Graphics::DrawImage(const Image* image, INT x, INT y)
{
    if (image == nullptr) return InvalidParameter;
    return DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

Status Graphics::DrawImage(const Image* image, INT x, INT y, INT width, INT height)
{
    if (image == nullptr) return InvalidParameter;
    return DrawImage(image, Rect{x, y, width, height}, 0, 0, static_cast<INT>(image->GetWidth()),
                     static_cast<INT>(image->GetHeight()), UnitPixel, nullptr);
}

Status Graphics::DrawImage(const Image* image, const Rect& dest, INT sx, INT sy, INT swidth, INT sheight, Unit,
                           const ImageAttributes* attributes)
{
    if (image == nullptr || image->GetLastStatus() != Ok || swidth <= 0 || sheight <= 0) return InvalidParameter;
    const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
    // A source part that reaches past the image is refused, not clipped: sx 10 with swidth 8 gives
    // 18 and fails for an image 16 wide.
    if (sx < 0 || sy < 0 || sx + swidth > iw || sy + sheight > ih) return InvalidParameter;
    // An empty or negative destination draws nothing and still counts as success; there is no
    // mirroring.
    if (dest.Width <= 0 || dest.Height <= 0) return Ok;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = swidth;
    // A negative height makes the rows run top-down, so row 0 of out is the top row of the part.
    info.bmiHeader.biHeight = -sheight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP part = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (part == nullptr) return OutOfMemory;
    const ColorMatrix* matrix = attributes != nullptr ? attributes->Matrix() : nullptr;
    auto* out = static_cast<ARGB*>(bits);
    for (int row = 0; row < sheight; ++row)
        for (int col = 0; col < swidth; ++col) {
            ARGB pixel = image->Pixels()[static_cast<std::size_t>(sy + row) * iw + sx + col];
            if (matrix != nullptr) pixel = Adjust(pixel, *matrix);
            out[static_cast<std::size_t>(row) * swidth + col] = Premultiply(pixel);
        }
    HDC memory = CreateCompatibleDC(dc_);
    HGDIOBJ old = SelectObject(memory, part);
    const BOOL drawn = AlphaBlend(dc_, dest.X, dest.Y, dest.Width, dest.Height, memory, 0, 0, swidth, sheight,
                                  BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(part);
    return drawn ? Ok : Win32Error;
}

}  // namespace Gdiplus
