// Icons made from bitmaps and loaded from the program's resources, drawn at chosen pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pal/windows.h"

namespace {

// A top-down 32-bit bitmap of 0xAARRGGBB pixels.
HBITMAP Bitmap(int width, int height, const std::vector<DWORD>& pixels)
{
    BITMAPINFO info{};
    // The negative height makes the rows run from the top, so pixels[0] is the top-left one. At 32
    // bits a row needs no padding, which lets one memcpy fill the whole bitmap; pixels must
    // therefore hold exactly width * height entries.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof(DWORD));
    return bitmap;
}

// A memory DC over a 40 x 40 surface of one colour.
class Canvas {
public:
    explicit Canvas(COLORREF background)
    {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateCompatibleBitmap(dc_, 40, 40);
        old_ = SelectObject(dc_, bitmap_);
        // Right and bottom are exclusive, so this covers pixels 0 to 39 both ways.
        RECT all{0, 0, 40, 40};
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas()
    {
        // A bitmap can't be deleted while a DC has it selected, so the DC gets its first one back
        // before bitmap_ goes.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

constexpr COLORREF kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255);

TEST(Icons, AlphaIconsBlendAndMaskIconsLeaveTheBackgroundWhereTheMaskIsWhite)
{
    // 2 x 2: half-transparent red, opaque green, fully transparent, opaque black.
    const std::vector<DWORD> alpha{0x80FF0000, 0xFF00FF00, 0x00FFFFFF, 0xFF000000};
    // No alpha at all: the mask decides (white lets the background through).
    const std::vector<DWORD> plain{0x00FF0000, 0x0000FF00, 0x00000000, 0x00000000};
    // Row by row like the colours, so the one white entry is the pixel at (0, 1). The alpha bitmap
    // is fully transparent at that same place.
    const std::vector<DWORD> mask{0x000000, 0x000000, 0xFFFFFF, 0x000000};
    struct Case {
        const char* name;
        const std::vector<DWORD>* colour;
        int size;  // drawn at this size (0: its own)
        UINT flags;
        POINT at;  // a pixel of the 2 x 2 source, scaled
        COLORREF expected;
    };
    // The blend weighs by alpha: 0x80 is 128 of 255, which leaves 128 of the red and 127 of the
    // blue behind it. With DI_MASK the mask alone is drawn: black turns the background black and
    // white keeps it, whatever the colour bitmap holds.
    const Case cases[] = {
        {"blended red over blue", &alpha, 0, DI_NORMAL, {0, 0}, RGB(128, 0, 127)},
        {"opaque green", &alpha, 0, DI_NORMAL, {1, 0}, RGB(0, 255, 0)},
        {"transparent pixel keeps blue", &alpha, 0, DI_NORMAL, {0, 1}, kBlue},
        {"opaque black", &alpha, 0, DI_NORMAL, {1, 1}, RGB(0, 0, 0)},
        {"mask black shows the colour", &plain, 0, DI_NORMAL, {0, 0}, RGB(255, 0, 0)},
        {"mask white shows the background", &plain, 0, DI_NORMAL, {0, 1}, kBlue},
        {"mask only clears the icon's pixels", &plain, 0, DI_MASK, {1, 0}, RGB(0, 0, 0)},
        {"mask only keeps the background", &plain, 0, DI_MASK, {0, 1}, kBlue},
        {"scaled up, the last source pixel", &alpha, 8, DI_NORMAL, {1, 1}, RGB(0, 0, 0)},
        {"scaled up, the transparent one", &alpha, 8, DI_NORMAL, {0, 1}, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP colour = Bitmap(2, 2, *c.colour), maskBitmap = Bitmap(2, 2, mask);
        ICONINFO info{TRUE, 0, 0, maskBitmap, colour};
        HICON icon = CreateIconIndirect(&info);
        DeleteObject(colour);  // the icon keeps copies
        DeleteObject(maskBitmap);
        ASSERT_NE(icon, nullptr);
        Canvas canvas(kBlue);
        // Without DI_DEFAULTSIZE, a width and height of 0 mean the icon's own size, here 2 x 2.
        ASSERT_TRUE(DrawIconEx(canvas.dc(), 10, 10, icon, c.size, c.size, 0, nullptr, c.flags));
        const int cell = c.size == 0 ? 1 : c.size / 2;
        // Reads the bottom right pixel of the square that one source pixel covers. At size 8 the
        // cell is 4, so source (1, 1) is read at 10 + 4 + 3 = 17, the icon's last column and row;
        // at its own size the cell is 1 and the offset falls away.
        const COLORREF got = canvas.At(10 + c.at.x * cell + cell - 1, 10 + c.at.y * cell + cell - 1);
        // One step of tolerance per channel leaves room for rounding in the blend.
        EXPECT_NEAR(GetRValue(got), GetRValue(c.expected), 1);
        EXPECT_NEAR(GetGValue(got), GetGValue(c.expected), 1);
        EXPECT_NEAR(GetBValue(got), GetBValue(c.expected), 1);
        EXPECT_EQ(canvas.At(9, 9), kBlue) << "nothing outside the icon";
        EXPECT_TRUE(DestroyIcon(icon));
    }
    EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(static_cast<ULONG_PTR>(42))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ICON_HANDLE);
    // An icon with neither a mask nor a colour bitmap must be refused.
    ICONINFO noColour{TRUE, 0, 0, nullptr, nullptr};
    EXPECT_EQ(CreateIconIndirect(&noColour), nullptr);
}

TEST(Icons, LoadImageChoosesTheNearestImageOfTheResourceAndScalesIt)
{
    // APPICON: a 16 x 16 PNG (top-left quarter red) and a 32 x 32 DIB with its AND mask (left
    // half green, right half transparent).
    struct Case {
        int size;
        POINT icon, background;  // a pixel of the icon's colour and one of the background
        COLORREF colour;
    };
    // The points also tell which image was chosen. At 24 the green half spans columns 0 to 11, so
    // (3, 20) is green, while the small image has nothing in its lower left. At 8 the red quarter
    // is 4 x 4, so (1, 1) is red, where the large image would give green.
    const Case cases[] = {
        {16, {3, 3}, {12, 12}, RGB(255, 0, 0)},
        {32, {5, 5}, {25, 5}, RGB(0, 255, 0)},
        {24, {3, 20}, {20, 3}, RGB(0, 255, 0)},  // the 32 x 32 image, scaled down
        {8, {1, 1}, {6, 6}, RGB(255, 0, 0)},     // the 16 x 16 image, scaled down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Lower case here and upper case below: resource names match regardless of case.
        auto icon = static_cast<HICON>(LoadImageW(nullptr, u"appicon", IMAGE_ICON, c.size, c.size, 0));
        ASSERT_NE(icon, nullptr);
        Canvas canvas(kWhite);
        ASSERT_TRUE(DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(canvas.At(c.icon.x, c.icon.y), c.colour);
        EXPECT_EQ(canvas.At(c.background.x, c.background.y), kWhite);
        // The first pixel past the icon's bottom right corner; even at 32 it still lies on the 40
        // x 40 canvas.
        EXPECT_EQ(canvas.At(c.size, c.size), kWhite) << "drawn at its loaded size";
        DestroyIcon(icon);
    }
    HICON standard = LoadIconW(nullptr, u"APPICON");
    ASSERT_NE(standard, nullptr);
    ICONINFO info{};
    // GetIconInfo hands out new bitmaps that belong to the caller, hence the two deletes below.
    ASSERT_TRUE(GetIconInfo(standard, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    // LoadIconW takes no size, so the icon comes at the system's standard one.
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(standard);
    EXPECT_EQ(LoadImageW(nullptr, u"NOICON", IMAGE_ICON, 16, 16, 0), nullptr);
}

TEST(Icons, WindowsKeepTheIconsTheyAreGiven)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The default procedure itself answers WM_SETICON and WM_GETICON, so the class needs no code
    // of its own.
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"PalIconTestClass";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, u"PalIconTestClass", u"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0, 120,
                                80, nullptr, nullptr, nullptr, nullptr);
    auto small = static_cast<HICON>(LoadImageW(nullptr, u"APPICON", IMAGE_ICON, 16, 16, 0));
    auto big = static_cast<HICON>(LoadImageW(nullptr, u"APPICON", IMAGE_ICON, 32, 32, 0));
    // WM_SETICON returns the icon it replaces, so the first one set for each size gives 0.
    EXPECT_EQ(SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
    // A null icon takes the big one away; the small one stays set for the drawing check below.
    EXPECT_EQ(SendMessageW(hwnd, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big)) << "the previous one";

    // The small icon stands at the caption's left, before the title.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    // RDW_UPDATENOW had the frame painted before RedrawWindow returned, so the capture already
    // holds the icon.
    ASSERT_TRUE(pal::CaptureWindow(hwnd, pixels, width, height));
    const int border = GetSystemMetrics(SM_CXBORDER), caption = GetSystemMetrics(SM_CYCAPTION);
    // Centres the 16 pixel icon in the caption: with a border of 1 and a caption of 22, say, iconY
    // is (2 + 22 - 16) / 2 = 4.
    const int iconX = border + 4, iconY = (2 * border + caption - 16) / 2;
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; };
    // Captured pixels are 0xAARRGGBB, unlike a COLORREF, which keeps red in its lowest byte.
    EXPECT_EQ(at(iconX + 2, iconY + 2), 0xFFFF0000u) << "its red quarter";
    // Offset 12 is past the 8 x 8 red quarter. Comparing with a pixel further along the same row
    // avoids fixing the caption's colour in the test.
    EXPECT_EQ(at(iconX + 12, iconY + 12), at(width - 10, iconY + 12)) << "the caption shows through the rest";
    // The window still refers to the small icon, so it goes first. It doesn't own its icons: both
    // remain for the test to destroy.
    DestroyWindow(hwnd);
    DestroyIcon(small);
    DestroyIcon(big);
}

}  // namespace
