// A bare client of the IPC socket for tests: JSON frames in and out, nothing interpreted.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pipewell/client_socket.h"

namespace pipewell_test {

class RawClient {
public:
    // Connects to the socket of the IPC name and, with expectHello, takes the greeting.
    bool Connect(const std::u16string& name, bool expectHello = true);
    bool SendBytes(const std::string& bytes) { return socket_.SendBytes(bytes); }
    bool Send(const nlohmann::json& frame) { return socket_.Send(frame.dump()); }
    // The next frame, or nothing at the end of the stream or after timeoutMs.
    std::optional<nlohmann::json> Next(int timeoutMs = 10000);
    // True when the server closes the connection within timeoutMs (frames before it are read
    // and dropped).
    bool WaitClosed(int timeoutMs = 10000);

private:
    Stowa::IPC::Wire::ClientSocket socket_;
};

}  // namespace pipewell_test
