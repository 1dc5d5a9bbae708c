// CallRelay: the maker's servers as two chat hosts meet them in a test: one loopback TCP port
// where each host opens its long connection to a peer. Once both ends of a pair are there it
// tells each the session is up, then carries their messages across, dropping what exceeds a
// bandwidth cap or every n-th message and holding each for a delay, as a congested network
// would. Each pair meets once: a client whose connection ended is forgotten. A host that says goodbye
// ends the session for its peer (reason 0); one that vanishes breaks its peer's connection.
//
// Frames, both ways: u32 length of what follows (network order), u8 kind, then the body:
//   1 hello (host):        u32 own uin, u32 peer uin
//   2 ready (relay):       u32 session id, u32 channel id 1, u32 channel id 2
//   3 data (both):         u16 command, u8 sub-command, then the message
//   4 goodbye (host)
//   5 session closed (relay): u32 reason, u8 because of log-out
//   6 broken (relay)
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vemi::testing {

enum RelayFrame : std::uint8_t {
    kRelayHello = 1,
    kRelayReady = 2,
    kRelayData = 3,
    kRelayGoodbye = 4,
    kRelaySessionClosed = 5,
    kRelayBroken = 6,
};
// Data frames whose command is below this are the hosts' own, not the call's media.
inline constexpr std::uint16_t kFirstMediaCommand = 15;
inline constexpr std::uint32_t kMaxFrameLength = 1u << 20;

// The frames both ends speak. Fields are in network order.
std::uint32_t Get32(const std::uint8_t* p);
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value);
// A frame of kind whose body is the parts one after the other.
std::vector<std::uint8_t> Frame(std::uint8_t kind, std::initializer_list<std::span<const std::uint8_t>> parts);
// The next whole frame from the socket; false at its end or on a length beyond kMaxFrameLength.
bool ReadFrame(int fd, std::uint8_t& kind, std::vector<std::uint8_t>& body);
// Sends all of bytes; false when the socket fails first.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes);

class CallRelay {
public:
    CallRelay();
    ~CallRelay();
    CallRelay(const CallRelay&) = delete;
    CallRelay& operator=(const CallRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    // Data frames beyond kbitPerSecond in each direction are dropped; 0 lifts the cap.
    void CapBandwidth(unsigned kbitPerSecond);
    // Every n-th data frame of the call's media is dropped; 0 drops none. The hosts' own
    // messages (commands below kFirstMediaCommand) pass the cap and the drop untouched.
    void DropEveryNth(unsigned n);
    // Every frame reaches the peer this much later (0: at once), in order.
    void Delay(unsigned milliseconds);
    // Data frames from uin that carried custom command `command` of the call (seen in passing).
    unsigned CommandsFrom(std::uint32_t uin, std::uint16_t command) const;
    // The hosts' own messages of this command that uin sent on to its peer.
    unsigned HostMessagesFrom(std::uint32_t uin, std::uint16_t command) const;
    // Whether uin has said hello and waits for its peer.
    bool Waiting(std::uint32_t uin) const;
    unsigned DroppedFrames() const { return dropped_; }

private:
    struct Client;
    void Accept();
    void Serve(std::shared_ptr<Client> client);
    bool Pass(Client& from, std::size_t bytes);
    double Delay() const { return delayMs_ / 1000.0; }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::thread> servers_;
    std::map<std::pair<std::uint32_t, std::uint16_t>, unsigned> commands_, hostMessages_;
    std::atomic<unsigned> capKbps_{0}, dropNth_{0}, delayMs_{0}, dataFrames_{0}, dropped_{0};
    std::uint32_t nextSession_ = 7001;
};

}  // namespace vemi::testing
