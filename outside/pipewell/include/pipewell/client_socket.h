// The client end of the IPC socket (pipewell/wire.h): connects to a core by its IPC name and
// moves frame bodies; what the bodies say is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "pipewell/wire.h"

namespace Stowa::IPC::Wire {

class ClientSocket {
public:
    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Connects to the socket of the name in this user's private folder and checks that the
    // server runs as this user too. False with a reason.
    bool Connect(std::u16string_view name, std::string& error);
    bool Send(std::string_view body);
    // Whole bytes, for tests that send broken frames.
    bool SendBytes(std::string_view bytes);
    // 1 with the next body, 0 when none came within timeoutMs (-1: no limit), -1 when the
    // server closed the connection or sent a frame above kMaxAnswerBody.
    int Next(std::string& body, int timeoutMs);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    FrameReader reader_{kMaxAnswerBody};
};

}  // namespace Stowa::IPC::Wire
