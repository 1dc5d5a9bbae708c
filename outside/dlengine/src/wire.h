// The local server's socket: "<root>/run/dlengine/engine", a Unix stream socket in a folder of
// mode 0700 (socket 0600), one per machine root. Both ends check that the peer runs as the same
// user. One connection is one client; its tasks end when it closes.
//
// Frames both ways: u32 kind, u32 payload length, the payload (integers little-endian,
// payloads at most kPayloadLimit bytes; a longer one ends the connection).
//   client -> server: a request (kinds 1 to 8: the interface's methods in their order; the
//                     records' bytes, the address's ANSI bytes, or a u32 option value)
//   server -> client: kAnswer, i32 HRESULT, for each request in turn;
//                     kEvent, u32 code, u32 engine task id, the event's data, at any time
//                     (a task's "created" event comes before the answer to its add).
#pragma once

#include <sys/un.h>

#include <string>
#include <string_view>
#include <vector>

#include "dlengine/hand_off.h"
#include "pal/quick_wait.h"
#include "pal/types.h"

namespace dlengine::wire {

enum Kind : DWORD {
    kRegister = 1,
    kUnregister = 2,
    kAddTask = 3,
    kRemoveTask = 4,
    kConfig = 5,
    kOption1 = 6,
    kOption2 = 7,
    kOption3 = 8,
    kAnswer = 0x80,
    kEvent = 0x81,
};
inline constexpr DWORD kPayloadLimit = 64 * 1024;

// The socket's folder (made with mode 0700) and address in the root in use.
std::string SocketFolder();
bool SocketAddress(sockaddr_un& address);
bool PeerIsSameUser(int fd);
bool SendFrame(int fd, DWORD kind, const void* data, size_t size);

// The frames of one connection, read through a buffer: frames that came together take one
// read. A reader whose frames follow each other quickly waits for the next one awake for a
// moment before it blocks. One thread reads.
class FrameReader {
public:
    explicit FrameReader(int fd);
    // False at the end of the stream, on an error or for a frame above the limit. The payload
    // lies in the reader's buffer, valid until the next call: a task record is not copied
    // before it is read.
    bool Next(DWORD& kind, std::string_view& payload);

private:
    bool Fill();  // reads what came, at least one byte; false at the end or on an error

    const int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the bytes read and not yet taken
    pal::QuickWait wait_{kHandOffSpin};
};

}  // namespace dlengine::wire
