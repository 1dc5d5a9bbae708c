/*
 * Asks the host's settings service for one bag and fills the fields from it, with a fallback for a
 * missing service, bag or key, remapping some stored numbers on the way and logging the result.
 */
#include "hd_settings.h"

#include "instance.h"
#include "nyrocodec/nyrocodec.h"
#include "site.h"

namespace clarivue {

void CZvHDSettings::Read()
{
    ComRef<IAVSettingsService> service;
    ComRef<IZvData> bag;
    if (SiteGetServiceFor(IID_IAVSettingsService, service.Put())) service->GetSettings(bag.Put());
    auto dword = [&bag](LPCWSTR key, DWORD fallback) {
        DWORD v = fallback;
        if (!bag || FAILED(bag->GetDWord(key, &v))) v = fallback;
        return v;
    };
    auto flag = [&bag](LPCWSTR key, bool fallback) {
        bool v = fallback;
        if (!bag || FAILED(bag->GetBool(key, &v))) v = fallback;
        return v;
    };
    videoDevId = static_cast<int>(dword(u"dwVideoDevId", 0));
    if (videoDevId == -2) videoDevId = 0;
    NyroEngine_GetCameraDeviceCount(&cameraCount);
    // The unsigned comparison also catches negative ids: -1 becomes 4294967295, beyond a count of
    // 2, and ends as kNoCamera.
    if (cameraCount <= 0 || static_cast<DWORD>(videoDevId) >= static_cast<DWORD>(cameraCount)) videoDevId = kNoCamera;
    const DWORD mode = dword(u"dwVideoPriorityMode", 1);
    // Stored 0 and 1 trade places, so the fallback 1 ends as 0; other modes pass unchanged.
    videoPriorityMode = mode == 0 ? 1 : mode == 1 ? 0 : mode;
    auto device = [&](LPCWSTR key) {
        const int v = static_cast<int>(dword(key, static_cast<DWORD>(-2)));
        // Stored -1 and -2 trade places: a missing key reads as -2 and ends as -1, while a stored
        // -1 ends as kDisabledDevice.
        return v == -1 ? -2 : v == -2 ? -1 : v;
    };
    recDevId = device(u"dwRecDevId");
    playDevId = device(u"dwPlayDevId");
    micBoost = flag(u"bMicBoost", false);
    micAutoGain = flag(u"bMicAutoGain", false);
    hdCamAutoSelect = flag(u"bHDCamAutoSelect", true);
    LogInst(__LINE__, 2,
            u"CZvHDSettings: VideoDevId[%lu/%d,auto[%c]] VideoPriority[%lu] mic[%lu] spk[%lu] agc[%d] micBoost[%d]",
            static_cast<DWORD>(videoDevId), cameraCount, hdCamAutoSelect ? u't' : u'f',
            static_cast<DWORD>(videoPriorityMode), static_cast<DWORD>(recDevId), static_cast<DWORD>(playDevId),
            micAutoGain ? 1 : 0, micBoost ? 1 : 0);
}

}  // namespace clarivue
