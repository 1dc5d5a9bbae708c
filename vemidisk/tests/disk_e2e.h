// The network disk as a person runs it: the test service, the host program in a machine root
// of its own, and the disk's user interface connected over IPC.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "data/stowa_db.h"
#include "data/task_data_mgr.h"
#include "diskui/client.h"
#include "strata/disk_util.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "vemidisk/file_data_mgr.h"

namespace vemidisk_e2e {

using namespace Stowa;

using nlohmann::json;

// The host program of one user, started with SIGTERM as its end.
class HostProcess {
public:
    HostProcess(const std::string& ipcName, unsigned long uin,
                const std::string& program = vemi::testing::BuiltProgram("vemidisk-host"))
    {
        const std::string user = std::to_string(uin);
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies (a sanitizer's report) leaves no host behind.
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
    // The next notification of that type that satisfies the condition; null when none came.
    json Note(const std::string& type, const std::function<bool(const json&)>& also = nullptr)
    {
        return Take([&](const json& f) { return !f.contains("id") && f["type"] == type && (!also || also(f)); });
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

private:
    json Take(const std::function<bool(const json&)>& wanted)
    {
        for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
            if (wanted(*it)) {
                json f = *it;
                backlog_.erase(it);
                return f;
            }
        }
        while (auto frame = client_.Next(30000)) {
            seen_.push_back(*frame);
            if (wanted(*frame)) return *frame;
            backlog_.push_back(*frame);
        }
        return nullptr;
    }

    diskui::Client client_;
    std::deque<json> backlog_;
    std::vector<json> seen_;
};

inline std::string Narrow(const CZvStringW& text)
{
    CZvStringA out;
    DiskUtil::WCharToMByte(text, out);
    return std::string(out.GetString());
}

// A task as the database and the task list both describe it.
struct StoredTask {
    std::string localPath;
    bool folder = false;
    int type = 0;
    std::uint64_t size = 0;
    bool operator==(const StoredTask&) const = default;
};

// The network disk's database of a user whose host has stopped: the cached tree ("\\a\\b/" for
// folders, "\\a\\f:size" for files, deleted entries left out) and the task records by disk path.
struct StoredDisk {
    std::set<std::string> tree;
    std::map<std::string, StoredTask> tasks;

    static StoredDisk Read(unsigned long uin)
    {
        StoredDisk out;
        CStowaDb db;
        if (!db.Open(uin)) {
            ADD_FAILURE() << "the database of " << uin << " does not open";
            return out;
        }
        CFileDataMgr<&Db::Remote> entries;
        _DENTRY root;
        DEntry::InitDentry(&root);
        if (entries.Open() && entries.LoadRecord(&root)) out.ReadFolder(entries, root.dbKey, "");
        DEntry::ResetDentry(&root);

        CTaskDataMgr tasks;
        if (tasks.Initialize()) {
            tagTaskRecord record;
            for (int more = tasks.GetTaskFirst(&record); more; more = tasks.GetTaskNext(&record))
                out.tasks[Narrow(record.remotePath)] = {Narrow(record.localPath), record.isFolder != 0, record.type,
                                                        record.size};
        }
        return out;
    }

private:
    void ReadFolder(CFileDataMgr<&Db::Remote>& entries, LONGLONG key, const std::string& path)
    {
        _DENTRY folder, child;
        DEntry::InitDentry(&folder);
        DEntry::InitDentry(&child);
        folder.dbKey = key;
        std::vector<std::pair<std::string, LONGLONG>> subfolders;
        for (int more = entries.FirstChildRecord(&folder, &child); more;
             more = entries.NextChildRecord(&folder, &child)) {
            if (DEntry::IsDeleted(&child)) continue;
            const std::string name = path + "\\" + Narrow(DEntry::GetName(&child));
            if (DEntry::IsFolder(&child)) {
                tree.insert(name + "/");
                subfolders.emplace_back(name, child.dbKey);
            } else {
                tree.insert(name + ":" + std::to_string(child.size));
            }
        }
        DEntry::ResetDentry(&child);
        DEntry::ResetDentry(&folder);
        for (const auto& [name, subkey] : subfolders) ReadFolder(entries, subkey, name);
    }
};

inline std::string UniqueIpcName(const char* what)
{
    static int counter = 0;
    return std::string("vemidisk-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The service, a machine root that names it in the client's string bundle, one user's host
// and a connected user interface.
class DiskE2E : public ::testing::Test {
protected:
    static constexpr unsigned long kUin = 7301;

    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        const std::string url = "http://127.0.0.1:" + std::to_string(service.Port());
        root.WriteFile(u"C:\\Program Files\\Morvale\\Vemi2011\\Bin\\StringBundle.ini",
                       "[platform]\r\nVemi_DISK_HOST=" + url + "\r\n" + bundleExtra);
        StartHost();
    }

    void StartHost()
    {
        host.emplace(name, kUin, hostProgram);
        ui.emplace();
        ASSERT_TRUE(ui->Connect(name)) << "the host did not start serving";
    }

    void ServiceConfig(const json& config)
    {
        ASSERT_NE(service.Control("POST", "/users/" + std::to_string(kUin) + "/config", config.dump()).find(" 200 "),
                  std::string::npos);
    }
    void Fault(const json& fault)
    {
        ASSERT_NE(service.Control("POST", "/faults", fault.dump()).find(" 200 "), std::string::npos);
    }
    void WaitHeld(int count)
    {
        const std::string answer =
            service.Control("POST", "/wait-held", json{{"count", count}, {"seconds", 30}}.dump());
        ASSERT_NE(answer.find("true"), std::string::npos) << answer;
    }
    void Release() { ASSERT_NE(service.Control("POST", "/release").find(" 200 "), std::string::npos); }
    json Tree()
    {
        const std::string answer = service.Control("GET", "/users/" + std::to_string(kUin) + "/tree");
        const std::size_t body = answer.find("\r\n\r\n");
        return body == std::string::npos ? json() : json::parse(answer.substr(body + 4), nullptr, false);
    }
    // The service's tree as StoredDisk writes it, and the SHA-1 of each file by disk path.
    std::set<std::string> ServiceTree(std::map<std::string, std::string>* sha1 = nullptr)
    {
        std::set<std::string> out;
        std::function<void(const json&, const std::string&)> visit = [&](const json& folder, const std::string& path) {
            for (const json& c : folder["children"]) {
                const std::string name = path + "\\" + c["name"].get<std::string>();
                if (c.contains("children")) {
                    out.insert(name + "/");
                    visit(c, name);
                } else {
                    out.insert(name + ":" + std::to_string(c["size"].get<std::uint64_t>()));
                    if (sha1 != nullptr) (*sha1)[name] = c["sha1"];
                }
            }
        };
        visit(Tree()["root"], "");
        return out;
    }

    // Brings the host's cache up to date with the service (every folder listed anew), stops
    // the host and checks that its database holds the service's tree, that the stored tasks
    // are the listed ones, and that each pair of a local file and a disk path holds the same
    // bytes. The host stays stopped: StartHost brings it back.
    void ExpectAgreement(const std::string& step, const std::vector<std::pair<std::string, std::string>>& sameBytes = {})
    {
        SCOPED_TRACE(step);
        std::map<std::string, std::string> sha1;
        const std::set<std::string> service = ServiceTree(&sha1);
        // The root and each folder, polled until the host's answer shows what the service holds.
        std::map<std::string, std::set<std::string>> children{{"", {}}};
        for (const std::string& entry : service) {
            const bool folder = entry.back() == '/';
            const std::string path = entry.substr(0, folder ? entry.size() - 1 : entry.find_last_of(':'));
            if (folder) children[path];
            children[path.substr(0, path.find_last_of('\\'))].insert(entry.substr(path.find_last_of('\\')));
        }
        for (const auto& [path, expected] : children) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::set<std::string> shown;
            while (std::chrono::steady_clock::now() < deadline) {
                const json open = ui->Call("openFolder", {{"path", path}, {"update", 1}, {"refresh", 0}});
                shown.clear();
                for (const json& c : open["children"])
                    shown.insert("\\" + c["name"].get<std::string>() +
                                 (c["folder"] ? "/" : ":" + std::to_string(c.value("size", std::uint64_t{0}))));
                if (shown == expected) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ(shown, expected) << "the host's folder \"" << path << "\"";
        }
        std::map<std::string, StoredTask> listed;
        // Named: the loop would outlive a temporary answer.
        const json answer = ui->Call("diskTask", {{"action", 1}, {"path", ""}, {"localPath", ""}});
        for (const json& t : answer["tasks"])
            listed[t["path"]] = {t["localPath"], t["folder"], t["type"], t["size"]};
        ui.reset();
        ASSERT_EQ(host->Stop(), 0);
        host.reset();

        const StoredDisk stored = StoredDisk::Read(kUin);
        EXPECT_EQ(stored.tree, service);
        EXPECT_EQ(stored.tasks, listed);
        for (const auto& [local, disk] : sameBytes)
            EXPECT_EQ(vemi::testing::Sha1Hex(root.ReadFile(std::u16string(local.begin(), local.end()))), sha1[disk])
                << local << " and " << disk;
    }

    // The names of the children of a folder of the service's tree (by path of names).
    std::vector<std::string> ServiceChildren(std::vector<std::string> path = {})
    {
        json folder = Tree()["root"];
        for (const std::string& name : path) {
            json next;
            for (const json& c : folder["children"])
                if (c["name"] == name) next = c;
            folder = next;
        }
        std::vector<std::string> names;
        if (folder.is_object())
            for (const json& c : folder["children"])
                names.push_back(c["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }

    vemi::testing::DiskService service;
    vemi::testing::TempRoot root;
    std::string name = UniqueIpcName("e2e");
    // A derived fixture may start the host from elsewhere and add lines to the bundle's
    // platform section before SetUp.
    std::string hostProgram = vemi::testing::BuiltProgram("vemidisk-host");
    std::string bundleExtra;
    std::optional<HostProcess> host;
    std::optional<Ui> ui;
};

}  // namespace vemidisk_e2e
