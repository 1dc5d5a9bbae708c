#include "skin.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "environment_checks.h"
#include "install_pages.h"
#include "wizard.h"

HFONT BoldFont = nullptr, NormalFont = nullptr, LinkFont = nullptr, LinkHoverFont = nullptr;
HICON SmallIcon = nullptr, LargeIcon = nullptr;

namespace {

HINSTANCE SkinModule = nullptr;
constexpr int kProgramIcon = 108;
// Worker threads' message boxes are skinned on their own threads, so the list is locked; each
// record is touched only by its window's thread.
std::mutex RegistryLock;
std::vector<SkinRecord*> SkinRegistry;
HHOOK KeyboardHook = nullptr;

// Every image of the skin by id; slides apart.
constexpr int kSkinImageIds[] = {200, 201, 152, 184, 2023, 2025, 2027, 2026, 155, 156, 157, 175, 158, 160,
                                 161, 168, 169, 174, 171,  172,  176,  177,  178, 179, 153, 185, 165};
std::vector<std::pair<int, Gdiplus::Image*>> Images;
std::vector<Gdiplus::Image*> Slides;

constexpr COLORREF kCurrentStepColour = RGB(187, 53, 0);
constexpr COLORREF kLinkColour = RGB(22, 112, 235);
constexpr COLORREF kPushTextColour = RGB(12, 78, 124);
constexpr COLORREF kDisabledTextColour = RGB(128, 128, 128);
constexpr COLORREF kDisabledShadowColour = RGB(237, 241, 246);

SkinButtonRecord* FindButton(SkinRecord* record, HWND button)
{
    if (record == nullptr) return nullptr;
    for (SkinButtonRecord* b : record->buttons)
        if (b->button == button) return b;
    return nullptr;
}

std::u16string ClassOf(HWND hwnd)
{
    WCHAR name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// A control's rectangle in its window's client coordinates.
RECT RectInWindow(HWND control, HWND window)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

void CopyCachedBackground(SkinRecord* record, HWND control, HDC dc)
{
    if (record->cacheDc == nullptr) return;
    const RECT r = RectInWindow(control, record->window);
    BitBlt(dc, 0, 0, r.right - r.left, r.bottom - r.top, record->cacheDc, r.left, r.top, SRCCOPY);
}

void BuildBackground(SkinRecord* record, bool nineSlice)
{
    RECT client;
    GetClientRect(record->window, &client);
    record->width = client.right;
    record->height = client.bottom;
    record->cacheDc = CreateCompatibleDC(nullptr);
    record->cacheBitmap = CreateCompatibleBitmap(nullptr, record->width, record->height);
    record->cacheOld = SelectObject(record->cacheDc, record->cacheBitmap);
    if (nineSlice) {
        // Corners of 100 x 70 unscaled, edges stretched one way, the centre both ways.
        Gdiplus::Image* image = SkinImage(184);
        if (image != nullptr) {
            const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
            const int cw = 100, ch = 70, w = record->width, h = record->height;
            const int sx[3] = {0, cw, iw - cw}, sw[3] = {cw, iw - 2 * cw, cw};
            const int sy[3] = {0, ch, ih - ch}, sh[3] = {ch, ih - 2 * ch, ch};
            const int dx[3] = {0, cw, w - cw}, dw[3] = {cw, w - 2 * cw, cw};
            const int dy[3] = {0, ch, h - ch}, dh[3] = {ch, h - 2 * ch, ch};
            Gdiplus::Graphics graphics(record->cacheDc);
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    graphics.DrawImage(image, Gdiplus::Rect{dx[col], dy[row], dw[col], dh[row]}, sx[col], sy[row],
                                       sw[col], sh[row], Gdiplus::UnitPixel);
        }
    }
    if (nineSlice) {
        auto small = reinterpret_cast<HICON>(SendMessageW(record->window, WM_GETICON, ICON_SMALL, 0));
        if (small != nullptr) DrawIconEx(record->cacheDc, 6, 6, small, 16, 16, 0, nullptr, DI_NORMAL);
    }
    if (record->background != nullptr) record->background(record->window, record->cacheDc);
}

BOOL SkinChildButton(HWND child, LPARAM param)
{
    auto* record = reinterpret_cast<SkinRecord*>(param);
    if (lstrcmpiW(ClassOf(child).c_str(), u"Button") != 0) return TRUE;
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    const DWORD type = static_cast<DWORD>(style) & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) return TRUE;
    auto* button = new SkinButtonRecord;
    button->button = child;
    button->isDefault = type == BS_DEFPUSHBUTTON;
    button->enabled = (style & WS_DISABLED) == 0;
    button->previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SkinButtonProc)));
    SetWindowLongW(child, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~BS_TYPEMASK) | BS_OWNERDRAW));
    record->buttons.push_back(button);
    return TRUE;
}

void SetFontOn(HWND window, int id, HFONT font)
{
    if (HWND item = GetDlgItem(window, id); item != nullptr)
        SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Close and minimise buttons at the top right, the title label, the corners.
void Decorate(HWND window, int regionImage, POINT title)
{
    CreateRegionFromPng(window, regionImage);
    RECT client;
    GetClientRect(window, &client);
    Gdiplus::Image* close = SkinImage(155);
    Gdiplus::Image* minimise = SkinImage(158);
    const int closeWidth = close != nullptr ? static_cast<int>(close->GetWidth()) : 39;
    const int closeHeight = close != nullptr ? static_cast<int>(close->GetHeight()) : 20;
    const int minWidth = minimise != nullptr ? static_cast<int>(minimise->GetWidth()) : 28;
    const int minHeight = minimise != nullptr ? static_cast<int>(minimise->GetHeight()) : 20;
    const int closeX = client.right - closeWidth;
    if (HWND item = GetDlgItem(window, 8); item != nullptr) MoveWindow(item, closeX, -1, closeWidth, closeHeight, TRUE);
    if (HWND item = GetDlgItem(window, 1013); item != nullptr)
        MoveWindow(item, closeX - minWidth + 1, -1, minWidth, minHeight, TRUE);
    SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) | static_cast<LONG>(WS_MINIMIZEBOX));
    RECT frame;
    GetWindowRect(window, &frame);
    if (HWND label = GetDlgItem(window, 1009); label != nullptr) {
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(BoldFont), FALSE);
        MoveWindow(label, title.x, title.y, frame.right - frame.left - 107, 25, TRUE);
    }
}

int Skin(HWND window, BackgroundPainter painter, bool dialog)
{
    if (FindSkinnedWindow(window) != nullptr) return 0;
    auto* record = new SkinRecord;
    record->window = window;
    record->background = painter;
    {
        std::lock_guard<std::mutex> guard(RegistryLock);
        SkinRegistry.push_back(record);
    }
    BuildBackground(record, dialog);
    EnumChildWindows(window, SkinChildButton, reinterpret_cast<LPARAM>(record));
    record->previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SkinWindowProc)));
    if (dialog) {
        Decorate(window, 184, POINT{25, 6});
    } else {
        for (int id : {1014, 1016, 2, 1015, 1017})
            SetFontOn(window, id, NormalFont);
        Decorate(window, 200, POINT{9, 7});
    }
    return 1;
}

// The label of the current page's step, for its colour.
int CurrentStepLabel()
{
    static const int labels[kPageCount] = {3005, 3004, 3003, 3002, 3001};
    return CurrentPageIndex >= 0 && CurrentPageIndex < kPageCount ? labels[CurrentPageIndex] : 0;
}

// The bullets' pages: 3009 belongs to page 0, 3008 to 1, 3007 to 2, 3006 to 3.
int BulletPage(int id) { return 3009 - id; }

int ButtonStateOf(const SkinButtonRecord& b)
{
    if (!b.enabled) return kButtonDisabled;
    if (b.pressed) return kButtonPressed;
    if (b.hovering) return kButtonHover;
    return b.isDefault ? kButtonDefault : kButtonNormal;
}

// The text of a button centred on one line, the rectangle one pixel shorter at the bottom.
void DrawButtonText(HWND button, HDC dc, int state, COLORREF colour)
{
    RECT r;
    GetClientRect(button, &r);
    r.bottom -= 1;
    WCHAR text[64] = {};
    GetWindowTextW(button, text, 64);
    auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font != nullptr ? font : NormalFont);
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (state == kButtonDisabled) {
        RECT shadow = r;
        OffsetRect(&shadow, 1, 1);
        SetTextColor(dc, kDisabledShadowColour);
        DrawTextW(dc, text, -1, &shadow, format);
        SetTextColor(dc, kDisabledTextColour);
    } else {
        SetTextColor(dc, colour);
    }
    DrawTextW(dc, text, -1, &r, format);
    SelectObject(dc, old);
}

int FirstDefaultEnabled(SkinRecord* record)
{
    for (SkinButtonRecord* b : record->buttons)
        if (b->isDefault && b->enabled) return GetDlgCtrlID(b->button);
    return 0;
}

struct ProgressState {
    int minimum = 0, maximum = 100, position = 0;
};
ProgressState Progress;

int FilledWidth(HWND bar, int position)
{
    RECT r;
    GetClientRect(bar, &r);
    if (Progress.maximum <= Progress.minimum) return 0;
    const long long span = Progress.maximum - Progress.minimum;
    const long long done = std::clamp<long long>(position - Progress.minimum, 0, span);
    return static_cast<int>(done * r.right / span);
}

void DrawProgress(HWND bar, HDC dc, int from, int to)
{
    Gdiplus::Image* fill = SkinImage(165);
    if (fill == nullptr || to <= from) return;
    const int height = static_cast<int>(fill->GetHeight());
    to = std::min<int>(to, static_cast<int>(fill->GetWidth()));
    if (to <= from) return;
    Gdiplus::Graphics(dc).DrawImage(fill, Gdiplus::Rect{from, 0, to - from, height}, from, 0, to - from, height,
                                    Gdiplus::UnitPixel);
    (void)bar;
}

}  // namespace

Gdiplus::Image* SkinImage(int id)
{
    for (const auto& [imageId, image] : Images)
        if (imageId == id) return image;
    return nullptr;
}

const std::vector<Gdiplus::Image*>& SlideImages() { return Slides; }

int StartGdiplus(HINSTANCE module)
{
    SkinModule = module;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok ? 1 : 0;
}

void StopGdiplus() { Gdiplus::GdiplusShutdown(1); }

int LoadPngResource(Gdiplus::Image** out, int id, LPCWSTR type)
{
    *out = nullptr;
    HRSRC resource = FindResourceW(SkinModule, MAKEINTRESOURCEW(id), type);
    if (resource == nullptr) return 0;
    const void* data = LockResource(LoadResource(SkinModule, resource));
    const DWORD size = SizeofResource(SkinModule, resource);
    if (data == nullptr) return 0;
    auto image = std::make_unique<Gdiplus::Bitmap>(data, size);
    if (image->GetLastStatus() != Gdiplus::Ok) return 0;
    *out = image.release();
    return 1;
}

void DisposeImage(Gdiplus::Image** slot)
{
    delete *slot;
    *slot = nullptr;
}

void DrawImageAt(HDC dc, Gdiplus::Image* image, int x, int y)
{
    if (image != nullptr) Gdiplus::Graphics(dc).DrawImage(image, x, y);
}

void LoadSkinResources()
{
    FreeSkinResources();
    for (int id : kSkinImageIds) {
        Gdiplus::Image* image = nullptr;
        LoadPngResource(&image, id, u"PNG");
        if (image != nullptr) Images.emplace_back(id, image);
    }
    // The slide count: a decimal number in UTF-16 after the byte-order mark.
    int count = 0;
    if (HRSRC cfg = FindResourceW(SkinModule, MAKEINTRESOURCEW(132), u"CFG"); cfg != nullptr) {
        const auto* text = static_cast<const BYTE*>(LockResource(LoadResource(SkinModule, cfg)));
        const DWORD size = SizeofResource(SkinModule, cfg);
        for (DWORD i = 2; text != nullptr && i + 1 < size; i += 2) {
            const WCHAR c = static_cast<WCHAR>(text[i] | (text[i + 1] << 8));
            if (c < u'0' || c > u'9' || count > 1000) break;
            count = count * 10 + (c - u'0');
        }
    }
    for (int n = 1; n <= count; ++n) {
        Gdiplus::Image* image = nullptr;
        if (LoadPngResource(&image, 500 + n, u"PNG")) Slides.push_back(image);
    }
    SmallIcon = static_cast<HICON>(LoadImageW(SkinModule, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 16, 16, 0));
    LargeIcon = static_cast<HICON>(LoadImageW(SkinModule, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 32, 32, 0));
    const int height = IsVistaOrLaterFlag ? 18 : 14;
    LPCWSTR face = IsVistaOrLaterFlag ? u"Microsoft YaHei" : u"Tahoma";
    auto font = [&](int weight, bool underline) {
        return CreateFontW(height, 0, 0, 0, weight, FALSE, underline, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    };
    BoldFont = font(FW_BOLD, false);
    NormalFont = font(FW_NORMAL, false);
    LinkFont = font(0, false);
    LinkHoverFont = font(0, true);
}

void FreeSkinResources()
{
    for (auto& [id, image] : Images)
        DisposeImage(&image);
    Images.clear();
    for (Gdiplus::Image*& slide : Slides)
        DisposeImage(&slide);
    Slides.clear();
    for (HICON* icon : {&SmallIcon, &LargeIcon}) {
        if (*icon != nullptr) DestroyIcon(*icon);
        *icon = nullptr;
    }
    for (HFONT* font : {&BoldFont, &NormalFont, &LinkFont, &LinkHoverFont}) {
        if (*font != nullptr) DeleteObject(*font);
        *font = nullptr;
    }
}

void SetSkinIcons(HWND window)
{
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LargeIcon));
}

SkinRecord* FindSkinnedWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(RegistryLock);
    for (SkinRecord* record : SkinRegistry)
        if (record->window == window) return record;
    return nullptr;
}

int SkinWindow(HWND window, BackgroundPainter painter) { return Skin(window, painter, false); }
int SkinDialog(HWND window, BackgroundPainter painter) { return Skin(window, painter, true); }

int SetSkinPaintCallback(HWND window, OwnerDrawPainter painter)
{
    SkinRecord* record = FindSkinnedWindow(window);
    if (record == nullptr) return 0;
    record->ownerDraw = painter;
    return 1;
}

int UnskinWindow(HWND window)
{
    SkinRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock);
        auto it =
            std::find_if(SkinRegistry.begin(), SkinRegistry.end(), [&](SkinRecord* r) { return r->window == window; });
        if (it == SkinRegistry.end()) return 0;
        record = *it;
        SkinRegistry.erase(it);
    }
    for (SkinButtonRecord* b : record->buttons) {
        if (IsWindow(b->button)) SetWindowLongPtrW(b->button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(b->previous));
        delete b;
    }
    SelectObject(record->cacheDc, record->cacheOld);
    DeleteObject(record->cacheBitmap);
    DeleteDC(record->cacheDc);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previous));
    delete record;
    return 1;
}

void PaintPageBackground(HWND page, HDC dc, int imageId, const std::vector<POINT>& separators)
{
    Gdiplus::Image* image = SkinImage(imageId);
    if (Gdiplus::Image* frame = SkinImage(200); frame != nullptr && image != nullptr)
        Gdiplus::Graphics(dc).DrawImage(image, 0, 0, static_cast<INT>(frame->GetWidth()),
                                        static_cast<INT>(frame->GetHeight()));
    Gdiplus::Image* line = SkinImage(152);
    if (line == nullptr) return;
    RECT client;
    GetClientRect(page, &client);
    for (POINT p : separators)
        Gdiplus::Graphics(dc).DrawImage(line, p.x, p.y, client.right - p.x, static_cast<INT>(line->GetHeight()));
}

LRESULT SkinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SkinRecord* record = FindSkinnedWindow(window);
    if (record == nullptr) return 0;
    switch (message) {
        case WM_SETTEXT:
            if (HWND label = GetDlgItem(window, 1009); label != nullptr)
                SetWindowTextW(label, reinterpret_cast<LPCWSTR>(lParam));
            break;
        case WM_ERASEBKGND: {
            auto dc = reinterpret_cast<HDC>(wParam);
            if (IsCurrentPage(window) && CurrentPageIndex == kInstallPage)
                DrawSlideBackground(window, dc, record->cacheDc, record->width, record->height);
            else
                BitBlt(dc, 0, 0, record->width, record->height, record->cacheDc, 0, 0, SRCCOPY);
            return 1;
        }
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            SkinButtonRecord* b = FindButton(record, item->hwndItem);
            if (record->ownerDraw == nullptr || b == nullptr) break;
            if (!IsWindows2000) CopyCachedBackground(record, item->hwndItem, item->hDC);
            record->ownerDraw(item->hwndItem, item->hDC, ButtonStateOf(*b));
            return 1;
        }
        case WM_KEYDOWN:
            if (((lParam >> 16) & 0xFF) == 28) {
                if (const int id = FirstDefaultEnabled(record); id != 0)
                    SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(id),
                                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
            }
            break;
        case WM_TIMER:
            if (wParam == kHideOldPageTimer) {
                KillTimer(window, kHideOldPageTimer);
                ShowWindow(window, SW_HIDE);
            }
            break;
        case WM_CTLCOLORSTATIC: {
            auto dc = reinterpret_cast<HDC>(wParam);
            auto control = reinterpret_cast<HWND>(lParam);
            if (lstrcmpiW(ClassOf(control).c_str(), u"Edit") == 0) {
                const bool installBar = GetDlgCtrlID(control) == 1044 && CurrentPageIndex == kInstallPage;
                SetBkColor(dc, installBar ? RGB(235, 235, 235) : RGB(255, 255, 255));
                return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            }
            SetBkMode(dc, TRANSPARENT);
            const int id = GetDlgCtrlID(control);
            if (id != 0 && id == CurrentStepLabel() && IsCurrentPage(window)) SetTextColor(dc, kCurrentStepColour);
            if (id == 2033) SetTextColor(dc, kLinkColour);
            const bool plainButton = lstrcmpiW(ClassOf(control).c_str(), u"Button") == 0 &&
                                     (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) != BS_OWNERDRAW;
            if (!(IsWindows2000 && plainButton)) CopyCachedBackground(record, control, dc);
            return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        }
        case WM_LBUTTONDOWN:
            // The window moves with the mouse from any point.
            ReleaseCapture();
            SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            break;
        default:
            break;
    }
    return CallWindowProcW(record->previous, window, message, wParam, lParam);
}

LRESULT SkinButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    SkinRecord* record = FindSkinnedWindow(GetParent(button));
    SkinButtonRecord* b = FindButton(record, button);
    if (b == nullptr) return 0;
    const WNDPROC previous = b->previous;
    switch (message) {
        case WM_LBUTTONDOWN:
            b->pressed = true;
            break;
        case WM_LBUTTONUP:
            b->pressed = false;
            break;
        case WM_MOUSEMOVE:
            if (!b->tracking) {
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, button, 50};
                TrackMouseEvent(&track);
                b->tracking = true;
            }
            if (!b->hovering) SendMessageW(button, WM_MOUSEHOVER, 0, lParam);
            break;
        case WM_MOUSEHOVER:
            b->hovering = true;
            InvalidateRect(button, nullptr, FALSE);
            break;
        case WM_MOUSELEAVE:
            b->hovering = false;
            b->tracking = false;
            InvalidateRect(button, nullptr, FALSE);
            break;
        case WM_ENABLE:
            b->enabled = wParam != 0;
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (GetKeyState(VK_MENU) < 0) {
                // The access-key underlines follow the Alt key.
                for (int id : {1011, 1009, 1010, 1012, 7, 6, 1018, 1019, 3, 4, 5, 2033})
                    if (HWND item = GetDlgItem(record->window, id); item != nullptr)
                        InvalidateRect(item, nullptr, TRUE);
            }
            break;
        default:
            break;
    }
    return CallWindowProcW(previous, button, message, wParam, lParam);
}

int PaintSkinControl(HWND button, HDC dc, int state)
{
    const int id = GetDlgCtrlID(button);
    static const int closeImages[5] = {155, 155, 156, 157, 175};
    static const int minimiseImages[5] = {158, 158, 160, 161, 158};
    static const int browseImages[5] = {168, 169, 174, 171, 172};
    static const int pushImages[5] = {168, 176, 177, 178, 179};
    if (id == 8) {
        DrawImageAt(dc, SkinImage(closeImages[state]), 0, 0);
    } else if (id == 1013) {
        DrawImageAt(dc, SkinImage(minimiseImages[state]), 0, 0);
    } else if (id == 1041 || id == 1045) {
        DrawImageAt(dc, SkinImage(browseImages[state]), 0, 0);
        DrawButtonText(button, dc, state, RGB(0, 0, 0));
    } else if (id >= 3006 && id <= 3009) {
        DrawImageAt(dc, SkinImage(BulletPage(id) == CurrentPageIndex ? 153 : 185), 0, 0);
    } else {
        DrawImageAt(dc, SkinImage(pushImages[state]), 0, 0);
        DrawButtonText(button, dc, state, kPushTextColour);
    }
    return 1;
}

void CreateRegionFromPng(HWND window, int id)
{
    auto* image = static_cast<Gdiplus::Bitmap*>(SkinImage(id));
    if (image == nullptr) return;
    RECT client;
    GetClientRect(window, &client);
    const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
    HRGN region = CreateRectRgn(0, 0, client.right, client.bottom);
    const POINT blocks[4][2] = {{{0, 0}, {0, 0}},
                                {{iw - 3, 0}, {client.right - 3, 0}},
                                {{0, ih - 3}, {0, client.bottom - 3}},
                                {{iw - 3, ih - 3}, {client.right - 3, client.bottom - 3}}};
    for (const auto& block : blocks) {
        HRGN corner = CreateRectRgn(0, 0, 0, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                Gdiplus::Color colour;
                if (image->GetPixel(block[0].x + x, block[0].y + y, &colour) == Gdiplus::Ok && colour.GetAlpha() == 0) {
                    HRGN pixel = CreateRectRgn(x, y, x + 1, y + 1);
                    CombineRgn(corner, corner, pixel, RGN_OR);
                    DeleteObject(pixel);
                }
            }
        OffsetRgn(corner, block[1].x, block[1].y);
        CombineRgn(region, region, corner, RGN_XOR);
        DeleteObject(corner);
    }
    SetWindowRgn(window, region, TRUE);
}

void LayoutStepIndicator(HWND page, int step)
{
    static const char16_t* const names[5] = {u"欢迎", u"选项", u"选择", u"安装", u"完成"};
    static const int labels[5] = {3005, 3004, 3003, 3002, 3001};
    SIZE sizes[5] = {};
    LONG tallest = 0;
    for (int i = 0; i < 5; ++i) {
        HWND label = GetDlgItem(page, labels[i]);
        if (label == nullptr) continue;
        SetWindowTextW(label, names[i]);
        HFONT font = i + 1 == step ? BoldFont : NormalFont;
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        HDC dc = GetDC(label);
        HGDIOBJ old = SelectObject(dc, font);
        GetTextExtentPoint32W(dc, names[i], lstrlenW(names[i]), &sizes[i]);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        tallest = std::max(tallest, sizes[i].cy);
    }
    RECT client;
    GetClientRect(page, &client);
    const int y = client.bottom - 60;
    const int bulletHeight = 14, bulletWidth = 8, gap = 20;
    const int bulletY = y + (tallest - bulletHeight) / 2;
    int x = client.right - 18;
    // From right to left: 3001, bullet 3006, 3002, bullet 3007, ... 3005.
    for (int i = 4; i >= 0; --i) {
        x -= sizes[i].cx;
        if (HWND label = GetDlgItem(page, labels[i]); label != nullptr)
            MoveWindow(label, x, y, sizes[i].cx, sizes[i].cy, TRUE);
        if (i == 0) break;
        const int bullet = 3006 + (4 - i);
        if (HWND item = GetDlgItem(page, bullet); item != nullptr)
            MoveWindow(item, x - gap + (gap - bulletWidth) / 2, bulletY, bulletWidth, bulletHeight, TRUE);
        x -= gap;
    }
    if (HWND headline = GetDlgItem(page, step == 4 ? 1011 : 1010); headline != nullptr) {
        RECT r;
        GetWindowRect(headline, &r);
        MoveWindow(headline, 10, y, r.right - r.left, r.bottom - r.top, TRUE);
    }
}

LRESULT ProgressBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case kProgressSetRange:
            Progress.minimum = static_cast<int>(wParam);
            Progress.maximum = static_cast<int>(lParam);
            return 0;
        case kProgressSetPos: {
            const int old = Progress.position;
            Progress.position = static_cast<int>(wParam);
            if (Progress.position < old) {
                InvalidateRect(bar, nullptr, TRUE);  // the background shows through again
            } else {
                HDC dc = GetDC(bar);
                DrawProgress(bar, dc, FilledWidth(bar, old), FilledWidth(bar, Progress.position));
                ReleaseDC(bar, dc);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(bar, &ps);
            if (SkinRecord* record = FindSkinnedWindow(GetParent(bar)); record != nullptr)
                CopyCachedBackground(record, bar, dc);
            DrawProgress(bar, dc, 0, FilledWidth(bar, Progress.position));
            EndPaint(bar, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(bar, message, wParam, lParam);
    }
}

int ClickButtonById(HWND window, int id)
{
    SkinRecord* record = FindSkinnedWindow(window);
    HWND item = GetDlgItem(window, id);
    SkinButtonRecord* b = FindButton(record, item);
    if (b == nullptr || !b->enabled || !IsWindowEnabled(item)) return 0;
    SendMessageW(item, BM_CLICK, 0, 0);
    return 1;
}

LRESULT AccessKeyHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code < 0 || (lParam & static_cast<LPARAM>(0x80000000u)) != 0)
        return CallNextHookEx(KeyboardHook, code, wParam, lParam);
    const int scan = static_cast<int>((lParam >> 16) & 0xFF);
    if (scan == 56 && GetFocus() != nullptr && GetDlgCtrlID(GetFocus()) == 8 &&
        FindSkinnedWindow(GetParent(GetFocus())))
        return 1;
    HWND active = GetActiveWindow();
    HWND page = GetCurrentPageWindow();
    if (active != nullptr && active == page) {
        const bool alt = GetKeyState(VK_MENU) < 0 && GetKeyState(VK_CONTROL) >= 0;
        SkinRecord* record = FindSkinnedWindow(page);
        auto clickDefault = [&] {
            if (record != nullptr)
                if (const int id = FirstDefaultEnabled(record); id != 0) ClickButtonById(page, id);
        };
        switch (scan) {
            case 1:
                ClickButtonById(page, 2);
                break;
            case 28:
                clickDefault();
                break;
            case 57:
                if (CurrentPageIndex != kLocationPage) clickDefault();
                break;
            default: {
                static const struct {
                    int scan, button;
                } letters[] = {{46, 2}, {23, 1016}, {24, 1045}, {25, 1014}, {33, 1017}, {48, 1041}, {49, 1015}};
                if (alt)
                    for (const auto& letter : letters)
                        if (letter.scan == scan) ClickButtonById(page, letter.button);
                break;
            }
        }
    } else if (active != nullptr) {
        SendMessageW(active, WM_KEYDOWN, wParam, lParam);
    }
    return CallNextHookEx(KeyboardHook, code, wParam, lParam);
}

void InstallKeyboardHook()
{
    KeyboardHook = SetWindowsHookExW(WH_KEYBOARD, AccessKeyHook, nullptr, GetCurrentThreadId());
}

void UnhookKeyboard()
{
    if (KeyboardHook != nullptr) UnhookWindowsHookEx(KeyboardHook);
    KeyboardHook = nullptr;
}
