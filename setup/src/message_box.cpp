#include "message_box.h"

#include <algorithm>

#include "environment_checks.h"
#include "pal/dialog.h"
#include "post_install.h"
#include "setup_state.h"
#include "skin.h"

namespace {

constexpr int kBoxDialog = 1001;
constexpr int kTextLimit = 781, kCaptionLimit = 261;
constexpr int kOkButton = 1018, kCancelButton = 1019, kCloseButton = 8, kTextLabel = 1011, kLinkLabel = 2033;

// The box being shown (one at a time).
std::u16string BoxText, BoxCaption;
UINT ButtonKind = 0, IconKind = 0;
bool LinkSet = false, LinkHover = false;
std::u16string LinkText, LinkTarget;

std::u16string Prepared(LPCWSTR text, std::size_t limit)
{
    std::u16string out = WithProductName(text != nullptr ? text : u"");
    if (out.size() > limit) out.resize(limit);
    return out;
}

int LineHeight() { return IsVistaOrLaterFlag ? 18 : 14; }

void MessageBoxPainter(HWND, HDC dc)
{
    const int image = IconKind == 1 ? 2025 : IconKind == 3 ? 2027 : IconKind == 4 ? 2026 : 0;
    if (image != 0) DrawImageAt(dc, SkinImage(image), 26, 45);
}

int TextWidth(HDC dc, const std::u16string& text)
{
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void SizeMessageBox(HWND box)
{
    HWND label = GetDlgItem(box, kTextLabel);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, NormalFont);
    RECT labelRect;
    GetClientRect(label, &labelRect);
    const int lines = CountWrappedLines(BoxText, dc, 250);
    const int linkWidth = TextWidth(dc, LinkText);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    const int textHeight = lines * LineHeight();
    int width = 340, height = 150;
    if (lines > 3) {
        if (ClientRunningBox)
            height = LinkSet ? 182 : 166;
        else if (LinkSet)
            height = textHeight + 114 + (IsVistaOrLaterFlag ? 0 : 8);
        else
            height = IsVistaOrLaterFlag ? 186 : 182;
        MoveWindow(label, 80, 54, 250, textHeight, TRUE);
    } else {
        MoveWindow(label, 80, 55, 237, 80, TRUE);
    }
    RECT frame;
    GetWindowRect(box, &frame);
    MoveWindow(box, frame.left, frame.top - (height - 150) / 2, width, height, TRUE);
    if (HWND link = GetDlgItem(box, kLinkLabel); link != nullptr)
        MoveWindow(link, 80, 54 + textHeight, linkWidth, LineHeight(), TRUE);
}

struct KindButtons {
    int buttons[3];  // right to left, 0 ends
    int defaultButton;
};

KindButtons ButtonsOfKind(UINT kind)
{
    switch (kind) {
        case MB_OKCANCEL:
            return {{kCancelButton, kOkButton, 0}, kOkButton};
        case MB_ABORTRETRYIGNORE:
            return {{IDIGNORE, IDRETRY, IDABORT}, IDRETRY};
        case MB_YESNOCANCEL:
            return {{kCancelButton, IDNO, IDYES}, IDYES};
        case MB_YESNO:
            return {{IDNO, IDYES, 0}, IDYES};
        case MB_RETRYCANCEL:
            return {{kCancelButton, IDRETRY, 0}, IDRETRY};
        case MB_CONTINUECANCEL:
            return {{kCancelButton, kOkButton, 0}, kOkButton};
        default:
            return {{kOkButton, 0, 0}, kOkButton};
    }
}

void LayoutMessageBoxButtons(HWND box)
{
    static const struct {
        int id;
        const char16_t* text;
    } texts[] = {{kOkButton, u"确定(&O)"}, {kCancelButton, u"取消(&C)"}, {IDYES, u"是(&Y)"},     {IDNO, u"否(&N)"},
                 {IDABORT, u"放弃(&A)"},   {IDRETRY, u"重试(&R)"},       {IDIGNORE, u"忽略(&I)"}};
    for (const auto& t : texts) {
        HWND button = GetDlgItem(box, t.id);
        SetWindowTextW(button, t.text);
        ShowWindow(button, SW_HIDE);
    }
    if (ButtonKind == MB_CONTINUECANCEL) {
        SetDlgItemTextW(box, kCancelButton, u"取消");
        SetDlgItemTextW(box, kOkButton, u"继续(&C)");
    }
    RECT client, size;
    GetClientRect(box, &client);
    GetWindowRect(GetDlgItem(box, IDYES), &size);
    const int w = size.right - size.left, h = size.bottom - size.top;
    const KindButtons kind = ButtonsOfKind(ButtonKind);
    int x = client.right - w - 8;
    for (int id : kind.buttons) {
        if (id == 0) break;
        HWND button = GetDlgItem(box, id);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & ~BS_TYPEMASK;
        SetWindowLongW(button, GWL_STYLE, static_cast<LONG>(style | (id == kind.defaultButton ? BS_DEFPUSHBUTTON : 0)));
        MoveWindow(button, x, client.bottom - h - 6, w, h, TRUE);
        ShowWindow(button, SW_SHOWNA);
        x -= w + 8;
    }
}

// The id the box ends with for a command, 0 to stay open.
int AnswerFor(int command)
{
    if (command == IDOK) {  // Enter
        switch (ButtonKind) {
            case MB_ABORTRETRYIGNORE:
                return IDRETRY;
            case MB_YESNOCANCEL:
            case MB_YESNO:
                return IDYES;
            case MB_RETRYCANCEL:
                return 0;
            default:
                return IDOK;
        }
    }
    if (command == IDCANCEL || command == kCloseButton) {  // Esc, close button
        switch (ButtonKind) {
            case MB_OK:
                return IDOK;
            case MB_ABORTRETRYIGNORE:
                return IDABORT;
            case MB_YESNO:
                return IDNO;
            default:
                return IDCANCEL;
        }
    }
    const int id = command == kOkButton ? IDOK : command == kCancelButton ? IDCANCEL : command;
    static const struct {
        UINT kind;
        int ids[3];
    } allowed[] = {
        {MB_OK, {IDOK, 0, 0}},
        {MB_OKCANCEL, {IDOK, IDCANCEL, 0}},
        {MB_CONTINUECANCEL, {IDOK, IDCANCEL, 0}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO, 0}},
        {MB_RETRYCANCEL, {IDCANCEL, 0, 0}},
    };
    for (const auto& entry : allowed)
        if (entry.kind == ButtonKind) return std::find(entry.ids, entry.ids + 3, id) != entry.ids + 3 ? id : 0;
    return 0;
}

class DialogRetryBox : public RetryBox {
public:
    explicit DialogRetryBox(HWND box) : box_(box) {}
    void EnableButton(int id, bool enable) override { EnableWindow(GetDlgItem(box_, id), enable); }
    void FocusButton(int id) override { SetFocus(GetDlgItem(box_, id)); }
    void End(int id) override { EndDialog(box_, id); }

private:
    HWND box_;
};

BOOL FirstWindowOf(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process != search->first) return TRUE;
    search->second = hwnd;
    return FALSE;
}

void OpenLink(HWND box)
{
    if (lstrcmpiW(LinkTarget.c_str(), u"cleanmgr.exe") != 0) {
        ShellExecuteW(box, u"open", LinkTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    WCHAR command[MAX_PATH] = u"cleanmgr.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
    Sleep(300);
    // Its window goes just below the box.
    if (HWND window = FindProcessWindow(process.dwProcessId); window != nullptr) {
        RECT mine, theirs;
        GetWindowRect(box, &mine);
        GetWindowRect(window, &theirs);
        SetWindowPos(window, HWND_TOP, theirs.left, mine.bottom, 0, 0, SWP_NOSIZE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void SetLinkHover(HWND box, bool hover)
{
    if (hover == LinkHover) return;
    LinkHover = hover;
    SendDlgItemMessageW(box, kLinkLabel, WM_SETFONT, reinterpret_cast<WPARAM>(hover ? LinkHoverFont : LinkFont), TRUE);
    SetCursor(LoadCursorW(nullptr, hover ? IDC_HAND : IDC_ARROW));
}

int ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    BoxText = Prepared(text, kTextLimit);
    BoxCaption = Prepared(caption, kCaptionLimit);
    ButtonKind = type & 0xF;
    IconKind = (type >> 4) & 0xF;
    if (SkinImage(184) == nullptr) {
        LinkSet = false;
        return MessageBoxW(owner, BoxText.c_str(), BoxCaption.c_str(), type | MB_SYSTEMMODAL);
    }
    const INT_PTR result = DialogBoxParamW(SetupInstance, MAKEINTRESOURCEW(kBoxDialog), owner, MessageBoxProc, 0);
    return result > 0 ? static_cast<int>(result) : IDCANCEL;
}

}  // namespace

std::u16string WrapText(const std::u16string& text, HDC dc, int width)
{
    std::u16string out;
    int sum = 0;
    for (char16_t c : text) {
        if (c == u'\n') {
            sum = 0;
            out += c;
            continue;
        }
        SIZE size{};
        GetTextExtentPoint32W(dc, &c, 1, &size);
        if (sum + size.cx >= width && sum > 0) {
            out += u"\r\n";
            sum = 0;
        }
        sum += size.cx;
        out += c;
    }
    return out;
}

int CountWrappedLines(const std::u16string& text, HDC dc, int width)
{
    int lines = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        // Each line in pieces of up to 100 characters, each fitted to the width.
        for (std::size_t piece = 0; piece < line.size() || (piece == 0 && line.empty()); piece += 100) {
            const std::u16string part = line.substr(piece, 100);
            const std::u16string wrapped = WrapText(part, dc, width);
            lines += 1 + static_cast<int>(std::count(wrapped.begin(), wrapped.end(), u'\r'));
            if (line.empty()) break;
        }
        start = end + 1;
    }
    return lines;
}

HWND FindProcessWindow(DWORD processId)
{
    std::pair<DWORD, HWND> search{processId, nullptr};
    EnumWindows(FirstWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

INT_PTR MessageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG: {
            HWND link = GetDlgItem(box, kLinkLabel);
            SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(LinkFont), FALSE);
            SetWindowTextW(link, LinkText.c_str());
            ShowWindow(link, LinkSet ? SW_SHOWNA : SW_HIDE);
            LinkHover = false;
            SizeMessageBox(box);
            LayoutMessageBoxButtons(box);
            SkinDialog(box, MessageBoxPainter);
            SetSkinPaintCallback(box, PaintSkinControl);
            SetWindowTextW(box, BoxCaption.c_str());
            HWND label = GetDlgItem(box, kTextLabel);
            SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(NormalFont), FALSE);
            RECT r;
            GetClientRect(label, &r);
            HDC dc = GetDC(label);
            HGDIOBJ old = SelectObject(dc, NormalFont);
            SetWindowTextW(label, WrapText(BoxText, dc, r.right - 20).c_str());
            SelectObject(dc, old);
            ReleaseDC(label, dc);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(static_cast<DWORD>(wParam));
            if (id == kLinkLabel) {
                OpenLink(box);
                return TRUE;
            }
            if (ButtonKind == MB_RETRYCANCEL && id == IDRETRY) {
                DialogRetryBox retry(box);
                RetryWhenClientEnded(retry, IDRETRY);
                return TRUE;
            }
            if (const int answer = AnswerFor(id); answer != 0) EndDialog(box, answer);
            return TRUE;
        }
        case WM_SETCURSOR: {
            POINT p;
            GetCursorPos(&p);
            HWND link = GetDlgItem(box, kLinkLabel);
            RECT r;
            GetWindowRect(link, &r);
            SetLinkHover(box, LinkSet && PtInRect(&r, p));
            return FALSE;
        }
        case WM_DESTROY:
            UnskinWindow(box);
            LinkSet = false;
            LinkText.clear();
            LinkTarget.clear();
            return FALSE;
        default:
            (void)lParam;
            return FALSE;
    }
}

int SkinMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) { return ShowBox(owner, text, caption, type); }

int SkinMessageBoxHideOwner(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const bool hide = owner != nullptr && IsWindowVisible(owner);
    if (hide) ShowWindow(owner, SW_HIDE);
    const int answer = ShowBox(owner, text, caption, type);
    if (hide) ShowWindow(owner, SW_SHOW);
    return answer;
}

int SkinMessageBoxWithLink(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, LPCWSTR linkText, LPCWSTR linkTarget)
{
    LinkSet = true;
    LinkText = Prepared(linkText, kTextLimit);
    LinkTarget = Prepared(linkTarget, kTextLimit);
    return ShowBox(owner, text, caption, type);
}

int DefaultAnswer(UINT type)
{
    const int button = ButtonsOfKind(type & 0x0F).defaultButton;
    return button == kOkButton ? IDOK : button == kCancelButton ? IDCANCEL : button;
}
