/*
 * Works out the sizes and places of the call's windows, and the elapsed time, by arithmetic alone;
 * it keeps no state and moves no window. FitToAspect and Scale carry most of the rest: resizing
 * the small window limits the size, fits it to the video, anchors it, clips it to the container
 * and fits it again. What must last between calls is held by the caller: the margins that
 * PlaceSmallWindow rewrites, and the saved sizes that Narrow fills and Restore reads.
 */
#include "layout.h"

#include <algorithm>

namespace clarivue::layout {

SIZE FitToAspect(SIZE size, SIZE video)
{
    // Without a video size there is no ratio to keep, and the divisions below would fail on zero.
    if (video.cx == 0 || video.cy == 0) return size;
    // For a 1280x720 video, 800x600 gives a fitted height of 450, so the result is 800x450. In
    // 800x400 the height is the limit and the width becomes 711. The products are 64 bits wide so
    // that they cannot overflow a LONG.
    const long long fittedHeight = static_cast<long long>(size.cx) * video.cy / video.cx;
    if (size.cy >= fittedHeight) return {size.cx, static_cast<LONG>(fittedHeight)};
    return {static_cast<LONG>(static_cast<long long>(video.cx) * size.cy / video.cy), size.cy};
}

SIZE Scale(SIZE size, LONG numerator, LONG denominator)
{
    if (denominator == 0) return size;
    return {static_cast<LONG>(static_cast<long long>(size.cx) * numerator / denominator),
            static_cast<LONG>(static_cast<long long>(size.cy) * numerator / denominator)};
}

bool IsNormalMode(bool fullScreen, bool smallMode, bool popup) { return !fullScreen && !smallMode && !popup; }

VideoArea LayoutVideo(const VideoAreaInput& in)
{
    VideoArea out{};
    LONG w = in.client.cx, h = in.client.cy;
    out.toolbar = {w, 0};
    const LONG th = in.fullScreen || in.smallMode ? 0 : in.toolbarHeight;
    // The limit includes the toolbar, whose height is taken off only afterwards; the video gets
    // what remains.
    if (IsNormalMode(in.fullScreen, in.smallMode, in.popup)) h = std::min(h, kMaxNormalHeight);
    const LONG vh = h - th;
    out.sizeFrame = !in.fullScreen;
    out.clarivueWin = {w, vh + th};
    out.roundFrame = {w + kRoundFrameExtra, vh + th + kRoundFrameExtra};
    out.container = {w, vh};
    out.largeVideo = FitToAspect({w, vh}, in.largeVideo);
    return out;
}

SIZE ClientOfFrame(SIZE frame, RECT margins, bool normal)
{
    SIZE client{frame.cx - margins.left - margins.right, frame.cy - margins.top - margins.bottom};
    if (normal) {
        client.cx = std::max(client.cx, kMinClientNormal.cx);
        client.cy = std::max(client.cy, kMinClientNormal.cy);
    }
    return client;
}

bool LaysOut(SIZE client, bool smallMode)
{
    const SIZE minimum = smallMode ? kMinClientSmallMode : kMinClientNormal;
    return client.cx >= minimum.cx && client.cy >= minimum.cy;
}

namespace {

// One axis of the small window's place: near the edge with the smaller margin, in the area.
LONG PlaceOnAxis(LONG area, LONG length, LONG nearMargin, LONG farMargin)
{
    // The smaller margin names the edge to keep to, and a tie goes to the far one. In an area of
    // 800, a length of 200 with margins 50 and 10 is placed at 590.
    LONG at = nearMargin < farMargin ? nearMargin : area - length - farMargin;
    // The upper bound is kept at 0 or more, as std::clamp needs ordered bounds; a window longer
    // than the area starts at 0.
    return std::clamp(at, LONG{0}, std::max(area - length, LONG{0}));
}

}  // namespace

POINT PlaceSmallWindow(SIZE container, SIZE size, RECT* margins, LONG fullScreenToolbarHeight)
{
    POINT at{PlaceOnAxis(container.cx, size.cx, margins->left, margins->right),
             PlaceOnAxis(container.cy, size.cy, margins->top, margins->bottom)};
    *margins = {at.x, at.y, container.cx - at.x - size.cx, container.cy - at.y - size.cy};
    // The margins are stored before this lift, so the window returns to its place once the toolbar
    // is gone. In a height of 1080, a window 180 high with a bottom margin of 10 sits at 890; a
    // toolbar of 60 lifts it to 840.
    if (fullScreenToolbarHeight > 0) at.y = std::min(at.y, container.cy - size.cy - fullScreenToolbarHeight);
    return at;
}

RECT KeepInside(RECT r, RECT container)
{
    LONG dx = 0, dy = 0;
    // The rectangle is moved, not resized. One wider than the container lines up with its left
    // edge, as that side is tested first; the top wins in the same way.
    if (r.left < container.left)
        dx = container.left - r.left;
    else if (r.right > container.right)
        dx = container.right - r.right;
    if (r.top < container.top)
        dy = container.top - r.top;
    else if (r.bottom > container.bottom)
        dy = container.bottom - r.bottom;
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Limits SmallWindowLimits(SIZE video, LONG currentHeight, LONG referenceHeight)
{
    // Compared by cross-multiplying, so no rounding enters: 1280x720 gives 11520 on both sides,
    // 640x480 gives 5760 and 7680.
    const bool wide = static_cast<long long>(video.cx) * 9 == static_cast<long long>(video.cy) * 16;
    Limits limits{wide ? SIZE{80, 45} : SIZE{96, 72}, kSmallMax};
    if (referenceHeight != 0 && currentHeight != referenceHeight) {
        // The limits grow with the screen's height: at 1080 against a reference of 540, the
        // minimum 80x45 becomes 160x90.
        limits.minimum = Scale(limits.minimum, currentHeight, referenceHeight);
        limits.maximum = Scale(limits.maximum, currentHeight, referenceHeight);
    }
    return limits;
}

namespace {

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

Corner MovingCorner(int edge, POINT cursor, RECT stored)
{
    // An edge has two possible corners, and the cursor's half of the stored rectangle picks one.
    // Dragging the left edge from the upper half moves the top left corner and holds the bottom
    // right. A cursor exactly in the middle counts as lower and right.
    const bool upper = cursor.y - stored.top < stored.bottom - cursor.y;
    const bool right = cursor.x - stored.left >= stored.right - cursor.x;
    switch (edge) {
    case WMSZ_LEFT: return upper ? Corner::TopLeft : Corner::BottomLeft;
    case WMSZ_RIGHT: return upper ? Corner::TopRight : Corner::BottomRight;
    case WMSZ_TOP: return right ? Corner::TopRight : Corner::TopLeft;
    case WMSZ_BOTTOM: return right ? Corner::BottomRight : Corner::BottomLeft;
    case WMSZ_TOPLEFT: return Corner::TopLeft;
    case WMSZ_TOPRIGHT: return Corner::TopRight;
    case WMSZ_BOTTOMLEFT: return Corner::BottomLeft;
    default: return Corner::BottomRight;
    }
}

// The rectangle of the size whose corner opposite the moving one stays where it is in r.
RECT Anchor(RECT r, SIZE size, Corner moving)
{
    switch (moving) {
    case Corner::TopLeft: return {r.right - size.cx, r.bottom - size.cy, r.right, r.bottom};
    case Corner::TopRight: return {r.left, r.bottom - size.cy, r.left + size.cx, r.bottom};
    case Corner::BottomLeft: return {r.right - size.cx, r.top, r.right, r.top + size.cy};
    default: return {r.left, r.top, r.left + size.cx, r.top + size.cy};
    }
}

}  // namespace

RECT ResizeSmallWindow(const ResizeInput& in)
{
    const Limits limits = SmallWindowLimits(in.video, in.currentHeight, in.referenceHeight);
    SIZE size{std::clamp(in.proposed.right - in.proposed.left, limits.minimum.cx, limits.maximum.cx),
              std::clamp(in.proposed.bottom - in.proposed.top, limits.minimum.cy, limits.maximum.cy)};
    // The dragged dimension decides: the other one starts at its largest and the fit shrinks it.
    if (in.edge == WMSZ_LEFT || in.edge == WMSZ_RIGHT) size.cy = limits.maximum.cy;
    if (in.edge == WMSZ_TOP || in.edge == WMSZ_BOTTOM) size.cx = limits.maximum.cx;
    size = FitToAspect(size, in.video);
    const Corner corner = MovingCorner(in.edge, in.cursor, in.stored);
    RECT r = Anchor(in.proposed, size, corner);
    // Clipping to the container can break the ratio, hence the second fit below, anchored at the
    // same corner. The limits are not applied again, so the container outranks the minimum size.
    RECT inside{std::max(r.left, in.container.left), std::max(r.top, in.container.top),
                std::min(r.right, in.container.right), std::min(r.bottom, in.container.bottom)};
    // A rectangle wholly outside the container would come out reversed; it is reduced to zero
    // length instead.
    if (inside.right < inside.left) inside.right = inside.left;
    if (inside.bottom < inside.top) inside.bottom = inside.top;
    size = FitToAspect({inside.right - inside.left, inside.bottom - inside.top}, in.video);
    return Anchor(inside, size, corner);
}

Rescaled RescaleForFullScreen(SIZE size, bool entering, SIZE screen, LONG currentHeight, LONG referenceHeight)
{
    if (entering) {
        // The height of the largest 16:9 picture on the screen: 1920x1200 gives 1080. The caller
        // passes it back as currentHeight on leaving, so that the scaling is undone.
        const LONG height = std::min(screen.cy, static_cast<LONG>(static_cast<long long>(screen.cx) * 9 / 16));
        return {Scale(size, height, referenceHeight), height};
    }
    return {Scale(size, referenceHeight, currentHeight), referenceHeight};
}

SIZE FloatingSize(SIZE largeVideoWin, SIZE largeVideo, LONG toolbarPart, RECT frameMargins)
{
    const SIZE fitted = FitToAspect(largeVideoWin, largeVideo);
    // The toolbar and the frame are added after the fit, so they do not distort the picture.
    SIZE size{fitted.cx + frameMargins.left + frameMargins.right + kPopupExtra.cx,
              fitted.cy + toolbarPart + frameMargins.top + frameMargins.bottom + kPopupExtra.cy};
    return {std::max(size.cx, kFloatingMin.cx), std::max(size.cy, kFloatingMin.cy)};
}

Elapsed ConnectionTime(DWORD now, DWORD start)
{
    // A start later than now counts as no time. 3725000 milliseconds give 3725 seconds: 1 hour, 2
    // minutes, 5 seconds.
    const DWORD seconds = now < start ? 0 : (now - start) / 1000;
    return {seconds / 3600, seconds / 60 % 60, seconds % 60};
}

ChatWindowSizes Narrow(SIZE minimum, SIZE size, LONG panelWidth, LONG panelHeight, LONG callMinHeight,
                       SavedChatWindow* saved)
{
    *saved = {{minimum.cx - panelWidth, minimum.cy}, size, panelWidth + kNarrowChatWidth};
    ChatWindowSizes out{};
    out.minimum.cx = panelWidth + kNarrowChatWidth;
    out.size.cx = out.minimum.cx;
    // The window grows only by what the panel lacks: a panel of 300 with a call minimum of 400
    // adds 100.
    out.size.cy = size.cy + std::max(callMinHeight - panelHeight, LONG{0});
    out.minimum.cy = std::max(minimum.cy, out.size.cy);
    out.fixed = {kNarrowChatWidth, out.size.cy};
    return out;
}

ChatWindowSizes Restore(SIZE size, LONG panelWidth, const SavedChatWindow& saved)
{
    // The minimum height goes back too: the narrowed one would hold the window above its old
    // height. The width was fixed while narrowed, so the narrowed width is no choice of the user's.
    const LONG width = size.cx == saved.narrowedWidth ? saved.size.cx : std::min(size.cx, saved.size.cx);
    // The panel's present width is added to the saved minimum, from which Narrow took it off. The
    // height is the smaller of the current and the saved one, so growth made for the call is given
    // back.
    return {{saved.minimum.cx + panelWidth, saved.minimum.cy}, {width, std::min(size.cy, saved.size.cy)}, {-1, -1}};
}

}  // namespace clarivue::layout
