// The start-video worker of a call: selects and configures the camera, binds the renderers and
// starts the channel's video, checking its stop event before each step.
#pragma once

#include <atomic>

#include "hd_settings.h"
#include "tessel/zvthread.h"

namespace clarivue {

class StartVideoThread final : public CZvThreadModel {
public:
    HWND local = nullptr;
    HWND remote = nullptr;
    int cameraIndex = 0;
    bool autoSelect = true;
    DWORD uin = 0;
    std::atomic<int> selectedCamera{kNoCamera};
    ~StartVideoThread() override { Stop(); }

private:
    void Run() override;
};

}  // namespace clarivue
