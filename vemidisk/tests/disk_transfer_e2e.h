// Transfers through the host program as a person runs them: the host beside the installed
// upload component and download engine, the user interface adding tasks, and the test service
// holding the bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk_e2e.h"

namespace vemidisk_e2e {

using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

constexpr int kFailed = 4;

// The download engine's servers of a machine root. The host also runs the same program to
// register it ("-install"), which serves no one and is left out.
inline std::vector<pid_t> EngineServersOf(const vemi::testing::TempRoot& root)
{
    std::vector<pid_t> servers;
    for (pid_t pid : vemi::testing::ProcessesOf(
             root.Host(std::u16string(vemidisk_transfer::kComponentFolder) + u"\\Morvaledl.exe"))) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string argument;
        bool installs = false;
        std::getline(in, argument, '\0');  // the program
        while (std::getline(in, argument, '\0'))
            installs = installs || argument == "-install" || argument == "/install";
        if (!installs) servers.push_back(pid);
    }
    return servers;
}

class Transfers : public DiskE2E {
protected:
    Transfers()
    {
        bundleExtra = vemidisk_transfer::kDownloadBundleLines;
    }
    void SetUp() override
    {
        DiskE2E::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui->Final("userInfo"), 200);
    }
    void TearDown() override
    {
        host.reset();
        service.Control("DELETE", "/faults");
    }

    json Task(int action, const std::string& path, const std::string& local = "")
    {
        return ui->Call("diskTask", {{"action", action}, {"path", path}, {"localPath", local}});
    }
    // The listed task of a disk path; null when none is listed.
    json Listed(const std::string& path)
    {
        const json answer = Task(1, "");
        for (const json& t : answer["tasks"])
            if (t["path"] == path) return t;
        return nullptr;
    }
    // Polls the task list until the task of path satisfies the condition (null: it is gone);
    // whether it did.
    bool WaitTask(const std::string& path, const std::function<bool(const json&)>& wanted, int seconds = 120)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        json t;
        while (std::chrono::steady_clock::now() < deadline) {
            t = Listed(path);
            if (wanted(t)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "task " << path << " last listed as " << t.dump();
        return false;
    }
    bool WaitState(const std::string& path, int state)
    {
        return WaitTask(path, [state](const json& t) { return !t.is_null() && t["state"] == state; });
    }
    // A completed task leaves the list.
    bool WaitDone(const std::string& path, int seconds = 120)
    {
        return WaitTask(path, [](const json& t) { return t.is_null(); }, seconds);
    }
    // The service's entry at a disk path ("\a\b"); null when missing.
    json ServiceEntry(const std::string& path)
    {
        const json tree = Tree();
        json at = tree["root"];
        std::size_t from = 1;
        while (!at.is_null() && from <= path.size()) {
            const std::size_t end = std::min(path.find('\\', from), path.size());
            const std::string part = path.substr(from, end - from);
            json next;
            for (const json& c : at["children"])
                if (c["name"] == part) next = c;
            at = next;
            from = end + 1;
        }
        return at;
    }
    // Writes a local file and uploads it to the disk path, to its end.
    bool Upload(const std::string& path, const std::string& bytes, const std::string& localName)
    {
        const std::u16string local = u"C:\\data\\" + std::u16string(localName.begin(), localName.end());
        root.WriteFile(local, bytes);
        EXPECT_EQ(Task(6, path, "C:\\data\\" + localName)["code"], 0);
        return WaitDone(path);
    }
    // Complete on the service: it checks the SHA-1 when the last byte arrives.
    void ExpectOnService(const std::string& path, const std::string& bytes)
    {
        const json entry = ServiceEntry(path);
        ASSERT_TRUE(entry.is_object()) << path;
        EXPECT_EQ(entry["size"], bytes.size());
        EXPECT_EQ(entry["completed"], bytes.size());
        EXPECT_EQ(entry["sha1"], Sha1Hex(bytes));
    }
    std::string Local(const std::string& windowsPath)
    {
        return root.ReadFile(std::u16string(windowsPath.begin(), windowsPath.end()));
    }
    // A local folder tree as ServiceTree writes it, each path under disk path prefix, with the
    // SHA-1 of each file.
    std::set<std::string> LocalTree(const std::string& windowsFolder, const std::string& prefix,
                                    std::map<std::string, std::string>* sha1 = nullptr)
    {
        namespace fs = std::filesystem;
        const fs::path top = root.Host(std::u16string(windowsFolder.begin(), windowsFolder.end()));
        std::set<std::string> out;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
            std::string name = prefix;
            for (const fs::path& part : fs::relative(e.path(), top)) name += "\\" + part.string();
            if (e.is_directory()) {
                out.insert(name + "/");
                continue;
            }
            out.insert(name + ":" + std::to_string(e.file_size()));
            if (sha1 != nullptr) {
                std::ifstream in(e.path(), std::ios::binary);
                (*sha1)[name] = Sha1Hex(std::string(std::istreambuf_iterator<char>(in), {}));
            }
        }
        return out;
    }

    // Uploads and downloads at most that many bytes a second (0: no limit).
    void Throttle(int bytesPerSecond)
    {
        ASSERT_NE(service.Control("POST", "/throttle", json{{"bytes_per_second", bytesPerSecond}}.dump()).find(" 200 "),
                  std::string::npos);
    }
    // The bytes the service holds of a file (0 when it has no such entry).
    std::uint64_t ServiceReceived(const std::string& path)
    {
        const json entry = ServiceEntry(path);
        return entry.is_object() ? entry["completed"].get<std::uint64_t>() : 0;
    }
    // The size of a local file (0 when it is missing).
    std::uint64_t LocalSize(const std::string& windowsPath)
    {
        std::error_code error;
        const auto size =
            std::filesystem::file_size(root.Host(std::u16string(windowsPath.begin(), windowsPath.end())), error);
        return error ? 0 : size;
    }
    bool LocalExists(const std::string& windowsPath)
    {
        return std::filesystem::exists(root.Host(std::u16string(windowsPath.begin(), windowsPath.end())));
    }
    // Polls until the condition holds; whether it did.
    static bool Eventually(const std::function<bool()>& done, int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    // The host back after a stop, with the user's information loaded.
    void RestartHost()
    {
        StartHost();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui->Final("userInfo"), 200);
    }
};

}  // namespace vemidisk_e2e
