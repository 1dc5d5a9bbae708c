// Icons (pal/window_icon.h): each holds a colour bitmap (premultiplied when it has alpha) and
// a mask bitmap of its own, drawn through the blits of gdi_draw.cpp.
#include "pal/window_icon.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/error.h"

namespace pal {
namespace {

// The table and its readers share an icon by shared_ptr, so one destroyed while another thread
// draws it keeps its bitmaps until the last holder lets go.
struct Icon {
    int width = 0, height = 0;
    bool alpha = false;
    bool isIcon = true;
    DWORD hotspotX = 0, hotspotY = 0;
    HBITMAP color = nullptr;  // premultiplied when alpha
    HBITMAP mask = nullptr;   // black: the icon's pixel; white: the background's
    ~Icon()
    {
        DeleteObject(color);
        DeleteObject(mask);
    }
};

// The lock guards the map and the counter. A handle is a count, not an address, so a stale one is
// simply not found.
struct IconTable {
    std::mutex lock;
    std::map<HICON, std::shared_ptr<Icon>> icons;
    ULONG_PTR next = 0x1C0E0000;
};

IconTable& Icons()
{
    static auto* table = new IconTable;  // icons may be destroyed during exit
    return *table;
}

// The lock is released on return; the copied pointer keeps the icon alive, but its fields are then
// used without the lock.
std::shared_ptr<Icon> FindIcon(HICON handle)
{
    IconTable& t = Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.icons.find(handle);
    if (it == t.icons.end()) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return nullptr;
    }
    return it->second;
}

// A top-down 32-bit DIB section of the pixels (0xAARRGGBB).
HBITMAP MakeBitmap(int width, int height, const std::vector<DWORD>& pixels)
{
    BITMAPINFO info{};
    // The negative height puts row 0 first in memory, and 32-bit rows have no padding, so a single
    // memcpy fills the section.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) std::memcpy(bits, pixels.data(), pixels.size() * sizeof(DWORD));
    return bitmap;
}

// The pixels of any bitmap, rows top-down; false for no bitmap.
bool ReadBitmap(HBITMAP bitmap, int& width, int& height, std::vector<DWORD>& pixels)
{
    BITMAP info{};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return false;
    width = info.bmWidth;
    height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    // Blitting into a 32-bit copy leaves the conversion from other depths and row orders to GDI.
    HBITMAP copy = MakeBitmap(width, height, pixels);
    HDC source = CreateCompatibleDC(nullptr), dest = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = SelectObject(source, bitmap), oldDest = SelectObject(dest, copy);
    BitBlt(dest, 0, 0, width, height, source, 0, 0, SRCCOPY);
    // A bitmap still selected into a DC cannot be deleted, so the old objects go back before the
    // DCs and the copy go.
    SelectObject(source, oldSource);
    SelectObject(dest, oldDest);
    DeleteDC(source);
    DeleteDC(dest);
    BITMAP bits{};
    GetObjectW(copy, sizeof bits, &bits);
    std::memcpy(pixels.data(), bits.bmBits, pixels.size() * sizeof(DWORD));
    DeleteObject(copy);
    return true;
}

// An icon of straight-alpha pixels and a mask (true: the background shows).
HICON MakeIcon(int width, int height, std::vector<DWORD> pixels, const std::vector<bool>& transparent)
{
    auto icon = std::make_shared<Icon>();
    icon->width = width;
    icon->height = height;
    // Alpha 0 everywhere means the source had none, as with 24-bit images; blending would then
    // draw nothing, so DrawIconEx uses the mask.
    icon->alpha = std::any_of(pixels.begin(), pixels.end(), [](DWORD p) { return (p >> 24) != 0; });
    if (icon->alpha) {
        for (DWORD& p : pixels) {
            const DWORD a = p >> 24;
            // AlphaBlend expects colours already multiplied by alpha: 200 at alpha 128 becomes 200
            // * 128 / 255 = 100.
            auto channel = [&](int shift) { return ((p >> shift & 0xFF) * a / 255) << shift; };
            p = (a << 24) | channel(16) | channel(8) | channel(0);
        }
    }
    std::vector<DWORD> mask(pixels.size());
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = transparent[i] ? 0x00FFFFFF : 0;
    icon->color = MakeBitmap(width, height, pixels);
    icon->mask = MakeBitmap(width, height, mask);
    // When just one bitmap was made, dropping the Icon here frees it.
    if (icon->color == nullptr || icon->mask == nullptr) return nullptr;
    IconTable& t = Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    auto handle = reinterpret_cast<HICON>(t.next++);
    t.icons.emplace(handle, std::move(icon));
    return handle;
}

// A rop of 0 selects blending by the bitmap's own alpha, with the constant alpha at 255 so that it
// changes nothing; other values go to StretchBlt.
void Blit(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int sourceWidth, int sourceHeight, DWORD rop)
{
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap);
    if (rop == 0)
        AlphaBlend(dc, x, y, width, height, source, 0, 0, sourceWidth, sourceHeight,
                   BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    else
        StretchBlt(dc, x, y, width, height, source, 0, 0, sourceWidth, sourceHeight, rop);
    SelectObject(source, old);
    DeleteDC(source);
}

// --- .ico files

std::uint32_t Read32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
// Little-endian, byte by byte, so p needs no alignment: 0x10, 0x01 gives 0x0110 = 272. Callers
// check the length first.
std::uint16_t Read16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The data points into the file's bytes and is not owned, so it is valid only as long as they are.
struct IcoImage {
    int width, height;
    const BYTE* data;
    std::size_t size;
};

// An empty result stands for a malformed directory. The size test comes before any read, so a null
// file with size 0 is fine.
std::vector<IcoImage> IcoDirectory(const BYTE* file, std::size_t size)
{
    std::vector<IcoImage> out;
    if (size < 6 || Read16(file) != 0 || Read16(file + 2) != 1) return out;
    const std::size_t count = Read16(file + 4);
    // The header takes 6 bytes and each entry 16: three images need 54 bytes.
    if (6 + count * 16 > size) return out;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* entry = file + 6 + i * 16;
        const std::uint32_t length = Read32(entry + 8), offset = Read32(entry + 12);
        // Compared with what is left after the offset, because the sum of two 32-bit values could
        // wrap. A bad entry is skipped and the others still count.
        if (offset > size || length > size - offset) continue;
        // A byte cannot hold 256, so the format writes it as 0.
        out.push_back({entry[0] == 0 ? 256 : entry[0], entry[1] == 0 ? 256 : entry[1], file + offset, length});
    }
    return out;
}

// One image as straight-alpha pixels and its mask: PNG, or a 24- or 32-bit DIB whose height
// counts the colour rows and the AND mask's.
bool DecodeIcoImage(const IcoImage& image, int& width, int& height, std::vector<DWORD>& pixels,
                    std::vector<bool>& transparent)
{
    static const BYTE kPng[4] = {0x89, 'P', 'N', 'G'};
    if (image.size >= 4 && std::memcmp(image.data, kPng, 4) == 0) {
        if (!DecodePng(image.data, image.size, pixels, width, height)) return false;
        // A PNG carries no AND mask, so its fully transparent pixels make one.
        transparent.resize(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            transparent[i] = (pixels[i] >> 24) == 0;
        return true;
    }
    if (image.size < 40 || Read32(image.data) < 40) return false;
    const auto w = static_cast<std::int32_t>(Read32(image.data + 4));
    const auto h2 = static_cast<std::int32_t>(Read32(image.data + 8));
    const int bits = Read16(image.data + 14);
    // The stored height covers both the colour and the mask rows, hence 512 for an image 256 high.
    if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || (bits != 32 && bits != 24) || Read32(image.data + 16) != BI_RGB)
        return false;
    width = w;
    height = h2 / 2;
    // Rows are padded to 4 bytes: 17 pixels at 24 bits are 51 bytes stored in 52, and their mask
    // row takes 4.
    const std::size_t colorStride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::size_t start = Read32(image.data);
    // Both planes must fit behind the header, whose first field gives its length; the loop below
    // does no checks of its own.
    if (start + (colorStride + maskStride) * height > image.size) return false;
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    transparent.assign(pixels.size(), false);
    for (int row = 0; row < height; ++row) {  // bottom-up
        // With a height of 32, output row 0 comes from stored row 31.
        const BYTE* colors = image.data + start + colorStride * (height - 1 - row);
        const BYTE* mask = image.data + start + colorStride * height + maskStride * (height - 1 - row);
        for (int x = 0; x < width; ++x) {
            const BYTE* p = colors + x * (bits / 8);
            const DWORD a = bits == 32 ? p[3] : 0;
            pixels[static_cast<std::size_t>(row) * width + x] = a << 24 | p[2] << 16 | p[1] << 8 | p[0];
            // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
            transparent[static_cast<std::size_t>(row) * width + x] = (mask[x / 8] >> (7 - x % 8) & 1) != 0;
        }
    }
    return true;
}

// An exact match wins, then the narrowest image that covers the request, then the widest that does
// not. Of 16, 32 and 48, a request for 24 gets 32 and one for 64 gets 48. Null only for an empty
// list; the result points into the list.
const IcoImage* Nearest(const std::vector<IcoImage>& images, int width, int height)
{
    const IcoImage* best = nullptr;
    for (const IcoImage& image : images) {
        if (image.width == width && image.height == height) return &image;
        const bool larger = image.width >= width && image.height >= height;
        if (best == nullptr) {
            best = &image;
            continue;
        }
        const bool bestLarger = best->width >= width && best->height >= height;
        if (larger && (!bestLarger || image.width < best->width)) best = &image;
        if (!larger && !bestLarger && image.width > best->width) best = &image;
    }
    return best;
}

// Takes the nearest source pixel, rounding down: from 32 to 24 wide, x = 5 reads 5 * 32 / 24 = 6.
// Pixels and mask go through the same mapping, so they stay aligned.
template <typename T>
std::vector<T> Scale(const std::vector<T>& in, int width, int height, int toWidth, int toHeight)
{
    std::vector<T> out(static_cast<std::size_t>(toWidth) * toHeight);
    for (int y = 0; y < toHeight; ++y)
        for (int x = 0; x < toWidth; ++x)
            out[static_cast<std::size_t>(y) * toWidth + x] =
                in[static_cast<std::size_t>(y * height / toHeight) * width + x * width / toWidth];
    return out;
}

}  // namespace
}  // namespace pal

HICON CreateIconIndirect(PICONINFO info)
{
    int width = 0, height = 0, maskWidth = 0, maskHeight = 0;
    std::vector<DWORD> pixels, mask;
    // The mask must match the colour bitmap in size, since MakeIcon pairs them by index. Both are
    // copied, so the caller keeps its own bitmaps.
    if (info == nullptr || !pal::ReadBitmap(info->hbmColor, width, height, pixels) ||
        !pal::ReadBitmap(info->hbmMask, maskWidth, maskHeight, mask) || maskWidth != width || maskHeight != height ||
        width == 0 || height == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<bool> transparent(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i)
        transparent[i] = (mask[i] & 0xFFFFFF) != 0;
    HICON handle = pal::MakeIcon(width, height, std::move(pixels), transparent);
    // MakeIcon returns only the handle, so the icon is looked up again for the remaining fields; a
    // failed, null handle finds nothing.
    if (auto icon = pal::FindIcon(handle)) {
        icon->isIcon = info->fIcon != FALSE;
        // An icon's hotspot is its centre, (16, 16) for 32 by 32; a cursor keeps the caller's.
        icon->hotspotX = info->fIcon ? static_cast<DWORD>(width / 2) : info->xHotspot;
        icon->hotspotY = info->fIcon ? static_cast<DWORD>(height / 2) : info->yHotspot;
    }
    return handle;
}

// Drops only the table's reference. If that was the last, ~Icon runs under the table's lock, so it
// must not look up icons.
BOOL DestroyIcon(HICON icon)
{
    pal::IconTable& t = pal::Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.icons.erase(icon) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The bitmaps handed out are new copies that belong to the caller, so deleting them leaves the
// icon intact.
BOOL GetIconInfo(HICON handle, PICONINFO info)
{
    std::shared_ptr<pal::Icon> icon = pal::FindIcon(handle);
    if (!icon || info == nullptr) return FALSE;
    int width = 0, height = 0;
    std::vector<DWORD> pixels, mask;
    pal::ReadBitmap(icon->color, width, height, pixels);
    pal::ReadBitmap(icon->mask, width, height, mask);
    for (DWORD& p : pixels) {  // back to straight alpha
        const DWORD a = p >> 24;
        // Alpha 0 would divide by zero, and 255 changes nothing. Icons without alpha pass through
        // here untouched.
        if (a == 0 || a == 255) continue;
        // Undoes MakeIcon's multiplication, less its rounding: 100 at alpha 128 returns as 199,
        // not 200. The cap keeps a channel from spilling into the next.
        auto channel = [&](int shift) { return std::min<DWORD>(255, (p >> shift & 0xFF) * 255 / a) << shift; };
        p = (a << 24) | channel(16) | channel(8) | channel(0);
    }
    *info = ICONINFO{icon->isIcon ? TRUE : FALSE, icon->hotspotX, icon->hotspotY, pal::MakeBitmap(width, height, mask),
                     pal::MakeBitmap(width, height, pixels)};
    return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON handle, int width, int height, UINT, HBRUSH, UINT flags)
{
    std::shared_ptr<pal::Icon> icon = pal::FindIcon(handle);
    if (!icon) return FALSE;
    if (width == 0) width = (flags & DI_DEFAULTSIZE) != 0 ? GetSystemMetrics(SM_CXICON) : icon->width;
    if (height == 0) height = (flags & DI_DEFAULTSIZE) != 0 ? GetSystemMetrics(SM_CYICON) : icon->height;
    const bool mask = (flags & DI_MASK) != 0, image = (flags & DI_IMAGE) != 0;
    // Blending replaces the mask and image steps together, so it applies only when both are asked
    // for.
    if (icon->alpha && mask && image) {
        pal::Blit(dc, x, y, width, height, icon->color, icon->width, icon->height, 0);
        return TRUE;
    }
    // The mask must come first: AND blackens the icon's pixels and keeps the background elsewhere,
    // then XOR puts the colours into the black. Black colour pixels under a white mask leave the
    // background as it was.
    if (mask) pal::Blit(dc, x, y, width, height, icon->mask, icon->width, icon->height, SRCAND);
    if (image) pal::Blit(dc, x, y, width, height, icon->color, icon->width, icon->height, mask ? SRCINVERT : SRCCOPY);
    return TRUE;
}


HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HRSRC found = FindResourceW(instance, name, RT_GROUP_ICON);
    if (found == nullptr) return nullptr;
    // The resource is read as a whole .ico file, directory and images in one block, and the images
    // found point into it.
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
    const std::vector<pal::IcoImage> images =
        pal::IcoDirectory(data, data == nullptr ? 0 : SizeofResource(instance, found));
    if (images.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Only sizes given as 0 are filled in: from the system metrics with this flag, else from the
    // first image.
    if ((flags & LR_DEFAULTSIZE) != 0) {
        if (width == 0) width = GetSystemMetrics(SM_CXICON);
        if (height == 0) height = GetSystemMetrics(SM_CYICON);
    }
    if (width == 0) width = images.front().width;
    if (height == 0) height = images.front().height;
    int w = 0, h = 0;
    std::vector<DWORD> pixels;
    std::vector<bool> transparent;
    if (!pal::DecodeIcoImage(*pal::Nearest(images, width, height), w, h, pixels, transparent)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Compares the decoded size, which may differ from the directory's. Scaling works on straight
    // alpha; MakeIcon multiplies afterwards.
    if (w != width || h != height) {
        pixels = pal::Scale(pixels, w, h, width, height);
        transparent = pal::Scale(transparent, w, h, width, height);
    }
    return reinterpret_cast<HANDLE>(pal::MakeIcon(width, height, std::move(pixels), transparent));
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
