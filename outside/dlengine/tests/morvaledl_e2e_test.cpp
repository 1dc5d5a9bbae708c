// The engine as the local server program of a machine root: registered by "/install",
// started on demand by the client library, killed and started again, against the test service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "dlengine/engine.h"
#include "pal/error.h"
#include "pal/handle.h"
#include "pal/process.h"
#include "pal/registry.h"
#include "pal/sync.h"
#include "task_fixture.h"

namespace dlengine::testing {
namespace {

using vemi::testing::DiskService;
using vemi::testing::Sha1Hex;
using vemi::testing::RandomBytes;

constexpr char16_t kServer[] = u"C:\\Program Files\\Common Files\\Morvale\\VemiDownload\\Morvaledl.exe";

// A BSTR over raw bytes, as a client hands records to the engine.
class ByteText {
public:
    // A BSTR is allocated in 16-bit units, so the byte count is rounded up: 5 bytes take 3 units,
    // which is 6 bytes. Rounding down would let the copy below run past the requested length.
    explicit ByteText(const void* bytes, size_t size) : text_(SysAllocStringLen(nullptr, static_cast<UINT>((size + 1) / 2)))
    {
        std::memcpy(text_, bytes, size);
    }
    // Counts the terminating NUL in, so the receiver can find the end of the text within the
    // bytes.
    explicit ByteText(const std::string& text) : ByteText(text.c_str(), text.size() + 1) {}
    ~ByteText() { SysFreeString(text_); }
    // A copy would hold the same BSTR and free it a second time.
    ByteText(const ByteText&) = delete;
    ByteText& operator=(const ByteText&) = delete;
    // The engine's methods take a BSTR pointer, so "&text" at a call passes the inner string and
    // not the address of this wrapper.
    BSTR* operator&() { return &text_; }

private:
    BSTR text_;
};

// The advised sink: records what Invoke receives.
class Sink final : public IDispatch {
public:
    // The event interface is answered with the plain IDispatch pointer, since events come in
    // through Invoke.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IDownloaderEvents) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the fixture owns the sink as a member. A Release from the
    // engine's side must not destroy it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Anything but event 1 with three arguments is ignored, yet answered with success.
        if (id != 1 || params == nullptr || params->cArgs != 3) return S_OK;
        // DISPPARAMS holds arguments last to first: the event code is in args[2], the task id in
        // args[1] and the data in args[0].
        const VARIANT* args = params->rgvarg;
        EXPECT_EQ(args[2].vt, VT_I4);
        EXPECT_EQ(args[1].vt, VT_UI4);
        EXPECT_EQ(args[0].vt, VT_BYREF | VT_UI8);
        const int code = args[2].lVal;
        // Two steps lead to the data: the variant points to a 64-bit number, and that number is
        // the address of the bytes.
        const auto* data = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(*args[0].pullVal));
        // The three binary events have fixed sizes and may contain zero bytes, so they are copied
        // by length. Size 0 marks the remaining codes, whose data is read as NUL-terminated text.
        const size_t size = code == kEventFinished ? 4 : code == kEventSize ? 8 : code == kEventProgress ? kProgressSize : 0;
        log.Add(code, args[1].ulVal, size != 0 ? std::string(data, size) : std::string(data));
        return S_OK;
    }
    EventLog log;
};

// Each test gets its own service, machine root and sink. Tests install the server with Run, open a
// session with Connect, and then follow a task through the events that the sink logs.
class MorvaledlE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        root.InstallProgram(vemi::testing::BuiltProgram("Morvaledl.exe"), kServer);
    }
    void TearDown() override
    {
        // The client lets go first, while a server may still answer. Whatever still runs from this
        // root's program is then killed, before the fixture's members are destroyed.
        Disconnect();
        for (pid_t pid : vemi::testing::ProcessesOf(root.Host(kServer)))
            kill(pid, SIGKILL);
    }

    // Runs the installed program to its end and returns its exit code, or 0xFFFFFFFF when it could
    // not be started.
    DWORD Run(const std::u16string& arguments)
    {
        // The path contains spaces, so it is quoted to stay one argument.
        std::u16string line = u"\"" + std::u16string(kServer) + u"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(kServer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }

    // Connects, advises the sink and registers, as a client does.
    void Connect()
    {
        ASSERT_EQ(DlEngineCreateInstance(CLSID_MorvaleDownloader, IID_IMorvaleDownloader,
                                         reinterpret_cast<void**>(&engine)),
                  S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(engine->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        IConnectionPoint* other = nullptr;
        // The container must offer a connection point for the event interface only, not for plain
        // IDispatch.
        EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &other), CONNECT_E_NOCONNECTION);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IDownloaderEvents, &point), S_OK);
        container->Release();
        // Advising comes before any task is added, so the sink cannot miss a "created" event,
        // which IdOf depends on.
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        BYTE block[registration::kSize] = {};
        const DWORD pid = GetCurrentProcessId(), clientId = 7;
        std::memcpy(block + registration::kProcessId, &pid, 4);
        std::memcpy(block + registration::kClientId, &clientId, 4);
        ByteText text(block, sizeof block);
        ASSERT_EQ(engine->RegisterClient(&text), S_OK);
        ASSERT_EQ(engine->SetOption2(32), S_OK);
    }
    // Can be called repeatedly: the pointers are nulled, so the call in TearDown does nothing
    // after a test has disconnected itself. The result of Unadvise is ignored, because the server
    // may already be dead.
    void Disconnect()
    {
        if (point != nullptr) {
            point->Unadvise(cookie);
            point->Release();
            point = nullptr;
        }
        if (engine != nullptr) engine->Release();
        engine = nullptr;
    }
    HRESULT Add(const TaskOrder& order)
    {
        const auto record = BuildRecord(order);
        ByteText text(record.data(), record.size());
        return engine->AddTask(&text);
    }
    // The engine id of the task with that address, from its "created" event.
    ULONG IdOf(const std::string& url)
    {
        // AddTask does not hand back an id, so the log is polled for a "created" event whose data
        // is the address. Only ids 1 to 15 are looked at, and 0 means none appeared before the
        // deadline.
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            for (ULONG id = 1; id < 16; ++id)
                for (const Event& e : sink.log.Of(id))
                    if (e.code == kEventTaskCreated && e.data == url) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    // Blocks until the task's finish event arrives. 0xFFFFFFFF means that none came in time, so it
    // must not be taken for a result of the engine.
    DWORD Finished(ULONG id)
    {
        Event e;
        return sink.log.WaitFor(kEventFinished, id, e) ? sink.log.Result(e) : 0xFFFFFFFF;
    }
    uintmax_t PartialSize(const std::u16string& path)
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(root.Host(path), error);
        // A file that does not exist counts as 0 bytes.
        return error ? 0 : size;
    }
    // Waits until the partial file stops growing; its size.
    uintmax_t SettledPartial(const std::u16string& path)
    {
        // The impossible first value forces at least one round, so two real readings are always
        // compared.
        uintmax_t before = ~uintmax_t{0}, now = PartialSize(path);
        // Settled means two equal readings 1.5 seconds apart. At 65536 bytes per second a live
        // download would gain about 96 KiB in between. After 40 rounds, about a minute, the last
        // size is returned even if it still changes.
        for (int i = 0; i < 40 && before != now; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            before = now;
            now = PartialSize(path);
        }
        return now;
    }

    DiskService service;
    vemi::testing::TempRoot root;
    IMorvaleDownloader* engine = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    Sink sink;
};

// Covers the whole normal path: install, start on demand, one verified download, two refused
// requests, and a second client on the same server.
TEST_F(MorvaledlE2E, InstallRegistersTheServerThatAClientStartsAndUses)
{
    ASSERT_EQ(Run(u"/install"), 0u);
    ASSERT_EQ(Run(u"-install"), 0u) << "either spelling, again";
    EXPECT_TRUE(vemi::testing::ProcessesOf(root.Host(kServer)).empty()) << "installing serves nothing";
    CLSID clsid{};
    // The lookup by name goes through the registry, so it shows what the install wrote there.
    ASSERT_EQ(CLSIDFromProgID(kDlEngineProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MorvaleDownloader);
    Connect();
    EXPECT_EQ(vemi::testing::ProcessesOf(root.Host(kServer)).size(), 1u) << "started on demand";

    // 512001 bytes: the odd one at the end makes the download finish on a piece that is not a full
    // kilobyte.
    const std::string bytes = RandomBytes(500 * 1024 + 1, 1);
    const ServiceFile file = PutOnService(service, root, bytes, "local.bin");
    const TaskOrder order{file.url, "C:\\down\\local.bin", "http://ref/", file.cookie, Sha1Hex(bytes), bytes.size()};
    ASSERT_EQ(Add(order), S_OK);
    const ULONG id = IdOf(file.url);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Finished(id), kResultOk);
    // Compared inside EXPECT_TRUE so that a mismatch does not print half a megabyte of random
    // bytes.
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\local.bin") == bytes);
    EXPECT_TRUE(InOrder(sink.log.Of(id)));

    ByteText missing(std::string("http://127.0.0.1/none"));
    EXPECT_EQ(engine->RemoveTask(&missing), DLENGINE_E_NOTASK);
    auto bad = BuildRecord(order);
    PutText(bad.data() + task::kCookie, task::kCookieSize, "a=b\r\nX: 1");
    // A changed address keeps this record from being a repeat of the first task, so the line break
    // in the cookie is what gets it refused.
    PutText(bad.data() + task::kUrl, task::kUrlSize, file.url + "?other");
    ByteText badText(bad.data(), bad.size());
    EXPECT_EQ(engine->AddTask(&badText), E_INVALIDARG);

    // A second client of the same process shares the one server.
    IMorvaleDownloader* second = nullptr;
    ASSERT_EQ(DlEngineCreateInstance(CLSID_MorvaleDownloader, IID_IMorvaleDownloader, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(second->SetOption1(1), S_OK);
    second->Release();
    EXPECT_EQ(vemi::testing::ProcessesOf(root.Host(kServer)).size(), 1u);
}

TEST_F(MorvaledlE2E, ADuplicateAddressIsRefusedAndAClientsTasksEndWhenItLeaves)
{
    ASSERT_EQ(Run(u"/install"), 0u);
    Connect();
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 2);
    const ServiceFile file = PutOnService(service, root, bytes, "leave.bin");
    // At this rate the 2 MiB need about 32 seconds, which leaves time to add the duplicate and
    // disconnect in mid-transfer.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    const TaskOrder order{file.url, "C:\\down\\leave.bin", "", file.cookie, Sha1Hex(bytes), 0};
    ASSERT_EQ(Add(order), S_OK);
    const ULONG id = IdOf(file.url);
    Event progress;
    // Progress shows that data is flowing, so a partial file can be expected after the client
    // leaves.
    ASSERT_TRUE(sink.log.WaitFor(kEventProgress, id, progress));
    EXPECT_EQ(Add(order), DLENGINE_E_DUPLICATE);

    // The task is never removed explicitly; dropping the connection alone has to end it.
    Disconnect();
    const uintmax_t settled = SettledPartial(u"C:\\down\\leave.bin.part");
    EXPECT_GT(settled, 0u);
    EXPECT_LT(settled, bytes.size()) << "the task ended with its client";
    EXPECT_FALSE(std::filesystem::exists(root.Host(u"C:\\down\\leave.bin")));
}

TEST_F(MorvaledlE2E, AKilledServerIsStartedAgainAndTheReAddedTaskResumes)
{
    ASSERT_EQ(Run(u"/install"), 0u);
    Connect();
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 3);
    const ServiceFile file = PutOnService(service, root, bytes, "kill.bin");
    // 2 MiB at this rate take about 16 seconds, so the kill lands well before the end.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 131072})");
    const TaskOrder order{file.url, "C:\\down\\kill.bin", "", file.cookie, Sha1Hex(bytes), bytes.size()};
    ASSERT_EQ(Add(order), S_OK);
    const ULONG id = IdOf(file.url);
    Event progress;
    ASSERT_TRUE(sink.log.WaitFor(kEventProgress, id, progress));
    const auto servers = vemi::testing::ProcessesOf(root.Host(kServer));
    ASSERT_EQ(servers.size(), 1u);
    // SIGKILL cannot be caught, so the server gets no chance to save anything. Only what is
    // already on disk can serve the resumed task.
    kill(servers[0], SIGKILL);

    HRESULT hr = S_OK;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // The loss of the server may not be noticed at once, so a harmless call is repeated until it
    // fails or the deadline passes.
    while ((hr = engine->SetOption1(0)) == S_OK && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hr, DLENGINE_E_DISCONNECTED) << "the client sees the server gone";
    // Lets go of the pointers to the dead server, so that Connect below can create a new instance.
    Disconnect();
    const uintmax_t held = SettledPartial(u"C:\\down\\kill.bin.part");
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, bytes.size());

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    // The same address is added again. Without clearing, IdOf would find the "created" event from
    // the killed server, and Finished might wait for the wrong id.
    sink.log.Clear();
    Connect();
    // S_OK and not the duplicate error: the new server process does not count the killed one's
    // task as its own.
    ASSERT_EQ(Add(order), S_OK);
    const ULONG again = IdOf(file.url);
    EXPECT_EQ(Finished(again), kResultOk);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\kill.bin") == bytes);
}

// Tells two failures apart: no registration at all, and a registration whose path leads to no
// program that can be started.
TEST_F(MorvaledlE2E, WithoutAUsableRegistrationNoServerIsReached)
{
    IMorvaleDownloader* none = nullptr;
    EXPECT_EQ(DlEngineCreateInstance(CLSID_MorvaleDownloader, IID_IMorvaleDownloader, reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG);
    // A GUID in braces is 38 characters long; the 39th is the terminator.
    OLECHAR clsid[39];
    StringFromGUID2(CLSID_MorvaleDownloader, clsid, 39);
    const std::u16string subKey = std::u16string(u"CLSID\\") + clsid + u"\\LocalServer32";
    // The first path is a bare file name without a folder, the second is a full path to a file
    // that is not there. Both must give the same error.
    for (const std::u16string path : {u"Morvaledl.exe", u"C:\\missing\\Morvaledl.exe"}) {
        HKEY key = nullptr;
        // Creates the key in the first round and opens it in the second, where the value is
        // overwritten.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The null name writes the key's default value. The size is in bytes with the terminator:
        // "Morvaledl.exe" has 13 characters, so (13 + 1) * 2 = 28.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * 2));
        RegCloseKey(key);
        EXPECT_EQ(DlEngineCreateInstance(CLSID_MorvaleDownloader, IID_IMorvaleDownloader,
                                         reinterpret_cast<void**>(&none)),
                  CO_E_APPNOTFOUND)
            << std::string(path.begin(), path.end());
    }
    // After three failed calls the output pointer must still be null, so a caller is never left
    // with a stray object.
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace dlengine::testing
