// What the windows ask of the host's chat session of a uin: its window, its side panel, its
// tips, and the frame manager that sizes it.
#include "call_window.h"
#include "helmkit/helmkit.h"
#include "marrowlib/util.h"
#include "site.h"

namespace clarivue {
namespace {

// Each kind other than a contact maps to kChatSessionOther. Both lookups below use this mapping,
// so a uin's window and panel are asked for under the same kind.
int SessionKind(DWORD uin)
{
    return Util::Contact::GetRTypeByUin(uin) == Util::Contact::kRTypeContact ? kChatSessionContact : kChatSessionOther;
}

}  // namespace

// The caller owns the returned reference and must release it. Null means that the lookup failed or
// gave no object, or that the object has no ILxWindow.
ILxWindow* ChatSessionMainWindow(DWORD uin)
{
    IUnknown* frame = nullptr;
    if (FAILED(Util::ChatSession::GetChatSessionMainWnd(uin, SessionKind(uin), &frame)) || frame == nullptr)
        return nullptr;
    ILxWindow* window = nullptr;
    frame->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window));
    // Drops only the lookup's reference; the one from QueryInterface goes to the caller.
    frame->Release();
    return window;
}

IZvChatSessionPanel* QueryChatSessionPanel(DWORD uin)
{
    IUnknown* session = nullptr;
    if (FAILED(Util::ChatSession::QueryZvChatSession(uin, SessionKind(uin), &session)) || session == nullptr)
        return nullptr;
    IZvChatSessionPanel* panel = nullptr;
    session->QueryInterface(IID_IZvChatSessionPanel, reinterpret_cast<void**>(&panel));
    session->Release();
    return panel;
}

// Does nothing when there is no panel. The bag lives only inside the block, while the panel is
// released whether or not the bag could be made.
void ChatSessionShowPanel(DWORD uin)
{
    IZvChatSessionPanel* panel = QueryChatSessionPanel(uin);
    IZvData* bag = nullptr;
    if (panel != nullptr && SUCCEEDED(ZvCreateData(&bag))) {
        bag->SetBool(u"bShow", true);
        panel->SetProperty(kChatPropertyShowPanel, bag);
        bag->Release();
    }
    if (panel != nullptr) panel->Release();
}

// Returns the id that DeleteChatTip takes, or -1 when the tip's bag cannot be made. A null or
// empty linkKey gives a tip without a link.
int WriteChatTip(DWORD uin, int icon, int lifetime, LPCWSTR textKey, LPCWSTR linkKey, REFGUID link)
{
    IZvData* tip = nullptr;
    if (FAILED(ZvCreateData(&tip))) return -1;
    tip->SetString(u"strText", LoadPluginString(textKey).GetString());
    tip->SetInt(u"nIconIndex", icon);
    tip->SetInt(u"nLifetime", lifetime);
    tip->SetInt(u"nMaxLineCount", 1);
    if (linkKey != nullptr && linkKey[0] != 0) {
        const CZvStringW linkText = LoadPluginString(linkKey);
        IZvArray* texts = nullptr;
        IZvArray* data = nullptr;
        IZvData* item = nullptr;
        // The chain stops at the first failure, and the tip then goes out as plain text. The loop
        // below therefore has to test each pointer, as some may still be null.
        if (SUCCEEDED(ZvCreateArray(&texts)) && SUCCEEDED(ZvCreateArray(&data)) && SUCCEEDED(ZvCreateData(&item))) {
            texts->AddString(linkText.GetString());
            item->SetGuid(u"guidLink", link);
            item->SetString(u"strCoreName", GetPluginName().GetString());
            item->SetString(u"strLinkText", linkText.GetString());
            data->AddObject(item);
            tip->SetArray(u"parrSubItems", texts);
            tip->SetArray(u"arLinkData", data);
        }
        for (IUnknown* p : {static_cast<IUnknown*>(texts), static_cast<IUnknown*>(data), static_cast<IUnknown*>(item)})
            if (p != nullptr) p->Release();
    }
    const int id = Util::ChatSession::WriteTipInContactChatSession(uin, tip);
    tip->Release();
    return id;
}

void DeleteChatTip(DWORD uin, int id)
{
    IZvData* bag = nullptr;
    if (FAILED(ZvCreateData(&bag))) return;
    bag->SetInt(u"nBlueBarID", id);
    Util::ChatSession::DeleteTipInContactChatSession(uin, bag);
    bag->Release();
}

// E_FAIL without the frame manager's service. Otherwise its result passes through, including
// S_FALSE when nothing needed resizing, so SUCCEEDED alone does not prove a change.
HRESULT AdjustChatWindow(DWORD uin, BOOL show)
{
    IZvClarivueFrameMgr* manager = nullptr;
    if (!SiteGetServiceFor(IID_IZvClarivueFrameMgr, &manager)) return E_FAIL;
    const HRESULT hr = manager->AdjustAioSizeByUin(uin, show);
    manager->Release();
    return hr;
}

}  // namespace clarivue
