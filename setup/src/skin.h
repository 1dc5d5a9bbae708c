// The setup's skin engine: every window of the setup is a borderless dialog whose background,
// buttons, step indicator and progress bar come from PNG images of the program's resources.
// A registry of skinned windows keeps each window's background painted once into a memory
// bitmap; windows and their push buttons are subclassed, push buttons owner-drawn in five
// states, window corners cut along the transparent pixels of a PNG, and Alt+letter access keys
// mapped to buttons through a keyboard hook.
//
// Threads: everything here runs on the GUI thread (the registry has no lock); worker threads
// reach the skin only through SkinMessageBox and the progress messages.
#pragma once

#include <vector>

#include "pal/dialog.h"
#include "pal/gdiplus.h"
#include "pal/windows.h"

// Messages of the skinned progress bar.
inline constexpr UINT kProgressSetPos = 1124;    // wParam = position
inline constexpr UINT kProgressSetRange = 1125;  // wParam = minimum, lParam = maximum

// Timers the skinned window procedure handles for the wizard.
inline constexpr UINT_PTR kResumePayloadTimer = 1000;
inline constexpr UINT_PTR kHideOldPageTimer = 1002;

// Button states given to the owner-draw painter.
enum SkinButtonState {
    kButtonDefault = 0,
    kButtonNormal = 1,
    kButtonHover = 2,
    kButtonPressed = 3,
    kButtonDisabled = 4
};

using BackgroundPainter = void (*)(HWND window, HDC dc);
using OwnerDrawPainter = int (*)(HWND button, HDC dc, int state);

struct SkinButtonRecord {
    HWND button = nullptr;
    bool hovering = false, pressed = false, isDefault = false, enabled = true, tracking = false;
    WNDPROC previous = nullptr;
};

struct SkinRecord {
    HWND window = nullptr;
    OwnerDrawPainter ownerDraw = nullptr;
    BackgroundPainter background = nullptr;
    std::vector<SkinButtonRecord*> buttons;
    WNDPROC previous = nullptr;
    HDC cacheDc = nullptr;
    HBITMAP cacheBitmap = nullptr;
    HGDIOBJ cacheOld = nullptr;
    int width = 0, height = 0;
};

// The skin's images by resource id (null when missing), loaded by LoadSkinResources.
Gdiplus::Image* SkinImage(int id);
// The install page's slides 501 .. 500 + N.
const std::vector<Gdiplus::Image*>& SlideImages();
extern HFONT BoldFont, NormalFont, LinkFont, LinkHoverFont;
// The program's icon 108 at 16 x 16 (also the tray icon) and 32 x 32, loaded with the skin.
extern HICON SmallIcon, LargeIcon;
// Gives the window the small and the large icon (before it is skinned: a dialog's background
// shows its small icon).
void SetSkinIcons(HWND window);

int StartGdiplus(HINSTANCE module);
void StopGdiplus();
void LoadSkinResources();
void FreeSkinResources();
int LoadPngResource(Gdiplus::Image** out, int id, LPCWSTR type);
void DisposeImage(Gdiplus::Image** slot);
void DrawImageAt(HDC dc, Gdiplus::Image* image, int x, int y);

// 0 when the window is registered already.
int SkinWindow(HWND window, BackgroundPainter painter);
int SkinDialog(HWND window, BackgroundPainter painter);
int UnskinWindow(HWND window);
int SetSkinPaintCallback(HWND window, OwnerDrawPainter painter);
SkinRecord* FindSkinnedWindow(HWND window);

LRESULT SkinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SkinButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ProgressBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam);
int PaintSkinControl(HWND button, HDC dc, int state);
void CreateRegionFromPng(HWND window, int id);
void LayoutStepIndicator(HWND page, int step);
// The page image at (0, 0), then separator lines from each point to the right edge.
void PaintPageBackground(HWND page, HDC dc, int imageId, const std::vector<POINT>& separators);

void InstallKeyboardHook();
void UnhookKeyboard();
LRESULT AccessKeyHook(int code, WPARAM wParam, LPARAM lParam);
// Clicks an enabled skinned button of the window; 0 when there is none with that id.
int ClickButtonById(HWND window, int id);
