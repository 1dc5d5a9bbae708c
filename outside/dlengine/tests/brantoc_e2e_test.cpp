// The in-process engine loaded from its library in a machine root, downloading from the test
// service (and, for the server's own headers, from a scripted peer) over real sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "dlengine/engine.h"
#include "pal/module.h"
#include "task_fixture.h"
#include "testing/http_peer.h"

namespace dlengine::testing {
namespace {

using vemi::testing::DiskService;
using vemi::testing::Sha1Hex;
using vemi::testing::RandomBytes;

// Drives the engine's library as a host program would, but takes the object straight from the
// library's class factory, with no registration. The fixture starts the engine with a callback; a
// test builds an order, passes it to Download and waits in Finished for the result, which the
// engine reports from a task thread. The callback's EventLog joins the two sides. Tests then
// compare the log with the files left in the temporary root, so that a reported success must also
// show the right bytes on disk.
constexpr char16_t kLibrary[] = u"C:\\Program Files\\Morvale\\Bin\\Brantoc.dll";

class Callback final : public Lorimer::DlCallBack {
public:
    // The code decides what data is: a pointer to null-terminated text, a pointer to a binary
    // block, or for the remaining codes the number itself, which is logged in decimal. Binary
    // blocks are copied with an explicit length, because their numbers may hold zero bytes at
    // which a plain string copy would stop. The log thus owns its bytes and a test can read them
    // after the call has returned.
    void OnEvent(int code, ULONG engineId, ULONG_PTR data) override
    {
        const auto* bytes = reinterpret_cast<const char*>(data);
        switch (code) {
        case kEventTaskCreated:
        case kEventFileName:
            log.Add(code, engineId, bytes);
            break;
        case kEventFinished:
            log.Add(code, engineId, std::string(bytes, 4));
            break;
        case kEventProgress:
            log.Add(code, engineId, std::string(bytes, kProgressSize));
            break;
        case kEventSize:
            log.Add(code, engineId, std::string(bytes, 8));
            break;
        default:
            log.Add(code, engineId, std::to_string(data));
        }
    }
    EventLog log;
};

// Each test gets a fresh service, root, library load and engine. The order matters: the library
// must be in the root before it is loaded, and the engine must be started with its callback before
// a test adds a task.
class BrantocE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        root.InstallProgram(vemi::testing::BuiltProgram("Brantoc.dll"), kLibrary);
        module = LoadLibraryW(kLibrary);
        ASSERT_NE(module, nullptr);
        auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
        ASSERT_NE(entry, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(entry(CLSID_Brantoc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBrantoc, reinterpret_cast<void**>(&engine)), S_OK);
        factory->Release();
        BrantocStartup startup{sizeof(BrantocStartup), 0, 0, {30001, 8001}, &callback};
        ASSERT_EQ(engine->Start(&startup), S_OK);
        // The first byte carries the block's size and the rest is zero. The braces make a size
        // above 255 a compile error instead of cutting it.
        BYTE second[kBrantocSecondStartupSize] = {kBrantocSecondStartupSize};
        ASSERT_EQ(engine->StartSecond(second), S_OK);
        ASSERT_EQ(engine->SetOption2(0, 32), S_OK);
    }
    // Also runs when an ASSERT ended SetUp early, hence the null checks. Stop comes first, while
    // the callback that the engine reports to still exists, and the engine is released before its
    // library is unloaded, since its code lies there.
    void TearDown() override
    {
        if (engine != nullptr) {
            engine->Stop();
            engine->Release();
        }
        if (module != nullptr) {
            auto release = reinterpret_cast<LPFNRELEASECOMMLIB>(GetProcAddress(module, "ReleaseCommLib"));
            ASSERT_NE(release, nullptr);
            release();
            FreeLibrary(module);
        }
    }

    // Adds and starts a task; its engine id.
    ULONG Download(const TaskOrder& order)
    {
        // The expectations do not end the test, so a refused add returns the id 0; tests that
        // cannot go on without a task check for that.
        const auto record = BuildRecord(order);
        ULONG id = 0;
        EXPECT_EQ(engine->AddTask(record.data(), &id), S_OK);
        EXPECT_EQ(engine->StartTask(order.url.c_str()), S_OK);
        return id;
    }
    DWORD Finished(ULONG id)
    {
        // When the log gives up waiting, the value returned stands for "no finished event" and
        // makes the caller's comparison fail with a visible number.
        Event e;
        if (!callback.log.WaitFor(kEventFinished, id, e)) return 0xFFFFFFFF;
        return callback.log.Result(e);
    }
    bool Exists(const std::u16string& path) { return std::filesystem::exists(root.Host(path)); }

    DiskService service;
    vemi::testing::TempRoot root;
    HMODULE module = nullptr;
    IBrantoc* engine = nullptr;
    Callback callback;
};

// The plain path from order to finished file. The length, 614405 bytes, is no multiple of a
// power-of-two block, so a short last block has to be written too.
TEST_F(BrantocE2E, DownloadsChecksTheSha1AndRenamesThePartialFile)
{
    const std::string bytes = RandomBytes(600 * 1024 + 5, 1);
    const ServiceFile file = PutOnService(service, root, bytes, "movie.bin");
    const ULONG id = Download({file.url, "C:\\down\\movie.bin", "http://referer.example/", file.cookie, Sha1Hex(bytes),
                               bytes.size()});
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Finished(id), kResultOk);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\movie.bin") == bytes);
    // The partial file must be gone once the target is there: it was renamed, not copied.
    EXPECT_FALSE(Exists(u"C:\\down\\movie.bin.part"));
    const auto events = callback.log.Of(id);
    EXPECT_TRUE(InOrder(events));
    EXPECT_EQ(events.front().data, file.url) << "created carries the address";
    Event size;
    ASSERT_TRUE(callback.log.WaitFor(kEventSize, id, size));
    // The event's eight bytes lie in a string, so memcpy reads them without assuming an alignment.
    // Here they must give 614405.
    ULONGLONG reported = 0;
    std::memcpy(&reported, size.data.data(), 8);
    EXPECT_EQ(reported, bytes.size());
    Event progress;
    ASSERT_TRUE(callback.log.WaitFor(kEventProgress, id, progress));
}

// A target whose folders are missing gets them; the next file of that folder finds them there.
TEST_F(BrantocE2E, MakesTheMissingFoldersOfATarget)
{
    for (const char* name : {"leaf.bin", "second.bin"}) {
        // The name's length is the second argument, 8 for leaf.bin and 10 for second.bin, so that
        // the two files are not made from the same arguments.
        const std::string bytes = RandomBytes(3000, static_cast<unsigned>(std::strlen(name)));
        const ServiceFile file = PutOnService(service, root, bytes, name);
        const std::string target = std::string("C:\\down\\tree\\deeper\\") + name;
        const ULONG id = Download({file.url, target, "", file.cookie, Sha1Hex(bytes), bytes.size()});
        ASSERT_NE(id, 0u);
        EXPECT_EQ(Finished(id), kResultOk) << name;
        // Widening byte by byte is enough here, since the path is plain ASCII.
        EXPECT_TRUE(root.ReadFile(std::u16string(target.begin(), target.end())) == bytes) << name;
    }
}

// The partial file's first bytes differ from the service's: only a download that asks for
// the rest with a range ends with the SHA-1 of those bytes followed by the rest.
TEST_F(BrantocE2E, ResumesThePartialFileWithARange)
{
    const std::string bytes = RandomBytes(300 * 1024, 2);
    const ServiceFile file = PutOnService(service, root, bytes, "resume.bin");
    // 102403 bytes are held, each one inverted and so different from the service's. The other
    // 204797 of the 307200 must come from the service. A full download would give the service's
    // own bytes and fail the SHA-1 of expected, so success proves that the range was used.
    const size_t held = 100 * 1024 + 3;
    std::string expected = bytes;
    for (size_t i = 0; i < held; ++i)
        expected[i] = static_cast<char>(~expected[i]);
    root.WriteFile(u"C:\\down\\resume.bin.part", expected.substr(0, held));
    const ULONG id = Download({file.url, "C:\\down\\resume.bin", "", file.cookie, Sha1Hex(expected), bytes.size()});
    EXPECT_EQ(Finished(id), kResultOk);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\resume.bin") == expected);

    // A partial file longer than the file: the range cannot be served, the download starts over.
    root.WriteFile(u"C:\\down\\again.bin.part", bytes + "tail");
    // The query gives the order an address of its own, as tasks are keyed by address. The partial
    // file has 307204 bytes, four more than the file, so a range from its end starts past the last
    // byte.
    const ULONG again = Download({file.url + "?2", "C:\\down\\again.bin", "", file.cookie, Sha1Hex(bytes), 0});
    EXPECT_EQ(Finished(again), kResultOk);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\again.bin") == bytes);

    // A partial file of other bytes: the SHA-1 check fails, and the download starts over once.
    root.WriteFile(u"C:\\down\\other.bin.part", RandomBytes(held, 9));
    // This partial file is shorter than the service's file, so its range can be served and the
    // joined file even has the right length. Only the SHA-1 shows that the first 102403 bytes are
    // wrong.
    const ULONG other = Download({file.url + "?3", "C:\\down\\other.bin", "", file.cookie, Sha1Hex(bytes), 0});
    EXPECT_EQ(Finished(other), kResultOk);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\other.bin") == bytes);
    EXPECT_FALSE(Exists(u"C:\\down\\other.bin.part"));
}

// A small file is written unnamed and appears whole under its name: nothing of it is left by a
// failed download, a file there is replaced, and a partial file there is still resumed.
TEST_F(BrantocE2E, ASmallFileAppearsWholeUnderItsName)
{
    const std::string bytes = RandomBytes(90 * 1024 + 1, 4);
    const ServiceFile file = PutOnService(service, root, bytes, "small.bin");
    // The first 1000 bytes are inverted and the other 91161 are the service's. As in the resume
    // test, only a download that keeps the partial file can match this SHA-1.
    std::string resumed = bytes;
    for (size_t i = 0; i < 1000; ++i)
        resumed[i] = static_cast<char>(~resumed[i]);
    // A row gives the state of the folder before, the SHA-1 that the order asks for, and the
    // result and target bytes expected after. The rows with the SHA-1 of "other" can never match,
    // so they show what a failed download leaves behind.
    const struct {
        const char* what;
        const char* target;
        const char* before;   // the target's bytes before, null for none
        const char* partial;  // the partial file's, null for none
        std::string sha1;
        DWORD result;
        const std::string* after;  // the target's bytes after, null for none
    } cases[] = {
        {"a new file", "C:\\down\\small.bin", nullptr, nullptr, Sha1Hex(bytes), kResultOk, &bytes},
        {"in folders to make", "C:\\down\\new\\tree\\small.bin", nullptr, nullptr, Sha1Hex(bytes), kResultOk, &bytes},
        {"over an older file", "C:\\down\\older.bin", "older", nullptr, Sha1Hex(bytes), kResultOk, &bytes},
        {"after a partial file", "C:\\down\\resumed.bin", nullptr, "partial", Sha1Hex(resumed), kResultOk, &resumed},
        {"with other bytes", "C:\\down\\bad.bin", nullptr, nullptr, Sha1Hex("other"), kResultSha1Mismatch, nullptr},
        {"kept from an older one", "C:\\down\\kept.bin", "older", nullptr, Sha1Hex("other"), kResultSha1Mismatch,
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::u16string target(c.target, c.target + std::strlen(c.target));
        const std::u16string partial = target + u".part";
        if (c.before != nullptr) root.WriteFile(target, c.before);
        // A non-null partial only switches this on; the bytes written are the first 1000 of
        // resumed, not the text in the row.
        if (c.partial != nullptr) root.WriteFile(partial, resumed.substr(0, 1000));
        // The addresses run from ?1 to ?6, so that no row is taken for a duplicate of an earlier
        // one.
        TaskOrder order{file.url + "?" + std::to_string(++n), c.target, "", file.cookie, c.sha1, bytes.size()};
        order.small = true;
        EXPECT_EQ(Finished(Download(order)), c.result) << c.what;
        EXPECT_FALSE(Exists(partial)) << c.what;
        // Three outcomes: the expected bytes are there, the older file is untouched after a
        // failure, or there is no target because there was none before.
        if (c.after != nullptr) {
            EXPECT_TRUE(root.ReadFile(target) == *c.after) << c.what;
        } else if (c.before != nullptr) {
            EXPECT_EQ(root.ReadFile(target), c.before) << c.what;
        } else {
            EXPECT_FALSE(Exists(target)) << c.what;
        }
    }
    // The same small order, marked by the last field, but without the cookie, so the service
    // refuses it. Neither a target nor a partial file may appear.
    const ULONG refused = Download({file.url + "?nocookie", "C:\\down\\refused.bin", "", "", "", bytes.size(), true});
    EXPECT_EQ(Finished(refused), kResultRefused);
    EXPECT_FALSE(Exists(u"C:\\down\\refused.bin"));
    EXPECT_FALSE(Exists(u"C:\\down\\refused.bin.part"));
}

// Three failures with three results: bytes that arrive but do not match, an answer that refuses
// the request, and no connection at all.
TEST_F(BrantocE2E, FailuresAreReportedWithTheirResults)
{
    const std::string bytes = RandomBytes(50 * 1024, 3);
    const ServiceFile file = PutOnService(service, root, bytes, "bad.bin");
    const ULONG mismatch = Download({file.url, "C:\\down\\bad.bin", "", file.cookie, Sha1Hex("other"), 0});
    EXPECT_EQ(Finished(mismatch), kResultSha1Mismatch);
    EXPECT_FALSE(Exists(u"C:\\down\\bad.bin"));
    EXPECT_FALSE(Exists(u"C:\\down\\bad.bin.part")) << "bad bytes are no base for a resume";

    const ULONG noCookie = Download({file.url + "?nocookie", "C:\\down\\nocookie.bin", "", "", "", 0});
    EXPECT_EQ(Finished(noCookie), kResultRefused) << "the service's 403";

    // Nothing in this test listens on port 1, so the connection itself fails. That must be told
    // apart from a server's refusal, which has its own result above.
    const ULONG closed = Download({"http://127.0.0.1:1/x", "C:\\down\\closed.bin", "", "", "", 0});
    EXPECT_EQ(Finished(closed), kResultNetwork);
}

// A record is checked when it is added, before a file is opened or a connection made, so the
// refusal is AddTask's return value and not a finished event.
TEST_F(BrantocE2E, RecordsThatDoNotPassAreRefused)
{
    auto full = BuildRecord({"http://127.0.0.1/x", "C:\\down\\x.bin", "", "", "", 0});
    // Fills the field to its last byte, which leaves no null in it. Reading it as a plain C string
    // would run on into what follows in the record.
    std::memset(full.data() + task::kLocalPath, 'a', task::kLocalPathSize);
    struct Case {
        const char* what;
        std::vector<BYTE> record;
    } cases[] = {
        {"a local path that fills its field", full},
        {"ftp", BuildRecord({"ftp://127.0.0.1/x", "C:\\down\\x.bin", "", "", "", 0})},
        {"file", BuildRecord({"file:///etc/passwd", "C:\\down\\x.bin", "", "", "", 0})},
        {"a space in the address", BuildRecord({"http://127.0.0.1/a b", "C:\\down\\x.bin", "", "", "", 0})},
        {"CR LF in the cookie", BuildRecord({"http://127.0.0.1/x", "C:\\down\\x.bin", "", "a=b\r\nX-Evil: 1", "", 0})},
        {"LF in the referer", BuildRecord({"http://127.0.0.1/x", "C:\\down\\x.bin", "http://r/\n", "", "", 0})},
        {"a relative local path", BuildRecord({"http://127.0.0.1/x", "down\\x.bin", "", "", "", 0})},
        {"a local path naming a folder", BuildRecord({"http://127.0.0.1/x", "C:\\down\\", "", "", "", 0})},
        {"a local path ending in ..", BuildRecord({"http://127.0.0.1/x", "C:\\down\\..", "", "", "", 0})},
    };
    for (const Case& c : cases) {
        ULONG id = 0;
        EXPECT_EQ(engine->AddTask(c.record.data(), &id), E_INVALIDARG) << c.what;
    }
    // A new engine numbers its tasks from 1, so a task made by mistake would be found under that
    // id. No wait is needed: the created event is reported before AddTask returns.
    EXPECT_TRUE(callback.log.Of(1).empty()) << "a refused record makes no task";
}

// Follows one address through its life: running and so refused a second time, removed and unknown,
// then accepted again under a new id.
TEST_F(BrantocE2E, ADuplicateAddressIsRefusedUntilTheTaskIsRemoved)
{
    const std::string bytes = RandomBytes(1024 * 1024, 4);
    const ServiceFile file = PutOnService(service, root, bytes, "slow.bin");
    // 1 MiB at 65536 bytes per second takes about 16 seconds, so the task is still running when
    // the second add and the removal come.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    const TaskOrder order{file.url, "C:\\down\\slow.bin", "", file.cookie, Sha1Hex(bytes), 0};
    const ULONG id = Download(order);
    Event progress;
    // Waits until bytes have arrived, so that the removal below has a partial file to leave
    // behind.
    ASSERT_TRUE(callback.log.WaitFor(kEventProgress, id, progress));
    const auto record = BuildRecord(order);
    ULONG second = 0;
    EXPECT_EQ(engine->AddTask(record.data(), &second), DLENGINE_E_DUPLICATE);

    ASSERT_EQ(engine->RemoveTask(order.url.c_str()), S_OK);
    // RemoveTask returns only after the run has ended, so the count of events and the file's size
    // taken here are final.
    const size_t after = callback.log.Of(id).size();
    const auto partial = std::filesystem::file_size(root.Host(u"C:\\down\\slow.bin.part"));
    EXPECT_GT(partial, 0u) << "the partial file stays for a resume";
    // At the throttled rate, 1.5 seconds would bring some 98000 more bytes. A run that was still
    // alive would show in the log or in the partial file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(callback.log.Of(id).size(), after) << "a removed task reports nothing more";
    EXPECT_EQ(std::filesystem::file_size(root.Host(u"C:\\down\\slow.bin.part")), partial);
    EXPECT_EQ(engine->RemoveTask(order.url.c_str()), DLENGINE_E_NOTASK);

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    const ULONG again = Download(order);
    EXPECT_NE(again, id);
    EXPECT_EQ(Finished(again), kResultOk);
    // The partial file was still there when the second task began, so this compares the whole
    // file, kept bytes included.
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\slow.bin") == bytes);
}

// The server's name may replace only the last part of the target path. Each download is waited for
// before the next begins, so the scripted answers meet the requests in order: 1 takes a good name,
// 2 to 4 names that would leave the folder, 5 a name in UTF-8.
TEST_F(BrantocE2E, AServersFileNameIsTakenOnlyWhenItStaysInTheFolder)
{
    vemi::testing::HttpPeer peer;
    const auto answer = [](const std::string& name) {
        return vemi::testing::HttpPeer::Answer(vemi::testing::HttpPeer::Make(
            "HTTP/1.1 200 OK", {"Content-Disposition: attachment; filename=\"" + name + "\""}, "payload"));
    };
    peer.Script({answer("report.txt"), answer("../escape.txt"), answer("..\\escape.txt"), answer("C:evil.txt"),
                 answer("\xc3\x84rger \xf0\x9f\x98\x80.txt")});
    const ULONG named = Download({peer.Url() + "/1", "C:\\down\\given.bin", "http://ref/", "k=v", "", 0});
    EXPECT_EQ(Finished(named), kResultOk);
    Event name;
    ASSERT_TRUE(callback.log.WaitFor(kEventFileName, named, name));
    EXPECT_EQ(name.data, "report.txt");
    EXPECT_EQ(root.ReadFile(u"C:\\down\\report.txt"), "payload");
    EXPECT_TRUE(InOrder(callback.log.Of(named)));
    const auto requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    // The closing CR LF is part of the search, so a longer value that merely begins with the right
    // text does not pass.
    EXPECT_NE(requests[0].find("Cookie: k=v\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("Referer: http://ref/\r\n"), std::string::npos);

    for (int i = 2; i <= 4; ++i) {
        // The digit is added to the character '0': 2 gives kept2.bin. The loop runs over the three
        // refused names.
        const std::u16string local = u"C:\\down\\kept" + std::u16string(1, char16_t(u'0' + i)) + u".bin";
        const ULONG id = Download({peer.Url() + "/" + std::to_string(i), std::string(local.begin(), local.end()), "",
                                   "", "", 0});
        EXPECT_EQ(Finished(id), kResultOk);
        EXPECT_EQ(root.ReadFile(local), "payload") << "the refused name leaves the target as asked";
        for (const Event& e : callback.log.Of(id))
            EXPECT_NE(e.code, kEventFileName);
    }
    // From C:\down, "..\escape.txt" would land here.
    EXPECT_FALSE(Exists(u"C:\\escape.txt"));

    // Names beyond the ANSI code page, the task's and the server's, travel as UTF-8.
    const ULONG wide = Download({peer.Url() + "/5", "C:\\down\\na\xc3\xafve.bin", "", "", "", 0});
    EXPECT_EQ(Finished(wide), kResultOk);
    ASSERT_TRUE(callback.log.WaitFor(kEventFileName, wide, name));
    EXPECT_EQ(name.data, "\xc3\x84rger \xf0\x9f\x98\x80.txt");
    // The same name as the UTF-8 above: c3 84 is U+00C4, and f0 9f 98 80 is U+1F600, which takes
    // two UTF-16 units in the path.
    EXPECT_EQ(root.ReadFile(u"C:\\down\\\u00c4rger \U0001F600.txt"), "payload");
}

// A transfer handle passes from an ended task to the next with its connection open. The test holds
// both sides of that: the connection is shared, and the cookie, referer and range of one task do
// not reach the next.
TEST_F(BrantocE2E, TasksOneAfterAnotherShareAConnectionEachWithItsOwnHeaders)
{
    vemi::testing::HttpPeer peer;
    const auto ok = vemi::testing::HttpPeer::Answer(vemi::testing::HttpPeer::Make("HTTP/1.1 200 OK", {}, "payload"));
    peer.Script({ok, ok, ok});
    root.WriteFile(u"C:\\down\\one1.bin.part", "pay");  // the first one resumes: its request asks for a range
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        const ULONG id = Download({peer.Url() + "/" + n, "C:\\down\\one" + n + ".bin", "http://ref/" + n, "k=" + n, "", 0});
        // Waiting for each result keeps the downloads from overlapping; two at once would need a
        // second connection and break the count below.
        ASSERT_EQ(Finished(id), kResultOk);
    }
    EXPECT_EQ(peer.Connections(), 1);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i), request = requests[i - 1];
        // rfind from position 0 tests only the start of the request. The space after the number
        // ends the path, so "/1" would not match "/10".
        EXPECT_EQ(request.rfind("GET /" + n + " ", 0), 0u) << request;
        EXPECT_NE(request.find("Cookie: k=" + n + "\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("Referer: http://ref/" + n + "\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("Range:") != std::string::npos, i == 1) << "nothing of an earlier task stays: " << request;
    }
}

}  // namespace
}  // namespace dlengine::testing
