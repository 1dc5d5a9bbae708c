// A bare client of the IPC socket for tests: frames in and out, nothing interpreted.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pipewell/wire.h"

namespace pipewell_test {

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to the socket of the IPC name and, with expectHello, takes the greeting.
    bool Connect(const std::u16string& name, bool expectHello = true);
    bool SendBytes(const std::string& bytes);
    bool Send(const nlohmann::json& frame);
    // The next frame, or nothing at the end of the stream or after timeoutMs.
    std::optional<nlohmann::json> Next(int timeoutMs = 10000);
    // True when the server closes the connection within timeoutMs (frames before it are read
    // and dropped).
    bool WaitClosed(int timeoutMs = 10000);
    void Close();

private:
    int fd_ = -1;
    Stowa::IPC::Wire::FrameReader reader_{Stowa::IPC::Wire::kMaxAnswerBody};
};

}  // namespace pipewell_test
