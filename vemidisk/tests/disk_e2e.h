// The network disk as a person runs it: the test service, the host program in a machine root
// of its own, and the disk's user interface connected over IPC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "data/stowa_db.h"
#include "data/task_data_mgr.h"
#include "disk_host.h"
#include "strata/btree_domain.h"
#include "strata/disk_util.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "vemidisk/file_data_mgr.h"

namespace vemidisk_e2e {

using namespace Stowa;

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
    // Rows of the recycle domain (deleted folders whose children wait for the clean-up), and
    // rows of the entry domain that no folder of the tree leads to.
    std::size_t recycled = 0;
    std::size_t unreachable = 0;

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
        if (entries.Open() && entries.LoadRecord(&root)) {
            out.reached_.insert(root.dbKey);
            out.ReadFolder(entries, root.dbKey, "");
        }
        DEntry::ResetDentry(&root);
        unsigned int length = 0;
        LONGLONG row = 0;
        if (CBtreeDomain* recycle = db.GetDomain(CZvStringW(Db::Remote) + Db::Recycle))
            for (auto* r = recycle->First(length, &row); r != nullptr; r = recycle->Next(length, &row))
                ++out.recycled;
        if (CBtreeDomain* rows = db.GetDomain(CZvStringW(Db::Remote)))
            for (auto* r = rows->First(length, &row); r != nullptr; r = rows->Next(length, &row))
                out.unreachable += out.reached_.count(row) == 0 ? 1 : 0;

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
            reached_.insert(child.dbKey);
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

    std::set<LONGLONG> reached_;
};

// The service, a machine root that names it in the client's string bundle, one user's host
// and a connected user interface.
class DiskE2E : public ::testing::Test {
protected:
    static constexpr unsigned long kUin = 7301;

    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        WriteBundle(root, service.Port(), bundleExtra);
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
        // The answer is kept: a range over a member of the temporary would outlive it.
        const json answer = ui->Call("diskTask", {{"action", 1}, {"path", ""}, {"localPath", ""}});
        ASSERT_TRUE(answer.is_object()) << "the task list was not answered";
        for (const json& t : answer.value("tasks", json::array()))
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
    // The host beside its transfer components, without which it does not mount. A derived
    // fixture may start the host from elsewhere and add lines to the bundle's platform section
    // before SetUp.
    std::string hostProgram = InstallHost(root);
    std::string bundleExtra;
    std::optional<HostProcess> host;
    std::optional<Ui> ui;
};

}  // namespace vemidisk_e2e
