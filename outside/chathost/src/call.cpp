// chathost call: one side of an HD call, as the chat client holds it. The host opens its long
// connection to the peer over the servers, exchanges the capability blocks over it (the called
// side rings until its user accepts or refuses), starts the plugin, and plays the call window's
// part: it answers the start event, gives the call two video windows and starts its video and
// voice once connected. It reports what happens as lines on standard output and takes "accept",
// "refuse", "snapshot" (of the peer's video), "hangup" and the window commands (see
// RunWindowCommands) from standard input; "hangup" before the call exists cancels the
// caller's query or refuses the callee's ringing. Each step that waits for the peer (the
// session, the query, the answer, the ringing, the connection) gives up after the time limit.
#include "call.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "chathost/chathost.h"
#include "chathost/long_connection.h"
#include "helmkit/helmkit.h"
#include "clarivue/call.h"
#include "marrowlib/drcodec.h"
#include "marrowlib/util.h"
#include "nyrocodec/engine.h"
#include "pal/codepage.h"
#include "pal/display.h"
#include "pal/shell.h"
#include "pal/windows.h"
#include "tessel/zvstring.h"
#include "tessel/zvtimer.h"

namespace chathost {

using namespace clarivue;

namespace {

// The host messages of the capability exchange.
constexpr WORD kQueryCommand = 1;
constexpr WORD kAnswerCommand = 2;
constexpr WORD kRefusalCommand = 3;  // the called side will not take the call
constexpr WORD kCancelCommand = 4;   // the caller takes its query back

// The chat client's event through which a plugin window asks to float in a window of its own
// ("nEventType" 10) and to dock back (11).
constexpr GUID kPopupEvent = pal::MakeGuid("189EBDF3-9304-4D09-B66A-A4C16F24740C");
constexpr char16_t kHostPackage[] = u"ChatHost";
constexpr char16_t kFloatingPath[] = u"ChatHostwisp:FloatingWindow.xml|FloatingWindow";
constexpr char kFloatingMarkup[] = R"(<wisp>
  <topwindow id="FloatingWindow" width="640" height="480" minwidth="492" minheight="428" color="#1E2A36">
  </topwindow>
</wisp>
)";


template <class... A>
void Say(const char* format, A... args)
{
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

class SettingsService final : public CZvComObject<IAVSettingsService> {
public:
    explicit SettingsService(DWORD self) : self_(self) {}
    HRESULT IsHDUser(DWORD, BOOL* hd) override
    {
        if (hd == nullptr) return E_POINTER;
        *hd = TRUE;
        return S_OK;
    }
    HRESULT GetSettings(IZvData** settings) override
    {
        if (settings == nullptr || FAILED(ZvCreateData(settings))) return E_FAIL;
        (*settings)->SetDWord(u"dwSelfUin", self_);
        return S_OK;
    }
    HRESULT SaveSettings(IZvData*) override { return S_OK; }
    HRESULT ReportCallDuration(DWORD uin, DWORD seconds, DWORD) override
    {
        Say("duration %lu %lu", static_cast<unsigned long>(uin), static_cast<unsigned long>(seconds));
        return S_OK;
    }
    // Snapshots go into the user's documents, "Vemi Snapshots\<uin>", one numbered file each.
    HRESULT GetSnapshotPath(BSTR* path) override
    {
        if (path == nullptr) return E_POINTER;
        WCHAR documents[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents))) return E_FAIL;
        CZvStringW folder(documents);
        folder.AppendFormat(u"\\Vemi Snapshots\\%lu", self_);
        // Each level of the folder, the documents folder itself among them on a new profile.
        for (int at = folder.Find(u"\\", 3); at >= 0; at = folder.Find(u"\\", at + 1))
            CreateDirectoryW(folder.Left(at), nullptr);
        CreateDirectoryW(folder, nullptr);
        CZvStringW file;
        file.Format(u"%s\\Snapshot %lu.png", folder.GetString(), ++snapshots_);
        *path = SysAllocString(file);
        return *path != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT OnSnapshotTaken(DWORD uin, LPCWSTR file) override
    {
        Say("snapshot-taken %lu %s", static_cast<unsigned long>(uin), pal::Utf16ToUtf8(file != nullptr ? file : u"").c_str());
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IAVSettingsService ? static_cast<IAVSettingsService*>(this) : nullptr;
    }
    DWORD self_;
    DWORD snapshots_ = 0;
};

// Encodes each block of a report with the plugin's codec and writes its fields as read back:
// "report <id> <block> <field> <value>".
class ReportService final : public CZvComObject<IDataReportService> {
public:
    HRESULT HttpRealTimeReportData(DWORD id, IZvData* bag, IUnknown* codecObject) override
    {
        if (bag == nullptr || codecObject == nullptr) return E_INVALIDARG;
        IDRStrCodec* codec = nullptr;
        if (FAILED(codecObject->QueryInterface(IID_IDRStrCodec, reinterpret_cast<void**>(&codec)))) return E_NOINTERFACE;
        HRESULT hr = S_OK;
        for (BYTE block : {1, 2}) {
            bag->SetByte(u"cType", block);
            BSTR text = nullptr;
            hr = codec->Encode(bag, &text);
            if (FAILED(hr)) break;
            DRReport report;
            std::string error;
            const bool read = DecodeDataReport(std::u16string_view(text, SysStringLen(text)), &report, &error);
            SysFreeString(text);
            if (!read) {
                Say("report-error %s", error.c_str());
                hr = E_FAIL;
                break;
            }
            for (const DRReportField& f : report.fields) {
                if (f.type == DR_STRING)
                    Say("report %lu %u %u %s", static_cast<unsigned long>(id), block, f.number,
                        std::string(f.text.begin(), f.text.end()).c_str());
                else
                    Say("report %lu %u %u %lu", static_cast<unsigned long>(id), block, f.number,
                        static_cast<unsigned long>(f.value));
            }
        }
        codec->Release();
        return hr;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IDataReportService ? static_cast<IDataReportService*>(this) : nullptr;
    }
};

// No proxy: the client reaches the servers directly from loopback.
class ProxyService final : public CZvComObject<IProxyInfoService> {
public:
    HRESULT GetSelfIP(DWORD* ip) override
    {
        if (ip == nullptr) return E_POINTER;
        *ip = 0x7F000001;
        return S_OK;
    }
    HRESULT GetProxyKind(int* kind, BOOL* first, BOOL* second) override
    {
        if (kind == nullptr || first == nullptr || second == nullptr) return E_POINTER;
        *kind = 2;
        *first = FALSE;
        *second = FALSE;
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IProxyInfoService ? static_cast<IProxyInfoService*>(this) : nullptr;
    }
};

// The messages of the channel arrive over the long connection itself; the service keeps the
// registration.
class VideoChannelService final : public CZvComObject<IVVemiChannelService> {
public:
    HRESULT SetVVemiChannelCallBack(DWORD, DWORD, IVVemiChannelSink* sink) override
    {
        registered_ = sink != nullptr;
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IVVemiChannelService ? static_cast<IVVemiChannelService*>(this) : nullptr;
    }
    bool registered_ = false;
};

// The colour a window shows at (x, y) of its width and height in quarters, 0 when it cannot be
// read.
std::uint32_t ColourOf(HWND window, int quarterX, int quarterY)
{
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    if (window == nullptr || !pal::CaptureWindow(window, pixels, width, height) || width <= 0 || height <= 0)
        return 0;
    return pixels[static_cast<std::size_t>(height * quarterY / 4) * width + width * quarterX / 4] & 0xFFFFFF;
}

class Call final : public CZvComObject<IClarivueMgrEvents, IZvTimerCallback> {
public:
    static constexpr UINT_PTR kStatus = 1, kHangUp = 2, kAccept = 3, kRefuse = 4, kSnapshot = 5, kWindowCommand = 6;

    // Where the call stands; each stage before kInCall waits for the peer against the limit.
    enum class Stage { kWaitingSession, kWaitingQuery, kAsking, kRinging, kStarting, kInCall, kEnded };

    Call(ChatHost& host, LongConnection* connection, const CallOptions& options)
        : host_(host), connection_(connection), options_(options)
    {
        Enter(Stage::kWaitingSession);
    }

    HRESULT OnClosed(DWORD uin, LONG reason, LONG) override
    {
        if (uin != options_.peer) return S_OK;
        Say("closed %ld", static_cast<long>(reason));
        Enter(Stage::kEnded);
        return S_OK;
    }
    HRESULT OnConnected(DWORD uin, IZvData*) override
    {
        if (uin != options_.peer) return S_OK;
        Say("connected");
        Enter(Stage::kInCall);
        return S_OK;
    }
    HRESULT OnCustomCommand(DWORD, WORD command, DWORD, IZvBuffer*) override
    {
        Say("command %u", static_cast<unsigned>(command));
        return S_OK;
    }
    HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag) override
    {
        if (uin != options_.peer) return S_OK;
        WORD resolution = 0;
        if (kind == 1 && bag != nullptr && SUCCEEDED(bag->GetWord(u"AVE_LRC_wResolution", &resolution)))
            Say("local-resolution %u", static_cast<unsigned>(resolution));
        if (kind == 4) Say("video-started");
        if (kind == 11) Say("first-remote-frame");
        if (kind == 6 && bag != nullptr) {
            bool ok = false;
            BSTR file = nullptr;
            bag->GetBool(u"AVE_SSF_bOk", &ok);
            bag->GetString(u"AVE_SSF_bsFile", &file);
            Say("snapshot %d %s", ok ? 1 : 0, pal::Utf16ToUtf8(file != nullptr ? file : u"").c_str());
            SysFreeString(file);
        }
        return S_OK;
    }
    LRESULT OnTimer(UINT_PTR id) override
    {
        if (id == kAccept || id == kRefuse || (id == kHangUp && stage_ < Stage::kStarting)) {
            Answer(id == kAccept);
            return 0;
        }
        if (id == kWindowCommand) {
            RunWindowCommands();
            return 0;
        }
        IZvVideoInstance* instance = Instance();
        if (instance == nullptr) return 0;
        if (id == kHangUp) {
            Say("hanging-up");
            instance->Close(0);
        } else if (id == kSnapshot) {
            // Of the peer's video, as the call window's button takes it.
            const HRESULT hr = instance->Snapshot(true);
            if (FAILED(hr)) Say("snapshot-failed 0x%08x", static_cast<unsigned>(hr));
        } else if (id == kStatus && instance->IsVideoStarted() == S_OK) {
            IZvData* stats = nullptr;
            DWORD remoteCpu = 0, localCpu = 0, rateOut = 0;
            if (SUCCEEDED(instance->GetStatistics(&stats)) && stats != nullptr) {
                stats->GetDWord(u"STAT_dwRemoteCPUUsage", &remoteCpu);
                stats->GetDWord(u"STAT_dwLocalCPUUsage", &localCpu);
                stats->GetDWord(u"STAT_dwVideoBitRateOut", &rateOut);
                stats->Release();
            }
            // The peer's video as the call window's large video shows it, away from the moving bar
            // in the top quarter; the frames the engine decoded of it.
            NyroRtcpStatistics in{}, out{};
            nyro::ProcessEngine().GetStatistics(&in, &out);
            Say("status colour=%06x frames=%lu remote-cpu=%lu local-cpu=%lu kbps-out=%lu",
                static_cast<unsigned>(ColourOf(VideoWindow(u"LargeVideoWin"), 2, 3)),
                static_cast<unsigned long>(in.count7), static_cast<unsigned long>(remoteCpu),
                static_cast<unsigned long>(localCpu), static_cast<unsigned long>(rateOut / 1000));
        }
        instance->Release();
        return 0;
    }

    // Once a second and on every turn of the loop: the session's end before the call, and the
    // time limit of the stage.
    void Watch()
    {
        DWORD state = 0;
        connection_->GetState(&state);
        if (stage_ == Stage::kWaitingSession && state == 4) {
            BeginSession();
            return;
        }
        // Before the plugin holds the connection, its end is the host's to notice.
        if (stage_ < Stage::kStarting && state == 0) {
            Say("peer-gone");
            Enter(Stage::kEnded);
            return;
        }
        if (stage_ >= Stage::kInCall || GetTickCount() - enteredAt_ < options_.limitSeconds * 1000) return;
        static constexpr const char* kWaitedFor[] = {"session", "query", "answer", "ringing", "connection"};
        Say("gave-up %s", kWaitedFor[static_cast<int>(stage_)]);
        if (stage_ == Stage::kAsking) connection_->SendHostMessage(kCancelCommand, nullptr, 0);
        if (stage_ == Stage::kRinging) connection_->SendHostMessage(kRefusalCommand, nullptr, 0);
        if (stage_ == Stage::kStarting)
            if (IZvVideoInstance* instance = Instance()) {
                instance->Close(0);
                instance->Release();
            }
        Enter(Stage::kEnded);
    }
    void OnHostMessage(WORD command, const std::vector<BYTE>& bytes)
    {
        // The session comes up before any message of the peer's, but both may be delivered in
        // one turn of the loop, before Watch has seen the session: the query would be lost.
        if (stage_ == Stage::kWaitingSession) BeginSession();
        if (command == kQueryCommand && stage_ == Stage::kWaitingQuery) {
            peerBlock_ = bytes;
            Say("ringing");
            Enter(Stage::kRinging);
        } else if (command == kCancelCommand && stage_ == Stage::kRinging) {
            Say("cancelled");
            Enter(Stage::kEnded);
        } else if (command == kRefusalCommand && stage_ == Stage::kAsking) {
            Say("refused");
            Enter(Stage::kEnded);
        } else if (command == kAnswerCommand && stage_ == Stage::kAsking) {
            IZvBuffer* peer = nullptr;
            if (FAILED(ZvCreateBuffer(bytes.data(), static_cast<DWORD>(bytes.size()), &peer))) return;
            IZvData* result = nullptr;
            host_.FanOut(IID_IAVPluginEvents, kAVPluginSource, [&](IUnknown* sink) {
                static_cast<IAVPluginEvents*>(sink)->OnQueryActiveEnd(options_.peer, peer, &result);
            });
            peer->Release();
            if (result == nullptr) {
                Say("answer refused");
                Enter(Stage::kEnded);
                return;
            }
            result->Release();
            StartPlugin();
        }
    }
    bool Ended() const { return stage_ == Stage::kEnded; }
    // A line for the call window, from the reader thread: run on the user-interface thread.
    void QueueWindowCommand(std::string line)
    {
        {
            std::lock_guard lock(commandLock_);
            commands_.push_back(std::move(line));
        }
        ZvTimer::SetAsyncCallback(static_cast<IZvTimerCallback*>(this), kWindowCommand);
    }
    // The call window and the chat window go before the plugin stops.
    void CloseWindows()
    {
        if (callWindow_ != nullptr) {
            callWindow_->Close(0);
            callWindow_->Release();
            callWindow_ = nullptr;
        }
        CloseFloatingWindow();
        Util::ChatSession::CloseChatSession(options_.peer);
    }
    // The plugin's events through the site: the call window floats out and docks back.
    void OnFired(REFGUID eventId, IZvData* bag)
    {
        INT type = 0;
        DWORD uin = 0;
        if (eventId != kPopupEvent || bag == nullptr || FAILED(bag->GetInt(u"nEventType", &type))) return;
        if (SUCCEEDED(bag->GetDWord(u"dwUin", &uin)) && uin != options_.peer) return;
        if (type == 10) PopOut(bag);
        if (type == 11) DockBack();
    }

private:
    void Enter(Stage stage)
    {
        stage_ = stage;
        enteredAt_ = GetTickCount();
    }
    void BeginSession()
    {
        Say("ready");
        // The chat window with the peer, where the call's window will lie.
        Util::ChatSession::OpenChatSession(options_.peer, kChatSessionContact);
        Enter(options_.active ? Stage::kAsking : Stage::kWaitingQuery);
        if (options_.active) Ask();
    }
    // The caller's query, with the plugin's capability block.
    void Ask()
    {
        IZvBuffer* local = nullptr;
        host_.FanOut(IID_IAVPluginEvents, kAVPluginSource, [&](IUnknown* sink) {
            static_cast<IAVPluginEvents*>(sink)->OnQueryActive(options_.peer, &local);
        });
        if (local == nullptr) {
            Say("query refused");
            Enter(Stage::kEnded);
            return;
        }
        connection_->SendHostMessage(kQueryCommand, local->GetData(), local->GetSize());
        local->Release();
    }
    // The user's choice: the callee accepts or refuses the ringing call; a caller's hang-up
    // before the answer cancels its query.
    void Answer(bool accept)
    {
        if (stage_ == Stage::kAsking && !accept) {
            connection_->SendHostMessage(kCancelCommand, nullptr, 0);
            Say("cancelling");
            Enter(Stage::kEnded);
            return;
        }
        if (stage_ == Stage::kWaitingSession || stage_ == Stage::kWaitingQuery) {
            if (accept) return;
            Say("cancelling");
            Enter(Stage::kEnded);
            return;
        }
        if (stage_ != Stage::kRinging) return;
        if (!accept) {
            connection_->SendHostMessage(kRefusalCommand, nullptr, 0);
            Say("refusing");
            Enter(Stage::kEnded);
            return;
        }
        IZvBuffer* peer = nullptr;
        if (FAILED(ZvCreateBuffer(peerBlock_.data(), static_cast<DWORD>(peerBlock_.size()), &peer))) return;
        IZvBuffer* local = nullptr;
        IZvData* result = nullptr;
        host_.FanOut(IID_IAVPluginEvents, kAVPluginSource, [&](IUnknown* sink) {
            static_cast<IAVPluginEvents*>(sink)->OnQueryPassive(options_.peer, peer, &local, &result);
        });
        peer->Release();
        if (local == nullptr || result == nullptr) {
            if (local != nullptr) local->Release();
            if (result != nullptr) result->Release();
            connection_->SendHostMessage(kRefusalCommand, nullptr, 0);
            Say("query refused");
            Enter(Stage::kEnded);
            return;
        }
        connection_->SendHostMessage(kAnswerCommand, local->GetData(), local->GetSize());
        local->Release();
        result->Release();
        StartPlugin();
    }

    // What a person does with the call window, through the same input path as a click:
    //   "click <element>"   a click at the centre of the element (a button of the toolbar ...)
    //   "key escape"        Esc to the window with the keyboard focus
    //   "where <element>"   "where <element> <left> <top> <right> <bottom> <hidden>" on screen
    //   "capture <path>"    the screen as a PNG at a Windows path: "captured <path>"
    void RunWindowCommands()
    {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(commandLock_);
            lines.swap(commands_);
        }
        for (const std::string& line : lines) {
            const std::size_t space = line.find(' ');
            const std::string verb = line.substr(0, space);
            const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
            const std::u16string wide = pal::Utf8ToUtf16(argument);
            if (verb == "key" && argument == "escape") {
                pal::InputKeyPress(GetFocus(), VK_ESCAPE);
            } else if (verb == "capture") {
                Say("%s %s", pal::CaptureScreenPng(nullptr, wide.c_str()) ? "captured" : "capture-failed",
                    argument.c_str());
            } else if (verb == "click" || verb == "where") {
                ILxElement* element = nullptr;
                if (callWindow_ == nullptr ||
                    FAILED(callWindow_->FindElement(wide.c_str(), IID_ILxElement, reinterpret_cast<void**>(&element))) ||
                    element == nullptr) {
                    Say("no-element %s", argument.c_str());
                    continue;
                }
                RECT r{};
                BOOL hidden = TRUE;
                element->GetScreenRect(&r);
                element->IsHidden(&hidden);
                element->Release();
                if (verb == "click")
                    pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
                else
                    Say("where %s %ld %ld %ld %ld %d", argument.c_str(), static_cast<long>(r.left),
                        static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom),
                        hidden ? 1 : 0);
            } else {
                Say("unknown-command %s", line.c_str());
            }
        }
    }
    // A floating window of the asked size and title; the call window moves into it.
    void PopOut(IZvData* bag)
    {
        HWND call = nullptr;
        if (callWindow_ == nullptr || floating_ != nullptr || FAILED(callWindow_->GetHWND(&call)) || call == nullptr)
            return;
        Util::Lx::RegisterWispMarkup(kHostPackage, u"FloatingWindow.xml", kFloatingMarkup);
        IUnknown* created = nullptr;
        if (FAILED(Util::Lx::RawCreateLxElementByWisp(kFloatingPath, &created, nullptr, kHostPackage, 0)) ||
            created == nullptr) {
            Say("popout-failed %s", pal::Utf16ToUtf8(Util::Lx::GetLastWispError()).c_str());
            return;
        }
        created->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&floating_));
        created->Release();
        HWND floating = nullptr;
        if (floating_ == nullptr || FAILED(floating_->GetHWND(&floating)) || floating == nullptr) {
            CloseFloatingWindow();
            return;
        }
        DWORD width = 640, height = 480, minWidth = 0, minHeight = 0;
        bag->GetDWord(u"dwDefaultWidth", &width);
        bag->GetDWord(u"dwDefaultHeight", &height);
        bag->GetDWord(u"dwMinWidth", &minWidth);
        bag->GetDWord(u"dwMinHeight", &minHeight);
        BSTR title = nullptr;
        if (SUCCEEDED(bag->GetString(u"strTitle", &title)) && title != nullptr) floating_->SetTitle(title);
        SysFreeString(title);
        floating_->SetMinSize(static_cast<LONG>(minWidth), static_cast<LONG>(minHeight));
        floating_->SetSize(static_cast<LONG>(width), static_cast<LONG>(height));
        docked_.parent = GetParent(call);
        GetWindowRect(call, &docked_.rect);
        if (docked_.parent != nullptr) MapWindowPoints(nullptr, docked_.parent, reinterpret_cast<POINT*>(&docked_.rect), 2);
        SetParent(call, floating);
        RECT client{};
        GetClientRect(floating, &client);
        SetWindowPos(call, HWND_TOP, 0, 0, client.right, client.bottom, SWP_SHOWWINDOW);
        floating_->Show(SW_SHOW);
        floating_->BringToFront();
        Say("popped-out");
    }
    void DockBack()
    {
        HWND call = nullptr;
        if (callWindow_ != nullptr && floating_ != nullptr && SUCCEEDED(callWindow_->GetHWND(&call)) && call != nullptr) {
            SetParent(call, docked_.parent);
            SetWindowPos(call, HWND_TOP, docked_.rect.left, docked_.rect.top, docked_.rect.right - docked_.rect.left,
                         docked_.rect.bottom - docked_.rect.top, SWP_SHOWWINDOW);
            Say("docked");
        }
        CloseFloatingWindow();
    }
    void CloseFloatingWindow()
    {
        if (floating_ == nullptr) return;
        floating_->Close(0);
        floating_->Release();
        floating_ = nullptr;
    }
    // The chat window asks the plugin for its control in the side panel: the call window.
    bool CreateCallWindow()
    {
        IUnknown* panel = nullptr;
        if (FAILED(Util::ChatSession::GetSidePanel(options_.peer, &panel)) || panel == nullptr) return false;
        IZvData* in = nullptr;
        ZvCreateData(&in);
        in->SetDWord(u"dwUin", options_.peer);
        IUnknown* control = nullptr;
        for (IUnknown* listener : host_.Listeners(IID_IPanelEvents)) {
            static_cast<IPanelEvents*>(listener)->OnCreateControl(kAVPluginSource, panel, in, 0, &control);
            if (control != nullptr) break;
        }
        in->Release();
        panel->Release();
        if (control == nullptr) return false;
        const HRESULT hr = control->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&callWindow_));
        control->Release();
        return SUCCEEDED(hr) && callWindow_ != nullptr;
    }
    HWND VideoWindow(LPCWSTR id) const
    {
        if (callWindow_ == nullptr) return nullptr;
        ILxWin* win = nullptr;
        if (FAILED(callWindow_->FindElement(id, IID_ILxWin, reinterpret_cast<void**>(&win))) || win == nullptr)
            return nullptr;
        HWND hwnd = nullptr;
        win->GetHWND(&hwnd);
        win->Release();
        return hwnd;
    }
    void StartPlugin()
    {
        if (!CreateCallWindow()) Say("no-call-window");
        IZvData* start = nullptr;
        if (FAILED(ZvCreateData(&start))) return;
        start->SetObject(u"Start_LongCnn", static_cast<ILongConnection*>(connection_));
        host_.FanOut(IID_IAVPluginEvents, kAVPluginSource, [&](IUnknown* sink) {
            static_cast<IAVPluginEvents*>(sink)->OnStartPlugin(options_.peer, start);
        });
        bool ok = false;
        start->GetBool(u"Start_bSuccess", &ok);
        Say("started %d", ok ? 1 : 0);
        start->Release();
        // The start may have connected the call (or closed it) already.
        if (stage_ < Stage::kStarting) Enter(ok ? Stage::kStarting : Stage::kEnded);
    }
    IZvVideoInstance* Instance()
    {
        IZvClarivueMgr* manager = nullptr;
        if (FAILED(host_.GetSite()->GetService(IID_IZvClarivueMgr, reinterpret_cast<void**>(&manager))) ||
            manager == nullptr)
            return nullptr;
        IZvVideoInstance* instance = nullptr;
        manager->GetInstance(options_.peer, &instance);
        manager->Release();
        return instance;
    }
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IClarivueMgrEvents) return static_cast<IClarivueMgrEvents*>(this);
        if (iid == IID_IZvTimerCallback) return static_cast<IZvTimerCallback*>(this);
        return nullptr;
    }

    ChatHost& host_;
    LongConnection* connection_;
    CallOptions options_;
    ILxFrame* callWindow_ = nullptr;  // held while the call lasts
    ILxWindow* floating_ = nullptr;   // the host's window the call window floats in (held)
    struct {
        HWND parent = nullptr;
        RECT rect{};
    } docked_;  // where the call window lay before it floated
    std::mutex commandLock_;
    std::vector<std::string> commands_;  // window commands not yet run
    Stage stage_ = Stage::kWaitingSession;
    DWORD enteredAt_ = 0;
    std::vector<BYTE> peerBlock_;  // the caller's capability block while this side rings
};

std::u16string Decimal(DWORD value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

void Pump(DWORD ms)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

}  // namespace

int RunCall(const std::u16string& modulePath, const CallOptions& options)
{
    ZvTimer::Initialize();
    nyro::ProcessEngine().SetPatternColour(options.colour);
    Util::Contact::SetSelf(options.self, u"用户 " + Decimal(options.self));
    Util::Contact::SetContact(options.peer, u"用户 " + Decimal(options.peer), Util::Contact::kRTypeContact);
    int rc = 0;
    {
        ChatHost host;
        auto* settings = new SettingsService(options.self);
        auto* channels = new VideoChannelService;
        host.AddService(IID_IAVSettingsService, static_cast<IAVSettingsService*>(settings));
        host.AddService(IID_IVVemiChannelService, static_cast<IVVemiChannelService*>(channels));
        auto* reports = new ReportService;
        auto* proxy = new ProxyService;
        host.AddService(IID_IDataReportService, static_cast<IDataReportService*>(reports));
        host.AddService(IID_IProxyInfoService, static_cast<IProxyInfoService*>(proxy));
        for (IUnknown* service : std::initializer_list<IUnknown*>{static_cast<IAVSettingsService*>(settings),
                                                                  static_cast<IVVemiChannelService*>(channels),
                                                                  static_cast<IDataReportService*>(reports),
                                                                  static_cast<IProxyInfoService*>(proxy)})
            service->Release();
        HRESULT hr = host.Start(modulePath);
        auto* connection = new LongConnection(options.self, options.peer);
        auto* call = new Call(host, connection, options);
        if (SUCCEEDED(hr))
            hr = host.GetSite()->RegisterService(IID_IClarivueMgrEvents, IID_IZvClarivueMgr, nullptr,
                                                 static_cast<IClarivueMgrEvents*>(call));
        if (SUCCEEDED(hr)) hr = connection->Open(options.relayPort);
        if (FAILED(hr)) {
            Say("failed 0x%08x", static_cast<unsigned>(hr));
            rc = 1;
        } else {
            connection->OnHostMessage([call](WORD command, const std::vector<BYTE>& bytes) {
                call->OnHostMessage(command, bytes);
            });
            host.OnFire([call](REFGUID eventId, IZvData* bag) { call->OnFired(eventId, bag); });
            // The reader keeps its own reference: it may still wait for input when the call ends.
            static_cast<IZvTimerCallback*>(call)->AddRef();
            std::thread([call] {
                static const std::pair<const char*, UINT_PTR> kLines[] = {
                    {"hangup", Call::kHangUp}, {"accept", Call::kAccept}, {"refuse", Call::kRefuse},
                    {"snapshot", Call::kSnapshot}};
                std::string line;
                while (std::getline(std::cin, line)) {
                    bool known = false;
                    for (const auto& [text, id] : kLines)
                        if (line == text) {
                            ZvTimer::SetAsyncCallback(static_cast<IZvTimerCallback*>(call), id);
                            known = true;
                        }
                    if (!known) call->QueueWindowCommand(line);
                }
                static_cast<IZvTimerCallback*>(call)->Release();
            }).detach();
            ZvTimer::SetInterval(500, static_cast<IZvTimerCallback*>(call), Call::kStatus);
            while (!call->Ended()) {
                Pump(50);
                call->Watch();
            }
            ZvTimer::EraseTimerCallback(static_cast<IZvTimerCallback*>(call), Call::kStatus);
            // The plugin's components finish their work on the close (the call report among it).
            for (int i = 0; i < 10; ++i)
                Pump(20);
            call->CloseWindows();
            Pump(20);
        }
        host.GetSite()->UnregisterService(IID_IClarivueMgrEvents, static_cast<IClarivueMgrEvents*>(call));
        connection->Close();
        host.Stop();
        static_cast<IClarivueMgrEvents*>(call)->Release();
        static_cast<ILongConnection*>(connection)->Release();
    }
    ZvTimer::Uninitialize();
    Say("end");
    return rc;
}

}  // namespace chathost
