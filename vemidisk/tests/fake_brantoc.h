// A scripted in-process engine for the engine client's tests: a library that answers as
// "Brantoc.dll" does, keeps every record and setting it is given, and lets the test raise the
// engine's events through the callback it was started with.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dlengine/engine.h"

struct FakeBrantocState {
    std::mutex lock;  // guards what follows
    Lorimer::DlCallBack* callback = nullptr;
    std::vector<std::vector<BYTE>> records;  // in the order added; a record's engine id is its index + 1
    std::vector<std::string> started, removed;
    LONG option2 = -1;
    // When set, each started task finishes with this result inside its start call, as a short
    // transfer can end before the call returns.
    std::optional<DWORD> finishOnStart;
};

// The library's export "FakeBrantocGetState".
using LPFNFAKEBRANTOCSTATE = FakeBrantocState* (*)();
