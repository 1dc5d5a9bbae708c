// Tasks through the host program: the user interface adds, lists, pauses, resumes and removes
// them, the task count is limited, a path a task holds refuses disk operations, and the tasks
// come back after the host restarts. The service takes a byte a second, so no upload ends
// while the case runs.
#include "disk_e2e.h"

namespace vemidisk_e2e {
namespace {

class Tasks : public DiskE2E {
protected:
    void SetUp() override
    {
        DiskE2E::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui->Final("userInfo"), 200);
        ASSERT_NE(service.Control("POST", "/throttle", json{{"bytes_per_second", 1}}.dump()).find(" 200 "),
                  std::string::npos);
    }
    const std::string bytes = std::string(4096, 'x');
    json Task(int action, const std::string& path, const std::string& local = "")
    {
        return ui->Call("diskTask", {{"action", action}, {"path", path}, {"localPath", local}});
    }
    std::vector<std::string> Listed()
    {
        std::vector<std::string> paths;
        const json answer = Task(1, "");
        for (const json& t : answer["tasks"]) paths.push_back(t["path"]);
        return paths;
    }
};

TEST_F(Tasks, UploadsAreListedLimitedKeptOverARestartAndRemoved)
{
    const int maxTasks = 10;
    std::vector<std::string> added;
    for (int i = 0; i < maxTasks; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        root.WriteFile(u"C:\\data\\" + std::u16string(name.begin(), name.end()), bytes);
        const json answer = Task(6, "\\" + name, "C:\\data\\" + name);
        ASSERT_EQ(answer["code"], 0) << name;
        added.push_back("\\" + name);
    }
    root.WriteFile(u"C:\\data\\more.bin", bytes);
    EXPECT_EQ(Task(6, "\\more.bin", "C:\\data\\more.bin")["code"], 15);
    EXPECT_EQ(Task(6, "\\f0.bin", "C:\\data\\f0.bin")["code"], 15);
    EXPECT_EQ(Listed(), added);

    // None failed, none ended: all are kept.
    const json listed = Task(1, "");
    for (const json& t : listed["tasks"]) EXPECT_NE(t["state"], 4) << t["path"];
    EXPECT_EQ(Task(3, "\\f1.bin")["code"], 0);
    EXPECT_EQ(Task(3, "\\nothing")["code"], 8);
    // A path a task holds is not renamed.
    EXPECT_EQ(ui->Final("renameFile", {{"path", "\\f1.bin"}, {"newName", "g"}}), 20);

    ASSERT_EQ(host->Stop(), 0);
    StartHost();
    ASSERT_EQ(ui->Final("userInfo"), 200);
    EXPECT_EQ(Listed(), added);
    EXPECT_EQ(Task(2, "\\f0.bin")["code"], 0);
    EXPECT_EQ(Task(2, "\\f0.bin")["code"], 8);
    added.erase(added.begin());
    EXPECT_EQ(Listed(), added);
    EXPECT_EQ(Task(6, "\\more.bin", "C:\\data\\more.bin")["code"], 0);
    EXPECT_EQ(Task(6, "\\missing.bin", "C:\\data\\missing.bin")["code"], 15);
}

}  // namespace
}  // namespace vemidisk_e2e
