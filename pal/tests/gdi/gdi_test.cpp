#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pal/windows.h"

namespace {

const bool g_rootReady = [] {
    static char folder[] = "/tmp/vemi-gdi-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    setenv("VEMI_ROOT", folder, 1);
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
}();

// A memory DC with a top-down DIB section of its own, and its bits.
class Canvas {
public:
    Canvas(int width, int height) : width_(width)
    {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    DWORD At(int x, int y) const { return bits_[y * width_ + x]; }
    COLORREF Color(int x, int y) const { return GetPixel(dc_, x, y); }

private:
    int width_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    DWORD* bits_ = nullptr;
};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(Region, CombiningFollowsTheSetOperations)
{
    struct Case {
        int mode;
        std::vector<std::pair<POINT, bool>> inside;
        int kind;
    };
    // a = [0,10)x[0,10), b = [5,15)x[5,15)
    const Case cases[] = {
        {RGN_AND, {{{7, 7}, true}, {{2, 2}, false}, {{12, 12}, false}}, SIMPLEREGION},
        {RGN_OR, {{{7, 7}, true}, {{2, 2}, true}, {{12, 12}, true}, {{12, 2}, false}}, COMPLEXREGION},
        {RGN_XOR, {{{7, 7}, false}, {{2, 2}, true}, {{12, 12}, true}}, COMPLEXREGION},
        {RGN_DIFF, {{{7, 7}, false}, {{2, 2}, true}, {{12, 12}, false}}, COMPLEXREGION},
        {RGN_COPY, {{{7, 7}, true}, {{2, 2}, true}, {{12, 12}, false}}, SIMPLEREGION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HRGN a = CreateRectRgn(0, 0, 10, 10);
        HRGN b = CreateRectRgn(5, 5, 15, 15);
        HRGN out = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind);
        for (const auto& [p, in] : c.inside)
            EXPECT_EQ(PtInRegion(out, p.x, p.y) != FALSE, in) << p.x << "," << p.y;
        for (HRGN r : {a, b, out})
            DeleteObject(r);
    }
}

TEST(Region, EqualAreasCompareEqualAndBoxesBoundThem)
{
    HRGN left = CreateRectRgn(0, 0, 5, 10);
    HRGN right = CreateRectRgn(5, 0, 10, 10);
    HRGN joined = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(joined, left, right, RGN_OR);
    HRGN whole = CreateRectRgn(0, 0, 10, 10);
    EXPECT_TRUE(EqualRgn(joined, whole));
    RECT box;
    EXPECT_EQ(GetRgnBox(joined, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(OffsetRgn(whole, 3, 4), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(whole, 12, 13));
    EXPECT_FALSE(PtInRegion(whole, 2, 2));
    for (HRGN r : {left, right, joined, whole})
        DeleteObject(r);
}

TEST(Region, RoundedRectanglesLoseTheirCornersOnly)
{
    HRGN round = CreateRoundRectRgn(0, 0, 100, 50, 20, 20);
    EXPECT_FALSE(PtInRegion(round, 0, 0));
    EXPECT_FALSE(PtInRegion(round, 99, 49));
    EXPECT_TRUE(PtInRegion(round, 10, 1));
    EXPECT_TRUE(PtInRegion(round, 0, 25));
    EXPECT_TRUE(PtInRegion(round, 50, 0));
    EXPECT_TRUE(PtInRegion(round, 99, 25));
    DeleteObject(round);
}

TEST(Gdi, ShapesFillAndOutlineAsWindowsDoes)
{
    Canvas canvas(40, 40);
    RECT all{0, 0, 40, 40};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH red = CreateSolidBrush(kRed);
    HPEN blue = CreatePen(PS_SOLID, 1, kBlue);
    SelectObject(canvas.dc(), red);
    SelectObject(canvas.dc(), blue);
    Rectangle(canvas.dc(), 2, 2, 10, 10);
    EXPECT_EQ(canvas.Color(2, 2), kBlue);  // outline
    EXPECT_EQ(canvas.Color(9, 9), kBlue);  // right and bottom exclusive: 9 is the last
    EXPECT_EQ(canvas.Color(10, 10), kWhite);
    EXPECT_EQ(canvas.Color(5, 5), kRed);  // inside
    Ellipse(canvas.dc(), 20, 20, 40, 40);
    EXPECT_EQ(canvas.Color(20, 20), kWhite);  // corner outside the ellipse
    EXPECT_EQ(canvas.Color(30, 30), kRed);
    RECT frame{12, 0, 18, 6};
    FrameRect(canvas.dc(), &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(canvas.Color(12, 3), kBlack);
    EXPECT_EQ(canvas.Color(14, 3), kWhite);
    MoveToEx(canvas.dc(), 0, 15, nullptr);
    LineTo(canvas.dc(), 10, 15);
    EXPECT_EQ(canvas.Color(0, 15), kBlue);
    EXPECT_EQ(canvas.Color(9, 15), kBlue);
    EXPECT_EQ(canvas.Color(10, 15), kWhite);  // the end point is left out
    // GDI writes alpha 0 into 32-bit bitmaps, as on Windows.
    EXPECT_EQ(canvas.At(5, 5), 0x00FF0000u);
    DeleteObject(red);
    DeleteObject(blue);
}

TEST(Gdi, ClippingAndTheViewportOriginLimitAndMoveDrawing)
{
    Canvas canvas(20, 20);
    IntersectClipRect(canvas.dc(), 5, 5, 10, 10);
    RECT all{0, 0, 20, 20};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(canvas.At(4, 4), 0u);
    EXPECT_EQ(canvas.At(5, 5), 0x00FFFFFFu);
    EXPECT_EQ(canvas.At(10, 10), 0u);
    RECT box;
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    SelectClipRgn(canvas.dc(), nullptr);
    SetViewportOrgEx(canvas.dc(), 15, 15, nullptr);
    RECT corner{0, 0, 5, 5};
    FillRect(canvas.dc(), &corner, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    SetViewportOrgEx(canvas.dc(), 0, 0, nullptr);
    EXPECT_EQ(canvas.Color(16, 16), RGB(128, 128, 128));
}

TEST(Gdi, BlitsCopyStretchBlendAndKeyPixels)
{
    Canvas source(4, 4), dest(8, 8);
    RECT all{0, 0, 8, 8};
    FillRect(dest.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH red = CreateSolidBrush(kRed);
    RECT half{0, 0, 2, 4};
    FillRect(source.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    FillRect(source.dc(), &half, red);

    BitBlt(dest.dc(), 1, 1, 4, 4, source.dc(), 0, 0, SRCCOPY);
    EXPECT_EQ(dest.Color(1, 1), kRed);
    EXPECT_EQ(dest.Color(3, 1), kBlack);
    EXPECT_EQ(dest.Color(5, 1), kWhite);

    StretchBlt(dest.dc(), 0, 0, 8, 8, source.dc(), 0, 0, 4, 4, SRCCOPY);
    EXPECT_EQ(dest.Color(3, 7), kRed);
    EXPECT_EQ(dest.Color(4, 0), kBlack);

    FillRect(dest.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TransparentBlt(dest.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 4, 4, kBlack);
    EXPECT_EQ(dest.Color(0, 0), kRed);
    EXPECT_EQ(dest.Color(3, 0), kWhite);  // black was the key

    // Constant alpha of half: the mean of source and destination.
    FillRect(dest.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    AlphaBlend(dest.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 4, 4, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
    EXPECT_EQ(GetRValue(dest.Color(0, 0)), 255);
    EXPECT_NEAR(GetGValue(dest.Color(0, 0)), 127, 1);
    EXPECT_NEAR(GetRValue(dest.Color(3, 0)), 127, 1);
    DeleteObject(red);
}

TEST(Gdi, PngWithAlphaBlendsOverABackground)
{
    // A 2 x 1 image: opaque green, then blue at alpha 0 (fully transparent).
    const DWORD pixels[] = {0xFF00FF00u, 0x000000FFu};
    const std::vector<BYTE> png = pal::EncodePng(pixels, 2, 1);
    ASSERT_FALSE(png.empty());
    HBITMAP image = pal::LoadPngBitmap(png.data(), png.size());
    ASSERT_NE(image, nullptr);
    BITMAP info;
    ASSERT_EQ(GetObjectW(image, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 1);
    HDC imageDc = CreateCompatibleDC(nullptr);
    SelectObject(imageDc, image);
    Canvas dest(2, 1);
    RECT all{0, 0, 2, 1};
    FillRect(dest.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    AlphaBlend(dest.dc(), 0, 0, 2, 1, imageDc, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    EXPECT_EQ(dest.Color(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(dest.Color(1, 0), kWhite);
    DeleteDC(imageDc);
    DeleteObject(image);

    const BYTE notPng[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(pal::LoadPngBitmap(notPng, sizeof(notPng)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

class FixedFonts : public ::testing::Test {
protected:
    void SetUp() override { pal::SetFixedMetricFonts(true); }
    void TearDown() override { pal::SetFixedMetricFonts(false); }
};

TEST_F(FixedFonts, MetricsAndExtentsDoNotDependOnShapes)
{
    Canvas canvas(100, 40);
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"宋体");
    SelectObject(canvas.dc(), font);
    TEXTMETRICW metrics;
    ASSERT_TRUE(GetTextMetricsW(canvas.dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight, 20);
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, 20);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc(), u"ab中文", 4, &size));
    EXPECT_EQ(size.cx, 10 + 10 + 20 + 20);  // narrow: half the height; wide: the height
    EXPECT_EQ(size.cy, 20);

    RECT all{0, 0, 100, 40};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), kRed);
    TextOutW(canvas.dc(), 0, 0, u"a 中", 3);
    EXPECT_EQ(canvas.Color(4, 10), kRed);     // inside the first box
    EXPECT_EQ(canvas.Color(14, 10), kWhite);  // the space
    EXPECT_EQ(canvas.Color(30, 10), kRed);    // the wide box
    EXPECT_EQ(canvas.Color(4, 0), kWhite);    // the box stays a pixel inside its cell
    DeleteObject(font);
}

TEST_F(FixedFonts, DrawTextAlignsBreaksAndMeasures)
{
    Canvas canvas(100, 100);
    HFONT font = CreateFontW(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Tahoma");
    SelectObject(canvas.dc(), font);
    struct Case {
        const char16_t* text;
        UINT format;
        LONG width;  // of the measured rectangle
        LONG height;
    };
    const Case cases[] = {
        {u"abcd", DT_SINGLELINE, 20, 10},
        {u"ab\r\ncdef", 0, 20, 20},
        {u"&File", 0, 20, 10},  // the prefix takes no room
        {u"&File", DT_NOPREFIX, 25, 10},
        {u"aaaa bbbb cccc", DT_WORDBREAK, 20, 30},  // "aaaa bbbb" is 45 wide: no room in 40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        RECT r{0, 0, 40, 100};
        EXPECT_EQ(DrawTextW(canvas.dc(), c.text, -1, &r, c.format | DT_CALCRECT), c.height);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
    RECT all{0, 0, 100, 100};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(canvas.dc(), TRANSPARENT);
    RECT line{0, 0, 100, 30};
    DrawTextW(canvas.dc(), u"ab", 2, &line, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    // 10 wide, centred in 100: from 45; 10 high, centred in 30: from 10 (the box from 11).
    EXPECT_EQ(canvas.Color(44, 15), kWhite);
    EXPECT_EQ(canvas.Color(46, 15), kBlack);
    EXPECT_EQ(canvas.Color(46, 10), kWhite);
    EXPECT_EQ(canvas.Color(46, 11), kBlack);
    DeleteObject(font);
}

TEST(Fonts, TheCjkFontDrawsChineseAndLatinText)
{
    Canvas canvas(200, 40);
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"宋体");
    SelectObject(canvas.dc(), font);
    RECT all{0, 0, 200, 40};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(canvas.dc(), TRANSPARENT);
    TextOutW(canvas.dc(), 0, 0, u"中文 Text", 7);
    SIZE size;
    GetTextExtentPoint32W(canvas.dc(), u"中文 Text", 7, &size);
    EXPECT_GT(size.cx, 60);
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < size.cx; ++x)
            if (GetRValue(canvas.Color(x, y)) < 128) ++dark;
    EXPECT_GT(dark, 50);  // glyphs were drawn, not boxes of nothing
    DeleteObject(font);
}

TEST(Gdi, StaleAndForeignHandlesFailInsteadOfCrashing)
{
    HBRUSH brush = CreateSolidBrush(kRed);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));
    HDC dc = CreateCompatibleDC(nullptr);
    RECT r{0, 0, 1, 1};
    EXPECT_FALSE(FillRect(dc, &r, brush));
    EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(&r)), nullptr);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
}

}  // namespace
