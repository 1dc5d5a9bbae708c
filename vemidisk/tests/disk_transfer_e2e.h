// Transfers through the host program as a person runs them: the host beside the installed
// upload component and download engine, the user interface adding tasks, and the test service
// holding the bytes.
#pragma once

#include "disk_e2e.h"

namespace vemidisk_e2e {

using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

constexpr int kFailed = 4;

class Transfers : public DiskE2E {
protected:
    Transfers()
    {
        hostProgram = InstallHost(root);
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
    bool WaitTask(const std::string& path, const std::function<bool(const json&)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
    bool WaitDone(const std::string& path)
    {
        return WaitTask(path, [](const json& t) { return t.is_null(); });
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
};

}  // namespace vemidisk_e2e
