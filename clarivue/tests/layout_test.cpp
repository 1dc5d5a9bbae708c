#include <gtest/gtest.h>

#include "layout.h"

namespace {

using namespace clarivue::layout;

bool operator==(SIZE a, SIZE b) { return a.cx == b.cx && a.cy == b.cy; }
bool SameRect(RECT a, RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }

TEST(ClarivueLayout, FitToAspectKeepsTheVideosShapeInsideTheSize)
{
    struct Case {
        SIZE size, video, fitted;
    } cases[] = {
        {{640, 480}, {1280, 720}, {640, 360}},  // too high: the height shrinks
        {{640, 300}, {1280, 720}, {533, 300}},  // too wide: the width shrinks
        {{320, 240}, {320, 240}, {320, 240}},   // exact
        {{500, 400}, {0, 0}, {500, 400}},       // no video: unchanged
        {{100, 100}, {3, 2}, {100, 66}},        // integer arithmetic, products first
        {{101, 61}, {3, 2}, {91, 61}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(FitToAspect(c.size, c.video) == c.fitted) << c.size.cx << "x" << c.size.cy;
}

TEST(ClarivueLayout, TheVideoAreaFollowsTheModes)
{
    struct Case {
        VideoAreaInput in;
        SIZE container, large, clarivue;
        bool sizeFrame;
    } cases[] = {
        // normal: at most 392 high, the toolbar (32 with margins) under the video
        {{{640, 500}, 32, false, false, false, {1280, 720}}, {640, 360}, {640, 360}, {640, 392}, true},
        // popped out: no height limit
        {{{800, 532}, 32, false, false, true, {1280, 720}}, {800, 500}, {800, 450}, {800, 532}, true},
        // full screen: no toolbar room, the window is not sized
        {{{1920, 1080}, 32, true, false, false, {1280, 720}}, {1920, 1080}, {1920, 1080}, {1920, 1080}, false},
        // small mode: no toolbar
        {{{640, 360}, 32, false, true, false, {320, 240}}, {640, 360}, {480, 360}, {640, 360}, true},
    };
    for (const Case& c : cases) {
        const VideoArea area = LayoutVideo(c.in);
        EXPECT_TRUE(area.container == c.container) << area.container.cx << "x" << area.container.cy;
        EXPECT_TRUE(area.largeVideo == c.large) << area.largeVideo.cx << "x" << area.largeVideo.cy;
        EXPECT_EQ(area.sizeFrame, c.sizeFrame);
        EXPECT_TRUE(area.clarivueWin == c.clarivue);
        EXPECT_TRUE(area.roundFrame == (SIZE{c.clarivue.cx + 12, c.clarivue.cy + 12}));
        EXPECT_EQ(area.toolbar.cx, c.in.client.cx);
    }
}

TEST(ClarivueLayout, ClientSizeAndTheMinimumOfASizeNotification)
{
    EXPECT_TRUE(ClientOfFrame({400, 300}, {4, 4, 4, 24}, true) == (SIZE{480, 392}));
    EXPECT_TRUE(ClientOfFrame({400, 300}, {4, 4, 4, 24}, false) == (SIZE{392, 272}));
    EXPECT_TRUE(ClientOfFrame({700, 500}, {4, 4, 4, 24}, true) == (SIZE{692, 472}));
    EXPECT_TRUE(LaysOut({480, 392}, false));
    EXPECT_FALSE(LaysOut({479, 500}, false));
    EXPECT_FALSE(LaysOut({600, 391}, false));
    EXPECT_FALSE(LaysOut({600, 400}, true));  // small mode needs 640 x 360
    EXPECT_TRUE(LaysOut({640, 360}, true));
}

TEST(ClarivueLayout, TheSmallWindowKeepsToTheNearerEdges)
{
    struct Case {
        SIZE container, size;
        RECT margins;
        LONG fullScreenToolbar;
        POINT at;
        RECT stored;
    } cases[] = {
        // right and bottom nearer: anchored there
        {{640, 360}, {160, 90}, {476, 266, 4, 4}, 0, {476, 266}, {476, 266, 4, 4}},
        // the area grew: the window stays 4 from the right and bottom
        {{800, 450}, {160, 90}, {476, 266, 4, 4}, 0, {636, 356}, {636, 356, 4, 4}},
        // left and top nearer
        {{800, 450}, {160, 90}, {10, 20, 300, 300}, 0, {10, 20}, {10, 20, 630, 340}},
        // equal margins go to the far edge
        {{640, 360}, {160, 90}, {4, 4, 4, 4}, 0, {476, 266}, {476, 266, 4, 4}},
        // larger than the area: at 0
        {{100, 60}, {160, 90}, {4, 4, 4, 4}, 0, {0, 0}, {0, 0, -60, -30}},
        // full screen: above the toolbar, the margins as placed
        {{1920, 1080}, {320, 180}, {1596, 896, 4, 4}, 40, {1596, 860}, {1596, 896, 4, 4}},
    };
    for (const Case& c : cases) {
        RECT margins = c.margins;
        const POINT at = PlaceSmallWindow(c.container, c.size, &margins, c.fullScreenToolbar);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
        EXPECT_TRUE(SameRect(margins, c.stored)) << margins.left << "," << margins.top << "," << margins.right << ","
                                                 << margins.bottom;
    }
}

TEST(ClarivueLayout, ADraggedSmallWindowComesBackFlushWithTheCrossedEdge)
{
    const RECT container{100, 100, 740, 460};
    struct Case {
        RECT proposed, result;
    } cases[] = {
        {{80, 200, 240, 290}, {100, 200, 260, 290}},   // over the left edge
        {{700, 200, 860, 290}, {580, 200, 740, 290}},  // over the right edge
        {{300, 90, 460, 180}, {300, 100, 460, 190}},   // over the top
        {{300, 400, 460, 490}, {300, 370, 460, 460}},  // over the bottom
        {{50, 420, 210, 510}, {100, 370, 260, 460}},   // a corner
        {{300, 200, 460, 290}, {300, 200, 460, 290}},  // inside: unchanged
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameRect(KeepInside(c.proposed, container), c.result));
}

TEST(ClarivueLayout, SmallWindowLimitsDependOnTheVideoAndScaleWithTheArea)
{
    Limits wide = SmallWindowLimits({1280, 720}, 360, 360);
    EXPECT_TRUE(wide.minimum == (SIZE{80, 45}));
    EXPECT_TRUE(wide.maximum == (SIZE{320, 240}));
    Limits other = SmallWindowLimits({320, 240}, 360, 360);
    EXPECT_TRUE(other.minimum == (SIZE{96, 72}));
    Limits scaled = SmallWindowLimits({1280, 720}, 1080, 360);
    EXPECT_TRUE(scaled.minimum == (SIZE{240, 135}));
    EXPECT_TRUE(scaled.maximum == (SIZE{960, 720}));
    EXPECT_TRUE(SmallWindowLimits({1280, 720}, 500, 0).maximum == (SIZE{320, 240}));  // no reference
}

TEST(ClarivueLayout, ResizingTheSmallWindowKeepsItsAspectLimitsAndArea)
{
    const RECT container{0, 0, 640, 360};
    const RECT stored{400, 200, 560, 290};  // 160 x 90 of a 16:9 video
    struct Case {
        const char* what;
        RECT proposed;
        int edge;
        POINT cursor;
        RECT result;
    } cases[] = {
        {"right edge wider, cursor in the upper half: the top-right corner moves",
         {400, 200, 592, 290}, WMSZ_RIGHT, {592, 210}, {400, 182, 592, 290}},
        {"right edge wider, lower half: the bottom-right corner moves",
         {400, 200, 592, 290}, WMSZ_RIGHT, {592, 280}, {400, 200, 592, 308}},
        {"left edge, far beyond the maximum, lower half: 320 x 180 down from the top-right, cut at the area",
         {100, 200, 560, 290}, WMSZ_LEFT, {100, 280}, {276, 200, 560, 360}},
        {"bottom edge higher, cursor in the left half: the bottom-left corner moves",
         {400, 200, 560, 317}, WMSZ_BOTTOM, {410, 317}, {352, 200, 560, 317}},
        {"bottom-right corner smaller than the minimum",
         {400, 200, 420, 210}, WMSZ_BOTTOMRIGHT, {420, 210}, {400, 200, 480, 245}},
        {"top-left corner out of the area: cut at the area and fitted again",
         {-100, -100, 560, 290}, WMSZ_TOPLEFT, {-100, -100}, {240, 110, 560, 290}},
    };
    for (const Case& c : cases) {
        const RECT r = ResizeSmallWindow({c.proposed, c.edge, c.cursor, stored, container, {1280, 720}, 360, 360});
        const LONG w = r.right - r.left, h = r.bottom - r.top;
        EXPECT_LE(w, 320) << c.what;
        EXPECT_LE(h, 240) << c.what;
        EXPECT_GE(r.left, container.left) << c.what;
        EXPECT_LE(r.bottom, container.bottom) << c.what;
        EXPECT_NEAR(w * 9, h * 16, 16) << c.what;
        EXPECT_TRUE(SameRect(r, c.result)) << c.what << ": " << r.left << "," << r.top << "," << r.right << ","
                                           << r.bottom;
    }
}

TEST(ClarivueLayout, FullScreenAndBackGivesTheSmallWindowItsOldSize)
{
    const SIZE screens[] = {{1920, 1080}, {1280, 1024}, {1366, 768}, {800, 600}};
    const SIZE sizes[] = {{160, 90}, {217, 122}, {96, 72}, {320, 180}};
    for (SIZE screen : screens)
        for (SIZE size : sizes) {
            const Rescaled in = RescaleForFullScreen(size, true, screen, 360, 360);
            EXPECT_EQ(in.currentHeight, std::min(screen.cy, screen.cx * 9 / 16));
            const Rescaled out = RescaleForFullScreen(in.size, false, screen, in.currentHeight, 360);
            EXPECT_EQ(out.currentHeight, 360);
            EXPECT_NEAR(out.size.cx, size.cx, 1);
            EXPECT_NEAR(out.size.cy, size.cy, 1);
        }
}

TEST(ClarivueLayout, TheFloatingWindowFitsTheVideoWithAMinimum)
{
    EXPECT_TRUE(FloatingSize({640, 360}, {1280, 720}, 32, {4, 4, 4, 4}) == (SIZE{652, 428}));
    EXPECT_TRUE(FloatingSize({400, 300}, {1280, 720}, 32, {4, 4, 4, 4}) == (SIZE{492, 428}));
    EXPECT_TRUE(FloatingSize({960, 540}, {320, 240}, 32, {0, 0, 0, 0}) == (SIZE{724, 600}));
}

TEST(ClarivueLayout, ConnectionTime)
{
    struct Case {
        DWORD now, start, h, m, s;
    } cases[] = {
        {1000, 1000, 0, 0, 0},        {62999, 1000, 0, 1, 1},      {3600999, 1000, 0, 59, 59},
        {3601000, 1000, 1, 0, 0},     {500, 1000, 0, 0, 0},  // the tick count before the start
        {90061000, 1000, 25, 1, 0},
    };
    for (const Case& c : cases) {
        const Elapsed e = ConnectionTime(c.now, c.start);
        EXPECT_EQ(e.hours, c.h);
        EXPECT_EQ(e.minutes, c.m);
        EXPECT_EQ(e.seconds, c.s);
    }
}

TEST(ClarivueLayout, NarrowingAndRestoringAChatWindow)
{
    struct Case {
        const char* what;
        SIZE minimum, size;
        LONG panelWidth, panelHeight, callMinHeight;
        SIZE narrowedMin, narrowedSize;
        SIZE userSize;  // what the user made of it while narrowed
        SIZE restoredMin, restoredSize;
    } cases[] = {
        {"the panel is lower than the call window: the window grows by the difference",
         {500, 400}, {760, 520}, 420, 300, 420, {650, 640}, {650, 640}, {650, 640}, {500, 400}, {760, 520}},
        {"the panel is high enough: the height stays",
         {500, 400}, {760, 520}, 420, 500, 420, {650, 520}, {650, 520}, {650, 520}, {500, 400}, {760, 520}},
        {"the user made it smaller meanwhile: the smaller size stays",
         {500, 400}, {760, 520}, 420, 300, 420, {650, 640}, {650, 640}, {650, 450}, {500, 400}, {760, 450}},
        {"a hidden panel counts 0 wide",
         {300, 200}, {600, 400}, 0, 0, 420, {230, 420}, {230, 820}, {230, 820}, {300, 200}, {600, 400}},
    };
    for (const Case& c : cases) {
        SavedChatWindow saved{};
        const ChatWindowSizes narrowed = Narrow(c.minimum, c.size, c.panelWidth, c.panelHeight, c.callMinHeight, &saved);
        EXPECT_TRUE(narrowed.minimum == (SIZE{c.narrowedMin.cx, std::max(c.minimum.cy, c.narrowedSize.cy)})) << c.what;
        EXPECT_TRUE(narrowed.size == c.narrowedSize) << c.what << narrowed.size.cx << "x" << narrowed.size.cy;
        EXPECT_TRUE(narrowed.fixed == (SIZE{230, c.narrowedSize.cy})) << c.what;
        const ChatWindowSizes restored = Restore(c.userSize, c.panelWidth, saved);
        EXPECT_TRUE(restored.minimum == c.restoredMin) << c.what;
        EXPECT_TRUE(restored.size == c.restoredSize) << c.what << restored.size.cx << "x" << restored.size.cy;
        EXPECT_TRUE(restored.fixed == (SIZE{-1, -1})) << c.what;
    }
}

}  // namespace
