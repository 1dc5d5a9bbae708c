#include "pictures.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "nyrocodec/engine.h"
#include "pal/file.h"

namespace nyro {
namespace {

BYTE Clamp8(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

bool EncodePng(const std::vector<std::uint32_t>& rgb, int width, int height, std::vector<BYTE>& bytes)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(
            png, &bytes,
            [](png_structp p, png_bytep data, png_size_t length) {
                auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(p));
                out->insert(out->end(), data, data + length);
            },
            nullptr);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<BYTE> row(static_cast<std::size_t>(width) * 3);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::uint32_t p = rgb[static_cast<std::size_t>(r) * width + c];
                row[c * 3] = static_cast<BYTE>(p >> 16);
                row[c * 3 + 1] = static_cast<BYTE>(p >> 8);
                row[c * 3 + 2] = static_cast<BYTE>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return ok;
}

}  // namespace

bool ValidCode(int code) { return code >= 0 && code < 18 && code != 1; }

int CodeOfSize(int width, int height)
{
    for (int code = 0; code < 18; ++code)
        if (kSizes[code].width == width && kSizes[code].height == height) return code;
    return -1;
}

bool KeyFrameFits(const std::vector<BYTE>& frame, Size allowed)
{
    if (frame.size() < 10 || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) return false;
    const int width = (frame[6] | frame[7] << 8) & 0x3FFF;
    const int height = (frame[8] | frame[9] << 8) & 0x3FFF;
    return width > 0 && height > 0 && width <= allowed.width && height <= allowed.height;
}

void RgbToYuv(std::uint32_t rgb, BYTE& y, BYTE& u, BYTE& v)
{
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    y = Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    u = Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v = Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// I420 planes (strides given) to 0x00RRGGBB.
void I420ToRgb(const BYTE* y, int ys, const BYTE* u, int us, const BYTE* v, int vs, int width, int height,
               std::vector<std::uint32_t>& out)
{
    out.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const int c = y[row * ys + col] - 16, d = u[(row / 2) * us + col / 2] - 128,
                      e = v[(row / 2) * vs + col / 2] - 128;
            const int r = (298 * c + 409 * e + 128) >> 8, g = (298 * c - 100 * d - 208 * e + 128) >> 8,
                      b = (298 * c + 516 * d + 128) >> 8;
            out[static_cast<std::size_t>(row) * width + col] =
                (std::uint32_t{Clamp8(r)} << 16) | (std::uint32_t{Clamp8(g)} << 8) | Clamp8(b);
        }
    }
}

std::size_t I420Size(int width, int height)
{
    return static_cast<std::size_t>(width) * height +
           2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
}

void PackedI420ToRgb(const BYTE* data, int width, int height, std::vector<std::uint32_t>& out)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const BYTE* u = data + width * height;
    I420ToRgb(data, width, u, cw, u + cw * ch, cw, width, height, out);
}

void DrawPattern(std::uint32_t colour, int frame, int width, int height, std::vector<BYTE>& out)
{
    out.resize(I420Size(width, height));
    BYTE y, u, v;
    RgbToYuv(colour, y, u, v);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::uint32_t grain = 0x9E3779B9u * static_cast<std::uint32_t>(frame + 1);
    for (int i = 0; i < width * height; ++i) {
        grain = grain * 1664525u + 1013904223u;
        out[static_cast<std::size_t>(i)] = static_cast<BYTE>(std::clamp(y + static_cast<int>(grain >> 29) - 4, 16, 235));
    }
    std::memset(out.data() + width * height, u, static_cast<std::size_t>(cw) * ch);
    std::memset(out.data() + width * height + cw * ch, v, static_cast<std::size_t>(cw) * ch);
    const int barWidth = std::max(2, width / 8), barX = (frame * 8) % width;
    for (int row = 0; row < height / 4; ++row)
        for (int col = barX; col < std::min(width, barX + barWidth); ++col)
            out[row * width + col] = 235;
    for (int row = 0; row < height / 8; ++row)
        for (int col = barX / 2; col < std::min(cw, (barX + barWidth) / 2); ++col) {
            out[width * height + row * cw + col] = 128;
            out[width * height + cw * ch + row * cw + col] = 128;
        }
}


bool WritePng(LPCWSTR path, const std::vector<std::uint32_t>& rgb, int width, int height)
{
    std::vector<BYTE> bytes;
    if (!EncodePng(rgb, width, height, bytes)) return false;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

void PixelSurface::Draw(const std::uint32_t* rgb, int width, int height)
{
    std::lock_guard lock(lock_);
    if (pixels_ == nullptr || width <= 0 || height <= 0) return;
    for (int row = 0; row < height_; ++row) {
        const int sr = row * height / height_;
        for (int col = 0; col < width_; ++col)
            pixels_[row * width_ + col] = rgb[sr * width + col * width / width_];
    }
    ++frames_;
}

std::uint32_t PixelSurface::Pixel(int x, int y) const
{
    std::lock_guard lock(lock_);
    if (pixels_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[y * width_ + x];
}

int PixelSurface::Frames() const
{
    std::lock_guard lock(lock_);
    return frames_;
}

}  // namespace nyro
