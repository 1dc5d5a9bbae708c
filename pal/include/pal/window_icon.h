// Icons: made from bitmaps (CreateIconIndirect) or loaded from a module's resources, drawn
// with DrawIconEx, given to windows with WM_SETICON.
//
// An icon resource is of type RT_GROUP_ICON and holds a whole .ico file (differs from
// Windows, where the group's images are RT_ICON resources of their own); its images may be
// PNG or 32-bit DIBs with their AND mask. Since every bitmap of the layer is 32-bit, an icon's
// mask is a 32-bit bitmap too: black pixels are the icon's, others (white) let the
// background show through.
#pragma once

#include "pal/module.h"
#include "pal/window.h"

inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1402;

inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// As on Windows for a colour bitmap with its mask (both copied; the caller keeps its bitmaps):
// a colour bitmap with any alpha above 0 is drawn with its (straight) alpha and the mask is
// not used; otherwise the mask decides which pixels are drawn. Fails with
// ERROR_INVALID_PARAMETER without a colour bitmap or when the sizes differ.
HICON CreateIconIndirect(PICONINFO info);
BOOL DestroyIcon(HICON icon);
// As on Windows: copies of the icon's bitmaps (the caller deletes them); the colour bitmap
// with straight alpha.
BOOL GetIconInfo(HICON icon, PICONINFO info);

inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;
// As on Windows: the icon scaled (nearest neighbour) to width x height (0: its own size, or
// SM_CXICON x SM_CYICON with DI_DEFAULTSIZE); DI_NORMAL blends it, DI_MASK draws only the
// mask (AND), DI_IMAGE only the image (copied). step and flickerFree must be 0 and null.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flickerFree, UINT flags);

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;
// As on Windows for IMAGE_ICON from a module's resources: the image of the .ico nearest the
// size (the same, else the smallest larger one, else the largest), scaled to it. width and
// height 0 ask for the first image's size, or the system's icon size with LR_DEFAULTSIZE.
// Differs from Windows: LR_SHARED icons are new handles each time, destroyed like others.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags);
// LoadImageW of the system's icon size.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
