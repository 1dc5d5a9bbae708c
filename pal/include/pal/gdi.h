// Drawing: device contexts over 32-bit surfaces, bitmaps, brushes, pens, regions, fonts and
// text, PNG images.
//
// Every surface holds 32-bit pixels in memory order blue, green, red, alpha (a DIB section's
// layout). A window's DC paints the surface of its top-level window, clipped to the window's
// visible part (its children are always clipped out, as with WS_CLIPCHILDREN); a memory DC
// paints the bitmap selected into it. Coordinates are logical = device pixels (MM_TEXT) moved
// by the viewport origin. GDI objects may be used from any thread; one DC from one thread at
// a time, as on Windows.
//
// Text is drawn with FreeType. Font names map to installed fonts through the profile's
// [Fonts] section (name=host font file); every name without an entry uses the CJK font of the
// machine, which covers Latin text too. With the fixed-metric mode (pal::SetFixedMetricFonts,
// or [Display] FixedMetricFonts=1 in the profile) every character is a solid box of the
// cell's width (half the height for narrow characters, the full height for wide ones), so
// layout tests do not depend on a font's shapes.
#pragma once

#include <string>
#include <vector>

#include "pal/types.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
struct SIZE {
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE*;
using LPPOINT = POINT*;
using COLORREF = DWORD;

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
// Every GDI object handle is an HGDIOBJ (SelectObject and DeleteObject take any of them).
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HRGN = HGDIOBJ;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Rectangles, as on Windows (right and bottom exclusive).
BOOL IsRectEmpty(const RECT* rect);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT pt);

// --- Bitmaps

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: top-down rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

// As on Windows for 32 bits per pixel and BI_RGB (anything else fails with
// ERROR_INVALID_PARAMETER); the bits start zeroed. section and offset must be null and 0.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A 32-bit top-down bitmap of that size, zeroed (black).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// As on Windows for BITMAP (bmBits set for DIB sections) and LOGFONTW; the byte count written.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

// --- Device contexts

// A memory DC with a 1 x 1 bitmap selected, as on Windows; dc is ignored.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// As on Windows: the previous object of that kind; regions become the clipping region (the
// return value is then SIMPLEREGION/COMPLEXREGION/NULLREGION). A bitmap is selected into one
// DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// As on Windows; stock objects and objects selected into a DC are not deleted (FALSE).
BOOL DeleteObject(HGDIOBJ object);
inline constexpr UINT OBJ_PEN = 1;
inline constexpr UINT OBJ_BRUSH = 2;
inline constexpr UINT OBJ_FONT = 6;
inline constexpr UINT OBJ_BITMAP = 7;
inline constexpr UINT OBJ_REGION = 8;
// The kind of a GDI object (OBJ_*), 0 for no object.
DWORD GetObjectType(HGDIOBJ object);

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;
HGDIOBJ GetStockObject(int kind);

int SaveDC(HDC dc);
// As on Windows: a positive level restores that saved state, a negative one counts back.
BOOL RestoreDC(HDC dc, int savedLevel);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old);
BOOL LineTo(HDC dc, int x, int y);

// --- Brushes and pens

HBRUSH CreateSolidBrush(COLORREF color);
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
HPEN CreatePen(int style, int width, COLORREF color);

// --- Drawing

BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// A one-pixel frame in the brush, as on Windows.
BOOL FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outline in the pen, inside in the brush, as on Windows (right and bottom exclusive).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
// CLR_INVALID outside the surface or the clipping region.
COLORREF GetPixel(HDC dc, int x, int y);

inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
// As on Windows for the raster operations above.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// Nearest-neighbour scaling (Windows' COLORONCOLOR); a negative size mirrors.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                DWORD rop);
struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;
// As on Windows: source over destination, with premultiplied source alpha when AC_SRC_ALPHA.
BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                BLENDFUNCTION blend);
// As on Windows: the source pixels of colour transparent are left out.
BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                    UINT transparent);

// --- Regions

inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// As on Windows: the region RoundRect fills with a null pen.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
// As on Windows: the result goes into dest, which must exist already.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
int GetRgnBox(HRGN region, LPRECT box);
// The DC's clipping region (a copy of region; null removes it), in device coordinates.
int SelectClipRgn(HDC dc, HRGN region);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
// The box of what the DC may paint, in logical coordinates.
int GetClipBox(HDC dc, LPRECT box);

// --- Fonts and text

inline constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTW = LOGFONTW*;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE GB2312_CHARSET = 134;

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
using LPTEXTMETRICW = TEXTMETRICW*;

// As on Windows: a negative height is the character height, a positive one the cell height,
// 0 a default of 16 pixels; weights from 600 are drawn bold. Never fails for an unknown name.
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName);
BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
// As on Windows: the text's cell top-left at (x, y), the background filled when OPAQUE.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;
// As on Windows for the flags above: lines end at "\n" ("\r\n"), with DT_WORDBREAK also where
// the next word (or, for text without spaces, the next character) would pass the right edge;
// "&" marks the next character (underlined; "&&" is "&") unless DT_NOPREFIX. Returns the
// height of the text; with DT_CALCRECT only measures, widening or narrowing rect.
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);

// --- Images

namespace pal {
// The fixed-metric font mode for the whole process (see the top of this header).
void SetFixedMetricFonts(bool on);
bool FixedMetricFonts();

// A PNG (any colour type, with or without alpha) as a 32-bit top-down DIB section with
// premultiplied alpha, ready for AlphaBlend; null with ERROR_INVALID_DATA for data that is no
// PNG or larger than 16384 pixels in either direction.
HBITMAP LoadPngBitmap(const void* data, std::size_t size);
// Pixels as PNG bytes: width x height values 0xAARRGGBB, rows top-down.
std::vector<BYTE> EncodePng(const DWORD* pixels, int width, int height);
// Decodes PNG bytes into 0xAARRGGBB values with straight alpha; false for bad data.
bool DecodePng(const void* data, std::size_t size, std::vector<DWORD>& pixels, int& width, int& height);
}  // namespace pal
