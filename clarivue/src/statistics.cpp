// CZvClarivueStatistics: follows every HD call as a listener and, when it ends, sends one data
// report about it through the host's reporting service: who called whom, for how long, over
// what connection, why it ended, the camera, how long the wide and full-HD modes ran, how the
// processor load and frame rates were spread, and how much of the call had audio.
#include <algorithm>
#include <array>
#include <map>

#include "clarivue/call.h"
#include "component.h"
#include "manager.h"
#include "marrowlib/drcodec.h"
#include "marrowlib/util.h"
#include "plugin_data.h"
#include "sink_delegate.h"
#include "site.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "utility.h"

namespace clarivue {
namespace {

template <class... A>
void LogReport(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"statistics.cpp", line, u"CZvClarivueStatistics", level, u"Clarivue|DataReport", format,
                      args...);
}

constexpr DWORD kReportId = 20;

struct ReportField {
    BYTE block;
    WORD number;
    DRFieldType type;
    LPCWSTR key;
};

// The fields of both blocks, in their order; the placeholders fill the numbers between.
std::vector<ReportField> MakeReportFields()
{
    std::vector<ReportField> fields = {
        {1, 1, DR_DWORD, u"[comm][0x01]dwSelfUin"},
        {1, 2, DR_DWORD, u"[comm][0x02]dwTargetUin"},
        {1, 3, DR_DWORD, u"[comm][0x03]dwSelfIP"},
        {1, 4, DR_DWORD, u"[comm][0x04]dwTargetIP"},
        {1, 5, DR_WORD, u"[comm][0x05]wSelfImVer"},
        {1, 6, DR_WORD, u"[comm][0x06]wSelfImVer"},
        {1, 7, DR_DWORD, u"[comm][0x07]dwStartTime"},
        {1, 8, DR_DWORD, u"[comm][0x08]dwEndTime"},
        {1, 9, DR_BYTE, u"[comm][0x09]cProtocal(1.TCP;2.UDP)"},
        {1, 10, DR_BYTE, u"[comm][0x0a]cConnKind(0.DIR;1.P2P;2.RELAY)"},
        {1, 11, DR_BYTE, u"[comm][0x0b]cKindOfSide(1.Passive;2.Active)"},
    };
    const std::map<WORD, std::pair<DRFieldType, LPCWSTR>> named = {
        {1, {DR_BYTE, u"[0x01][*]cVideoResult(3.Clarivue)"}},
        {4, {DR_DWORD, u"[0x04][*]dwHDCamEncodeTime"}},
        {5, {DR_BYTE, u"[0x05]cProxyType(1.Wan;2.NoProxy;3.Socks5;4.Http)"}},
        {7, {DR_BYTE, u"[0x07]cCloseReason(4.Sender;5.Recver;6.ConnFailed;7.FixFailed)"}},
        {8, {DR_BYTE, u"[0x08]cCloseSide(1.Sender;2.Recver;3.Unknown)"}},
        {9, {DR_BYTE, u"[0x09]cCameraAvailable(1.NO;2.YES)"}},
        {14, {DR_BYTE, u"[0x0e]cVideoPriorityStart(1.Resolution;2.Smooth)"}},
        {15, {DR_BYTE, u"[0x0f]cVideoPriorityEnd(1.Resolution;2.Smooth)"}},
        {17, {DR_STRING, u"[0x11][*]szVideoDevInfo"}},
        {18, {DR_DWORD, u"[0x12]dwVideoDevNum"}},
        {19, {DR_DWORD, u"[0x13]dwCPUDetailStat"}},
        {23, {DR_DWORD, u"[0x17][*]dwPopupWidth"}},
        {24, {DR_DWORD, u"[0x18][*]dwPopupHeight"}},
        {25, {DR_DWORD, u"[0x19]dwFirstRemoteRecved"}},
        {26, {DR_DWORD, u"[0x1a]dwFirstFrameCaptured"}},
        {29, {DR_DWORD, u"[0x1d][*]dwWidePopupTime"}},
        {34, {DR_DWORD, u"[0x22]dwVideoSendFrameRateDetail"}},
        {35, {DR_DWORD, u"[0x23]dwVideoSendFrameRateSamples"}},
        {40, {DR_DWORD, u"[0x28]dwVideoRecvFrameRateDetail"}},
        {41, {DR_DWORD, u"[0x29]dwVideoRecvFrameRateSamples"}},
        {56, {DR_DWORD, u"[0x38]dwAudioUsage(100)"}},
        {57, {DR_DWORD, u"[0x39]dwSessionId"}},
        {58, {DR_DWORD, u"[0x3a][*]dwEncodeToWHDTime"}},
        {59, {DR_DWORD, u"[0x3b][*]dwWideFullScreenTime"}},
        {62, {DR_DWORD, u"[0x3e][*]dwWHDPopupTime"}},
        {63, {DR_DWORD, u"[0x3f][*]dwWHDFullScreenTime"}},
        {64, {DR_DWORD, u"[0x40][*]dwWHDEncodeTime"}},
    };
    const std::array<WORD, 9> bytePlaceholders = {2, 3, 6, 10, 11, 12, 13, 60, 61};
    for (WORD n = 1; n <= 64; ++n) {
        if (const auto found = named.find(n); found != named.end()) {
            fields.push_back({2, n, found->second.first, found->second.second});
        } else if (n == 20) {
            fields.push_back({2, n, DR_STRING, u"str_not_used"});
        } else {
            const bool isByte = std::find(bytePlaceholders.begin(), bytePlaceholders.end(), n) != bytePlaceholders.end();
            fields.push_back({2, n, isByte ? DR_BYTE : DR_DWORD, isByte ? u"byte_not_used" : u"dword_not_used"});
        }
    }
    return fields;
}

const std::vector<ReportField>& ReportFields()
{
    static const std::vector<ReportField> fields = MakeReportFields();
    return fields;
}

// The plugin's report codec: the two blocks of the call report.
class CZvCallReportCodec final : public CDRStrCodecBase {
protected:
    void DeclareFields(BYTE type) override
    {
        for (const ReportField& f : ReportFields())
            if (f.block == type) Declare(f.number, f.type, f.key);
    }
};

// A start tick (stopped: none) and the milliseconds gathered before it.
struct Stopwatch {
    bool running = false;
    DWORD start = 0;
    DWORD total = 0;

    void Start(DWORD now)
    {
        if (running) return;
        running = true;
        start = now;
    }
    void Stop(DWORD now)
    {
        if (!running) return;
        total += now - start;
        running = false;
    }
    void Run(bool on, DWORD now) { on ? Start(now) : Stop(now); }
    DWORD Read(DWORD now) const { return total + (running ? now - start : 0); }
};

// Four counters over three thresholds: a value counts in the bucket of the first threshold
// above it.
struct Histogram {
    std::array<DWORD, 3> thresholds;
    std::array<DWORD, 4> counts{};

    void Add(DWORD value)
    {
        std::size_t bucket = 0;
        while (bucket < thresholds.size() && value >= thresholds[bucket])
            ++bucket;
        ++counts[bucket];
    }
    DWORD Samples() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
    // Each bucket's share in percent, the first in the high byte; 0 without samples.
    DWORD Detail() const
    {
        const unsigned long long sum = Samples();
        if (sum == 0) return 0;
        DWORD detail = 0;
        for (DWORD c : counts)
            detail = detail << 8 | static_cast<DWORD>(c * 100ull / sum);
        return detail;
    }
};

enum Watch {
    kFullHDEncoding,
    kPeerFullHD,
    kPopup,
    kFullScreen,
    kPopupDuringPeerFullHD,
    kFullScreenDuringPeerFullHD,
    kUntilFullHDEncoding,
    kAudio,
    kUntilFirstRemoteFrame,
    kUntilFirstFrameCaptured,
    kCallDuration,
    kWatchCount
};

struct CallRecord {
    DWORD targetUin = 0;
    bool active = false;
    BYTE peerCamera = 0;
    DWORD popupWidth = 0, popupHeight = 0;
    BYTE priorityStart = 255, priorityEnd = 255;
    PluginData local;
    int selectedCamera = -1;
    DWORD cameraCount = 0;
    bool localMic = false, remoteMic = false;
    DWORD selfIP = 0, targetIP = 0;
    BYTE protocol = 255, connKind = 255, proxyType = 0;
    DWORD sessionId = 0;
    WORD clientVersion = 0;
    DWORD startTick = 0;
    std::array<Stopwatch, kWatchCount> watches;
    Histogram cpu{{30, 50, 80}}, frameRateOut{{5, 10, 15}}, frameRateIn{{5, 10, 15}};
};

// r: the instance's close reason; the report's close reason and side.
BYTE CloseReason(LONG r, bool active)
{
    if (r == kCloseBySelf) return active ? 4 : 5;
    if (r == kCloseByPeer) return active ? 5 : 4;
    return r == kCloseReason2 ? 6 : 7;
}
BYTE CloseSide(LONG r, bool active)
{
    if (r == kCloseBySelf) return active ? 1 : 2;
    if (r == kCloseByPeer) return active ? 2 : 1;
    return 3;
}

// The component's main interface has no methods of its own.
struct IZvClarivueStatistics : IDispatch {};

class CZvClarivueStatistics final : public CPluginComponentObject<IZvClarivueStatistics, IID_IZvClarivueStatistics> {
public:
    explicit CZvClarivueStatistics(IUnknown* outer)
        : CPluginComponentObject(outer),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueStatistics>(this)),
          frames_(new CFrameListenerSink<CZvClarivueStatistics>(this)),
          timer_(this, &CZvClarivueStatistics::OnTimer)
    {
        mgrEvents_->onClosed = &CZvClarivueStatistics::OnClosed;
        mgrEvents_->onConnected = &CZvClarivueStatistics::OnConnected;
        mgrEvents_->onAVEvent = &CZvClarivueStatistics::OnAVEvent;
        frames_->onFrameEvent = &CZvClarivueStatistics::OnFrameEvent;
    }
    ~CZvClarivueStatistics() override
    {
        for (const auto& [uin, record] : records_)
            ZvTimer::EraseTimerCallback(timer_, uin);
        mgrEvents_->Unbind();
        frames_->Unbind();
    }

private:
    std::vector<SinkEntry> Sinks() const override
    {
        return {{&IID_IClarivueMgrEvents, mgrEvents_}, {&IID_IFrameListener, frames_}};
    }

    // The record of uin after the checks every handler makes; null with the result in hr.
    CallRecord* Find(DWORD uin, IZvData* bag, bool needBag, HRESULT& hr)
    {
        if (uin == 0 || (needBag && bag == nullptr)) {
            LogReport(__LINE__, 2, u"CheckNull(%s) E_INVALIDARG", uin == 0 ? u"dwTargetUin" : u"pExtraData");
            hr = E_INVALIDARG;
            return nullptr;
        }
        const auto found = records_.find(uin);
        hr = found == records_.end() ? S_FALSE : S_OK;
        return found == records_.end() ? nullptr : &found->second;
    }

    HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag)
    {
        const DWORD now = GetTickCount();
        if (kind == 2) {
            if (uin == 0 || bag == nullptr) {
                LogReport(__LINE__, 2, u"CheckNull(%s) E_INVALIDARG", uin == 0 ? u"dwTargetUin" : u"pExtraData");
                return E_INVALIDARG;
            }
            if (uin == SelfUin()) return S_OK;
            CallRecord record;
            record.targetUin = uin;
            bag->GetBool(u"AVE_PSP_bIsActive", &record.active);
            bag->GetByte(u"AVE_PSP_cPeerCamera", &record.peerCamera);
            IZvBuffer* local = nullptr;
            if (SUCCEEDED(bag->GetBuffer(u"AVE_PSP_bufLocalPlugin", &local)) && local != nullptr) {
                record.local.FromRecord(local->GetData(), local->GetSize());
                local->Release();
            }
            if (records_.count(uin) != 0) ZvTimer::EraseTimerCallback(timer_, uin);
            records_[uin] = record;
            return S_OK;
        }
        const bool needBag = kind == 0 || kind == 1 || kind == 4 || kind == 5 || kind == 13 || kind == 14 || kind == 15;
        HRESULT hr = S_OK;
        CallRecord* r = Find(uin, bag, needBag, hr);
        if (r == nullptr) return hr;
        auto& w = r->watches;
        WORD code = 0;
        bool on = false;
        DWORD value = 0;
        switch (kind) {
        case 0:
            bag->GetWord(u"AVE_RRC_wResolution", &code);
            if (code == 16) {
                w[kPeerFullHD].Start(now);
                if (w[kPopup].running) w[kPopupDuringPeerFullHD].Start(now);
                if (w[kFullScreen].running) w[kFullScreenDuringPeerFullHD].Start(now);
            } else {
                for (Watch x : {kPeerFullHD, kPopupDuringPeerFullHD, kFullScreenDuringPeerFullHD})
                    w[x].Stop(now);
            }
            break;
        case 1:
            bag->GetWord(u"AVE_LRC_wResolution", &code);
            if (code == 16) {
                w[kFullHDEncoding].Start(now);
                w[kUntilFullHDEncoding].Stop(now);
            } else {
                w[kFullHDEncoding].Stop(now);
            }
            break;
        case 4:
            value = static_cast<DWORD>(-1);
            bag->GetDWord(u"AVE_SVF_dwVideoDevId", &value);
            r->selectedCamera = static_cast<int>(value);
            bag->GetDWord(u"AVE_SVF_dwVideoDevCount", &r->cameraCount);
            break;
        case 5:
        case 14:
        case 15:
            if (SUCCEEDED(bag->GetBool(u"AVE_SAF_bLocalMicAvailable", &on)) || SUCCEEDED(bag->GetBool(u"AVE_MSC_bOn", &on)))
                r->localMic = on;
            if (SUCCEEDED(bag->GetBool(u"AVE_SAF_bRemoteMicAvailable", &on)) || SUCCEEDED(bag->GetBool(u"AVE_RMSC_bOn", &on)))
                r->remoteMic = on;
            w[kAudio].Run(r->localMic || r->remoteMic, now);
            break;
        case 10:
            w[kUntilFirstFrameCaptured].Stop(now);
            break;
        case 11:
            w[kUntilFirstRemoteFrame].Stop(now);
            break;
        case 13:
            bag->GetDWord(u"AVE_PSC_dwCurPriority", &value);
            (r->priorityStart == 255 ? r->priorityStart : r->priorityEnd) = static_cast<BYTE>(value + 1);
            break;
        default:
            break;
        }
        return S_OK;
    }

    HRESULT OnConnected(DWORD uin, IZvData* bag)
    {
        HRESULT hr = S_OK;
        CallRecord* r = Find(uin, bag, true, hr);
        if (r == nullptr) return hr;
        const DWORD now = GetTickCount();
        for (Watch x : {kUntilFullHDEncoding, kUntilFirstRemoteFrame, kUntilFirstFrameCaptured, kCallDuration})
            r->watches[x].Start(now);
        ZvTimer::SetInterval(1000, timer_, uin);
        ILongCnnConfig* config = nullptr;
        if (SUCCEEDED(bag->GetObject(u"Conn_pLongCnnConfig", IID_ILongCnnConfig, reinterpret_cast<void**>(&config))) &&
            config != nullptr) {
            config->GetTargetIP(&r->targetIP);
            config->GetProtocol(&r->protocol);
            config->GetConnKind(&r->connKind);
            config->GetSessionId(&r->sessionId);
            config->Release();
        }
        IProxyInfoService* proxy = nullptr;
        if (SiteGetServiceFor(IID_IProxyInfoService, &proxy)) {
            proxy->GetSelfIP(&r->selfIP);
            int kind = -1;
            BOOL first = FALSE, second = FALSE;
            if (SUCCEEDED(proxy->GetProxyKind(&kind, &first, &second))) {
                static constexpr BYTE kByKind[] = {0, 3, 2, 1, 4, 5};
                if (kind == 0 && second)
                    r->proxyType = 1;
                else if (kind == 0 && first)
                    r->proxyType = 2;
                else if (kind > 0 && kind <= 5)
                    r->proxyType = kByKind[kind];
            }
            proxy->Release();
        }
        r->clientVersion = static_cast<WORD>(Util::Version::GetMajorVer() * 100 + Util::Version::GetMinorVer());
        r->startTick = now;
        return S_OK;
    }

    HRESULT OnFrameEvent(DWORD uin, LONG event, IZvData* bag)
    {
        HRESULT hr = S_OK;
        CallRecord* r = Find(uin, bag, true, hr);
        if (r == nullptr) return hr;
        const DWORD now = GetTickCount();
        auto& w = r->watches;
        bool on = false;
        if (event == 1) {
            bag->GetDWord(u"FrameEvt_dwWidth", &r->popupWidth);
            bag->GetDWord(u"FrameEvt_dwHeight", &r->popupHeight);
        } else if (event == 2 && SUCCEEDED(bag->GetBool(u"FrameEvt_bIsPopup", &on))) {
            w[kPopup].Run(on, now);
            w[kPopupDuringPeerFullHD].Run(on && w[kPeerFullHD].running, now);
        } else if (event == 3 && SUCCEEDED(bag->GetBool(u"FrameEvt_bIsFullScreen", &on))) {
            w[kFullScreen].Run(on, now);
            w[kFullScreenDuringPeerFullHD].Run(on && w[kPeerFullHD].running, now);
        }
        return S_OK;
    }

    LRESULT OnTimer(UINT_PTR id)
    {
        const auto found = records_.find(static_cast<DWORD>(id));
        if (found == records_.end()) return S_FALSE;
        IZvVideoInstance* instance = nullptr;
        if (FAILED(GetCallInstance(found->first, &instance)) || instance == nullptr) return E_FAIL;
        IZvData* stats = nullptr;
        instance->GetStatistics(&stats);
        instance->Release();
        if (stats == nullptr) return E_POINTER;
        DWORD cpu = 0, in = 0, out = 0;
        stats->GetDWord(u"STAT_dwLocalCPUUsage", &cpu);
        stats->GetDWord(u"STAT_dwVideoFrameRateIn", &in);
        stats->GetDWord(u"STAT_dwVideoFrameRateOut", &out);
        stats->Release();
        found->second.cpu.Add(cpu);
        found->second.frameRateIn.Add(in);
        found->second.frameRateOut.Add(out);
        return S_OK;
    }

    HRESULT OnClosed(DWORD uin, LONG reason, LONG)
    {
        HRESULT hr = S_OK;
        CallRecord* r = Find(uin, nullptr, false, hr);
        if (r == nullptr) return hr;
        ZvTimer::EraseTimerCallback(timer_, uin);
        const DWORD now = GetTickCount();
        for (Stopwatch& w : r->watches)
            w.Stop(now);
        SendReport(*r, reason);
        records_.erase(uin);
        return S_OK;
    }

    void SendReport(const CallRecord& r, LONG reason)
    {
        const DWORD uin = r.targetUin;
        LogReport(__LINE__, 3, u"-------OnDataReport(%lu) begin-------", uin);
        IZvData* bag = nullptr;
        if (FAILED(ZvCreateData(&bag)) || bag == nullptr) {
            LogReport(__LINE__, 2, u"-------OnDataReport(%lu) null data memory :(-------", uin);
            return;
        }
        IDataReportService* reporter = nullptr;
        if (!SiteGetServiceFor(IID_IDataReportService, &reporter)) {
            LogReport(__LINE__, 2, u"-------OnDataReport(%lu) null reporter :(-------", uin);
            bag->Release();
            return;
        }
        auto* codec = new (std::nothrow) CZvCallReportCodec;
        if (codec == nullptr) {
            LogReport(__LINE__, 2, u"-------OnDataReport(%lu) null codec :(-------", uin);
            reporter->Release();
            bag->Release();
            return;
        }
        const auto& w = r.watches;
        const DWORD duration = w[kCallDuration].total;
        const bool hdCamera = r.local.cCamera != 0;
        auto byte = [&](LPCWSTR key, BYTE v) {
            bag->SetByte(key, v);
            LogReport(__LINE__, 3, u"ReportByte:\t%s = %d(0x%02x)", key, static_cast<int>(v), static_cast<unsigned>(v));
        };
        auto word = [&](LPCWSTR key, WORD v) {
            bag->SetWord(key, v);
            LogReport(__LINE__, 3, u"ReportWord:\t%s = %d(0x%04x)", key, static_cast<int>(v), static_cast<unsigned>(v));
        };
        auto dword = [&](LPCWSTR key, DWORD v) {
            bag->SetDWord(key, v);
            LogReport(__LINE__, 3, u"ReportDWord:\t%s = %lu(0x%08x)", key, v, static_cast<unsigned>(v));
        };
        auto text = [&](LPCWSTR key, const CZvStringW& v) {
            bag->SetString(key, v.GetString());
            LogReport(__LINE__, 3, u"ReportStr:\t%s = \"%s\"", key, v);
        };
        dword(u"[comm][0x01]dwSelfUin", SelfUin());
        dword(u"[comm][0x02]dwTargetUin", uin);
        dword(u"[comm][0x03]dwSelfIP", r.selfIP);
        dword(u"[comm][0x04]dwTargetIP", r.targetIP);
        word(u"[comm][0x05]wSelfImVer", r.clientVersion);
        word(u"[comm][0x06]wSelfImVer", 0);
        dword(u"[comm][0x07]dwStartTime", r.startTick);
        dword(u"[comm][0x08]dwEndTime", r.startTick + duration);
        byte(u"[comm][0x09]cProtocal(1.TCP;2.UDP)", r.protocol);
        byte(u"[comm][0x0a]cConnKind(0.DIR;1.P2P;2.RELAY)", r.connKind);
        byte(u"[comm][0x0b]cKindOfSide(1.Passive;2.Active)", r.active ? 2 : 1);
        byte(u"[0x01][*]cVideoResult(3.Clarivue)", 3);
        dword(u"[0x04][*]dwHDCamEncodeTime", hdCamera ? duration : 0);
        byte(u"[0x05]cProxyType(1.Wan;2.NoProxy;3.Socks5;4.Http)", r.proxyType);
        byte(u"[0x07]cCloseReason(4.Sender;5.Recver;6.ConnFailed;7.FixFailed)", CloseReason(reason, r.active));
        byte(u"[0x08]cCloseSide(1.Sender;2.Recver;3.Unknown)", CloseSide(reason, r.active));
        const bool cameraAvailable = r.selectedCamera >= 0 && static_cast<DWORD>(r.selectedCamera) < r.cameraCount;
        byte(u"[0x09]cCameraAvailable(1.NO;2.YES)", cameraAvailable ? 2 : 1);
        byte(u"[0x0e]cVideoPriorityStart(1.Resolution;2.Smooth)", r.priorityStart);
        byte(u"[0x0f]cVideoPriorityEnd(1.Resolution;2.Smooth)", r.priorityEnd);
        CZvStringW device;
        device.Format(u"%s|%s|%s", r.local.SerialText(), r.local.FirmwareText(), r.local.SecondText());
        text(u"[0x11][*]szVideoDevInfo", device.Left(63));
        dword(u"[0x12]dwVideoDevNum", r.cameraCount);
        dword(u"[0x13]dwCPUDetailStat", r.cpu.Detail());
        dword(u"[0x17][*]dwPopupWidth", r.popupWidth);
        dword(u"[0x18][*]dwPopupHeight", r.popupHeight);
        dword(u"[0x19]dwFirstRemoteRecved", w[kUntilFirstRemoteFrame].total);
        dword(u"[0x1a]dwFirstFrameCaptured", w[kUntilFirstFrameCaptured].total);
        dword(u"[0x1d][*]dwWidePopupTime", r.peerCamera != 0 ? w[kPopup].total : 0);
        dword(u"[0x22]dwVideoSendFrameRateDetail", r.frameRateOut.Detail());
        dword(u"[0x23]dwVideoSendFrameRateSamples", r.frameRateOut.Samples());
        dword(u"[0x28]dwVideoRecvFrameRateDetail", r.frameRateIn.Detail());
        dword(u"[0x29]dwVideoRecvFrameRateSamples", r.frameRateIn.Samples());
        // A call that never connected has no duration to divide by.
        dword(u"[0x38]dwAudioUsage(100)",
              duration == 0 ? 0 : static_cast<DWORD>(w[kAudio].total * 100ull / duration));
        dword(u"[0x39]dwSessionId", r.sessionId);
        dword(u"[0x3a][*]dwEncodeToWHDTime", w[kUntilFullHDEncoding].total);
        dword(u"[0x3b][*]dwWideFullScreenTime", r.peerCamera != 0 ? w[kFullScreen].total : 0);
        dword(u"[0x3e][*]dwWHDPopupTime", w[kPopupDuringPeerFullHD].total);
        dword(u"[0x3f][*]dwWHDFullScreenTime", w[kFullScreenDuringPeerFullHD].total);
        dword(u"[0x40][*]dwWHDEncodeTime", w[kFullHDEncoding].total);
        LogReport(__LINE__, 3, u"-------OnDataReport(%lu) end-------", uin);
        const HRESULT hr = reporter->HttpRealTimeReportData(kReportId, bag, static_cast<IDRStrCodec*>(codec));
        if (FAILED(hr))
            LogReport(__LINE__, 2, u"-------OnDataReport(%lu) HttpRealTimeReportData failed[%s]-------", uin,
                      HResultName(hr));
        codec->Release();
        reporter->Release();
        bag->Release();
    }

    std::map<DWORD, CallRecord> records_;
    CClarivueMgrEventsSink<CZvClarivueStatistics>* mgrEvents_;
    CFrameListenerSink<CZvClarivueStatistics>* frames_;
    CZvTimerCallbackPtr<CZvClarivueStatistics> timer_;
};

}  // namespace

IUnknown* CreateClarivueStatistics(IUnknown* outer) { return Create<CZvClarivueStatistics>(outer); }

}  // namespace clarivue
