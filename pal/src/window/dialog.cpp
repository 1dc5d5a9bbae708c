// Dialogs from the layer's text templates, their modal loop and the dialog manager's keys.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controls.h"
#include "pal/codepage.h"
#include "pal/dialog.h"
#include "pal/error.h"
#include "pal/module.h"
#include "pal/text.h"

namespace pal {
namespace {

constexpr LPCWSTR kDialogClass = u"PalDialog";

struct ItemTemplate {
    int id = 0;
    std::u16string className;
    DWORD style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::u16string text;
};

struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::u16string caption;
    std::vector<ItemTemplate> items;
};

// Modal state by dialog, reachable from any thread (EndDialog may come from a worker).
struct Modal {
    bool ended = false;
    INT_PTR result = 0;
};
std::mutex modalLock;
std::map<HWND, Modal> modals;

std::u16string Widen(const std::string& utf8)
{
    std::u16string out(utf8.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Words of one template line: numbers, names and quoted texts.
bool SplitLine(const std::string& line, std::vector<std::string>& words)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    word += line[i] == 'n' ? '\n' : line[i];
                } else {
                    word += line[i];
                }
            }
            if (i >= line.size()) return false;  // no closing quote
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

bool Number(const std::string& word, long long& value)
{
    try {
        std::size_t used = 0;
        value = std::stoll(word, &used, 0);
        return used == word.size();
    } catch (...) {
        return false;
    }
}

bool Parse(const char* data, std::size_t size, DialogTemplate& out)
{
    const std::string text(data, size);
    std::size_t start = 0;
    bool haveDialog = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> w;
        if (!SplitLine(line, w)) return false;
        if (w.empty() || w[0][0] == '#') continue;
        long long n[7] = {};
        if (w[0] == "DIALOG" && w.size() == 8) {
            for (int i = 0; i < 6; ++i)
                if (!Number(w[1 + i], n[i])) return false;
            out.style = static_cast<DWORD>(n[0]);
            out.exStyle = static_cast<DWORD>(n[1]);
            out.x = static_cast<int>(n[2]);
            out.y = static_cast<int>(n[3]);
            out.width = static_cast<int>(n[4]);
            out.height = static_cast<int>(n[5]);
            out.caption = Widen(w[7]);
            haveDialog = true;
        } else if (w[0] == "CONTROL" && w.size() == 9 && haveDialog) {
            ItemTemplate item;
            if (!Number(w[1], n[0])) return false;
            for (int i = 0; i < 5; ++i)
                if (!Number(w[3 + i], n[1 + i])) return false;
            item.id = static_cast<int>(n[0]);
            item.className = Widen(w[2]);
            item.style = static_cast<DWORD>(n[1]);
            item.x = static_cast<int>(n[2]);
            item.y = static_cast<int>(n[3]);
            item.width = static_cast<int>(n[4]);
            item.height = static_cast<int>(n[5]);
            item.text = Widen(w[8]);
            out.items.push_back(std::move(item));
        } else {
            return false;
        }
    }
    return haveDialog;
}

LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
    if (proc != nullptr) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hwnd, message, wParam, lParam);
        if (handled != 0) {
            // Messages whose answer is the procedure's own value, as on Windows.
            switch (message) {
                case WM_CTLCOLORSTATIC:
                case WM_CTLCOLOREDIT:
                case WM_INITDIALOG:
                    return handled;
                default:
                    return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
            }
        }
    }
    return DefDlgProcW(hwnd, message, wParam, lParam);
}

void RegisterDialogClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterControlClasses();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = DialogWindowProc;
        wc.cbWndExtra = DWLP_USER + sizeof(LONG_PTR);
        wc.hInstance = ControlsModule();
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kDialogClass;
        RegisterClassExW(&wc);
    });
}

struct TabStops {
    std::vector<HWND> controls;
};

BOOL CollectTabStop(HWND hwnd, LPARAM param)
{
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if ((style & WS_TABSTOP) != 0 && (style & WS_VISIBLE) != 0 && (style & WS_DISABLED) == 0)
        reinterpret_cast<TabStops*>(param)->controls.push_back(hwnd);
    return TRUE;
}

// The first visible, enabled WS_TABSTOP control, after WM_INITDIALOG has shown and hidden them.
HWND FirstTabStop(HWND dialog)
{
    TabStops stops;
    EnumChildWindows(dialog, CollectTabStop, reinterpret_cast<LPARAM>(&stops));
    return stops.controls.empty() ? nullptr : stops.controls.front();
}

// The visible, enabled button whose text marks the letter with "&".
HWND MnemonicButton(HWND dialog, WCHAR letter)
{
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsButtonClass(child) || !IsWindowVisible(child) || !IsWindowEnabled(child)) continue;
        WCHAR text[64] = {};
        GetWindowTextW(child, text, 64);
        for (int i = 0; text[i] != 0 && text[i + 1] != 0; ++i)
            if (text[i] == u'&' && (text[i + 1] | 0x20) == (letter | 0x20)) return child;
    }
    return nullptr;
}

HWND DefaultButton(HWND dialog)
{
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (IsButtonClass(child) && (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return child;
    return nullptr;
}

}  // namespace
}  // namespace pal

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CLOSE:
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            return reinterpret_cast<LRESULT>(
                GetSysColorBrush(message == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE));
        case WM_ACTIVATE:
            // The focus comes back into an activated dialog, as the dialog manager does.
            if (LOWORD(static_cast<DWORD>(wParam)) != WA_INACTIVE &&
                (GetFocus() == nullptr || (GetFocus() != dialog && !IsChild(dialog, GetFocus()))))
                if (HWND first = pal::FirstTabStop(dialog); first != nullptr) SetFocus(first);
            return 0;
        case DM_GETDEFID:
            if (HWND button = pal::DefaultButton(dialog); button != nullptr)
                return MAKELONG(static_cast<WORD>(GetDlgCtrlID(button)), DC_HASDEFID);
            return 0;
        default:
            return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

namespace pal {
namespace {

HWND CreateDialogFromTemplate(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param,
                              bool modal)
{
    HRSRC resource = FindResourceW(instance, templateName, RT_DIALOG);
    if (resource == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto* data = static_cast<const char*>(LockResource(LoadResource(instance, resource)));
    pal::DialogTemplate dialog;
    if (data == nullptr || !pal::Parse(data, SizeofResource(instance, resource), dialog)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    pal::RegisterDialogClass();
    int x = dialog.x, y = dialog.y;
    if ((dialog.style & DS_CENTER) != 0) {
        x = (GetSystemMetrics(SM_CXSCREEN) - dialog.width) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - dialog.height) / 2;
    }
    const DWORD style = dialog.style & ~(WS_VISIBLE | DS_CENTER | DS_SETFONT | DS_MODALFRAME);
    HWND hwnd = CreateWindowExW(dialog.exStyle, pal::kDialogClass, dialog.caption.c_str(), style, x, y, dialog.width,
                                dialog.height, parent, nullptr, instance, nullptr);
    if (hwnd == nullptr) return nullptr;
    if (modal) {
        // Before WM_INITDIALOG, which may already end the dialog.
        std::lock_guard<std::mutex> guard(pal::modalLock);
        pal::modals[hwnd] = pal::Modal{};
    }
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (const pal::ItemTemplate& item : dialog.items) {
        HWND control = CreateWindowExW(0, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, item.x,
                                       item.y, item.width, item.height, hwnd,
                                       reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), instance, nullptr);
        if (control != nullptr && (dialog.style & DS_SETFONT) != 0)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    const LRESULT focus = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(pal::FirstTabStop(hwnd)), param);
    if (!IsWindow(hwnd)) return nullptr;  // the procedure destroyed it
    if ((dialog.style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOWNORMAL);
    if (focus != 0)
        if (HWND first = pal::FirstTabStop(hwnd); first != nullptr) SetFocus(first);
    return hwnd;
}

}  // namespace
}  // namespace pal

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    return pal::CreateDialogFromTemplate(instance, templateName, parent, proc, param, false);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    HWND owner = parent != nullptr ? GetAncestor(parent, GA_ROOT) : nullptr;
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    HWND dialog = pal::CreateDialogFromTemplate(instance, templateName, owner, proc, param, true);
    if (dialog == nullptr) {
        if (ownerWasEnabled) EnableWindow(owner, TRUE);
        return -1;
    }
    if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    INT_PTR result = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pal::modalLock);
            auto it = pal::modals.find(dialog);
            if (it != pal::modals.end() && it->second.ended) {
                result = it->second.result;
                pal::modals.erase(it);
                break;
            }
        }
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            quitCode = static_cast<int>(msg.wParam);
            std::lock_guard<std::mutex> guard(pal::modalLock);
            pal::modals.erase(dialog);
            break;
        }
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner != nullptr && IsWindow(owner)) SetForegroundWindow(owner);
    if (quit) PostQuitMessage(quitCode);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool modal = false;
    {
        std::lock_guard<std::mutex> guard(pal::modalLock);
        auto it = pal::modals.find(dialog);
        if (it != pal::modals.end()) {
            if (!it->second.ended) it->second = pal::Modal{true, result};  // the first end wins
            modal = true;
        }
    }
    if (modal) return PostMessageW(dialog, WM_NULL, 0, 0);
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg)
{
    if (msg == nullptr || dialog == nullptr || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        switch (static_cast<int>(msg->wParam)) {
            case VK_ESCAPE:
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            case VK_RETURN: {
                const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                const int id = HIWORD(static_cast<DWORD>(def)) == DC_HASDEFID ? LOWORD(static_cast<DWORD>(def)) : IDOK;
                SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
                return TRUE;
            }
            case VK_TAB: {
                pal::TabStops stops;
                EnumChildWindows(dialog, pal::CollectTabStop, reinterpret_cast<LPARAM>(&stops));
                if (stops.controls.empty()) return TRUE;
                std::size_t next = 0;
                for (std::size_t i = 0; i < stops.controls.size(); ++i)
                    if (stops.controls[i] == GetFocus())
                        next = (i + ((GetKeyState(VK_SHIFT) & 0x8000) != 0 ? stops.controls.size() - 1 : 1)) %
                               stops.controls.size();
                SetFocus(stops.controls[next]);
                return TRUE;
            }
            default:
                break;
        }
    }
    if (msg->message == WM_SYSKEYDOWN && msg->wParam >= 'A' && msg->wParam <= 'Z') {
        if (HWND button = pal::MnemonicButton(dialog, static_cast<WCHAR>(msg->wParam)); button != nullptr) {
            SendMessageW(button, BM_CLICK, 0, 0);
            return TRUE;
        }
    }
    if (msg->message == WM_CHAR && (msg->wParam == u'\r' || msg->wParam == 0x1B || msg->wParam == u'\t')) return TRUE;
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && SetWindowTextW(item, text);
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) {
        if (buffer != nullptr && size > 0) buffer[0] = u'\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, buffer, size));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    for (int id = first; id <= last; ++id)
        CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}
