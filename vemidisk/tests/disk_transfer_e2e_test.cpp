// Transfers through the host program as a person runs them: the host beside the installed
// upload component and download engine, the user interface adding tasks, and the test service
// holding the bytes. After each case the service's tree, the local files and the task list agree.
#include <filesystem>

#include "disk_e2e.h"
#include "transfer_fixture.h"

namespace vemidisk_e2e {
namespace {

using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

constexpr int kFailed = 4;

class Transfers : public DiskE2E {
protected:
    Transfers()
    {
        const std::u16string folder = vemidisk_transfer::kComponentFolder;
        vemidisk_transfer::InstallComponents(root);
        root.InstallProgram(vemi::testing::BuiltProgram("Morvaledl"), folder + u"\\Morvaledl.exe");
        root.InstallProgram(vemi::testing::BuiltProgram("vemidisk-host"), folder + u"\\VemiDiskHost.exe");
        hostProgram = root.Host(folder + u"\\VemiDiskHost.exe");
        bundleExtra = "DOWNLOAD_URL=http://%s:%d/download/%s/%s?sha=%s\r\nDOWNLOAD_REFERER=http://vemi.example/disk\r\n";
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

TEST_F(Transfers, AFileGoesUpAndComesBackDownWithTheSameBytes)
{
    const std::string bytes = RandomBytes(300 * 1024 + 7, 1);
    ASSERT_TRUE(Upload("\\up.bin", bytes, "up.bin"));
    ExpectOnService("\\up.bin", bytes);

    ASSERT_EQ(Task(5, "\\up.bin", "C:\\down\\up.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\up.bin"));
    EXPECT_EQ(Sha1Hex(Local("C:\\down\\up.bin")), Sha1Hex(bytes));
    ExpectOnService("\\up.bin", bytes);
}

TEST_F(Transfers, AnUploadThatKeepsFailingEndsWith22AndStaysListedAsFailed)
{
    const std::string bytes = RandomBytes(32 * 1024, 3);
    root.WriteFile(u"C:\\data\\bad.bin", bytes);
    // One upload and every retry refused.
    ASSERT_NE(service.Control("POST", "/uploads/fail", json{{"count", 100}}.dump()).find(" 200 "), std::string::npos);
    ASSERT_EQ(Task(6, "\\bad.bin", "C:\\data\\bad.bin")["code"], 0);
    const json failed = ui->Note("diskTask", [](const json& f) { return f["code"] != 200; });
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["code"], 22);
    EXPECT_TRUE(WaitState("\\bad.bin", kFailed));
    const json entry = ServiceEntry("\\bad.bin");
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["completed"], 0);

    // Once the service takes uploads again, a resume completes it.
    service.Control("DELETE", "/faults");
    ASSERT_EQ(Task(4, "\\bad.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\bad.bin"));
    ExpectOnService("\\bad.bin", bytes);
}

TEST_F(Transfers, PathsThatLeaveTheDiskOrTheDriveAreRefused)
{
    const std::string bytes = RandomBytes(1024, 5);
    ASSERT_TRUE(Upload("\\safe.bin", bytes, "safe.bin"));
    for (const char* local : {"C:\\..\\..\\escaped.bin", "C:\\down\\..\\..\\..\\escaped.bin"})
        EXPECT_NE(Task(5, "\\safe.bin", local)["code"], 0) << local;
    root.WriteFile(u"C:\\data\\dots.bin", bytes);
    for (const char* disk : {"\\..\\dots.bin", "\\a\\..\\..\\dots.bin", "\\.."})
        EXPECT_NE(Task(6, disk, "C:\\data\\dots.bin")["code"], 0) << disk;

    EXPECT_TRUE(Task(1, "")["tasks"].empty());
    EXPECT_EQ(ServiceChildren(), std::vector<std::string>{"safe.bin"});
    for (const std::string& escaped : {root.Folder() + "/escaped.bin", root.Folder() + "/../escaped.bin"})
        EXPECT_FALSE(std::filesystem::exists(escaped)) << escaped;
}

}  // namespace
}  // namespace vemidisk_e2e
