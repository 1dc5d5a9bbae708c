// The plugin's windows and the component that places them into chat windows: the call window
// (one per call, inside the peer's chat window), the audio and video settings window, and the
// frame manager, with the helpers they share over the host's chat sessions.
#pragma once

#include "clarivue/clarivue.h"
#include "lx/lx.h"

struct IZvChatSessionPanel;

namespace clarivue {

// Run states of a call window.
inline constexpr WORD kFrameNew = 0;
inline constexpr WORD kFrameConnecting = 1;
inline constexpr WORD kFrameConnected = 2;
inline constexpr WORD kFrameClosed = 3;

// The call window: the framework's frame interface (Create and Close are the window's own),
// then its own methods.
struct IZvClarivueFrame : ILxFrame {
    virtual HRESULT SetUin(DWORD uin) = 0;
    virtual HRESULT GetUin(DWORD* uin) = 0;
    virtual HRESULT SetRunState(WORD state) = 0;
    virtual HRESULT GetRunState(WORD* state) = 0;
    // S_FALSE when unchanged.
    virtual HRESULT Popup(BOOL on) = 0;
    virtual HRESULT IsPopup(BOOL* on) = 0;
    virtual HRESULT FullScreen(BOOL on) = 0;
    virtual HRESULT IsFullScreen(BOOL* on) = 0;
    virtual HRESULT SetSmallMode(BOOL on) = 0;
    virtual HRESULT IsSmallMode(BOOL* on) = 0;

protected:
    ~IZvClarivueFrame() = default;
};

// The settings window: the framework's window interface, then the confirmed settings.
struct IZvAVTunerWin : ILxWindow {
    // A copy of the settings once OK was pressed; E_FAIL before.
    virtual HRESULT GetSettings(IZvData** settings) = 0;

protected:
    ~IZvAVTunerWin() = default;
};

struct IZvClarivueFrameMgr : IUnknown {
    virtual HRESULT AdjustAioSizeByUin(DWORD uin, BOOL show) = 0;

protected:
    ~IZvClarivueFrameMgr() = default;
};

// The popup menu's class (also its object id for the site's CreateObject).
inline constexpr GUID kPopupMenuObject = pal::MakeGuid("A01E13A0-85EC-47DD-A8C7-DAB7FCDD81D9");
inline constexpr GUID kSizeAdjusterObject = pal::MakeGuid("3EA2E8D9-5DF9-46EE-90D2-E7F10624E2AF");
// The host's tip link that opens the HD page.
inline constexpr GUID kHDHomeLink = pal::MakeGuid("046348F3-BDAD-435D-9CB3-88C22E3CDE3B");

// The classes of the windows and the frame manager for the class table.
IUnknown* CreateClarivueFrame(IUnknown* outer);
IUnknown* CreateAVTunerWin(IUnknown* outer);
IUnknown* CreateClarivueFrameMgr(IUnknown* outer);

// What the windows ask of the host's chat session of a uin.
// The chat session's panel interface, with a reference; null without one.
IZvChatSessionPanel* QueryChatSessionPanel(DWORD uin);
// The chat window of uin (its top window), with a reference; null without one.
ILxWindow* ChatSessionMainWindow(DWORD uin);
// Shows the side panel of uin's chat window.
void ChatSessionShowPanel(DWORD uin);
// A tip in uin's chat window: icon, lifetime, text key and an optional link (text key and
// GUID); the tip's id or -1.
int WriteChatTip(DWORD uin, int icon, int lifetime, LPCWSTR textKey, LPCWSTR linkKey, REFGUID link);
void DeleteChatTip(DWORD uin, int id);
// The frame manager's AdjustAioSizeByUin through the site; E_FAIL without it.
HRESULT AdjustChatWindow(DWORD uin, BOOL show);

}  // namespace clarivue
