#include "plugin_data.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "nyrocodec/nyrocodec.h"
#include "site.h"
#include "tessel/zvcommpack.h"
#include "tessel/zvlog.h"
#include "utility.h"

namespace clarivue {
namespace {

template <std::size_t N>
CZvStringW FieldText(const WCHAR (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return CZvStringW(field, static_cast<int>(n));
}

template <std::size_t N>
void SetField(WCHAR (&field)[N], const WCHAR* text)
{
    std::fill(std::begin(field), std::end(field), WCHAR{0});
    for (std::size_t i = 0; i < N && text[i] != 0; ++i)
        field[i] = text[i];
}

DWORD ReadBig(const BYTE* p) { return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3]; }

void PutLittle(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD GetLittle(const BYTE* p) { return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24); }

template <std::size_t N>
void PutText(BYTE* p, const WCHAR (&field)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        p[2 * i] = static_cast<BYTE>(field[i]);
        p[2 * i + 1] = static_cast<BYTE>(field[i] >> 8);
    }
}
template <std::size_t N>
void GetText(const BYTE* p, WCHAR (&field)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        field[i] = static_cast<WCHAR>(p[2 * i] | (p[2 * i + 1] << 8));
}

// "major.minor.build" (missing parts 0) as the engine version number.
DWORD ParseVersion(const WCHAR* text)
{
    DWORD parts[3] = {};
    for (int part = 0; part < 3; ++part) {
        while (*text >= u'0' && *text <= u'9')
            parts[part] = parts[part] * 10 + static_cast<DWORD>(*text++ - u'0');
        if (*text != u'.') break;
        ++text;
    }
    return (parts[0] << 16) | ((parts[1] << 8) & 0xFFFF) | (parts[2] & 0xFF);
}

void LogHResult(const WCHAR* call, HRESULT hr)
{
    SubmitTraceFormat(u"plugin_data.cpp", __LINE__, u"PluginData", 2, u"Clarivue|NyroEngine", u"%s %s[%s]", call,
                      u"HRESULT", HResultName(hr));
}

}  // namespace

DWORD ChooseCpuMHz(DWORD measured, DWORD registry)
{
    if (measured >= 1 && measured <= 5000) return measured;
    if (registry >= 1 && registry <= 5000) return registry;
    return 1500;
}

void PluginData::FillStaticFields()
{
    const bool filled = nCPUCore != 0;
    if (!filled) {
        cMainVer = 0;
        nCPUCore = static_cast<BYTE>(std::clamp(std::thread::hardware_concurrency(), 1u, 255u));
        const DWORD measured = MeasureCpuMHz();
        dwCPUMHz = ChooseCpuMHz(measured, measured >= 1 && measured <= 5000 ? 0 : ReadRegistryMHz());
        WCHAR version[256] = {};
        const HRESULT hr = NyroEngine_GetNyroSDKVersion(version);
        if (FAILED(hr)) LogHResult(u"NyroEngine_GetNyroSDKVersion(szVersion)", hr);
        dwSDK = ParseVersion(version);
    }
    SubmitTraceFormat(u"plugin_data.cpp", __LINE__, u"PluginData::FillStaticFields", 2, u"Clarivue",
                      u"PluginData::FillStaticFields{%s}%s", ToString(true, false), filled ? u" ***" : u"");
}

void PluginData::FillDynamicFields()
{
    cHDUser = IsHDUser(0) ? 1 : 0;
    const int index = GetConfiguredCamera();
    cCamera = static_cast<BYTE>(GetCameraType(index));
    if (cCamera != 0) {
        WCHAR text[256] = {};
        HRESULT hr = NyroEngine_GetNyroDeviceFirmwareVersion(cCamera, text, index);
        if (FAILED(hr)) LogHResult(u"NyroEngine_GetNyroDeviceFirmwareVersion(cCamera, szText, nIndex)", hr);
        text[255] = 0;
        dwFW = ParseVersion(text);
        SetField(firmwareText, text);
        std::fill(std::begin(text), std::end(text), WCHAR{0});
        hr = NyroEngine_GetNyroDeviceSerialNumber(cCamera, text, index);
        if (FAILED(hr)) LogHResult(u"NyroEngine_GetNyroDeviceSerialNumber(cCamera, szText, nIndex)", hr);
        text[255] = 0;
        SetField(serialText, text);
    }
    DWORD recording = 0;
    IAVSettingsService* settings = nullptr;
    if (SiteGetServiceFor(IID_IAVSettingsService, &settings)) {
        IZvData* bag = nullptr;
        if (SUCCEEDED(settings->GetSettings(&bag)) && bag != nullptr) {
            if (FAILED(bag->GetDWord(u"dwRecDevId", &recording))) recording = 0;
            bag->Release();
        }
        settings->Release();
    }
    cAudioAvailable = recording != 0xFFFFFFFF ? 1 : 0;
    SubmitTraceFormat(u"plugin_data.cpp", __LINE__, u"PluginData::FillDynamicFields", 2, u"Clarivue",
                      u"PluginData::FillDynamicFields{%s}", ToString(false, true));
}

void PluginData::Encode(IZvBuffer** out) const
{
    if (out == nullptr) return;
    CZvCommPack pack;
    const auto byteItem = [&](BYTE tag, BYTE value) {
        pack.AddByte(tag);
        pack.AddByte(1);
        pack.AddByte(value);
    };
    const auto dwordItem = [&](BYTE tag, DWORD value) {
        pack.AddByte(tag);
        pack.AddByte(4);
        pack.AddDWord(value, CZvCommPack::kNetworkOrder);
    };
    byteItem(0, cMainVer);
    dwordItem(1, dwSDK);
    byteItem(2, cCamera);
    dwordItem(3, dwFW);
    dwordItem(4, dwDriver);
    byteItem(5, cHDUser);
    byteItem(6, nCPUCore);
    dwordItem(7, dwCPUMHz);
    byteItem(8, cAudioAvailable);
    pack.GetBuffer(out);
}

void PluginData::Decode(IZvBuffer* block)
{
    if (block == nullptr) return;
    Decode(block->GetData(), block->GetSize());
}

// Items are read while whole: a missing tag or length, or a length beyond the bytes left, ends
// the block; unknown tags and known tags of another width are skipped. Values are kept as the
// peer sent them: a newer peer's camera type or audio flags are its own to define.
void PluginData::Decode(const BYTE* block, DWORD size)
{
    if (block == nullptr || size == 0) return;
    DWORD at = 0;
    while (size - at >= 2) {
        const BYTE tag = block[at], length = block[at + 1];
        at += 2;
        if (length > size - at) break;
        const BYTE* value = block + at;
        at += length;
        if (length == 1) {
            switch (tag) {
                case 0:
                    cMainVer = *value;
                    break;
                case 2:
                    cCamera = *value;
                    break;
                case 5:
                    cHDUser = *value;
                    break;
                case 6:
                    nCPUCore = *value;
                    break;
                case 8:
                    cAudioAvailable = *value;
                    break;
                default:
                    break;
            }
        } else if (length == 4) {
            switch (tag) {
                case 1:
                    dwSDK = ReadBig(value);
                    break;
                case 3:
                    dwFW = ReadBig(value);
                    break;
                case 4:
                    dwDriver = ReadBig(value);
                    break;
                case 7:
                    dwCPUMHz = ReadBig(value);
                    break;
                default:
                    break;
            }
        }
    }
    SubmitTraceFormat(u"plugin_data.cpp", __LINE__, u"PluginData::Decode", 2, u"Clarivue", u"PluginData::Decode{%s}",
                      ToString(true, true));
}

void PluginData::ToRecord(BYTE (&record)[kPluginRecordSize]) const
{
    std::memset(record, 0, sizeof record);
    record[0] = cMainVer;
    record[1] = cCamera;
    record[2] = cHDUser;
    record[3] = nCPUCore;
    PutLittle(record + 4, dwCPUMHz);
    PutLittle(record + 8, dwSDK);
    PutLittle(record + 12, dwFW);
    PutLittle(record + 16, dwDriver);
    record[20] = cAudioAvailable;
    PutText(record + 22, firmwareText);
    PutText(record + 56, secondText);
    PutText(record + 90, serialText);
}

bool PluginData::FromRecord(const BYTE* record, std::size_t size)
{
    if (record == nullptr || size < kPluginRecordSize) return false;
    cMainVer = record[0];
    cCamera = record[1];
    cHDUser = record[2];
    nCPUCore = record[3];
    dwCPUMHz = GetLittle(record + 4);
    dwSDK = GetLittle(record + 8);
    dwFW = GetLittle(record + 12);
    dwDriver = GetLittle(record + 16);
    cAudioAvailable = record[20];
    GetText(record + 22, firmwareText);
    GetText(record + 56, secondText);
    GetText(record + 90, serialText);
    return true;
}

CZvStringW PluginData::FirmwareText() const { return FieldText(firmwareText); }
CZvStringW PluginData::SecondText() const { return FieldText(secondText); }
CZvStringW PluginData::SerialText() const { return FieldText(serialText); }

CZvStringW PluginData::ToString(bool staticHalf, bool dynamicHalf) const
{
    CZvStringW text;
    if (staticHalf)
        text.AppendFormat(u"cMainVer[%d] dwSDK[0x%08x] nCPUCore[%d] dwCPUMHz[%lu] ", int{cMainVer}, dwSDK,
                          int{nCPUCore}, dwCPUMHz);
    if (dynamicHalf)
        text.AppendFormat(u"cCamera[%d] dwFW[%lu] dwDriver[0x%08X] cHDUser[0x%x] cAudioAvailable[%02x]", int{cCamera},
                          dwFW, dwDriver, unsigned{cHDUser}, unsigned{cAudioAvailable});
    return text;
}

}  // namespace clarivue
