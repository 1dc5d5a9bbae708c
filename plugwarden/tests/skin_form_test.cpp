// The skinned window with the program's own skin resources.
#include <gtest/gtest.h>

#include "pal/display.h"
#include "plugwarden/skin_form.h"

namespace plugwarden {
namespace {

TEST(SkinForm, HasRoundedCornersTheBackgroundAndButtonsAtTheTopRight)
{
    TFormSkin form(541, 401, u"Vemi2011插件管理器");
    form.Show();
    EXPECT_EQ(form.BtnMin.Left, 474);
    EXPECT_EQ(form.BtnClose.Left, 502);
    EXPECT_EQ(form.BtnMin.Width(), 28) << "one frame of btn_min";
    EXPECT_EQ(form.BtnClose.Width(), 39) << "one frame of btn_close";
    EXPECT_EQ(form.BtnClose.Height(), 20);
    UpdateWindow(form.Handle());
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(pal::CaptureWindow(form.Handle(), pixels, width, height));
    ASSERT_EQ(width, 541);
    EXPECT_EQ(pixels[0] >> 24, 0u) << "the corner lies outside the region";
    EXPECT_EQ(pixels[200 * width + 270], 0xFFF4F7FBu) << "the background image";
    // The program's 16 x 16 icon at (8, 8): the white plug in its middle, orange at its edge.
    EXPECT_EQ(pixels[16 * width + 16], 0xFFFFFFFFu);
    const DWORD edge = pixels[16 * width + 9];
    EXPECT_GT(edge >> 16 & 0xFF, 200u);
    EXPECT_LT(edge & 0xFF, 100u);
    EXPECT_NE(SendMessageW(form.Handle(), WM_GETICON, ICON_SMALL, 0), 0) << "the window carries the icon";
}

TEST(SkinForm, FuchsiaPixelsAreTransparent)
{
    std::vector<DWORD> beneath;
    int screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(pal::CaptureScreen(beneath, screenWidth, screenHeight));
    TFormSkin form;
    form.Show();
    UpdateWindow(form.Handle());
    // Fuchsia drawn over the background, as a skin image would hold it.
    HDC dc = GetDC(form.Handle());
    HBRUSH fuchsia = CreateSolidBrush(RGB(255, 0, 255));
    const RECT hole{100, 100, 110, 110};
    FillRect(dc, &hole, fuchsia);
    DeleteObject(fuchsia);
    ReleaseDC(form.Handle(), dc);

    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(pal::CaptureWindow(form.Handle(), pixels, width, height));
    EXPECT_EQ(pixels[105 * width + 105] >> 24, 0u) << "fuchsia is the form's transparent colour";
    EXPECT_EQ(pixels[200 * width + 270], 0xFFF4F7FBu) << "the background image";
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(form.Handle(), &rect));
    ASSERT_TRUE(pal::CaptureScreen(pixels, screenWidth, screenHeight));
    const std::size_t at = static_cast<std::size_t>(rect.top + 105) * screenWidth + rect.left + 105;
    EXPECT_EQ(pixels[at], beneath[at]) << "the screen beneath shows through";
}

TEST(SkinForm, CloseButtonClosesTheWindow)
{
    TFormSkin form;
    form.Show();
    POINT p{form.BtnClose.Left + 5, form.BtnClose.Top + 5};
    ClientToScreen(form.Handle(), &p);
    ASSERT_TRUE(pal::InputClick(nullptr, p.x, p.y));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(form.Handle(), nullptr);
}

}  // namespace
}  // namespace plugwarden
