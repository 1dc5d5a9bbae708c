// The user's audio-video settings as a call reads them from the host's settings service, with
// the device ids turned into the engine's meanings.
#pragma once

#include "pal/windows.h"

namespace clarivue {

inline constexpr int kDisabledDevice = -2;  // DISABLE_AUDIODEV_Nyro
inline constexpr int kNoCamera = -3;

struct CZvHDSettings {
    int videoDevId = 0;
    int cameraCount = 0;
    DWORD videoPriorityMode = 0;
    int recDevId = -1;
    int playDevId = -1;
    bool micBoost = false;
    bool micAutoGain = false;
    bool hdCamAutoSelect = true;

    // Reads every field again; a setting the host does not give keeps its default.
    void Read();
};

}  // namespace clarivue
