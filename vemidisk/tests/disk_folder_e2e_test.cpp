// Folder transfers, uploads of files the service already holds, and deletes with the database's
// clean-up, through the host program as a person runs them. After each case the service's
// tree, the local files and the host's database agree.
#include "disk_transfer_e2e.h"
#include "pal/codepage.h"

namespace vemidisk_e2e {
namespace {

using Entries = std::set<std::string>;
using Names = std::vector<std::string>;

std::u16string Wide(const std::string& text) { return pal::Utf8ToUtf16(text); }

// A nested tree: files on every level, empty folders, an empty file, names with spaces and
// letters outside ASCII.
struct TreeFile {
    const char* path;
    std::size_t size;
};
const TreeFile kTreeFiles[] = {
    {"top1.txt", 1}, {"top2.txt", 700}, {"top3.bin", 9000}, {"top4.bin", 33 * 1024},
    {"a\\a1.txt", 12}, {"a\\a2.bin", 4096}, {"a\\a3.bin", 4097}, {"a\\a4.txt", 300}, {"a\\a5.bin", 20000},
    {"a\\zero.txt", 0}, {"a\\b\\b1.bin", 5000}, {"a\\b\\b2.bin", 17}, {"a\\b\\b3 with spaces.txt", 640},
    {"a\\b\\b4.bin", 8192}, {"a\\b\\b5.bin", 1500}, {"a\\b\\c\\c1.bin", 2048}, {"a\\b\\c\\c2.bin", 77},
    {"a\\b\\c\\c3.bin", 30000}, {"a\\b\\c\\c4.bin", 3}, {"a\\b\\c\\c5.bin", 12345}, {"d\\d1.bin", 999},
    {"d\\d2.bin", 6000}, {"d\\d3.txt", 42}, {"d\\caf\xc3\xa9 \xc3\xbc.txt", 321},
};
const char* const kEmptyFolders[] = {"empty", "a\\b\\hollow"};

// The host's own total space: the service never sends it.
constexpr std::uint64_t kHostTotalSpace = 0xC0000000ull;

class Folders : public Transfers {
protected:
    void WriteTree(const std::string& folder)
    {
        unsigned seed = 100;
        for (const TreeFile& f : kTreeFiles)
            root.WriteFile(Wide(folder + "\\" + f.path), RandomBytes(f.size, ++seed));
        for (const char* empty : kEmptyFolders)
            std::filesystem::create_directories(root.Host(Wide(folder + "\\" + empty)));
    }
    static std::uint64_t TreeBytes()
    {
        std::uint64_t sum = 0;
        for (const TreeFile& f : kTreeFiles) sum += f.size;
        return sum;
    }
    // A folder upload skips empty files.
    static Entries WithoutEmptyFiles(Entries tree)
    {
        std::erase_if(tree, [](const std::string& e) { return e.ends_with(":0"); });
        return tree;
    }
    // The service's files whose bytes have not all arrived.
    Names Incomplete()
    {
        Names out;
        std::function<void(const json&)> visit = [&](const json& folder) {
            for (const json& c : folder["children"]) {
                if (c.contains("children")) {
                    visit(c);
                } else if (c["completed"] != c["size"]) {
                    out.push_back(c["name"]);
                }
            }
        };
        visit(Tree()["root"]);
        return out;
    }
    json ServiceJson(const std::string& method, const std::string& path, const std::string& body = {})
    {
        const std::string answer = service.Control(method, path, body);
        const std::size_t start = answer.find("\r\n\r\n");
        return start == std::string::npos ? json() : json::parse(answer.substr(start + 4), nullptr, false);
    }
    json UserConfig() { return ServiceJson("GET", "/users/" + std::to_string(kUin) + "/config"); }
    void FailUploads(int count)
    {
        ASSERT_NE(service.Control("POST", "/uploads/fail", json{{"count", count}}.dump()).find(" 200 "),
                  std::string::npos);
    }
    int UploadFailuresLeft() { return ServiceJson("GET", "/faults").value("fail_uploads", -1); }
    // The service's answer to a user-information request as hex text, with another used space:
    // the host then counts the disk as fuller than it is.
    std::string UserInfoBody(std::uint64_t usedSpace)
    {
        const json c = UserConfig();
        const json tree = Tree();
        std::string bytes;
        const auto put = [&bytes](std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        };
        for (const char* field : {"max_path", "max_file_name", "folder_deep", "max_file_count", "limit5"})
            put(c[field], 2);
        put(c["max_file_size_kib"], 4);
        for (const char* field :
             {"retry_interval", "retry_count", "update_thread", "byte37", "max_running_task", "max_task"})
            put(c[field], 1);
        put(c["report_size"], 4);
        put(tree["ctime"], 8);
        put(tree["time"], 8);
        put(tree["file_count"], 4);
        put(usedSpace, 8);
        for (const char* field : {"user_type", "user_state", "user_right", "use_timestamp"}) put(c[field], 1);
        put(c["timestamp_interval"], 4);
        std::string hex;
        for (const unsigned char b : bytes) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex + tree["root"]["id"].get<std::string>() + "00";  // the root's id; no blob
    }
};

TEST_F(Folders, ANestedTreeGoesUpAndComesBackDownFileByFile)
{
    WriteTree("C:\\src\\tree");
    std::map<std::string, std::string> localSha;
    const Entries local = LocalTree("C:\\src\\tree", "\\tree", &localSha);
    ASSERT_EQ(Task(6, "\\tree", "C:\\src\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));

    std::map<std::string, std::string> sha;
    const Entries onService = ServiceTree(&sha);
    Entries expected = WithoutEmptyFiles(local);
    expected.insert("\\tree/");
    EXPECT_EQ(onService, expected);
    for (const auto& [path, digest] : sha) EXPECT_EQ(digest, localSha[path]) << path;
    EXPECT_EQ(Incomplete(), Names{});

    // The download target's parent exists, as a folder chosen in a dialog does.
    std::filesystem::create_directories(root.Host(u"C:\\back"));
    ASSERT_EQ(Task(5, "\\tree", "C:\\back\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));
    std::map<std::string, std::string> backSha;
    Entries back = LocalTree("C:\\back\\tree", "\\tree", &backSha);
    back.insert("\\tree/");
    EXPECT_EQ(back, onService);
    EXPECT_EQ(backSha, sha);

    // Again, onto the tree the disk holds: every folder and file is skipped, none is sent.
    FailUploads(100);
    ASSERT_EQ(Task(6, "\\tree", "C:\\src\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));
    EXPECT_EQ(UploadFailuresLeft(), 100);
    EXPECT_EQ(ServiceTree(), onService);
    EXPECT_EQ(Incomplete(), Names{});
    ExpectAgreement("after the folder round trip", {{"C:\\src\\tree\\a\\b\\c\\c5.bin", "\\tree\\a\\b\\c\\c5.bin"},
                                                     {"C:\\back\\tree\\a\\b\\c\\c5.bin", "\\tree\\a\\b\\c\\c5.bin"},
                                                     {"C:\\back\\tree\\top4.bin", "\\tree\\top4.bin"}});
}

// A folder made on the disk from another computer after this host listed its parent: a
// folder upload onto it goes into it.
TEST_F(Folders, AFolderMadeElsewhereSinceTheLastListingIsUploadedInto)
{
    {
        // The other computer: a machine root and a host of its own, for the same user.
        vemi::testing::TempRoot other;
        const std::string otherProgram = InstallHost(other);
        WriteBundle(other, service.Port());
        const std::string otherName = UniqueIpcName("other");
        HostProcess otherHost(otherName, kUin, otherProgram);
        Ui otherUi;
        ASSERT_TRUE(otherUi.Connect(otherName));
        ASSERT_EQ(otherUi.Final("userInfo"), 200);
        ASSERT_EQ(otherUi.Final("createFile", {{"path", "\\shared"}, {"folder", 1}}), 200);
    }
    const std::string one = RandomBytes(3000, 21), two = RandomBytes(5000, 22);
    root.WriteFile(u"C:\\src\\shared\\one.bin", one);
    root.WriteFile(u"C:\\src\\shared\\sub\\two.bin", two);
    ASSERT_EQ(Task(6, "\\shared", "C:\\src\\shared")["code"], 0);
    ASSERT_TRUE(WaitDone("\\shared"));
    ExpectOnService("\\shared\\one.bin", one);
    ExpectOnService("\\shared\\sub\\two.bin", two);
    ExpectAgreement("after the upload into the folder made elsewhere",
                    {{"C:\\src\\shared\\sub\\two.bin", "\\shared\\sub\\two.bin"}});
}

TEST_F(Folders, AnEmptyFolderGoesUpAndComesBackAsTheFolderAlone)
{
    namespace fs = std::filesystem;
    fs::create_directories(root.Host(u"C:\\src\\void"));
    ASSERT_EQ(Task(6, "\\void", "C:\\src\\void")["code"], 0);
    ASSERT_TRUE(WaitDone("\\void"));
    EXPECT_EQ(ServiceTree(), Entries{"\\void/"});

    fs::create_directories(root.Host(u"C:\\back"));
    ASSERT_EQ(Task(5, "\\void", "C:\\back\\void")["code"], 0);
    ASSERT_TRUE(WaitDone("\\void"));
    const std::string back = root.Host(u"C:\\back\\void");
    EXPECT_TRUE(fs::is_directory(back));
    EXPECT_TRUE(fs::is_empty(back));
    ExpectAgreement("after the empty folder's round trip");
}

// A second download into the same folder fetches what is missing or cut short there and
// leaves the complete copies alone.
TEST_F(Folders, AFolderDownloadOntoALocalCopyFetchesOnlyWhatIsMissingOrCut)
{
    WriteTree("C:\\src\\tree");
    ASSERT_EQ(Task(6, "\\tree", "C:\\src\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));
    std::filesystem::create_directories(root.Host(u"C:\\back"));
    ASSERT_EQ(Task(5, "\\tree", "C:\\back\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));

    namespace fs = std::filesystem;
    const std::string missing = root.Host(u"C:\\back\\tree\\a\\b\\b4.bin");
    const std::string cut = root.Host(u"C:\\back\\tree\\d\\d2.bin");
    const std::string kept = root.Host(u"C:\\back\\tree\\top4.bin");
    fs::remove(missing);
    fs::resize_file(cut, 100);
    const auto keptTime = fs::last_write_time(kept);
    ASSERT_EQ(Task(5, "\\tree", "C:\\back\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));

    std::map<std::string, std::string> sha, backSha;
    const Entries onService = ServiceTree(&sha);
    Entries back = LocalTree("C:\\back\\tree", "\\tree", &backSha);
    back.insert("\\tree/");
    EXPECT_EQ(back, onService);
    EXPECT_EQ(backSha, sha);
    EXPECT_EQ(fs::last_write_time(kept), keptTime) << "a complete copy is not fetched again";
    ExpectAgreement("after the second download", {{"C:\\back\\tree\\a\\b\\b4.bin", "\\tree\\a\\b\\b4.bin"},
                                                   {"C:\\back\\tree\\d\\d2.bin", "\\tree\\d\\d2.bin"}});
}

// Depth, space and file count are checked for the whole tree once it is listed: the task is
// refused and deleted, and nothing of the tree reaches the service.
TEST_F(Folders, TheDisksLimitsAreCheckedForTheWholeTreeBeforeAnythingIsSent)
{
    WriteTree("C:\\src\\tree");
    // Without its empty file, which a folder upload skips but counts.
    std::filesystem::remove(root.Host(u"C:\\src\\tree\\a\\zero.txt"));
    const Entries local = LocalTree("C:\\src\\tree", "\\tree");
    ASSERT_EQ(ui->Final("createFile", {{"path", "\\kept"}, {"folder", 1}}), 200);
    const Entries before = ServiceTree();
    const json defaults = UserConfig();
    const std::uint64_t files = Tree()["file_count"];
    FailUploads(100);

    const struct {
        const char* what;
        json limits;
        std::uint64_t usedSpace;  // 0: the service's own
        int code;
    } cases[] = {
        // \tree\a\b\c lies on level 4.
        {"one level too deep", {{"folder_deep", 3}}, 0, 17},
        {"one byte too big", json::object(), kHostTotalSpace - TreeBytes() + 1, 18},
        // The tree's entries and its own folder.
        {"one entry too many", {{"max_file_count", files + local.size()}}, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceConfig({{"folder_deep", defaults["folder_deep"]}, {"max_file_count", defaults["max_file_count"]}});
        if (!c.limits.empty()) ServiceConfig(c.limits);
        if (c.usedSpace != 0) Fault({{"command", 1}, {"body", UserInfoBody(c.usedSpace)}});
        ASSERT_EQ(ui->Final("userInfo"), 200);
        ASSERT_EQ(Task(6, "\\tree", "C:\\src\\tree")["code"], 0);
        const json refused = ui->Note("diskTask", [](const json& f) {
            return f["path"] == "\\tree" && f["code"] != 0 && f["code"] != 1 && f["code"] != 200;
        });
        ASSERT_FALSE(refused.is_null());
        EXPECT_EQ(refused["code"], c.code);
        EXPECT_TRUE(WaitDone("\\tree"));
        EXPECT_EQ(ServiceTree(), before);
    }
    EXPECT_EQ(UploadFailuresLeft(), 100);

    // A tree that just fits goes up whole.
    service.Control("DELETE", "/faults");
    ServiceConfig({{"folder_deep", defaults["folder_deep"]}, {"max_file_count", files + local.size() + 1}});
    ASSERT_EQ(ui->Final("userInfo"), 200);
    ASSERT_EQ(Task(6, "\\tree", "C:\\src\\tree")["code"], 0);
    ASSERT_TRUE(WaitDone("\\tree"));
    Entries whole = before;
    whole.insert("\\tree/");
    whole.insert(local.begin(), local.end());
    EXPECT_EQ(ServiceTree(), whole);
    ExpectAgreement("after the refusals and the tree that fits");
}

// The same file, already put there by another client of the same user.
TEST_F(Folders, AFileTheServiceHoldsCompleteIsNotSentAgain)
{
    const std::string bytes = RandomBytes(256 * 1024 + 3, 21);
    root.WriteFile(u"C:\\data\\same.bin", bytes);
    const vemi::testing::UploadSlot slot = service.Slot(root.Host(u"C:\\data\\same.bin"), "same.bin", kUin);
    ASSERT_EQ(service.Put(slot.serverKey, 0, bytes), 200);
    ExpectOnService("\\same.bin", bytes);
    const json key = ServiceEntry("\\same.bin")["key"];

    // Any upload would be refused: the task completes without one.
    FailUploads(100);
    ASSERT_EQ(Task(6, "\\same.bin", "C:\\data\\same.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\same.bin"));
    EXPECT_EQ(UploadFailuresLeft(), 100);
    EXPECT_EQ(ServiceEntry("\\same.bin")["key"], key);
    ExpectOnService("\\same.bin", bytes);
    ExpectAgreement("after the upload answered 1022", {{"C:\\data\\same.bin", "\\same.bin"}});
}

TEST_F(Folders, AnUploadOfAFileTheServiceHoldsPartOfSendsOnlyTheRest)
{
    const std::string bytes = RandomBytes(300 * 1024 + 11, 22);
    const std::size_t held = 100 * 1024;
    root.WriteFile(u"C:\\data\\part.bin", bytes);
    const vemi::testing::UploadSlot slot = service.Slot(root.Host(u"C:\\data\\part.bin"), "part.bin", kUin);
    ASSERT_EQ(service.Put(slot.serverKey, 0, bytes.substr(0, held)), 200);
    ASSERT_EQ(ServiceEntry("\\part.bin")["completed"], held);
    const json key = ServiceEntry("\\part.bin")["key"];

    // Slow enough that an upload from the start would be seen below the held bytes: the
    // service drops what lies beyond an upload's offset when it begins.
    ASSERT_NE(service.Control("POST", "/throttle", json{{"bytes_per_second", 64 * 1024}}.dump()).find(" 200 "),
              std::string::npos);
    ASSERT_EQ(Task(6, "\\part.bin", "C:\\data\\part.bin")["code"], 0);
    std::uint64_t least = held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Listed("\\part.bin").is_null() && std::chrono::steady_clock::now() < deadline) {
        const json entry = ServiceEntry("\\part.bin");
        if (entry.is_object()) least = std::min(least, entry["completed"].get<std::uint64_t>());
    }
    EXPECT_TRUE(Listed("\\part.bin").is_null());
    EXPECT_EQ(least, held) << "the upload began before the bytes the service held";
    EXPECT_EQ(ServiceEntry("\\part.bin")["key"], key);
    ExpectOnService("\\part.bin", bytes);
    ExpectAgreement("after the upload answered 1023", {{"C:\\data\\part.bin", "\\part.bin"}});
}

// A deleted folder's record waits in the recycle domain while its children are still stored;
// the clean-up timer (every 10 s, one folder level per run) removes them all.
TEST_F(Folders, ADeletedFolderLeavesNothingInTheDatabaseAfterTheCleanUp)
{
    const auto mounted = std::chrono::steady_clock::now();
    for (const char* folder : {"\\gone", "\\gone\\sub", "\\stays"})
        ASSERT_EQ(ui->Final("createFile", {{"path", folder}, {"folder", 1}}), 200) << folder;
    ASSERT_TRUE(Upload("\\gone\\one.bin", RandomBytes(3000, 31), "one.bin"));
    ASSERT_TRUE(Upload("\\gone\\sub\\two.bin", RandomBytes(5000, 32), "two.bin"));
    for (const char* folder : {"\\gone", "\\gone\\sub"})
        ASSERT_EQ(ui->Call("openFolder", {{"path", folder}, {"update", 1}, {"refresh", 0}})["code"], 200);

    ASSERT_EQ(ui->Final("deleteFile", {{"path", "\\gone"}}), 200);
    EXPECT_EQ(ServiceChildren(), Names{"stays"});
    // A new folder of the old name, made before the clean-up, keeps its own children.
    for (const char* folder : {"\\gone", "\\gone\\fresh"})
        ASSERT_EQ(ui->Final("createFile", {{"path", folder}, {"folder", 1}}), 200) << folder;

    // Two runs: \gone's children (\sub moves to the recycle domain), then \sub's. Each check
    // stops the host, whose next mount starts the timer again.
    auto wait = mounted + std::chrono::seconds(25);
    const auto deadline = mounted + std::chrono::seconds(100);
    StoredDisk stored;
    for (;;) {
        std::this_thread::sleep_until(wait);
        ExpectAgreement("after the clean-up");
        stored = StoredDisk::Read(kUin);
        if ((stored.recycled == 0 && stored.unreachable == 0) || std::chrono::steady_clock::now() > deadline) break;
        StartHost();
        ASSERT_EQ(ui->Final("userInfo"), 200);
        wait = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    }
    EXPECT_EQ(stored.recycled, 0u);
    EXPECT_EQ(stored.unreachable, 0u);
    EXPECT_EQ(stored.tree, (Entries{"\\gone/", "\\gone\\fresh/", "\\stays/"}));
}

}  // namespace
}  // namespace vemidisk_e2e
