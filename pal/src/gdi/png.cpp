// PNG images through libpng's simplified interface: into bitmaps and out of surfaces.
#include <png.h>

#include <cstring>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/file.h"
#include "pal/handle.h"

namespace pal {
namespace {

// Converts between PNG data and 32-bit pixels. DecodePng yields straight alpha, which
// LoadPngBitmap premultiplies into a registered bitmap object; EncodePng goes the other way and
// WritePngFile stores its result. EncodePng reports failure as an empty vector, which WritePngFile
// refuses before it opens the file. The limit applies to each side and is checked from the header,
// before the pixel buffer is allocated.
constexpr png_uint_32 kSideLimit = 16384;

}  // namespace

bool DecodePng(const void* data, std::size_t size, std::vector<DWORD>& pixels, int& width, int& height)
{
    if (data == nullptr || size < 8) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, data, size) == 0) return false;
    if (image.width == 0 || image.height == 0 || image.width > kSideLimit || image.height > kSideLimit) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;  // bytes B, G, R, A: the value 0xAARRGGBB
    pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    // When this fails, pixels has already been resized and overwritten, while width and height
    // keep their old values; use the outputs only after true.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

std::vector<BYTE> EncodePng(const DWORD* pixels, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call does the writing and
    // sets size to the bytes used.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) == 0) return {};
    std::vector<BYTE> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr) == 0) return {};
    out.resize(size);
    return out;
}

HBITMAP LoadPngBitmap(const void* data, std::size_t size)
{
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    if (!DecodePng(data, size, pixels, width, height)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->surface = Surface::Make(width, height);
    bitmap->dibSection = true;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const DWORD p = pixels[i];
        const unsigned a = p >> 24;
        auto scale = [a](DWORD v) { return (v * a + 127) / 255; };
        // Premultiplied with rounding, as AlphaBlend expects: 0x80FF0000 becomes 0x80800000.
        bitmap->surface->own[i] =
            (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
    }
    return AddObject(bitmap);
}

bool WritePngFile(LPCWSTR path, const std::vector<BYTE>& png)
{
    if (png.empty()) return false;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write is a failure too. CREATE_ALWAYS has emptied any earlier file by then, so its
    // old content is gone even when this gives false.
    const bool ok =
        WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) && written == png.size();
    CloseHandle(file);
    return ok;
}

}  // namespace pal
