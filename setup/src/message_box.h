// The setup's one message box: dialog 1001 with the look of the wizard, the product's name put
// into its texts, the system box's button kinds and answers, an icon by type, a text label that
// grows with the text and an optional link line under it. Without the skin's image 184 the
// system's box (system-modal) takes its place.
//
// Threads: each box is modal on its calling thread; worker threads show boxes owned by a page
// or the preparation dialog. The link and the hover flag belong to the one box open at a time.
#pragma once

#include <string>

#include "pal/windows.h"

inline constexpr UINT MB_CONTINUECANCEL = 9;  // the setup's own kind: Continue and Cancel

// The answer of the default button of the type's button kind: what Enter gives.
int DefaultAnswer(UINT type);
int SkinMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int SkinMessageBoxHideOwner(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int SkinMessageBoxWithLink(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, LPCWSTR linkText, LPCWSTR linkTarget);
INT_PTR MessageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

// The text with "\r\n" put before each character that would reach the width.
std::u16string WrapText(const std::u16string& text, HDC dc, int width);
// Lines of the text as label 1011 wraps it: pieces of up to 100 characters fitted to the width,
// a line ending also at each "\n".
int CountWrappedLines(const std::u16string& text, HDC dc, int width);
// The first top-level window of the process, null when it has none.
HWND FindProcessWindow(DWORD processId);
