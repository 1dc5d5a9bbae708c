/*
 * Serves the disk's user interface over a Unix socket with one worker thread. Startup claims the
 * socket and starts Run, which polls the wake-up descriptor, the listening socket and the clients.
 * Read cuts requests out of a client's stream, and Post routes a fresh cookie to that client
 * before it hands the message to the handler. In the other direction an answer method builds a
 * JSON frame on its caller's thread, Deliver queues it under the lock and wakes the worker, and
 * Write sends it. While the worker runs, it alone closes clients.
 */
#include "pipewell/ipc_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "codec.h"
#include "pipewell/wire.h"
#include "strata/lock.h"

namespace Stowa {

namespace {

using nlohmann::json;

// False when the path and its terminating 0 do not fit. On Linux sun_path has 108 bytes, so a path
// of 107 bytes fits and one of 108 is refused.
bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

struct CIPCServer::State {
    struct Client {
        int fd = -1;
        IPC::Wire::FrameReader reader{IPC::Wire::kMaxRequestBody};
        // Guarded by lock: the frames not yet written, the bytes of them, and a client that
        // fell too far behind, which the worker closes.
        std::deque<std::string> out;
        std::size_t offset = 0;  // written from out.front()
        // Counts whole frames: a frame of 100 bytes with 60 already sent still weighs 100 here
        // until its last byte is out.
        std::size_t pending = 0;
        bool dead = false;
    };
    // Where the answer to a cookie goes. The id is the client's own number for the request, so two
    // clients may use the same id at once without mixing up their answers.
    struct Route {
        std::uint64_t client;
        std::int64_t id;
    };

    // Guards the clients' output side, the map of clients while the worker changes it, and the
    // routes. The worker alone reads the sockets and changes the map.
    CLock lock;
    // A std::map keeps references to its elements valid while others are added or erased. The
    // worker relies on this when it holds a Client across Read and Write without the lock.
    std::map<std::uint64_t, Client> clients;
    std::unordered_map<int, Route> routes;
    // Counts up and is not reused as descriptors are, so a number kept in ids or in a route cannot
    // come to mean a later client.
    std::uint64_t nextClient = 1;
    int lastCookie = 0;

    int listenFd = -1;
    int wakeFd = -1;
    std::string socketPath;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    bool started = false;
    std::atomic<bool> stop{false};

    void Wake()
    {
        const std::uint64_t one = 1;
        if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses, and that wakes the worker as well.
        }
    }

    // Lock held. Never -1, never one in use.
    int NewCookie()
    {
        // After 2147483647 the count restarts at 1. Cookies still waiting for an answer are
        // stepped over: with 1 and 2 still routed, the next after the restart is 3.
        do {
            lastCookie = lastCookie == INT_MAX ? 1 : lastCookie + 1;
        } while (routes.count(lastCookie) != 0);
        return lastCookie;
    }

    // Lock held.
    void Queue(Client& client, const std::string& frame)
    {
        if (client.dead) return;
        // The new frame counts towards the limit, and a total exactly at the limit is still
        // accepted. The client is only marked here because this may run on the core's thread; the
        // descriptor belongs to the worker, which closes it at the start of its next pass.
        if (client.pending + frame.size() > kMaxPendingBytes) {
            client.dead = true;
            client.out.clear();
            client.pending = 0;
            return;
        }
        client.out.push_back(frame);
        client.pending += frame.size();
    }

    void Deliver(int cookie, json frame)
    {
        {
            CScopedLock guard(lock);
            if (cookie == -1) {
                const std::string body = IPC::Codec::Dump(frame);
                // A client refuses a body this large and closes, so it is not queued at all.
                if (body.size() > IPC::Wire::kMaxAnswerBody) return;
                const std::string bytes = IPC::Wire::EncodeFrame(body);
                for (auto& [id, client] : clients)
                    Queue(client, bytes);
            } else {
                const auto route = routes.find(cookie);
                if (route == routes.end()) return;
                // Puts back the client's own id in place of the cookie. Broadcasts get no id,
                // which lets a client tell them from answers to its requests.
                frame["id"] = route->second.id;
                const auto client = clients.find(route->second.client);
                // Spends the cookie before the client is looked up, so a second answer with the
                // same cookie finds no route and is dropped.
                routes.erase(route);
                if (client == clients.end()) return;
                const std::string body = IPC::Codec::Dump(frame);
                if (body.size() > IPC::Wire::kMaxAnswerBody) return;
                Queue(client->second, IPC::Wire::EncodeFrame(body));
            }
        }
        Wake();
    }

    // Worker only: closes the client and forgets the cookies it still waits for.
    void Close(std::uint64_t id)
    {
        CScopedLock guard(lock);
        const auto it = clients.find(id);
        if (it == clients.end()) return;
        close(it->second.fd);
        clients.erase(it);
        // Routes go under the same lock as the client, so a late answer finds neither. erase
        // returns the next iterator, which keeps the walk valid.
        for (auto r = routes.begin(); r != routes.end();) {
            r = r->second.client == id ? routes.erase(r) : std::next(r);
        }
    }

    void Accept()
    {
        // Takes every waiting connection. The listening socket is non-blocking, so accept4 fails
        // once none is left and the loop ends.
        while (true) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ucred peer{};
            socklen_t length = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
                close(fd);  // another user's process: not served
                continue;
            }
            CScopedLock guard(lock);
            Client& client = clients[nextClient++];
            client.fd = fd;
            // Queued under the same lock that adds the client, so no broadcast can get in ahead of
            // the hello. No wake is needed: this is the worker, and its next pass sees the output
            // and asks for POLLOUT.
            Queue(client, IPC::Wire::EncodeFrame(
                              IPC::Codec::Dump({{"type", IPC::Wire::kHello}, {"version", IPC::Wire::kVersion}})));
        }
    }

    // Worker only. False when the client is to be closed.
    bool Read(CIPCServer& server, std::uint64_t id, Client& client)
    {
        char buffer[16384];
        while (true) {
            const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
            if (n == 0) return false;
            // Nothing more to read for now, or an interrupted call, keeps the client: poll reports
            // remaining input again on the next pass. Other errors close it.
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            client.reader.Append(buffer, static_cast<std::size_t>(n));
            std::string body;
            int next;
            // One recv may complete several requests, which are posted in order; a partial one
            // stays in the reader until more bytes arrive.
            while ((next = client.reader.Next(body)) == 1) {
                if (!Post(server, id, body)) return false;
            }
            if (next < 0) return false;
        }
    }

    // One request: a cookie routed to the client, the message posted to the handler.
    bool Post(CIPCServer& server, std::uint64_t id, const std::string& body)
    {
        int cookie;
        {
            CScopedLock guard(lock);
            cookie = NewCookie();
            // The message is built with its cookie, so the cookie is reserved before decoding. The
            // id is a placeholder until the body has been read.
            routes[cookie] = Route{id, 0};
        }
        std::int64_t clientId = 0;
        CMsgBase* msg = IPC::Codec::DecodeRequest(body, cookie, clientId);
        {
            CScopedLock guard(lock);
            if (msg == nullptr) {
                routes.erase(cookie);
                return false;
            }
            // Has to be set before SendMsg: the core answers on its own thread and may do so
            // before SendMsg returns, and Deliver then copies this id.
            routes[cookie].id = clientId;
        }
        msg->SetAutoDelete(0);
        if (server.SendMsg(server.m_pHandler, msg) == 0) {
            // Refused: the message stays with us, and no answer will come for the cookie.
            delete msg;
            CScopedLock guard(lock);
            routes.erase(cookie);
        }
        // True even after a refusal by the handler: only a malformed request costs the client its
        // connection.
        return true;
    }

    // Worker only. False when the client is to be closed.
    bool Write(Client& client)
    {
        CScopedLock guard(lock);
        while (!client.out.empty()) {
            const std::string& frame = client.out.front();
            // Holding the lock here does not block answer methods for long, as the socket is
            // non-blocking. If send takes 60 of 100 bytes, offset becomes 60 and the loop leaves;
            // the next POLLOUT sends the other 40, and only then do pending and the queue shrink.
            const ssize_t n = send(client.fd, frame.data() + client.offset, frame.size() - client.offset, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            client.offset += static_cast<std::size_t>(n);
            if (client.offset < frame.size()) return true;
            client.pending -= frame.size();
            client.out.pop_front();
            client.offset = 0;
        }
        return true;
    }
};

CIPCServer::CIPCServer(CMsgHandler* handler) : m_pHandler(handler), m_pState(new State) {}

CIPCServer::~CIPCServer()
{
    // The worker uses the state until it has stopped, so this comes before the delete.
    Shutdown();
    delete m_pState;
}

int CIPCServer::Startup(const CZvStringW& name)
{
    State& s = *m_pState;
    if (s.started) return 0;
    std::string error;
    sockaddr_un address;
    if (!IPC::Wire::SocketPath({name.GetString(), static_cast<std::size_t>(name.GetLength())}, s.socketPath, error) ||
        !FillAddress(s.socketPath, address)) {
        return 0;
    }
    // A server that answers is still running; a socket that refuses was left by one that ended.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    const bool answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Saved at once, since close may change errno.
    const int probeError = errno;
    close(probe);
    if (answered) return 0;
    struct stat st {};
    // Only a socket that refuses connections is removed. An ordinary file or a symbolic link under
    // the name stays, and bind then fails because the path is taken.
    if (probeError == ECONNREFUSED && lstat(s.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        unlink(s.socketPath.c_str());
    }

    s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = s.listenFd >= 0 && s.wakeFd >= 0 &&
              bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        // Done before listen: until then connections are refused, so nobody can connect while the
        // mode is still wider.
        chmod(s.socketPath.c_str(), 0600);
        ok = listen(s.listenFd, SOMAXCONN) == 0 && stat(s.socketPath.c_str(), &st) == 0;
        // Identifies the file just bound, so that Shutdown can tell it from another one later
        // created at the same path.
        s.socketDevice = st.st_dev;
        s.socketInode = st.st_ino;
        s.started = true;  // from here on Shutdown undoes it all
        // A previous Shutdown left this true, and Run would end at once, so it is cleared before
        // the thread starts.
        s.stop = false;
        ok = ok && StartThread("CIPCServer") != 0;
    }
    if (!ok) {
        if (s.started) {
            Shutdown();
        } else {
            // Nothing was bound on this way out, so only the descriptors are closed and whatever
            // lies at the path is left alone.
            if (s.listenFd >= 0) close(s.listenFd);
            if (s.wakeFd >= 0) close(s.wakeFd);
            s.listenFd = s.wakeFd = -1;
        }
        return 0;
    }
    return 1;
}

void CIPCServer::Shutdown()
{
    State& s = *m_pState;
    if (!s.started) return;
    s.stop = true;
    // Run waits in poll without a timeout. stop is set first, so the worker woken by this sees it
    // and leaves its loop.
    s.Wake();
    StopThread(5000);
    {
        CScopedLock guard(s.lock);
        for (auto& [id, client] : s.clients)
            close(client.fd);
        s.clients.clear();
        // Answers that arrive after this find no route and are dropped.
        s.routes.clear();
    }
    // Only our own socket: a later server may have replaced it under the same name.
    struct stat st {};
    if (stat(s.socketPath.c_str(), &st) == 0 && st.st_dev == s.socketDevice && st.st_ino == s.socketInode) {
        unlink(s.socketPath.c_str());
    }
    close(s.listenFd);
    close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
    s.started = false;
}

unsigned int CIPCServer::Run()
{
    State& s = *m_pState;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!s.stop) {
        // The two fixed descriptors come first, so ids[i] belongs to fds[i + 2]. With clients 4
        // and 9, client 9 is ids[1] and fds[3].
        fds = {{s.wakeFd, POLLIN, 0}, {s.listenFd, POLLIN, 0}};
        ids.clear();
        std::vector<std::uint64_t> dead;
        {
            CScopedLock guard(s.lock);
            for (auto& [id, client] : s.clients) {
                if (client.dead) {
                    // Collected now and closed after the loop, because Close takes the lock itself
                    // and erases from the map being walked.
                    dead.push_back(id);
                    continue;
                }
                // POLLOUT is asked for only while output waits; an idle socket is nearly always
                // writable and would make poll return at once, over and over.
                fds.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
                ids.push_back(id);
            }
        }
        for (const std::uint64_t id : dead)
            s.Close(id);
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count;
            // One read sets the counter back to 0, so any number of wakes since the last pass
            // costs one turn.
            if (read(s.wakeFd, &count, sizeof count) < 0) {
                // Nothing was counted: a spurious wake.
            }
        }
        if (fds[1].revents & POLLIN) s.Accept();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const short events = fds[i + 2].revents;
            if (events == 0) continue;
            State::Client* client;
            {
                CScopedLock guard(s.lock);
                // Only the lookup needs the lock. The pointer stays good afterwards because no
                // other thread erases clients while the worker runs.
                client = &s.clients.at(ids[i]);
            }
            bool keep = true;
            // Hang-ups and errors go through Read as well: recv still hands over requests that
            // arrived earlier and then reports the end or the error.
            if (events & (POLLIN | POLLHUP | POLLERR)) keep = s.Read(*this, ids[i], *client);
            if (keep && (events & POLLOUT)) keep = s.Write(*client);
            if (!keep) s.Close(ids[i]);
        }
    }
    return 0;
}

namespace {

json Frame(const char* type) { return json{{"type", type}}; }

}  // namespace

void CIPCServer::OnUserInfoComplete(int cookie, IPC::tagDiskUserInfo* info, int unsolicited, int code)
{
    json f = Frame(IPC::Wire::kUserInfo);
    f["code"] = code;
    f["unsolicited"] = unsolicited;
    f["info"] = IPC::Codec::UserInfo(info);
    m_pState->Deliver(cookie, std::move(f));
}

void CIPCServer::OnApplyDiskComplete(int cookie, IPC::tagDiskUserInfo* info, int code)
{
    json f = Frame(IPC::Wire::kApplyDisk);
    f["code"] = code;
    f["info"] = IPC::Codec::UserInfo(info);
    m_pState->Deliver(cookie, std::move(f));
}

void CIPCServer::OnDataImportComplete(int cookie, int code)
{
    json f = Frame(IPC::Wire::kDataImport);
    f["code"] = code;
    m_pState->Deliver(cookie, std::move(f));
}

void CIPCServer::OnSignatureComplete(int cookie) { m_pState->Deliver(cookie, Frame(IPC::Wire::kSignature)); }

void CIPCServer::OpenFolderComplete(int cookie, const CZvStringW& path, _DENTRY* folder, int code)
{
    json f = Frame(IPC::Wire::kOpenFolder);
    f["path"] = IPC::Codec::Utf8(path);
    f["code"] = code;
    f["entry"] = IPC::Codec::Entry(folder);
    if (DEntry::IsFolder(folder)) {
        json children = json::array();
        for (_DENTRY* c = DEntry::FindChildFirst(folder); c != nullptr; c = DEntry::FindChildNext(folder, c)) {
            // Children are one level deep, as Entry does not descend. An empty folder gives an
            // empty array, while a file's answer has no such field.
            if (!DEntry::IsDeleted(c)) children.push_back(IPC::Codec::Entry(c));
        }
        f["children"] = std::move(children);
    }
    m_pState->Deliver(cookie, std::move(f));
}

namespace {

json TransferFrame(const char* type, const CZvStringW& source, const CZvStringW& destination, int undo, int code)
{
    json f = Frame(type);
    f["src"] = IPC::Codec::Utf8(source);
    f["dst"] = IPC::Codec::Utf8(destination);
    f["undo"] = undo;
    f["code"] = code;
    return f;
}

json TextFrame(const char* type, const CZvStringW& path, const char* key, const CZvStringW& text, const FILETIME* time,
               int code)
{
    json f = Frame(type);
    f["path"] = IPC::Codec::Utf8(path);
    f[key] = IPC::Codec::Utf8(text);
    f["time"] = IPC::Codec::Time(time);
    f["code"] = code;
    return f;
}

}  // namespace

void CIPCServer::CopyFileComplete(int cookie, const CZvStringW& source, const CZvStringW& destination, int undo,
                                  int code)
{
    m_pState->Deliver(cookie, TransferFrame(IPC::Wire::kCopyFile, source, destination, undo, code));
}

void CIPCServer::MoveFileComplete(int cookie, const CZvStringW& source, const CZvStringW& destination, int undo,
                                  int code)
{
    m_pState->Deliver(cookie, TransferFrame(IPC::Wire::kMoveFile, source, destination, undo, code));
}

void CIPCServer::DeleteFileComplete(int cookie, const CZvStringW& path, int code)
{
    json f = Frame(IPC::Wire::kDeleteFile);
    f["path"] = IPC::Codec::Utf8(path);
    f["code"] = code;
    m_pState->Deliver(cookie, std::move(f));
}

void CIPCServer::CreateFileComplete(int cookie, const CZvStringW& path, _DENTRY* entry, int code)
{
    json f = Frame(IPC::Wire::kCreateFile);
    f["path"] = IPC::Codec::Utf8(path);
    f["code"] = code;
    f["entry"] = IPC::Codec::Entry(entry);
    m_pState->Deliver(cookie, std::move(f));
}

void CIPCServer::RenameFileComplete(int cookie, const CZvStringW& path, const CZvStringW& newName, const FILETIME* time,
                                    int code)
{
    m_pState->Deliver(cookie, TextFrame(IPC::Wire::kRenameFile, path, "newName", newName, time, code));
}

void CIPCServer::CommentFileComplete(int cookie, const CZvStringW& path, const CZvStringW& text, const FILETIME* time,
                                     int code)
{
    m_pState->Deliver(cookie, TextFrame(IPC::Wire::kCommentFile, path, "text", text, time, code));
}

void CIPCServer::OnDiskTask(int cookie, int action, const CZvStringW& path, int code, IPC::tagDiskTask* first,
                            IPC::tagDiskTask* last)
{
    json f = Frame(IPC::Wire::kDiskTask);
    f["action"] = action;
    f["path"] = IPC::Codec::Utf8(path);
    f["code"] = code;
    json tasks = json::array();
    // link is the record's first field, so a link is its task.
    for (IPC::tagDiskTask* t = first; t != nullptr;) {
        tasks.push_back(IPC::Codec::Task(*t));
        // With first A and last C the answer holds A, B and C; with last null it holds A alone.
        // The test after the step ends the walk when a circular list comes back to first without
        // meeting last.
        if (t == last || last == nullptr) break;
        t = reinterpret_cast<IPC::tagDiskTask*>(t->link.Flink);
        if (t == first) break;
    }
    f["tasks"] = std::move(tasks);
    m_pState->Deliver(cookie, std::move(f));
}

// Broadcasts are queued in call order, so each client sees begin, changes and end in that order.
// One that connects in the middle of a group gets only the rest of it.
void CIPCServer::OnFileNotifyBegin() { m_pState->Deliver(-1, Frame(IPC::Wire::kFileNotifyBegin)); }

void CIPCServer::OnFileNotify(_FILE_NOTIFY* notify, _DENTRY* entry)
{
    if (notify == nullptr) return;
    json f = Frame(IPC::Wire::kFileNotify);
    f["change"] = notify->type;
    f["name"] = IPC::Codec::Utf8(notify->name);
    if (notify->type == kNotifyRenamed) f["oldName"] = IPC::Codec::Utf8(notify->oldName);
    // The entry passed in wins over the one in the record; when both are null the field is JSON
    // null.
    f["entry"] = IPC::Codec::Entry(entry != nullptr ? entry : notify->entry);
    m_pState->Deliver(-1, std::move(f));
}

void CIPCServer::OnFileNotifyEnd() { m_pState->Deliver(-1, Frame(IPC::Wire::kFileNotifyEnd)); }

}  // namespace Stowa
