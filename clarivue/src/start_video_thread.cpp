#include "start_video_thread.h"

#include "instance.h"
#include "manager.h"
#include "nyrocodec/nyrocodec.h"
#include "utility.h"

namespace clarivue {

void StartVideoThread::Run()
{
    ComRef<IZvVideoInstance> found;
    if (FAILED(GetCallInstance(uin, found.Put())) || !found || !IsWindow(local) || !IsWindow(remote)) {
        LogInst(__LINE__, 2, u"Unable To Start StartVideoThread: pThis[%d] hLocal[%d] hRemote[%d]", found ? 1 : 0,
                IsWindow(local) ? 1 : 0, IsWindow(remote) ? 1 : 0);
        return;
    }
    auto* self = static_cast<CZvVideoInstance*>(found.Get());
    int camera = kNoCamera;
    bool occupied = false;
    WORD resolution = 1;
    DWORD bitRate = 300, maximum = 2048;
    bool finished = true;
    for (int step = 0; step <= 8; ++step) {
        if (IsStopping()) {
            LogInst(__LINE__, 2, u"StartVideoThread::Run[%lu] dwWait[%lu] nStep[%d]", static_cast<DWORD>(uin),
                    DWORD{0}, step);
            finished = false;
            break;
        }
        ComRef<IZvData> bag;
        switch (step) {
        case 0:
            camera = SelectCamera(cameraIndex, autoSelect);
            selectedCamera = camera;
            break;
        case 1:
            if (NyroEngine_SetCameraDeviceIndex(camera) == kNyroResourceNotAvailable) {
                LogInst(__LINE__, 2, u"RC_RESOURCE_NOT_AVAILABLE: camera occupied!!");
                occupied = true;
                camera = kNoCamera;
                selectedCamera = camera;
            }
            break;
        case 2:
            if (camera >= 0 && !occupied) {
                if (GetCameraType(camera) != 0) {
                    resolution = self->PeerIsSelf() ? 16 : 0;
                    if (self->PeerIsSelf()) {
                        bitRate = 2048;
                        maximum = 4096;
                    }
                } else {
                    resolution = 13;
                    bitRate = 150;
                    maximum = 500;
                }
            }
            break;
        case 3:
            bag = NewBag();
            if (bag) bag->SetWord(u"AvParam_wResolution", resolution);
            break;
        case 4:
            if (camera >= 0)
                LogInst(__LINE__, 2, u"StartVideoThread::Run[%lu] Cam[%d][%s] wResolution[%u]",
                        static_cast<DWORD>(uin), camera, u"", static_cast<unsigned>(resolution));
            break;
        case 5:
            self->SetVideoHWND(local, true);
            self->SetVideoHWND(remote, false);
            break;
        case 6:
            if (self->Channel() != nullptr) self->Channel()->StartVideo(resolution, GetStopEvent());
            break;
        case 7:
            bag = NewBag();
            if (bag) {
                bag->SetWord(u"AvParam_wFrameRate", 20);
                bag->SetDWord(u"AvParam_dwBitRate", bitRate);
                bag->SetDWord(u"AvParam_dwBitRateMin", 0);
                bag->SetDWord(u"AvParam_dwBitRateMax", maximum);
            }
            break;
        case 8:
            self->ClearLossHistories();
            break;
        default:
            SubmitTraceFormat(u"instance.cpp", __LINE__, u"StartVideoThread::Run", 2, u"Clarivue|ASSERT",
                              u"CZvVideoInstance::StartVideoThread::Run() unexpected default switch-case");
            break;
        }
        if (bag) self->SetAVParameters(bag.Get());
    }
    if (finished && !IsStopping()) self->PostStartFinished();
}

}  // namespace clarivue
