// The upload component loaded from its library in a machine root, against the test service
// over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/disk_service.h"
#include "pal/bstr.h"
#include "pal/module.h"
#include "pellway/pellway.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::DiskService;
using vemi::testing::JsonNumber;
using vemi::testing::Sha1Hex;
using vemi::testing::RandomBytes;

constexpr char16_t kLibrary[] = u"C:\\Program Files\\Morvale\\Bin\\Pellway.dll";
constexpr auto kDeadline = std::chrono::seconds(60);

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A BSTR for one call, freed afterwards.
class Text {
public:
    explicit Text(const std::string& text) : text_(SysAllocString(std::u16string(text.begin(), text.end()).c_str())) {}
    ~Text() { SysFreeString(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return text_; }

private:
    BSTR text_;
};

struct Completion {
    ULONG id;
    std::string text, md5, sha1;
    int result;
};

// Records every callback; the test thread waits for them.
class Recorder final : public IYarvCallback {
public:
    void OnState(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override {}
    void OnScanComplete(ULONG id, LPCWSTR localPath, LPCWSTR md5, LPCWSTR sha1, int result) override
    {
        Add({id, Narrow(localPath), Narrow(md5), Narrow(sha1), result});
    }
    void OnProgress(ULONG id, ULONG, ULONGLONG done, ULONGLONG total) override
    {
        std::lock_guard lock(lock_);
        progress.push_back({id, done, total});
    }
    void OnUploadComplete(ULONG id, LPCWSTR text, const BYTE*, int result) override
    {
        Add({id, Narrow(text), {}, {}, result});
    }

    // The completion of a transfer; false when none came in time.
    bool WaitFor(ULONG id, Completion& out)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kDeadline, [&] {
            for (const Completion& c : completions)
                if (c.id == id) {
                    out = c;
                    return true;
                }
            return false;
        });
    }
    size_t Count()
    {
        std::lock_guard lock(lock_);
        return completions.size();
    }

    struct Progress {
        ULONG id;
        ULONGLONG done, total;
    };
    std::vector<Progress> Progresses()
    {
        std::lock_guard lock(lock_);
        return progress;
    }

private:
    void Add(Completion c)
    {
        std::lock_guard lock(lock_);
        completions.push_back(std::move(c));
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Completion> completions;
    std::vector<Progress> progress;
};

class PellwayE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        root.InstallProgram(vemi::testing::BuiltProgram("Pellway.dll"), kLibrary);
        module = LoadLibraryW(kLibrary);
        ASSERT_NE(module, nullptr);
        auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
        ASSERT_NE(entry, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(entry(CLSID_Pellway, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPellwayUpload, reinterpret_cast<void**>(&upload)), S_OK);
        factory->Release();
        VARIANT callback{};
        callback.vt = VT_BYREF;
        callback.byref = static_cast<IYarvCallback*>(&recorder);
        ASSERT_EQ(upload->SetCallback(callback), S_OK);
    }
    void TearDown() override
    {
        if (upload != nullptr) {
            VARIANT none{};
            none.vt = VT_BYREF;
            upload->SetCallback(none);
            upload->Release();
        }
        if (module != nullptr) FreeLibrary(module);
    }

    // A file in the root and an upload slot for it; the slot's SHA-1 is that of `slotBytes`.
    vemi::testing::UploadSlot Prepare(const std::string& bytes, const std::string& slotBytes)
    {
        root.WriteFile(u"C:\\data\\slot.bin", slotBytes);
        root.WriteFile(u"C:\\data\\file.bin", bytes);
        return service.Slot(root.Host(u"C:\\data\\slot.bin"), "file.bin");
    }
    HRESULT Upload(const vemi::testing::UploadSlot& slot, ULONG& id, ULONG hint = 0)
    {
        Text host("127.0.0.1"), key(slot.serverKey), sha(""), fileKey(slot.fileKey), path("C:\\data\\file.bin");
        return upload->ResumeUpload(host, static_cast<USHORT>(service.Port()), key, sha, fileKey, path, hint, &id);
    }
    long long Received(const vemi::testing::UploadSlot& slot)
    {
        return JsonNumber(service.Held(slot.serverKey), "received");
    }
    // Starts a throttled upload and stops it once the service has some of its bytes; its id.
    ULONG UploadAndStopInFlight(const vemi::testing::UploadSlot& slot, int bytesPerSecond, int& result)
    {
        service.Control("POST", "/throttle", "{\"bytes_per_second\": " + std::to_string(bytesPerSecond) + "}");
        ULONG id = 0;
        EXPECT_EQ(Upload(slot, id), S_OK);
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (Received(slot) <= 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(upload->StopTransfer(id, &result), S_OK);
        return id;
    }

    DiskService service;
    vemi::testing::TempRoot root;
    HMODULE module = nullptr;
    IPellwayUpload* upload = nullptr;
    Recorder recorder;
};

TEST_F(PellwayE2E, ScanGivesTheDigestsTheServiceComputesItself)
{
    const std::string bytes = RandomBytes(300 * 1024 + 7, 1);
    const auto slot = Prepare(bytes, bytes);
    const std::string entry = service.Entry(slot.fileKey);
    ASSERT_FALSE(entry.empty());

    Text path("C:\\data\\file.bin");
    ULONG id = 0;
    ASSERT_EQ(upload->ScanFile(path, &id), S_OK);
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayOk);
    EXPECT_EQ(c.text, "C:\\data\\file.bin");
    EXPECT_NE(entry.find("\"sha1\": \"" + c.sha1 + "\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"md5\": \"" + c.md5 + "\""), std::string::npos) << entry;

    Text missing("C:\\data\\missing.bin");
    ASSERT_EQ(upload->ScanFile(missing, &id), S_OK);
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayLocalFile);
    EXPECT_TRUE(c.sha1.empty());
}

TEST_F(PellwayE2E, UploadArrivesByteForByte)
{
    const std::string bytes = RandomBytes(700 * 1024 + 3, 2);
    const auto slot = Prepare(bytes, bytes);
    ULONG id = 0;
    ASSERT_EQ(Upload(slot, id), S_OK);
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayOk);
    EXPECT_EQ(c.text, slot.fileKey);
    EXPECT_TRUE(service.Stored(slot.fileKey) == bytes);
    const std::string entry = service.Entry(slot.fileKey);
    EXPECT_EQ(JsonNumber(entry, "completed"), static_cast<long long>(bytes.size()));
    EXPECT_NE(entry.find(Sha1Hex(bytes)), std::string::npos);
    const auto progress = recorder.Progresses();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().done, bytes.size()) << "the last progress reports the whole file";
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].done, progress[i].done);
}

// The local file differs from the slot's in the bytes the service already holds: only an
// upload that sends just the rest ends with the slot's SHA-1.
TEST_F(PellwayE2E, UploadContinuesFromWhatTheServiceHolds)
{
    const std::string bytes = RandomBytes(400 * 1024, 3);
    const size_t held = 150 * 1024 + 11;
    std::string local = bytes;
    for (size_t i = 0; i < held; ++i)
        local[i] = static_cast<char>(~local[i]);
    const auto slot = Prepare(local, bytes);
    ASSERT_EQ(service.Put(slot.serverKey, 0, bytes.substr(0, held)), 200);

    ULONG id = 0;
    ASSERT_EQ(Upload(slot, id, 5), S_OK) << "a wrong hint: the service's figure wins";
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayOk);
    EXPECT_TRUE(service.Stored(slot.fileKey) == bytes);
}

TEST_F(PellwayE2E, StopEndsTheTrafficAndALaterUploadFinishesTheFile)
{
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 4);
    const auto slot = Prepare(bytes, bytes);
    int result = -1;
    const ULONG id = UploadAndStopInFlight(slot, 65536, result);
    EXPECT_EQ(result, 0);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // The service counts what it took until the connection ended; then nothing moves.
    long long before = -1, now = Received(slot);
    while (before != now && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        before = now;
        now = Received(slot);
    }
    EXPECT_EQ(before, now);
    EXPECT_GT(now, 0);
    EXPECT_LT(now, static_cast<long long>(bytes.size()));
    EXPECT_EQ(recorder.Count(), 0u) << "a stopped transfer reports nothing";
    ASSERT_EQ(upload->StopTransfer(id, &result), S_OK);
    EXPECT_EQ(result, 0) << "stopping it again";
    ASSERT_EQ(upload->StopTransfer(999, &result), S_OK);
    EXPECT_EQ(result, 1) << "an id never given out";

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    ULONG again = 0;
    ASSERT_EQ(Upload(slot, again), S_OK);
    EXPECT_NE(again, id);
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(again, c));
    EXPECT_EQ(c.result, kPellwayOk);
    EXPECT_TRUE(service.Stored(slot.fileKey) == bytes);
    const auto progress = recorder.Progresses();
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front().done, static_cast<ULONGLONG>(now)) << "continued from the service's offset";
}

// The service still takes the bytes of the stopped upload when the next one starts: that one
// waits for them instead of being refused as a second upload of the file, and sends the rest.
TEST_F(PellwayE2E, AnUploadStartedRightAfterAStopWaitsForTheStoppedOne)
{
    const std::string bytes = RandomBytes(512 * 1024, 6);
    const auto slot = Prepare(bytes, bytes);
    int result = -1;
    UploadAndStopInFlight(slot, 131072, result);
    ULONG again = 0;
    ASSERT_EQ(Upload(slot, again), S_OK);
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(again, c));
    EXPECT_EQ(c.result, kPellwayOk);
    EXPECT_TRUE(service.Stored(slot.fileKey) == bytes);
}

TEST_F(PellwayE2E, RefusalsAndBadArguments)
{
    const std::string bytes = RandomBytes(1000, 5);
    const auto slot = Prepare(bytes, bytes);
    ULONG id = 0;
    struct Case {
        const char* what;
        std::string host, key;
    } refused[] = {
        {"a key that is not hex text", "127.0.0.1", "zz/../x"},
        {"a host with a path in it", "127.0.0.1/x", slot.serverKey},
        {"an empty key", "127.0.0.1", ""},
    };
    for (const Case& c : refused) {
        Text host(c.host), key(c.key), sha(""), fileKey(slot.fileKey), path("C:\\data\\file.bin");
        EXPECT_EQ(upload->UploadFile(host, static_cast<USHORT>(service.Port()), key, sha, fileKey, path, &id),
                  E_INVALIDARG)
            << c.what;
    }

    service.Control("POST", "/uploads/fail", R"({"count": 1})");
    ASSERT_EQ(Upload(slot, id), S_OK);
    Completion c;
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayRefused) << "the service's 503";

    ASSERT_EQ(Upload({slot.fileKey, "00ff00ff"}, id), S_OK);
    ASSERT_TRUE(recorder.WaitFor(id, c));
    EXPECT_EQ(c.result, kPellwayRefused) << "an unknown server key";

    VARIANT wrong{};
    wrong.vt = VT_I4;
    EXPECT_EQ(upload->SetCallback(wrong), DISP_E_TYPEMISMATCH);
}

}  // namespace
