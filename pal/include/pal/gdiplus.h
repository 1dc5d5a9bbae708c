// The subset of GDI+ the setup's skin draws with: PNG images with alpha, single pixels, and
// drawing onto a DC at a size and through a colour matrix.
//
// Differs from GDI+: an image is made from the PNG's bytes (Bitmap(data, size)) instead of from
// a stream over them; drawing is nearest-neighbour; the colour matrix is applied to straight
// (not premultiplied) colours and clamped to 0..255, as GDI+ does.
#pragma once

#include <vector>

#include "pal/gdi.h"

namespace Gdiplus {

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, NotImplemented = 6, Win32Error = 7 };
enum Unit { UnitPixel = 2 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
using ARGB = DWORD;

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
// As in GDI+: a token for GdiplusShutdown; drawing needs no started library here.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
public:
    Color() = default;
    explicit Color(ARGB argb) : argb_(argb) {}
    ARGB GetValue() const { return argb_; }
    BYTE GetAlpha() const { return static_cast<BYTE>(argb_ >> 24); }
    BYTE GetRed() const { return static_cast<BYTE>(argb_ >> 16); }
    BYTE GetGreen() const { return static_cast<BYTE>(argb_ >> 8); }
    BYTE GetBlue() const { return static_cast<BYTE>(argb_); }

private:
    ARGB argb_ = 0;
};

struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
};

// Row vector (r, g, b, a, 1) times the matrix, each channel from 0 to 1.
struct ColorMatrix {
    float m[5][5];
};

class ImageAttributes {
public:
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault);
    const ColorMatrix* Matrix() const { return hasMatrix_ ? &matrix_ : nullptr; }

private:
    ColorMatrix matrix_{};
    bool hasMatrix_ = false;
};

class Image {
public:
    virtual ~Image() = default;
    UINT GetWidth() const { return static_cast<UINT>(width_); }
    UINT GetHeight() const { return static_cast<UINT>(height_); }
    Status GetLastStatus() const { return status_; }
    // Straight-alpha 0xAARRGGBB values, rows top-down.
    const std::vector<ARGB>& Pixels() const { return pixels_; }

protected:
    std::vector<ARGB> pixels_;
    int width_ = 0, height_ = 0;
    Status status_ = InvalidParameter;
};

class Bitmap : public Image {
public:
    // The decoded PNG; GetLastStatus is InvalidParameter for bytes that are no PNG.
    Bitmap(const void* png, std::size_t size);
    Status GetPixel(INT x, INT y, Color* color) const;
};

class Graphics {
public:
    explicit Graphics(HDC dc) : dc_(dc) {}
    Status DrawImage(const Image* image, INT x, INT y);
    Status DrawImage(const Image* image, INT x, INT y, INT width, INT height);
    // The source rectangle scaled into the destination, through the attributes' colour matrix.
    Status DrawImage(const Image* image, const Rect& dest, INT sx, INT sy, INT swidth, INT sheight, Unit unit,
                     const ImageAttributes* attributes = nullptr);

private:
    HDC dc_;
};

}  // namespace Gdiplus
