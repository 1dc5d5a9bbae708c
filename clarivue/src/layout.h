// The arithmetic of the call window's geometry and of the chat window around it, apart from
// any window: aspect fitting, the video area and toolbar, the small window's place, drag and
// resize, its rescaling for full screen, the floating window's size, and the narrowing and
// restoring of a chat window.
#pragma once

#include "pal/windows.h"

namespace clarivue::layout {

inline constexpr SIZE kMinClientNormal{480, 392};
inline constexpr SIZE kMinClientSmallMode{640, 360};
inline constexpr LONG kMaxNormalHeight = 392;
inline constexpr SIZE kFloatingMin{492, 428};
inline constexpr SIZE kFloatingDefaultVideo{640, 360};
inline constexpr SIZE kSmallDefault{160, 90};
inline constexpr SIZE kSmallMax{320, 240};
inline constexpr LONG kReferenceAreaHeight = 360;
inline constexpr LONG kRoundFrameExtra = 12;
inline constexpr SIZE kPopupExtra{4, 28};
inline constexpr LONG kNarrowChatWidth = 230;

// The largest part of size in the video's aspect; a video of width 0 leaves it unchanged.
SIZE FitToAspect(SIZE size, SIZE video);
// value * numerator / denominator for both dimensions (unchanged for a zero denominator).
SIZE Scale(SIZE size, LONG numerator, LONG denominator);

// What the video area is laid out from: the client size, the toolbar's height with its top
// and bottom margins, the window's modes and the video shown in the large window.
struct VideoAreaInput {
    SIZE client;
    LONG toolbarHeight;  // with its margins
    bool fullScreen;
    bool smallMode;
    bool popup;
    SIZE largeVideo;
};
struct VideoArea {
    SIZE toolbar;    // width only; the toolbar keeps its height (cy is 0)
    bool sizeFrame;  // outside full screen the window and its round frame follow
    SIZE clarivueWin;
    SIZE roundFrame;
    SIZE container;
    SIZE largeVideo;
};
bool IsNormalMode(bool fullScreen, bool smallMode, bool popup);
VideoArea LayoutVideo(const VideoAreaInput& in);
// The client size the layout starts from outside full screen: the frame minus its margins,
// in normal mode at least 480 x 392.
SIZE ClientOfFrame(SIZE frame, RECT margins, bool normal);
// Whether a size notification lays the window out: at least the minimum of its mode.
bool LaysOut(SIZE client, bool smallMode);

// The small window's place in the video area (container size): from the margins it keeps to
// the nearer edges; the margins are stored again from the result. In full screen it stays above
// the toolbar (toolbarHeight > 0).
POINT PlaceSmallWindow(SIZE container, SIZE size, RECT* margins, LONG fullScreenToolbarHeight);

// A proposed screen rectangle moved back into the container's (a drag of the small window).
RECT KeepInside(RECT proposed, RECT container);

// The small window's size limits for its video, scaled by the current area height.
struct Limits {
    SIZE minimum;
    SIZE maximum;
};
Limits SmallWindowLimits(SIZE video, LONG currentHeight, LONG referenceHeight);
// A resize of the small window by the user: the proposed rectangle for the dragged edge
// (WMSZ_*), the cursor, the small window's stored rectangle and the container's, all on the
// screen; the result keeps the video's aspect and the limits, and stays in the container.
struct ResizeInput {
    RECT proposed;
    int edge;
    POINT cursor;
    RECT stored;
    RECT container;
    SIZE video;
    LONG currentHeight;
    LONG referenceHeight;
};
RECT ResizeSmallWindow(const ResizeInput& in);

// The small window's size and the area height after entering or leaving full screen.
struct Rescaled {
    SIZE size;
    LONG currentHeight;
};
Rescaled RescaleForFullScreen(SIZE size, bool entering, SIZE screen, LONG currentHeight, LONG referenceHeight);

// The floating window's default size for a popped-out call window: the fitted large video
// plus the toolbar part (clarivueWin height - container height), the frame's margins and the
// floating window's own border; at least 492 x 428.
SIZE FloatingSize(SIZE largeVideoWin, SIZE largeVideo, LONG toolbarPart, RECT frameMargins);

// The connection time of a call: hours, minutes and seconds since start (0 before it).
struct Elapsed {
    DWORD hours, minutes, seconds;
};
Elapsed ConnectionTime(DWORD now, DWORD start);

// A chat window narrowed around a call window and restored again. The panel width p is the
// side panel's width when shown, else 0.
struct ChatWindowSizes {
    SIZE minimum;
    SIZE size;
    SIZE fixed;  // (-1, -1) frees it
};
struct SavedChatWindow {
    SIZE minimum;  // without the panel's width
    SIZE size;
    LONG narrowedWidth;  // the width the narrowing gave
};
ChatWindowSizes Narrow(SIZE minimum, SIZE size, LONG panelWidth, LONG panelHeight, LONG callMinHeight,
                       SavedChatWindow* saved);
ChatWindowSizes Restore(SIZE size, LONG panelWidth, const SavedChatWindow& saved);

}  // namespace clarivue::layout
