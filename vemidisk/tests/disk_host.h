// The network disk's host program as a person runs it, without a test framework, shared by the
// end-to-end tests and the transfer benchmark: the host started in a machine root beside the
// installed transfer components, with the string bundle naming the service, and a user
// interface connected to it over IPC.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "diskui/client.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"

namespace vemidisk_e2e {

using nlohmann::json;

// The host program of one user, started with SIGTERM as its end.
class HostProcess {
public:
    // program: the host installed beside its transfer components (InstallHost).
    HostProcess(const std::string& ipcName, unsigned long uin, const std::string& program)
    {
        const std::string user = std::to_string(uin);
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies takes its host along, instead of leaving it to hold the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl(program.c_str(), program.c_str(), "--ipc", ipcName.c_str(), "--uin", user.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~HostProcess() { Stop(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // SIGTERM, then its exit code (-1 when it did not exit normally, or was not running).
    int Stop()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGKILL: the host ends without flushing anything.
    void Kill()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A user interface that keeps every frame it has not been asked for yet, in arrival order.
class Ui {
public:
    bool Connect(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string error;
        while (!client_.Connect(std::u16string(name.begin(), name.end()), error)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::int64_t Send(const std::string& type, json fields = json::object()) { return client_.Send(type, fields); }

    // The answer to a request; null when none came.
    json Answer(std::int64_t id)
    {
        return Take([id](const json& f) { return f.contains("id") && f["id"] == id; });
    }
    // The next notification of that type that satisfies the condition; null when none came
    // within timeoutMs.
    json Note(const std::string& type, const std::function<bool(const json&)>& also = nullptr, int timeoutMs = 30000)
    {
        return Take([&](const json& f) { return !f.contains("id") && f["type"] == type && (!also || also(f)); },
                    timeoutMs);
    }
    json Call(const std::string& type, json fields = json::object()) { return Answer(Send(type, fields)); }
    // The final code of a request: the immediate one, or that of its notification after 1.
    int Final(const std::string& type, json fields = json::object())
    {
        const json answer = Call(type, fields);
        if (answer.is_null()) return -1;
        if (answer["code"] != 1) return answer["code"];
        const json note = Note(type, [](const json& f) { return f.value("unsolicited", 0) == 0; });
        return note.is_null() ? -1 : note["code"].get<int>();
    }
    // Every frame taken so far, in arrival order.
    const std::vector<json>& Seen() const { return seen_; }
    // Drops the notifications not asked for yet, which a long run would pile up.
    void DropBacklog() { backlog_.clear(); }

private:
    json Take(const std::function<bool(const json&)>& wanted, int timeoutMs = 30000)
    {
        for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
            if (wanted(*it)) {
                json f = *it;
                backlog_.erase(it);
                return f;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            auto frame = client_.Next(static_cast<int>(left.count()));
            if (!frame) return nullptr;
            seen_.push_back(*frame);
            if (wanted(*frame)) return *frame;
            backlog_.push_back(*frame);
        }
    }

    diskui::Client client_;
    std::deque<json> backlog_;
    std::vector<json> seen_;
};

inline std::string UniqueIpcName(const char* what)
{
    static int counter = 0;
    return std::string("vemidisk-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The string bundle that names the service at port, with extra lines of its platform section.
inline void WriteBundle(const vemi::testing::TempRoot& root, int port, const std::string& extra = {})
{
    root.WriteFile(ZvStringBundle::kDefaultFile,
                   "[platform]\r\nVemi_DISK_HOST=http://127.0.0.1:" + std::to_string(port) + "\r\n" + extra);
}

// The upload component, the download engine and its server, and the host program installed in
// the component folder, as the setup leaves them; the host program's host path.
inline std::string InstallHost(const vemi::testing::TempRoot& root)
{
    const std::u16string folder = vemidisk_transfer::kComponentFolder;
    vemidisk_transfer::InstallComponents(root);
    root.InstallProgram(vemi::testing::BuiltProgram("Morvaledl.exe"), folder + u"\\Morvaledl.exe");
    root.InstallProgram(vemi::testing::BuiltProgram("VemiDiskHost.exe"), folder + u"\\VemiDiskHost.exe");
    return root.Host(folder + u"\\VemiDiskHost.exe");
}

}  // namespace vemidisk_e2e
