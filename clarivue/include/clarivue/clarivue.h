// The contract between the video plugin and its host: class and interface identifiers of the
// plugin's COM classes, the host's site and component interfaces, and the listener interfaces
// the plugin implements. Interfaces list their methods in slot order.
#pragma once

#include "pal/com.h"
#include "tessel/zvdata.h"

namespace clarivue {

// The module's identity: its type library id (version 1.0) and the AppID of every class.
inline constexpr GUID kModuleGuid = pal::MakeGuid("82915B5B-C34E-4272-991D-FCB50BBAD784");

inline constexpr CLSID CLSID_CZvAVTunerWin = pal::MakeGuid("4D346823-9B31-4166-9BB7-9E2B64979489");
inline constexpr CLSID CLSID_CZvClarivueFrame = pal::MakeGuid("B8AFC191-5D56-423A-B72D-863F70E430B9");
inline constexpr CLSID CLSID_CZvClarivueFrameMgr = pal::MakeGuid("60674AA6-931A-4694-AFD8-695D76F862BD");
inline constexpr CLSID CLSID_CZvClarivueMgr = pal::MakeGuid("9916E46F-FBEC-4064-A3B2-3A55043B56C3");
inline constexpr CLSID CLSID_CZvProfileMgr = pal::MakeGuid("55508DC6-6083-4154-A5F6-1B7A8BA873E3");
inline constexpr CLSID CLSID_CZvVideoChannel = pal::MakeGuid("0B9EA821-FB9E-44CF-A102-B17C11454021");
inline constexpr CLSID CLSID_CZvVideoInstance = pal::MakeGuid("FDB56427-7045-49A7-A1B9-4570DF64B389");
inline constexpr CLSID CLSID_CClarivueEntry = pal::MakeGuid("A433296C-1033-464F-AE72-C804EF1C0963");
inline constexpr CLSID CLSID_CZvClarivueStatistics = pal::MakeGuid("A1E054AA-29AD-4DAC-AA1F-9111B8183BFA");

// Main interfaces; for the plugin's classes they are also the object ids of the site's
// CreateObject and GetService.
inline constexpr IID IID_IZvAVTunerWin = pal::MakeGuid("D90C4299-7D69-4ED9-A763-169AA25367C3");
inline constexpr IID IID_IZvClarivueFrame = pal::MakeGuid("5FF9BDF5-5473-40FA-A8F8-7FCEBA060EDB");
inline constexpr IID IID_IZvClarivueFrameMgr = pal::MakeGuid("87940730-19E6-4730-96BA-9AE46704C4DD");
inline constexpr IID IID_IZvClarivueMgr = pal::MakeGuid("829D7632-119E-4B26-AC3F-9FE171F971C4");
inline constexpr IID IID_IZvProfileMgr = pal::MakeGuid("2A18F65E-B31E-4212-AD44-2F7167A86936");
inline constexpr IID IID_IZvVideoChannel = pal::MakeGuid("FEAA5A08-E425-4838-A94B-F2BE2A4D309B");
inline constexpr IID IID_IZvVideoInstance = pal::MakeGuid("FE9E62F4-E26A-479F-8F10-9909FACD71AC");
inline constexpr IID IID_IClarivueEntry = pal::MakeGuid("A05B7572-37F5-4B9E-9BB2-64609048160C");
inline constexpr IID IID_IZvClarivueStatistics = pal::MakeGuid("A2F065B4-FD2B-4F5E-B82F-880880BDB8D9");

// The host's interfaces.
inline constexpr IID IID_IPluginComponentBase = pal::MakeGuid("35C78E03-0764-4DDE-8CFD-C6AF672D4045");
inline constexpr IID IID_IPluginComponent = pal::MakeGuid("80DA0B67-13B8-41BA-B218-71F8C31C1EFB");
inline constexpr IID IID_IPluginSite = pal::MakeGuid("6E1B5C20-3D4A-4F8E-9A71-0C2D3E4F5A61");
inline constexpr IID IID_IPluginListenerTable = pal::MakeGuid("6E1B5C20-3D4A-4F8E-9A71-0C2D3E4F5A62");
inline constexpr IID IID_IPluginListenerCollection = pal::MakeGuid("6E1B5C20-3D4A-4F8E-9A71-0C2D3E4F5A63");
inline constexpr IID IID_IEventService = pal::MakeGuid("88EB44E9-A5C7-4D4F-BBCE-2F5BB96C30DA");
// The host's audio-video source, from which the manager takes IAVPluginEvents.
inline constexpr GUID kAVPluginSource = pal::MakeGuid("2F5BC68C-F6A7-4213-9A2D-7E5FC9332B8F");

// Listener and event interfaces.
inline constexpr IID IID_IClarivueMgrEvents = pal::MakeGuid("D4F0E13E-3E67-40A1-96CD-0AF2D7F81005");
inline constexpr IID IID_IFrameListener = pal::MakeGuid("83B92262-2529-4979-927A-3CE3761A85C4");
inline constexpr IID IID_IChatFrameEvents = pal::MakeGuid("F82527E2-6014-4F44-98BB-55EAF3CCB347");
inline constexpr IID IID_IHDPreviewEvents = pal::MakeGuid("080E5959-E39C-4100-9196-ECBC3360E844");
inline constexpr IID IID_ILinkClickEvents = pal::MakeGuid("C580DACF-A703-473A-BAEF-E3A3BE306101");
inline constexpr IID IID_IPanelEvents = pal::MakeGuid("189EBDF3-9304-4D09-B66A-A4C16F24740C");
inline constexpr IID IID_IAVPluginEvents = pal::MakeGuid("9B6985BA-A6EE-463F-84D3-E9BBD79BE1A9");
inline constexpr IID IID_IUiActionReporter = pal::MakeGuid("DA34F4CE-F92C-4308-B69F-4976FB69C524");

// Asked with 0, a listener table yields its collection; each entry is asked for the listener
// through the interface id the table was made for.
struct IPluginListenerCollection : IUnknown {
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetItem(LONG index, IUnknown** entry) = 0;

protected:
    ~IPluginListenerCollection() = default;
};

struct IPluginListenerTable : IUnknown {
    virtual HRESULT GetCollection(LONG which, IPluginListenerCollection** collection) = 0;

protected:
    ~IPluginListenerTable() = default;
};

// The host site. The plugin calls seven of its methods; the others are the host's own.
struct IPluginSite : IUnknown {
    virtual HRESULT HostMethod1() = 0;
    virtual HRESULT HostMethod2() = 0;
    virtual HRESULT HostMethod3() = 0;
    virtual HRESULT HostMethod4() = 0;
    virtual HRESULT CreateObject(REFGUID objectId, REFIID iid, void** object) = 0;
    virtual HRESULT GetService(REFGUID serviceId, void** service) = 0;
    virtual HRESULT HostMethod5() = 0;
    virtual HRESULT EnumListeners(REFIID iid, IPluginListenerTable** table) = 0;
    virtual HRESULT RegisterService(REFIID iid, REFGUID group, IZvData* bag, IUnknown* listener) = 0;
    virtual HRESULT HostMethod6() = 0;
    virtual HRESULT UnregisterService(REFIID iid, IUnknown* listener) = 0;
    virtual HRESULT HostMethod7() = 0;
    virtual HRESULT HostMethod8() = 0;
    virtual HRESULT Fire(REFGUID eventId, REFGUID sourceId, LPCWSTR target, IZvData* bag) = 0;
    virtual HRESULT GetPluginPath(BSTR* name) = 0;

protected:
    ~IPluginSite() = default;
};

// The host's event service: subscriptions of a component to an event interface of a source.
// The host delivers the events to the sink that the component's GetSink gives for that id.
struct IEventService : IUnknown {
    virtual HRESULT Advise(REFIID eventIid, REFGUID sourceId, IUnknown* component) = 0;
    virtual HRESULT Unadvise(REFIID eventIid, REFGUID sourceId, IUnknown* component) = 0;

protected:
    ~IEventService() = default;
};

struct IPluginComponentBase : IDispatch {
protected:
    ~IPluginComponentBase() = default;
};

struct IPluginComponent : IPluginComponentBase {
    virtual HRESULT Init() = 0;
    virtual HRESULT Uninit() = 0;
    // E_FAIL for a null sink; S_OK with *sink untouched for an id the component does not answer.
    virtual HRESULT GetSink(const GUID* eventIid, LONG reserved1, LONG reserved2, IUnknown** sink) = 0;

protected:
    ~IPluginComponent() = default;
};

struct IClarivueEntry : IDispatch {
    virtual HRESULT SetSite(IPluginSite* site, LONG reserved) = 0;
    virtual HRESULT ClearSite() = 0;

protected:
    ~IClarivueEntry() = default;
};

// The host's settings service: HD users and the user's audio-video settings ("dwVideoDevId",
// "bHDCamAutoSelect", "dwRecDevId", ...).
inline constexpr IID IID_IAVSettingsService = pal::MakeGuid("5B67F630-37DB-4CAD-BC17-262CD0148B71");
struct IAVSettingsService : IUnknown {
    // uin 0 is the user.
    virtual HRESULT IsHDUser(DWORD uin, BOOL* hd) = 0;
    virtual HRESULT GetSettings(IZvData** settings) = 0;
    // Stores the bag's values under their names.
    virtual HRESULT SaveSettings(IZvData* values) = 0;
    // How long a call with uin lasted.
    virtual HRESULT ReportCallDuration(DWORD uin, DWORD seconds, DWORD value) = 0;
    // Where a snapshot goes (a Windows path of a file).
    virtual HRESULT GetSnapshotPath(BSTR* path) = 0;
    // A snapshot of the call with uin was taken into the file ("OSRoot:" and its path). Hosts
    // without the call window's services keep the answer that they have none.
    virtual HRESULT OnSnapshotTaken(DWORD, LPCWSTR) { return E_NOTIMPL; }
    // The chat window of uin began (ended false) or ended a call.
    virtual HRESULT OnChatWindowCall(DWORD, bool) { return E_NOTIMPL; }

protected:
    ~IAVSettingsService() = default;
};

// The configuration of a long connection: the two identifiers of its video channel, the
// peer's address, and how the connection runs.
inline constexpr IID IID_ILongCnnConfig = pal::MakeGuid("D4AC883F-57CB-44C0-A342-E285E2811299");
struct ILongCnnConfig : IUnknown {
    virtual HRESULT GetChannelIds(DWORD* first, DWORD* second) = 0;
    virtual HRESULT GetTargetIP(DWORD* ip) = 0;
    // 1 TCP, 2 UDP.
    virtual HRESULT GetProtocol(BYTE* protocol) = 0;
    // 0 direct, 1 peer to peer, 2 relayed.
    virtual HRESULT GetConnKind(BYTE* kind) = 0;
    virtual HRESULT GetSessionId(DWORD* id) = 0;

protected:
    ~ILongCnnConfig() = default;
};

struct ILongConnection;

// Events of a long connection, called on the host's user-interface thread.
inline constexpr IID IID_ILongConnectionSink = pal::MakeGuid("120A1F0C-BA8B-4C10-B7CE-0E7DF46F43B0");
inline constexpr DWORD LCCNNEVT_CONNECTION_ESTABLISHED = 1;
inline constexpr DWORD LCCNNEVT_CONNECTION_BROKE = 4;
struct ILongConnectionSink : IUnknown {
    // Reason 0 with "bBecauseLogOut" in extra when the user logged out.
    virtual HRESULT OnSessionClosed(ILongConnection* connection, DWORD reason, IZvData* extra) = 0;
    // info: "wCmd" (u16) and, for raw messages, "cSubCmd" (u8).
    virtual HRESULT OnLongCnnRecvData(ILongConnection* connection, IZvData* info, const BYTE* data,
                                      DWORD length) = 0;
    virtual HRESULT OnLongCnnEvent(ILongConnection* connection, DWORD event, DWORD value) = 0;
    virtual HRESULT OnLongCnnReserved() = 0;

protected:
    ~ILongConnectionSink() = default;
};

// The host's long connection to a peer; state 3 is on the way, 4 ready.
inline constexpr IID IID_ILongConnection = pal::MakeGuid("120A1F0C-BA8B-4C10-B7CE-0E7DF46F43AF");
struct ILongConnection : IUnknown {
    virtual HRESULT GetState(DWORD* state) = 0;
    virtual HRESULT AddSink(ILongConnectionSink* sink) = 0;
    virtual HRESULT RemoveSink(ILongConnectionSink* sink) = 0;
    // info: "wCmd_SendInfo" and the other send-information keys. May be called from any thread.
    virtual HRESULT Send(IZvData* info, const BYTE* data, DWORD length) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetConfig(ILongCnnConfig** config) = 0;

protected:
    ~ILongConnection() = default;
};

// The host's reporting service: sends a data report, encoded by the given codec (an
// IDRStrCodec of the client framework), to the maker's statistics server.
inline constexpr IID IID_IDataReportService = pal::MakeGuid("E489893A-07E8-4BB4-B6F5-D2CA4F6A574A");
struct IDataReportService : IUnknown {
    virtual HRESULT HttpRealTimeReportData(DWORD reportId, IZvData* bag, IUnknown* codec) = 0;

protected:
    ~IDataReportService() = default;
};

// The host's proxy settings: the user's own address and the kind of proxy the client uses
// (0 none or by the system, with its two flags; 1 SOCKS5, 2 none, 3 the system's, 4 HTTP, 5 other).
inline constexpr IID IID_IProxyInfoService = pal::MakeGuid("E489893A-07E8-4BB4-B6F5-D2CA4F6A574B");
struct IProxyInfoService : IUnknown {
    virtual HRESULT GetSelfIP(DWORD* ip) = 0;
    virtual HRESULT GetProxyKind(int* kind, BOOL* firstFlag, BOOL* secondFlag) = 0;

protected:
    ~IProxyInfoService() = default;
};

// What the host's video-channel service calls with messages for a channel.
inline constexpr IID IID_IVVemiChannelSink = pal::MakeGuid("8B00BCFF-CF10-4CBC-8CEE-87AA47CE1219");
struct IVVemiChannelSink : IUnknown {
    virtual HRESULT OnData(BYTE type, const BYTE* data, DWORD length) = 0;

protected:
    ~IVVemiChannelSink() = default;
};

// The host's video-channel service; a null sink unregisters.
inline constexpr IID IID_IVVemiChannelService = pal::MakeGuid("A2F0E31B-C981-4348-842D-391816767BD5");
struct IVVemiChannelService : IUnknown {
    virtual HRESULT SetVVemiChannelCallBack(DWORD first, DWORD second, IVVemiChannelSink* sink) = 0;

protected:
    ~IVVemiChannelService() = default;
};

struct IClarivueMgrEvents : IUnknown {
    virtual HRESULT OnClosed(DWORD uin, LONG reason, LONG value) = 0;
    virtual HRESULT OnConnected(DWORD uin, IZvData* bag) = 0;
    virtual HRESULT OnCustomCommand(DWORD uin, WORD command, DWORD tick, IZvBuffer* payload) = 0;
    virtual HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag) = 0;

protected:
    ~IClarivueMgrEvents() = default;
};

struct IFrameListener : IUnknown {
    // Event type 1 size, 2 pop-out, 3 full screen.
    virtual HRESULT OnFrameEvent(DWORD uin, LONG eventType, IZvData* bag) = 0;

protected:
    ~IFrameListener() = default;
};

struct IAVPluginEvents : IUnknown {
    virtual HRESULT OnQueryActive(DWORD uin, IZvBuffer** localBlock) = 0;
    virtual HRESULT OnQueryPassive(DWORD uin, IZvBuffer* peerBlock, IZvBuffer** localBlock, IZvData** result) = 0;
    virtual HRESULT OnQueryActiveEnd(DWORD uin, IZvBuffer* peerBlock, IZvData** result) = 0;
    virtual HRESULT OnStartPlugin(DWORD uin, IZvData* start) = 0;
    virtual HRESULT IsRunning(DWORD uin, int* running) = 0;

protected:
    ~IAVPluginEvents() = default;
};

struct IHDPreviewEvents : IUnknown {
    virtual HRESULT OnHDPreviewGetControl(IUnknown* parentFrame, IUnknown** control) = 0;
    virtual HRESULT OnQuery(LONG eventType, IZvData* bag) = 0;

protected:
    ~IHDPreviewEvents() = default;
};

struct ILinkClickEvents : IUnknown {
    virtual HRESULT OnLinkClick(LPCWSTR routeName, IZvData* link, IZvData* options) = 0;

protected:
    ~ILinkClickEvents() = default;
};

struct IChatFrameEvents : IUnknown {
    virtual HRESULT OnChatFrameEvent(DWORD uin, LONG eventCode, IZvData* bag) = 0;
    virtual HRESULT OnQueryClose(DWORD uin, LONG reserved, BOOL* allow) = 0;

protected:
    ~IChatFrameEvents() = default;
};

struct IPanelEvents : IDispatch {
    virtual HRESULT OnQueryTitle(REFGUID sourceId, LONG reserved, IZvData* in, IZvData** out) = 0;
    virtual HRESULT OnCreateControl(REFGUID sourceId, IUnknown* parentFrame, IZvData* in, LONG reserved,
                                    IUnknown** control) = 0;
    virtual HRESULT OnPanelEvent3() = 0;

protected:
    ~IPanelEvents() = default;
};

struct IUiActionReporter : IUnknown {
    virtual HRESULT OnUiAction(LPCWSTR guidText) = 0;

protected:
    ~IUiActionReporter() = default;
};

}  // namespace clarivue
