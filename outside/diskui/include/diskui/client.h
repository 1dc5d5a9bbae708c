// The disk's user interface as a library: a connection to a running network-disk core by its
// IPC name, the requests it can send and a text form of what comes back. Frames:
// outside/pipewell/FRAMES.md.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "pipewell/client_socket.h"

namespace diskui {

class Client {
public:
    // Connects and takes the core's greeting; false with a reason.
    bool Connect(const std::u16string& ipcName, std::string& error);
    // Sends a request of that type with its fields; the id it carries, or -1 when the
    // connection is gone.
    std::int64_t Send(const std::string& type, nlohmann::json fields);
    // The next frame within timeoutMs (-1: no limit); nothing on a timeout or when the
    // connection ended (Ended() tells which).
    std::optional<nlohmann::json> Next(int timeoutMs);
    bool Ended() const { return !socket_.IsOpen(); }
    // Frames until the answer to id, each passed to seen (the answer too); false when the
    // connection ended or timeoutMs went by first.
    bool Await(std::int64_t id, int timeoutMs, const std::function<void(const nlohmann::json&)>& seen);

private:
    Stowa::IPC::Wire::ClientSocket socket_;
    std::int64_t lastId_ = 0;
};

// No answer nests deeper than this; a frame that does is dropped (with a line on stderr).
inline constexpr int kMaxNesting = 64;
// Whether a JSON text opens more than limit objects or arrays inside one another.
bool NestedDeeperThan(std::string_view text, int limit);

// One frame as text: "answer" or "notify", the type and its fields as key=value, with the
// entries, children and tasks each on a line of their own below.
std::string Describe(const nlohmann::json& frame);

}  // namespace diskui
