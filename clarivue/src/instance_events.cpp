// The call instance's timers (the processor report, the posted events, the start worker's
// end) and the engine's callbacks, which come on the engine's threads and reach the
// user-interface thread only through the posted queue.
#include "instance.h"

namespace clarivue {

LRESULT CZvVideoInstance::OnTimer(UINT_PTR id)
{
    if (id == kCpuReportTimer)
        ReportCpu();
    else if (id == kPostedTimer)
        DeliverPosted();
    else if (id == kStartFinishedTimer)
        OnStartVideoThreadFin();
    return 0;
}

// Once a second while the video runs: the own process's load, also told to the peer as command 257.
void CZvVideoInstance::ReportCpu()
{
    if (FAILED(cpu_.Measure())) return;
    const DWORD v = cpu_.Value();
    localCpu_ = v;
    if (!videoStarted_ || !channel_) return;
    const BYTE percent[4] = {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8),
                             static_cast<BYTE>(v)};
    SendCustomCommand(kCommandCpuUsage, percent, sizeof percent);
}

void CZvVideoInstance::PostAVEvent(LONG kind, ComRef<IZvData> bag)
{
    posted_.Push(kind, std::move(bag));
    ZvTimer::SetAsyncCallback(timer_, kPostedTimer);
}

void CZvVideoInstance::DeliverPosted()
{
    for (const auto& [kind, bag] : posted_.TakeAll()) {
        if (kind == kCodecChangedItem)
            ApplyCodecChange(bag.Get());
        else if (kind == kCameraPluggedInItem)
            OnCameraPluggedIn();
        else if (kind == kCameraPluggedOutItem)
            EnableProfile(false);
        else
            FireAVEvent(kind, bag.Get());
    }
}

void CZvVideoInstance::OnIncomingRates(void* user, int frameRate, int bitRate)
{
    static_cast<CZvVideoInstance*>(user)->videoStatistics_.SetIncomingRates(frameRate, bitRate);
}

void CZvVideoInstance::OnOutgoingRates(void* user, int frameRate, int bitRate)
{
    static_cast<CZvVideoInstance*>(user)->videoStatistics_.SetOutgoingRates(frameRate, bitRate);
}

void CZvVideoInstance::OnIncomingCodecChanged(void* user, int value, int payloadType, int width, int height)
{
    auto* self = static_cast<CZvVideoInstance*>(user);
    if (payloadType < 110 || payloadType > 127 || width <= 0 || height <= 0 || width > 1920 || height > 1080) {
        LogInst(__LINE__, 3, u"OnVicbIncomingCodecChanged(%d, %d, %dx%d, %d) invalid input", value, payloadType, width,
                height, 0);
        return;
    }
    ComRef<IZvData> bag = NewBag();
    if (!bag) return;
    bag->SetInt(u"payload", payloadType);
    bag->SetInt(u"width", width);
    bag->SetInt(u"height", height);
    self->PostAVEvent(kCodecChangedItem, std::move(bag));
}

void CZvVideoInstance::OnCameraEvent(void* user, int event, int value, LPCWSTR path)
{
    auto* self = static_cast<CZvVideoInstance*>(user);
    if (event == 1) {
        ComRef<IZvData> bag = NewBag();
        if (!bag) return;
        bag->SetBool(u"AVE_SSF_bOk", static_cast<unsigned>(value) < 0x10000);
        bag->SetString(u"AVE_SSF_bsFile", path != nullptr ? path : u"");
        self->PostAVEvent(6, std::move(bag));
    } else if (event == 3 || event == 4) {
        LogInst(__LINE__, 2, u"OnCameraEvent(USEDCAMERA_%s)", event == 3 ? u"PLUGIN" : u"PLUGOUT");
        // The camera's settings and the profile's timer belong to the user-interface thread.
        self->PostAVEvent(event == 3 ? kCameraPluggedInItem : kCameraPluggedOutItem, {});
        ComRef<IZvData> bag = NewBag();
        if (!bag) return;
        bag->SetBool(u"bPlugOut", event == 4);
        self->PostAVEvent(7, std::move(bag));
    }
}

void CZvVideoInstance::OnSDKSystemErrMessage(void*, LPCWSTR text)
{
    LogInst(__LINE__, 2, u"SDK SYSTEM ERROR: %s", text == nullptr ? u"" : text);
}

}  // namespace clarivue
