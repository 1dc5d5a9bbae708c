// Helmkit, the client framework's chat-session library: the chat window of each contact the
// user chats with, the tips (blue bars) shown at its top, its side panel (where plugins put
// their controls), and the size adjuster through which a plugin narrows and restores it.
//
// A chat window is an Lx top-level window built from Helmkit's own markup (section
// "ChatFrame"): the chat history and input on the left, the side panel on the right, up to
// three tip rows above the history. Everything runs on the host's user-interface thread (the
// thread that opened the session); nothing locks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lx/lx.h"

// Session kinds: 0 the chat with a contact of the user's list, 2 any other chat.
inline constexpr int kChatSessionContact = 0;
inline constexpr int kChatSessionOther = 2;

// What the chat session answers and applies for a plugin.
inline constexpr int kChatPropertyShowPanel = 166;  // write: bool "bShow" shows or hides the side panel
inline constexpr int kChatPropertyPanel = 168;      // read: bool "bShow", ints "nSizeX", "nSizeY" (its size)

struct IZvSizeAdjuster;

inline constexpr IID IID_IZvChatSessionPanel = pal::MakeGuid("7FC36155-5BE3-429A-8F14-B5F682AD8659");
struct IZvChatSessionPanel : IUnknown {
    // kChatPropertyPanel into the bag; E_INVALIDARG for another property.
    virtual HRESULT GetProperty(int property, IZvData* out) = 0;
    // kChatPropertyShowPanel from the bag; E_INVALIDARG for another property or no "bShow".
    virtual HRESULT SetProperty(int property, IZvData* in) = 0;
    // Writes the chat window's minimum size, size and window handle into the adjuster.
    virtual HRESULT FillSizeAdjuster(IZvSizeAdjuster* adjuster) = 0;
    // Applies what was set on the adjuster since it was filled: fixed size, minimum size,
    // then size (E_UNEXPECTED for an adjuster that has not ended).
    virtual HRESULT ApplySizeAdjuster(IZvSizeAdjuster* adjuster) = 0;

protected:
    ~IZvChatSessionPanel() = default;
};

// A batch of size changes to one chat window: Begin(1), the session fills it, the caller reads
// and sets values, End(0), the session applies it. The class id for the host's object creation
// is CLSID_ZvSizeAdjuster.
inline constexpr CLSID CLSID_ZvSizeAdjuster = pal::MakeGuid("3EA2E8D9-5DF9-46EE-90D2-E7F10624E2AF");
inline constexpr IID IID_IZvSizeAdjuster = pal::MakeGuid("6E2B4A90-3C1D-4F58-A7E6-0B9D2C5F8E11");
struct IZvSizeAdjuster : IUnknown {
    virtual HRESULT Begin(int reason) = 0;  // forgets earlier values
    virtual HRESULT End(int reason) = 0;
    virtual HRESULT GetMinSize(SIZE* size) = 0;
    virtual HRESULT SetMinSize(LONG width, LONG height) = 0;
    virtual HRESULT GetSize(SIZE* size) = 0;
    virtual HRESULT SetSize(LONG width, LONG height) = 0;
    virtual HRESULT GetHWND(HWND* hwnd) = 0;
    // The chat part's fixed size as (width, height, width, height); -1 frees a dimension.
    virtual HRESULT SetFixedSize(LONG minWidth, LONG minHeight, LONG maxWidth, LONG maxHeight) = 0;

protected:
    ~IZvSizeAdjuster() = default;
};

namespace Util::ChatSession {

// --- What the host does: open and close chat windows, and hear what happens in them.

// Opens (or finds) the chat window of uin, shown; S_FALSE when it was open already (of any
// kind). E_FAIL when its markup cannot be built.
HRESULT OpenChatSession(DWORD uin, int kind);
// Closes it (the close query is not asked); S_FALSE when none is open.
HRESULT CloseChatSession(DWORD uin);
// The side panel of uin's chat window (an Lx element, the parent for a plugin's control).
HRESULT GetSidePanel(DWORD uin, IUnknown** panel);
// Asked when the user closes a chat window; false keeps it open. Without one, it closes.
void SetCloseQuery(std::function<bool(DWORD uin)> query);
// Told when the user clicks the link of a tip: the tip's link data (a bag of "arLinkData").
void SetTipLinkHandler(std::function<void(DWORD uin, IZvData* link)> handler);
// The texts of the tips shown now, newest last (for the host's tests and logs).
std::vector<std::u16string> ShownTips(DWORD uin);

// --- What plugins call.

// Shows a tip in uin's chat window: "strText", "nIconIndex", "nLifetime" (ms; 0 until deleted),
// "nMaxLineCount", and optionally "parrSubItems" (link texts) with "arLinkData" (one bag per
// link: "guidLink", "strCoreName", "strLinkText"). Returns the tip's id (from 1), or -1 when uin
// has no chat window or the bag has no text.
int WriteTipInContactChatSession(DWORD uin, IZvData* tip);
// Removes the tip "nBlueBarID" of the bag; S_FALSE when there is no such tip.
HRESULT DeleteTipInContactChatSession(DWORD uin, IZvData* bag);
// The chat session of uin when it is open with that kind (IZvChatSessionPanel and IUnknown).
HRESULT QueryZvChatSession(DWORD uin, int kind, IUnknown** session);
// The chat window of uin (an Lx window: ILxWindow) when open with that kind.
HRESULT GetChatSessionMainWnd(DWORD uin, int kind, IUnknown** frame);
// A new size adjuster (for the host's object creation).
HRESULT CreateSizeAdjuster(IZvSizeAdjuster** adjuster);

}  // namespace Util::ChatSession
