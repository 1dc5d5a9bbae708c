/*
 * Turns resolution codes, result codes and statistics bags into sizes, names and texts, measures
 * the processor, and reaches settings, cameras and chat windows through the host's services and
 * the engine. The tooltip and the network level read a bag the caller owns, where a missing figure
 * counts as 0 and a missing resolution as code 1. Camera choice runs from GetConfiguredCamera
 * through SelectCamera and FindHDCamera down to ListCamerasOfType, which asks the engine for the
 * cameras of a type, and EnsureEngine runs before the engine is asked about cameras. Nothing is
 * cached, so a repeated call asks the host or the engine again.
 */
#include "utility.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "helmkit/helmkit.h"
#include "manager.h"
#include "marrowlib/util.h"
#include "nyrocodec/nyrocodec.h"
#include "pal/windows.h"
#include "site.h"
#include "tessel/zvlog.h"

namespace clarivue {
namespace {

struct Resolution {
    const WCHAR* name;
    int width;
    int height;
};
// The index is the resolution code, so the order is fixed: code 15 is VGA and code 16 is WHD.
// Entry 1 has a null name and must never be formatted; IsInvalidResolution keeps callers away from
// it and from indexes past 17.
constexpr Resolution kResolutions[18] = {{u"W432P", 768, 432},   {nullptr, 0, 0},          {u"SQCIF", 128, 96},
                                         {u"QQVGA", 160, 120},   {u"QCIF", 176, 144},      {u"NTSC", 720, 480},
                                         {u"FourCIF", 704, 576}, {u"SVGA", 800, 600},      {u"HD", 960, 720},
                                         {u"XGA", 1024, 768},    {u"FULL_HD", 1440, 1080}, {u"WQVGA", 400, 240},
                                         {u"WVGA", 800, 480},    {u"QVGA", 320, 240},      {u"CIF", 352, 288},
                                         {u"VGA", 640, 480},     {u"WHD", 1280, 720},      {u"WFULL_HD", 1920, 1080}};

}  // namespace

long LogEngineCode(LPCWSTR call, long code)
{
    // A zero code leaves no trace. The line number logged is the one in this function, so the call
    // text is what tells one caller from another.
    if (code != 0)
        SubmitTraceFormat(u"utility.cpp", __LINE__, u"NyroEngine", 2, u"Clarivue|NyroEngine", u"%s %s[%ld]", call,
                          u"RETURN_CODE", static_cast<LONG>(code));
    return code;
}

bool IsInvalidResolution(WORD code) { return code == 1 || code > 17; }

std::pair<int, int> ResolutionName(WORD code, CZvStringW* text, bool withName)
{
    // This check has to come before the table is indexed. The size returned here is that of a real
    // mode, so a caller that must tell "no resolution" apart has to test the code, not the size.
    if (IsInvalidResolution(code)) {
        if (text != nullptr) *text = withName ? u"NO_VIDEO(N/A)" : u"N/A";
        return {1280, 720};
    }
    const Resolution& r = kResolutions[code];
    if (text != nullptr) {
        if (withName)
            text->Format(u"%s(%dx%d)", r.name, r.width, r.height);
        else
            text->Format(u"%dx%d", r.width, r.height);
    }
    return {r.width, r.height};
}

int MapRemoteResolutionToPreview(WORD code)
{
    // The codes giving 2 are 16:9 sizes (768x432, 1280x720, 1920x1080) and those giving 0 are 4:3
    // sizes (960x720, 320x240, 640x480). Every other code gives 1, among them 4:3 sizes such as
    // 800x600 (code 7) and the code for no resolution.
    switch (code) {
        case 0:
        case 16:
        case 17:
            return 2;
        case 8:
        case 13:
        case 15:
            return 0;
        default:
            return 1;
    }
}

CZvStringW HResultName(HRESULT hr)
{
    // Failure codes are negative as HRESULT, so the value is made unsigned to match the labels. A
    // code without a label comes out as eight hex digits, for example 0x80070002 as "0x80070002".
    switch (static_cast<DWORD>(hr)) {
        case 0x00000000:
            return u"S_OK";
        case 0x00000001:
            return u"S_FALSE";
        case 0x8000000A:
            return u"E_PENDING";
        case 0x80004001:
            return u"E_NOTIMPL";
        case 0x80004002:
            return u"E_NOINTERFACE";
        case 0x80004003:
            return u"E_POINTER";
        case 0x80004004:
            return u"E_ABORT";
        case 0x80004005:
            return u"E_FAIL";
        case 0x8000FFFF:
            return u"E_UNEXPECTED";
        case 0x80070005:
            return u"E_ACCESSDENIED";
        case 0x80070006:
            return u"E_HANDLE";
        case 0x8007000E:
            return u"E_OUTOFMEMORY";
        case 0x80070057:
            return u"E_INVALIDARG";
        default: {
            CZvStringW text;
            text.Format(u"0x%08x", static_cast<DWORD>(hr));
            return text;
        }
    }
}

// Binds to port 0, which lets the system pick a free port, and reads the choice back with
// getsockname. The socket is closed before the return, so the port is not held for the caller. The
// result must go into sin_port unswapped: port 5000 is 0x1388 and reads as 0x8813 on a
// little-endian machine.
WORD FindFreeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    WORD port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = address.sin_port;
    close(s);
    return port;
}

// Time-stamp counts over 50 ms of the performance counter, less the counts of the reads alone.
DWORD MeasureCpuMHz()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return 0;
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) return 0;
    // Counter steps in 50 ms: at a frequency of 10,000,000 per second the span is 500,000 steps.
    const LONGLONG span = 50 * frequency.QuadPart / 1000;
    const auto run = [&](bool untilSpan) {
        LARGE_INTEGER start, now;
        QueryPerformanceCounter(&start);
        const unsigned long long t0 = __rdtsc();
        do {
            QueryPerformanceCounter(&now);
        } while (untilSpan ? now.QuadPart - start.QuadPart < span : now.QuadPart - start.QuadPart == span);
        return static_cast<long long>(__rdtsc() - t0);
    };
    // The second run goes through the same reads without waiting for the span, so the subtraction
    // leaves the ticks of the wait. Dividing by 50 gives ticks per millisecond and by 1000 gives
    // MHz: 150,000,000 ticks make 3000. A difference that is not positive gives 0 instead of
    // wrapping round in the unsigned result.
    const long long ticks = run(true) - run(false);
    return ticks <= 0 ? 0 : static_cast<DWORD>(ticks / 50 / 1000);
#else
    return 0;
#endif
}

DWORD ReadRegistryMHz()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    // RegQueryValueExW reads size as the room in the buffer, so it must hold four before the call.
    // A value of another type is dropped even when it was read, because its bytes would not be a
    // number of MHz.
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        value = 0;
    RegCloseKey(key);
    return value;
}

CZvStringW FormatTenths(DWORD value)
{
    CZvStringW text;
    if (value % 10 == 0)
        text.Format(u"%lu", value / 10);
    else
        text.Format(u"%lu.%lu", value / 10, value % 10);
    return text;
}

int NetworkLevel(IZvData* stats, bool sending, bool receiving)
{
    if (!sending && !receiving) return 0;
    unsigned long long sum = 0;
    DWORD value = 0;
    // A bit rate that cannot be read adds nothing, but its direction still counts in the divisor
    // below, which halves the average when both are selected.
    if (stats != nullptr && sending && SUCCEEDED(stats->GetDWord(u"STAT_dwVideoBitRateOut", &value))) sum += value;
    if (stats != nullptr && receiving && SUCCEEDED(stats->GetDWord(u"STAT_dwVideoBitRateIn", &value))) sum += value;
    // With 600,000 out and 400,000 in, both selected, the average is 1,000,000 / 2000 = 500. It
    // reaches 128 and 256 but not 512, so the level is 2.
    const unsigned long long average = sum / ((sending && receiving ? 2 : 1) * 1000ull);
    // The sum of two DWORD rates divided by 1000 or more cannot reach the last threshold, so the
    // level ends at 5.
    constexpr unsigned long long kThresholds[] = {128, 256, 512, 768, 1024, 0xFFFFFFFF};
    int level = 0;
    for (unsigned long long t : kThresholds)
        level += t <= average ? 1 : 0;
    return level;
}

namespace {
DWORD StatDWord(IZvData* stats, LPCWSTR key)
{
    DWORD value = 0;
    return SUCCEEDED(stats->GetDWord(key, &value)) ? value : 0;
}
CZvStringW StatSize(IZvData* stats, LPCWSTR key)
{
    // Code 1 stands in for a resolution the bag lacks, and ResolutionName then gives 1280x720.
    WORD code = 1;
    if (FAILED(stats->GetWord(key, &code))) code = 1;
    const auto [cx, cy] = ResolutionName(code);
    CZvStringW text;
    text.Format(u"%dx%d", cx, cy);
    return text;
}
}  // namespace

CZvStringW FillTemplate(const CZvStringW& text, std::initializer_list<std::pair<LPCWSTR, CZvStringW>> values)
{
    CZvStringW out = text;
    for (const auto& [name, value] : values) {
        const CZvStringW mark = CZvStringW(u"{") + name + u"}";
        // The search goes on behind the inserted value, so a value that holds its own mark cannot
        // make the loop endless. The pairs are applied one after another, though: a mark of a
        // later pair inside an earlier value is replaced too.
        for (int at = out.Find(mark); at >= 0; at = out.Find(mark, at + value.GetLength()))
            out = out.Left(at) + value + out.Mid(at + mark.GetLength(), out.GetLength());
    }
    return out;
}

CZvStringW BuildStatsTooltip(IZvData* stats, bool detailed)
{
    CZvStringW text;
    if (stats == nullptr) return text;
    if (!detailed) {
        CZvStringW sending, receiving;
        sending.Format(u"%4lu", (StatDWord(stats, u"STAT_dwVideoBitRateOut") / 1000));
        receiving.Format(u"%4lu", (StatDWord(stats, u"STAT_dwVideoBitRateIn") / 1000));
        return FillTemplate(LoadPluginString(u"HD_ToolTip_AvStat"), {{u"SENDING", sending}, {u"RECVING", receiving}});
    }
    // The loss figures are in per mille, so FormatTenths turns them into percent: 15 becomes
    // "1.5". Bit rates are cut down to whole thousands, 64999 to 64. In each pair the down arrow
    // is the incoming figure and the up arrow the outgoing one.
    text.Format(u"Lost: \u2193%s%% \u2191%s%%\r\nJitter: \u2193%lu \u2191%lu\r\nRTT(ms): \u2193%lu \u2191%lu\r\n"
                u"BR(kbps): \u2193%lu \u2191%lu\r\nFR(fps): \u2193%lu \u2191%lu",
                FormatTenths(StatDWord(stats, u"STAT_dwVideoCumulativeLostIn")),
                FormatTenths(StatDWord(stats, u"STAT_dwVideoCumulativeLostOut")),
                (StatDWord(stats, u"STAT_dwVideoJitterSampleIn")),
                (StatDWord(stats, u"STAT_dwVideoJitterSampleOut")),
                (StatDWord(stats, u"STAT_dwVideoRttMsIn")),
                (StatDWord(stats, u"STAT_dwVideoRttMsOut")),
                (StatDWord(stats, u"STAT_dwVideoBitRateIn") / 1000),
                (StatDWord(stats, u"STAT_dwVideoBitRateOut") / 1000),
                (StatDWord(stats, u"STAT_dwVideoFrameRateIn")),
                (StatDWord(stats, u"STAT_dwVideoFrameRateOut")));
    CZvStringW more;
    more.Format(u"\r\nCPU: \u2193%02lu%% \u2191%02lu%%\r\nRES: \u2193%s \u2191%s",
                (StatDWord(stats, u"STAT_dwRemoteCPUUsage")),
                (StatDWord(stats, u"STAT_dwLocalCPUUsage")),
                StatSize(stats, u"STAT_wRemoteResolution"), StatSize(stats, u"STAT_wLocalResolution"));
    text += more;
    // The string belongs to this function once GetString hands it over, so it is freed even when
    // it is empty and adds no line.
    BSTR extra = nullptr;
    if (SUCCEEDED(stats->GetString(u"STAT_strExtra", &extra)) && extra != nullptr) {
        if (extra[0] != 0) {
            text += u"\r\n";
            text += extra;
        }
        SysFreeString(extra);
    }
    return text;
}

int WriteChatTip(DWORD uin, int iconIndex, int lifetime, const CZvStringW& text, const CZvStringW& linkText,
                 REFGUID linkGuid)
{
    IZvData* tip = nullptr;
    if (FAILED(ZvCreateData(&tip)) || tip == nullptr) return -1;
    tip->SetInt(u"nIconIndex", iconIndex);
    tip->SetInt(u"nLifetime", lifetime);
    tip->SetInt(u"nMaxLineCount", 2);
    CZvStringW shown = text;
    IZvArray* items = nullptr;
    IZvArray* links = nullptr;
    IZvData* link = nullptr;
    // The link is all or nothing: without a text, without a target or when one of the three
    // objects cannot be made, the tip shows the plain text alone.
    if (!linkText.IsEmpty() && linkGuid != GUID{} && SUCCEEDED(ZvCreateArray(&items)) &&
        SUCCEEDED(ZvCreateArray(&links)) && SUCCEEDED(ZvCreateData(&link))) {
        items->AddString(linkText.GetString());
        link->SetGuid(u"guidLink", linkGuid);
        link->SetString(u"strCoreName", GetPluginName().GetString());
        link->SetString(u"strLinkText", linkText.GetString());
        links->AddObject(link);
        tip->SetArray(u"parrSubItems", items);
        tip->SetArray(u"arLinkData", links);
        shown += u"  ";
        shown += linkText;
    }
    // The pointers start as null, so this also cleans up after a creation that stopped halfway.
    for (IUnknown* object : {static_cast<IUnknown*>(items), static_cast<IUnknown*>(links), static_cast<IUnknown*>(link)})
        if (object != nullptr) object->Release();
    tip->SetString(u"strText", shown.GetString());
    const int id = Util::ChatSession::WriteTipInContactChatSession(uin, tip);
    tip->Release();
    return id;
}

HRESULT QueryChatSessionPanel(DWORD uin, IZvChatSessionPanel** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The kind must match the one the session was opened with; a uin that is not a contact is
    // asked for as the other kind.
    const int kind = Util::Contact::GetRTypeByUin(uin) == Util::Contact::kRTypeContact ? kChatSessionContact
                                                                                         : kChatSessionOther;
    IUnknown* session = nullptr;
    HRESULT hr = Util::ChatSession::QueryZvChatSession(uin, kind, &session);
    // A success without a session becomes E_FAIL, so a success code never comes with nothing to
    // query. The session is released only after the panel interface has been taken, and that
    // reference goes to the caller.
    if (FAILED(hr) || session == nullptr) return FAILED(hr) ? hr : E_FAIL;
    hr = session->QueryInterface(IID_IZvChatSessionPanel, reinterpret_cast<void**>(out));
    session->Release();
    return hr;
}

bool IsHDUser(DWORD uin)
{
    IAVSettingsService* settings = nullptr;
    if (!SiteGetServiceFor(IID_IAVSettingsService, &settings)) return false;
    BOOL hd = FALSE;
    const bool ok = SUCCEEDED(settings->IsHDUser(uin, &hd)) && hd != FALSE;
    settings->Release();
    return ok;
}

DWORD SelfUin()
{
    IAVSettingsService* settings = nullptr;
    if (!SiteGetServiceFor(IID_IAVSettingsService, &settings)) return 0;
    IZvData* bag = nullptr;
    DWORD uin = 0;
    if (SUCCEEDED(settings->GetSettings(&bag)) && bag != nullptr) {
        bag->GetDWord(u"dwSelfUin", &uin);
        bag->Release();
    }
    settings->Release();
    return uin;
}

HRESULT EnsureEngine()
{
    IZvClarivueMgr* manager = nullptr;
    if (!SiteGetServiceFor(IID_IZvClarivueMgr, &manager)) return E_POINTER;
    const HRESULT hr = manager->InitEngine();
    manager->Release();
    return hr;
}

// Asks twice: first with no list to learn the count, then with a list of that length to get the
// camera indexes. A failure in either call gives an empty list, as does a type without cameras.
std::vector<int> ListCamerasOfType(int type)
{
    EnsureEngine();
    int count = 0;
    HRESULT hr = NyroEngine_CheckNyroCameraExist(type, &count, nullptr);
    std::vector<int> list;
    if (FAILED(hr)) {
        SubmitTraceFormat(u"utility.cpp", __LINE__, u"ListCamerasOfType", 2, u"Clarivue|NyroEngine", u"%s %s[%s]",
                          u"h = NyroEngine_CheckNyroCameraExist(camType, &nCam, 0)", u"HRESULT", HResultName(hr));
        return list;
    }
    if (count <= 0 || count > 64) return list;  // the engine's answer is bounded before the list is made
    // A slot the engine leaves unfilled stays -1, which the range check in FindHDCamera turns
    // down.
    list.assign(static_cast<std::size_t>(count), -1);
    hr = NyroEngine_CheckNyroCameraExist(type, &count, list.data());
    if (FAILED(hr)) {
        SubmitTraceFormat(u"utility.cpp", __LINE__, u"ListCamerasOfType", 2, u"Clarivue|NyroEngine", u"%s %s[%s]",
                          u"h = NyroEngine_CheckNyroCameraExist(camType, &nCam, pList)", u"HRESULT", HResultName(hr));
        list.clear();
    }
    return list;
}

bool IsCameraOfType(int index, int type)
{
    for (int i : ListCamerasOfType(type))
        if (i == index) return true;
    return false;
}

int GetCameraType(int index)
{
    // Type 10 is tried before type 8, so a camera listed under both counts as 10. The result 0
    // means neither.
    if (IsCameraOfType(index, 10)) return 10;
    if (IsCameraOfType(index, 8)) return 8;
    return 0;
}

// Keeps the given index when it already has one of the two types. Otherwise it takes the first
// listed camera of type 10, then of type 8, if that index lies within the device count, and at
// last goes through all devices one by one. The result is -1 when none fits.
int FindHDCamera(int index)
{
    EnsureEngine();
    if (GetCameraType(index) != 0) return index;
    int total = 0;
    NyroEngine_GetCameraDeviceCount(&total);
    for (int type : {10, 8}) {
        const std::vector<int> list = ListCamerasOfType(type);
        if (!list.empty() && list[0] >= 0 && list[0] < total) return list[0];
    }
    if (total <= 0) return -1;
    for (int i = 0; i < total; ++i)
        if (GetCameraType(i) != 0) return i;
    return -1;
}

int SelectCamera(int index, bool autoSelect)
{
    if (!autoSelect) return index;
    EnsureEngine();
    int count = 0;
    const int code = NyroEngine_GetCameraDeviceCount(&count);
    if (code != 0) {
        LogEngineCode(u"code = NyroEngine_GetCameraDeviceCount(&nCam)", code);
        return index;
    }
    if (count > 0) {
        // Passing -1 asks for any fitting camera instead of favouring the configured one. If none
        // is found, the configured index stands.
        const int hd = FindHDCamera(-1);
        if (hd >= 0 && hd < count) return hd;
    }
    return index;
}

int GetConfiguredCamera()
{
    IAVSettingsService* service = nullptr;
    if (!SiteGetServiceFor(IID_IAVSettingsService, &service)) return 0;
    // All bits set becomes -1 after the cast to int, which means no stored device. Missing
    // settings also leave the automatic choice on, so a camera may still be found; only a missing
    // service gives 0.
    DWORD device = 0xFFFFFFFF;
    bool autoSelect = true;
    IZvData* settings = nullptr;
    if (SUCCEEDED(service->GetSettings(&settings)) && settings != nullptr) {
        if (FAILED(settings->GetDWord(u"dwVideoDevId", &device))) device = 0xFFFFFFFF;
        if (FAILED(settings->GetBool(u"bHDCamAutoSelect", &autoSelect))) autoSelect = true;
        settings->Release();
    }
    service->Release();
    return SelectCamera(static_cast<int>(device), autoSelect);
}

}  // namespace clarivue
