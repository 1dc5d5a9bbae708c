// The image-strip button under test input, seen in captured pixels of a four-colour strip.
#include <gtest/gtest.h>

#include <functional>

#include "pal/display.h"
#include "plugwarden/png_button.h"

namespace plugwarden {
namespace {

constexpr int kFrame = 20;
// Normal, hover, pressed, disabled.
constexpr DWORD kColours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

HBITMAP FourColourStrip()
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 4 * kFrame;
    info.bmiHeader.biHeight = -kFrame;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < 4 * kFrame; ++x)
            pixels[y * 4 * kFrame + x] = kColours[x / kFrame];
    return bitmap;
}

class ButtonForm : public ::testing::Test {
protected:
    vcl::TForm form{120, 60, u"FormSkin"};
    TPNGButton button{&form};
    int clicks = 0, enters = 0, leaves = 0;

    void SetUp() override
    {
        vcl::TPngImage strip;
        strip.Assign(FourColourStrip());
        button.Left = 10;
        button.Top = 10;
        button.SetPngImg(strip);
        button.OnClick = [this](vcl::TGraphicControl*) { ++clicks; };
        button.OnMouseEnter = [this](TPNGButton*) { ++enters; };
        button.OnMouseLeave = [this](TPNGButton*) { ++leaves; };
        form.Show();
    }

    void MoveTo(int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(form.Handle(), &p);
        ASSERT_TRUE(pal::InputMouseMove(nullptr, p.x, p.y));
    }
    void Left(bool down) { ASSERT_TRUE(pal::InputMouseButton(nullptr, 0, down)); }

    DWORD ButtonPixel()
    {
        UpdateWindow(form.Handle());
        std::vector<DWORD> pixels;
        int width = 0, height = 0;
        EXPECT_TRUE(pal::CaptureWindow(form.Handle(), pixels, width, height));
        return pixels.empty() ? 0 : pixels[(button.Top + kFrame / 2) * width + button.Left + kFrame / 2];
    }
};

TEST_F(ButtonForm, StateFollowsTheMouseEnabledAndDown)
{
    const int inX = 20, inY = 20, outX = 100, outY = 50;
    struct Step {
        const char* name;
        std::function<void()> act;
        int state;
        int clicks;
    } steps[] = {
        {"at rest", [] {}, 0, 0},
        {"pointer enters", [&] { MoveTo(inX, inY); }, 1, 0},
        {"left press", [&] { Left(true); }, 2, 0},
        {"release inside clicks", [&] { Left(false); }, 1, 1},
        {"press again", [&] { Left(true); }, 2, 1},
        {"drag out leaves", [&] { MoveTo(outX, outY); }, 0, 1},
        {"release outside does not click", [&] { Left(false); }, 0, 1},
        {"back over it", [&] { MoveTo(inX, inY); }, 1, 1},
        {"disabled", [&] { button.SetEnabled(false); }, 3, 1},
        {"press while disabled", [&] { Left(true); }, 3, 1},
        {"release while disabled", [&] { Left(false); }, 3, 1},
        {"leave while disabled", [&] { MoveTo(outX, outY); }, 3, 1},
        {"enabled again", [&] { button.SetEnabled(true); }, 0, 1},
        {"Down latches pressed", [&] { button.SetDown(true); }, 2, 1},
        {"Down and disabled shows disabled", [&] { button.SetEnabled(false); }, 3, 1},
        {"enabled, still Down", [&] { button.SetEnabled(true); }, 2, 1},
        {"Down reset", [&] { button.SetDown(false); }, 0, 1},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(ButtonPixel(), kColours[step.state]) << step.name;
        EXPECT_EQ(button.CurrentState(), step.state) << step.name;
        EXPECT_EQ(clicks, step.clicks) << step.name;
    }
    EXPECT_EQ(enters, 2);
    EXPECT_EQ(leaves, 2);
}

TEST_F(ButtonForm, TakesTheSizeOfOneFrameOfItsStripAndStartsAt75By25)
{
    EXPECT_EQ(button.Width(), kFrame);
    EXPECT_EQ(button.Height(), kFrame);
    button.SetBounds(30, 5, 75, 10);
    EXPECT_EQ(button.Left, 30);
    EXPECT_EQ(button.Width(), kFrame) << "the constraints keep the frame's size";
    EXPECT_EQ(button.Height(), kFrame);
    TPNGButton fresh(&form);
    EXPECT_EQ(fresh.Width(), 75);
    EXPECT_EQ(fresh.Height(), 25);
}

}  // namespace
}  // namespace plugwarden
