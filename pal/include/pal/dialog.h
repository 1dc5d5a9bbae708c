// Dialogs from templates and the standard controls they hold: push buttons, check boxes, radio
// buttons, group boxes, static texts and edits.
//
// A dialog template is a resource of type RT_DIALOG in the layer's own text form (UTF-8, one
// item a line; blank lines and lines starting with '#' are skipped), in pixels rather than
// dialog units:
//   DIALOG style exStyle x y width height "caption"
//   CONTROL id class style x y width height "text"
// Styles are numbers (0x... hexadecimal); in quoted texts \" is a quote, \\ a backslash and
// \n a line end. DS_CENTER centres the dialog on the screen.
//
// The controls are classes of the layer ("Button", "Static", "Edit"), registered as global
// classes with the first dialog; CreateWindowExW finds them by name from then on.
#pragma once

#include "pal/window.h"

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(MAKELONG(low, high)); }

using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x0800;

// Indexes of the dialog window's extra bytes (GetWindowLongPtrW): the answer of the last message
// for the dialog procedure's caller, the procedure, and a value of the application's own.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = 8;
inline constexpr int DWLP_USER = 16;

inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr WORD DC_HASDEFID = 0x534B;

// As on Windows: creates the dialog and its controls, sends WM_SETFONT to each control when the
// template has DS_SETFONT, then WM_INITDIALOG (lParam = param); when that answers TRUE the first
// enabled WS_TABSTOP control gets the focus. The dialog is shown when its style has WS_VISIBLE.
// Null with ERROR_RESOURCE_NAME_NOT_FOUND for a missing template, ERROR_INVALID_DATA for a bad one.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
// As on Windows: the dialog runs modally on the calling thread (its owner disabled meanwhile)
// until EndDialog; keys go through IsDialogMessageW. Returns EndDialog's result, -1 when the
// dialog cannot be made. A WM_QUIT ends the loop and is posted again afterwards.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
// As on Windows, also from another thread than the dialog's: a modal dialog ends once its loop
// sees it; a modeless one is only hidden.
BOOL EndDialog(HWND dialog, INT_PTR result);
// As on Windows for the keys: Esc sends WM_COMMAND IDCANCEL, Enter the default button's id
// (DM_GETDEFID, else the first BS_DEFPUSHBUTTON, else IDOK), Tab moves the focus among the
// WS_TABSTOP controls. Other messages of the dialog and its controls are translated and
// dispatched. FALSE for a message that is not the dialog's.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
// The default procedure of the dialog class: what the dialog procedure leaves (FALSE) is handled
// as on Windows (WM_CLOSE sends IDCANCEL, the background in COLOR_BTNFACE).
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// --- Buttons

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;

inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr UINT BST_PUSHED = 4;
inline constexpr UINT BST_FOCUS = 8;
inline constexpr WORD BN_CLICKED = 0;

// lParam of WM_DRAWITEM, sent to the parent of a BS_OWNERDRAW button whenever it paints.
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 1;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;

// --- Static texts

inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_NOPREFIX = 0x80;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr WORD STN_CLICKED = 0;

// --- Edits (one line, or several with ES_MULTILINE; the caret stays at the end of the text)

inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr UINT EM_SETLIMITTEXT = 0x00C5;
inline constexpr UINT EM_LIMITTEXT = EM_SETLIMITTEXT;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr WORD EN_CHANGE = 0x0300;

// Sent to the parent before a control paints: wParam the control's DC, lParam the control; the
// answer is the brush of its background (the null brush: none).
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
