#include "testing/call_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace vemi::testing {
namespace {

// Reason 0, not because of a log-out.
constexpr std::uint8_t kSessionClosedByPeer[] = {0, 0, 0, 0, 0};

double NowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<std::uint8_t> Frame(std::uint8_t kind, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    std::size_t length = 1;
    for (const auto& part : parts)
        length += part.size();
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + length);
    Put32(frame, static_cast<std::uint32_t>(length));
    frame.push_back(kind);
    for (const auto& part : parts)
        frame.insert(frame.end(), part.begin(), part.end());
    return frame;
}

bool ReadFrame(int fd, std::uint8_t& kind, std::vector<std::uint8_t>& body)
{
    auto readAll = [fd](std::uint8_t* to, std::size_t n) {
        while (n > 0) {
            const ssize_t got = recv(fd, to, n, 0);
            if (got <= 0) return false;
            to += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    std::uint8_t head[5];
    if (!readAll(head, sizeof head)) return false;
    const std::uint32_t length = Get32(head);
    if (length == 0 || length > kMaxFrameLength) return false;
    kind = head[4];
    body.resize(length - 1);
    return body.empty() || readAll(body.data(), body.size());
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

struct CallRelay::Client {
    int fd = -1;
    std::uint32_t uin = 0, peerUin = 0;
    std::weak_ptr<Client> peer;
    bool saidGoodbye = false;
    double budgetBits = 0;  // of the cap, for what this client sends
    double budgetAt = 0;

    // Frames to this client leave from its own thread once due, in the order they came.
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<std::pair<double, std::vector<std::uint8_t>>> outgoing;
    bool stopping = false;
    std::thread writer;

    void Write(std::vector<std::uint8_t> frame, double delaySeconds)
    {
        std::lock_guard lock(queueLock);
        outgoing.emplace_back(NowSeconds() + delaySeconds, std::move(frame));
        queued.notify_one();
    }
    void WriteDue()
    {
        std::unique_lock lock(queueLock);
        for (;;) {
            queued.wait(lock, [this] { return stopping || !outgoing.empty(); });
            if (stopping) return;
            const double due = outgoing.front().first;
            if (NowSeconds() < due) {
                queued.wait_for(lock, std::chrono::duration<double>(due - NowSeconds()), [this] { return stopping; });
                continue;
            }
            std::vector<std::uint8_t> frame = std::move(outgoing.front().second);
            outgoing.pop_front();
            lock.unlock();
            SendAll(fd, frame);
            lock.lock();
        }
    }
    void Stop()
    {
        {
            std::lock_guard lock(queueLock);
            stopping = true;
        }
        queued.notify_all();
        if (writer.joinable()) writer.join();
    }
};

CallRelay::CallRelay()
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

CallRelay::~CallRelay()
{
    stopping_ = true;
    if (listener_ >= 0) {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
    }
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(lock_);
        for (auto& c : clients_)
            shutdown(c->fd, SHUT_RDWR);
    }
    // Each server forgets its client as it ends.
    for (std::thread& t : servers_)
        t.join();
}

void CallRelay::CapBandwidth(unsigned kbitPerSecond) { capKbps_ = kbitPerSecond; }
void CallRelay::DropEveryNth(unsigned n) { dropNth_ = n; }
void CallRelay::Delay(unsigned milliseconds) { delayMs_ = milliseconds; }

unsigned CallRelay::CommandsFrom(std::uint32_t uin, std::uint16_t command) const
{
    std::lock_guard lock(lock_);
    const auto found = commands_.find({uin, command});
    return found == commands_.end() ? 0 : found->second;
}

unsigned CallRelay::HostMessagesFrom(std::uint32_t uin, std::uint16_t command) const
{
    std::lock_guard lock(lock_);
    const auto found = hostMessages_.find({uin, command});
    return found == hostMessages_.end() ? 0 : found->second;
}

bool CallRelay::Waiting(std::uint32_t uin) const
{
    std::lock_guard lock(lock_);
    return std::any_of(clients_.begin(), clients_.end(),
                       [uin](const std::shared_ptr<Client>& c) { return c->uin == uin && c->peer.expired(); });
}

void CallRelay::Accept()
{
    while (!stopping_) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_shared<Client>();
        client->fd = fd;
        client->writer = std::thread([client] { client->WriteDue(); });
        std::lock_guard lock(lock_);
        clients_.push_back(client);
        servers_.emplace_back([this, client] { Serve(client); });
    }
}

// Whether a data frame of this many bytes fits the cap (a bucket of a fifth of a second).
bool CallRelay::Pass(Client& from, std::size_t bytes)
{
    const unsigned nth = dropNth_;
    if (nth != 0 && ++dataFrames_ % nth == 0) return false;
    const unsigned cap = capKbps_;
    if (cap == 0) return true;
    const double now = NowSeconds();
    const double rate = cap * 1000.0;
    from.budgetBits = std::min(rate / 5, from.budgetBits + (now - from.budgetAt) * rate);
    from.budgetAt = now;
    if (from.budgetBits < bytes * 8.0) return false;
    from.budgetBits -= bytes * 8.0;
    return true;
}

void CallRelay::Serve(std::shared_ptr<Client> client)
{
    std::vector<std::uint8_t> body;
    std::uint8_t kind = 0;
    while (ReadFrame(client->fd, kind, body)) {
        if (kind == kRelayHello && body.size() >= 8) {
            std::lock_guard lock(lock_);
            client->uin = Get32(body.data());
            client->peerUin = Get32(body.data() + 4);
            for (auto& other : clients_) {
                // A client already in a session is no partner.
                if (other == client || !other->peer.expired() || other->uin != client->peerUin ||
                    other->peerUin != client->uin)
                    continue;
                client->peer = other;
                other->peer = client;
                std::vector<std::uint8_t> ready;
                Put32(ready, nextSession_++);
                Put32(ready, 0x1000 + client->uin % 0x1000);
                Put32(ready, 0x1000 + other->uin % 0x1000);
                client->Write(Frame(kRelayReady, {ready}), 0);
                other->Write(Frame(kRelayReady, {ready}), 0);
                break;
            }
            continue;
        }
        std::shared_ptr<Client> peer = client->peer.lock();
        if (kind == kRelayGoodbye) {
            client->saidGoodbye = true;
            if (peer != nullptr) peer->Write(Frame(kRelaySessionClosed, {kSessionClosedByPeer}), Delay());
            break;
        }
        if (kind != kRelayData || peer == nullptr || body.size() < 3) continue;
        // A normal message of the call's custom type carries the command after its type byte.
        if (body[0] == 0 && body[1] == 45 && body.size() >= 6 && body[3] == 21) {
            std::lock_guard lock(lock_);
            ++commands_[{client->uin, static_cast<std::uint16_t>(body[4] << 8 | body[5])}];
        }
        // The hosts' own messages (the capability exchange) are the servers' signalling, which a
        // congested media path does not touch.
        const bool hostMessage = (body[0] << 8 | body[1]) < kFirstMediaCommand;
        if (!hostMessage && !Pass(*client, body.size() + 5)) {
            ++dropped_;
            continue;
        }
        peer->Write(Frame(kRelayData, {body}), Delay());
        if (hostMessage) {
            std::lock_guard lock(lock_);
            ++hostMessages_[{client->uin, static_cast<std::uint16_t>(body[0] << 8 | body[1])}];
        }
    }
    if (!client->saidGoodbye && !stopping_)
        if (std::shared_ptr<Client> peer = client->peer.lock()) peer->Write(Frame(kRelayBroken, {}), Delay());
    // Forgotten: a later hello of the same pair starts a new session.
    {
        std::lock_guard lock(lock_);
        std::erase(clients_, client);
    }
    shutdown(client->fd, SHUT_RDWR);
    client->Stop();
    close(client->fd);
}

}  // namespace vemi::testing
