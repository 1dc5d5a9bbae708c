// One side of a call between two hosts (chathost call ...).
#pragma once

#include <cstdint>
#include <string>

#include "pal/windows.h"

namespace chathost {

struct CallOptions {
    std::uint16_t relayPort = 0;
    DWORD self = 0;
    DWORD peer = 0;
    bool active = false;           // this side asks the peer
    std::uint32_t colour = 0;      // of this side's camera pattern, 0x00RRGGBB
    DWORD limitSeconds = 30;       // how long each step waits for the peer (or the user) before giving up
};

// Runs the call until it closes; the process's exit code.
int RunCall(const std::u16string& modulePath, const CallOptions& options);

}  // namespace chathost
