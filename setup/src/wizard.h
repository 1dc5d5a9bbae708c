// The wizard: five modeless dialog pages of one size that replace each other at the same screen
// position (welcome and licence, options, location, install, finish), what every page shares
// (size, skin, title, button row, step indicator, the cancel question) and the page choices.
//
// Everything here runs on the GUI thread; the pages are created during the preparation and live
// until the first of them is destroyed, which posts the quit message and ends the setup.
#pragma once

#include "pal/dialog.h"
#include "pal/windows.h"

// The question before the setup ends at the user's wish.
inline constexpr const char16_t* kCancelQuestion = u"您确定要退出[ProductName]的安装吗?";

inline constexpr int kPageCount = 5;
// Sent by a worker thread to have a page destroy itself on its own thread.
inline constexpr UINT kDestroyPageMessage = WM_APP + 32;
enum PageIndex { kWelcomePage = 0, kOptionsPage = 1, kLocationPage = 2, kInstallPage = 3, kFinishPage = 4 };

struct WizardPage {
    int dialogId;
    DLGPROC procedure;
    HWND window;
};
extern WizardPage WizardPages[kPageCount];
extern int CurrentPageIndex;  // -1 until the first page is shown

// Choices of the pages that live nowhere else (1 = yes).
extern int MusicPlayerChoice, LiveTvChoice, LiveTvOffered, OptionsNextCount;
extern LONGLONG FreeSpaceOnInstallDrive;
extern int InstallOnNetworkDrive;

void CreateWizardPages();
// The pages still there when the setup ends (the first destroyed one ended it), with their skins.
void DestroyWizardPages();
void ShowWizardPage(int index);
void ShowNextPage();
void ShowPreviousPage();
void ShowFirstPage();
HWND GetCurrentPageWindow();
bool IsCurrentPage(HWND window);
void ConfirmCancelSetup(bool ask);
int OfferBitmask();

// The common WM_INITDIALOG of every page: size, icons, skin, title, texts, fonts, step
// indicator and button row.
void InitWizardPage(HWND page, int step, void (*painter)(HWND, HDC));
// Every page's WM_DESTROY: unskin and end the setup's message loop.
void DestroyWizardPage(HWND page);
// What every page does alike: the minimise button (1013), the destroy request and the
// page's clean-up; 0 for everything else.
INT_PTR DefWizardPageProc(HWND page, UINT message, WPARAM wParam);

INT_PTR WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR OptionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LocationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR InstallPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FinishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The text of a control.
std::u16string ItemText(HWND dialog, int id);
