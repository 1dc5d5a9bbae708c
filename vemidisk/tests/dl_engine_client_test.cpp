// The download-engine client over a scripted in-process engine: the task records it hands the
// engine, and the engine's events as the notification sink receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_brantoc.h"
#include "pal/module.h"
#include "testing/temp_root.h"
#include "vemidisk/dl_engine_client.h"

namespace {

// InstallProgram puts the fake engine in this folder under the test root, and the client is given
// the same folder to load it from.
constexpr char16_t kFolder[] = u"C:\\engine";
constexpr DWORD kClientId = 0x1234;
// Upper bound for WaitFor and Poll. Both return as soon as their condition holds, so only a
// failing wait uses it up.
constexpr auto kDeadline = std::chrono::seconds(60);

// One sink call in flat form: kind tells which callback it was, a and b hold its numbers, text is
// filled for "name" only. For "progress", a is the per-mille value and b the speed.
struct Note {
    ULONG id;
    std::string kind;
    ULONGLONG a = 0, b = 0;
    std::u16string text;
};

class Notes final : public Download::CDownloadNotify {
public:
    void OnSize(ULONG id, ULONGLONG size) override { Add({id, "size", size, 0, {}}); }
    void OnFileName(ULONG id, const CZvStringW& name) override
    {
        // Copies by pointer and length, so the note owns its text after the callback has returned.
        Add({id, "name", 0, 0, std::u16string(name.GetString(), name.GetLength())});
    }
    void OnProgress(ULONG id, ULONG perMille, ULONG speed) override { Add({id, "progress", perMille, speed, {}}); }
    // The cast sign-extends: a result of -1 would be kept as 18446744073709551615, not as
    // 4294967295.
    void OnComplete(ULONG id, int result) override { Add({id, "complete", static_cast<ULONGLONG>(result), 0, {}}); }
    void OnOther(ULONG id, ULONG value) override { Add({id, "other", value, 0, {}}); }

    // The count-th note (from 1) of its kind; false when none came in time.
    bool WaitFor(const std::string& kind, size_t count, Note& out)
    {
        std::unique_lock lock(lock_);
        // The scan runs with lock_ held and starts again from the first note at each wake. Notes
        // are never taken out, so one that arrived before the call counts as well, and asking
        // twice for the same count gives the same note.
        return changed_.wait_for(lock, kDeadline, [&] {
            size_t seen = 0;
            for (const Note& n : notes_)
                if (n.kind == kind && ++seen == count) {
                    out = n;
                    return true;
                }
            return false;
        });
    }
    size_t Count(const std::string& kind)
    {
        std::lock_guard lock(lock_);
        size_t seen = 0;
        for (const Note& n : notes_)
            seen += n.kind == kind ? 1 : 0;
        return seen;
    }

private:
    void Add(Note n)
    {
        // The sink may be called on another thread while the test waits or counts, so lock_ covers
        // the list.
        std::lock_guard lock(lock_);
        notes_.push_back(std::move(n));
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
};

// For state that has no condition variable to wait on, such as the fake engine's lists. The
// condition is tested before the first sleep, so one that already holds costs nothing. Since done
// may run many times, it must bear repeating.
bool Poll(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <class T>
T At(const std::vector<BYTE>& record, size_t offset)
{
    // memcpy, because a field's offset in the byte record need not be aligned for T. The caller
    // must keep offset + sizeof(T) within the record.
    T value{};
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

// Reads up to the first zero byte, so the field has to be terminated inside the record.
std::string Text(const std::vector<BYTE>& record, size_t offset) { return reinterpret_cast<const char*>(record.data() + offset); }

class EngineClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the client is created, as the client loads the library from this place.
        root.InstallProgram(vemi::testing::BuiltProgram("FakeBrantoc.so"), std::u16string(kFolder) + u"\\Brantoc.dll");
        client = CreateDownloadInstance(&notes, kClientId, kFolder);
        ASSERT_NE(client, nullptr);
        HMODULE fake = nullptr;
        // The library may not be loaded yet when CreateDownloadInstance returns, hence the
        // polling. The condition also stores the handle that the next step needs.
        ASSERT_TRUE(Poll([&] { return (fake = GetModuleHandleW(u"C:\\engine\\Brantoc.dll")) != nullptr; }));
        // Points at the global state inside the loaded library, the one the engine object writes
        // to. It is valid only while the library stays loaded.
        state = reinterpret_cast<LPFNFAKEBRANTOCSTATE>(GetProcAddress(fake, "FakeBrantocGetState"))();
        // Start sets the callback and clears the lists under one hold of the lock. A test that
        // sees a callback here therefore sees the cleared lists too.
        ASSERT_TRUE(Poll([&] { return Callback() != nullptr; })) << "the engine was started";
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so client can still be
        // null.
        if (client != nullptr) DestroyDownloadInstance(client);
    }

    Lorimer::DlCallBack* Callback()
    {
        // The lock is free again when the caller uses the pointer. Events are thus raised without
        // it, and the engine's methods can take it meanwhile.
        std::lock_guard lock(state->lock);
        return state->callback;
    }
    size_t Records()
    {
        std::lock_guard lock(state->lock);
        return state->records.size();
    }
    std::vector<BYTE> Record(size_t index)
    {
        // Returns a copy, because a later add can move the vector's elements. An index past the
        // end throws instead of reading outside the list.
        std::lock_guard lock(state->lock);
        return state->records.at(index);
    }
    // Adds a task and waits until the engine has it; the client id.
    ULONG Add(const Download::DownloadTaskInfo& info)
    {
        // Taken before the add, since the record can arrive at any time after it. The wait is for
        // exactly one more, so tasks go in one at a time. A task the client refuses never gets a
        // record; tests of those call AddTask directly.
        const size_t before = Records();
        ULONG id = 0;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning ULONG does not allow.
        EXPECT_EQ(client->AddTask(info, id), 1);
        EXPECT_TRUE(Poll([&] { return Records() == before + 1; }));
        return id;
    }
    static Download::DownloadTaskInfo Info(const char16_t* url, ULONGLONG size)
    {
        Download::DownloadTaskInfo info;
        info.url = url;
        info.localPath = u"C:\\down\\a.bin";
        info.referer = u"http://ref/";
        info.cookie = u"vdticket=abc";
        info.fileSize = size;
        // Bytes 1 to 20, all different, so a shifted or reordered hash shows up in the record.
        for (int i = 0; i < 20; ++i)
            info.sha1[i] = static_cast<BYTE>(i + 1);
        return info;
    }

    vemi::testing::TempRoot root;
    // The client holds a pointer to this sink. TearDown destroys the client before the members go,
    // so the sink outlives it.
    Notes notes;
    Download::CIDownload* client = nullptr;
    FakeBrantocState* state = nullptr;
};

TEST_F(EngineClientTest, TheTaskRecordCarriesEveryFieldAtItsOffset)
{
    namespace t = dlengine::task;
    client->SetOption2(32);
    // The option reaches the engine some time after the call. Start resets it to -1, so 32 can
    // only come from this test.
    ASSERT_TRUE(Poll([&] {
        std::lock_guard lock(state->lock);
        return state->option2 == 32;
    }));
    Add(Info(u"http://h/1", 1000));
    const std::vector<BYTE> r = Record(0);
    EXPECT_EQ(At<DWORD>(r, t::kClientTaskId), 0u);
    EXPECT_EQ(Text(r, t::kUrl), "http://h/1");
    EXPECT_EQ(Text(r, t::kLocalPath), "C:\\down\\a.bin");
    EXPECT_EQ(Text(r, t::kReferer), "http://ref/");
    EXPECT_EQ(Text(r, t::kCookie), "vdticket=abc");
    EXPECT_EQ(At<DWORD>(r, t::kLastValue), 5u);
    EXPECT_EQ(At<DWORD>(r, t::kFive), 5u);
    EXPECT_EQ(At<DWORD>(r, t::kThirtyTwo), 32u);
    EXPECT_EQ(r[t::kOne1], 1);
    EXPECT_EQ(r[t::kSecondFlag], 1);
    EXPECT_EQ(r[t::kFirstFlag], 0);
    EXPECT_EQ(r[t::kOne2], 1);
    EXPECT_EQ(At<DWORD>(r, t::kFirstValue), 0u);
    EXPECT_EQ(At<DWORD>(r, t::kClientId), kClientId);
    EXPECT_EQ(At<ULONGLONG>(r, t::kFileSize), 1000u);
    for (size_t i = 0; i < t::kSha1Size; ++i)
        EXPECT_EQ(r[t::kSha1 + i], i + 1);
    {
        std::lock_guard lock(state->lock);
        EXPECT_EQ(state->started, std::vector<std::string>{"http://h/1"}) << "added, then started";
    }

    // Any name a file may have goes as UTF-8, also what the ANSI code page cannot carry.
    Download::DownloadTaskInfo named = Info(u"http://h/named", 10);
    // The last character lies outside the 16-bit range: two UTF-16 units here, four UTF-8 bytes
    // (f0 9f 98 80) in the record.
    named.localPath = u"C:\\down\\na\u00efve \u00c4rger \U0001F600.bin";
    Add(named);
    EXPECT_EQ(Text(Record(Records() - 1), t::kLocalPath), "C:\\down\\na\xc3\xafve \xc3\x84rger \xf0\x9f\x98\x80.bin");

    // The small-file mark: not empty and below 204,800 bytes, or forced.
    const struct {
        ULONGLONG size;
        DWORD forced;
        // The limit is tested on both sides: 204799 is marked, 204800 is not. Size 0 stays
        // unmarked although it is below the limit, and 5000000 is marked only through forced.
        BYTE mark;
    } sizes[] = {{1000, 0, 1}, {204799, 0, 1}, {204800, 0, 0}, {0, 0, 0}, {5000000, 1, 1}};
    int n = 0;
    for (const auto& c : sizes) {
        // Each case needs its own URL (sa, sb, sc and so on), because a URL already in the task
        // list is taken and its task would never reach the engine.
        Download::DownloadTaskInfo info = Info((u"http://h/s" + std::u16string(1, u'a' + n)).c_str(), c.size);
        info.forceSmallFile = c.forced;
        Add(info);
        EXPECT_EQ(Record(Records() - 1)[t::kSmallFile], c.mark) << c.size;
        ++n;
    }
}

TEST_F(EngineClientTest, EngineEventsReachTheSinkTranslated)
{
    const ULONG id = Add(Info(u"http://h/events", 300000));
    // The fake engine numbers tasks by its record count, so the count right after an add is that
    // task's engine id, here 1.
    const ULONG engineId = static_cast<ULONG>(Records());
    Lorimer::DlCallBack* engine = Callback();

    const ULONGLONG size = 300000;
    engine->OnEvent(dlengine::kEventSize, engineId, reinterpret_cast<ULONG_PTR>(&size));
    Note note;
    ASSERT_TRUE(notes.WaitFor("size", 1, note));
    EXPECT_EQ(note.id, id);
    EXPECT_EQ(note.a, size);

    // Only the two fields read by the client are set. 250 and 4096 differ, so swapped fields would
    // show.
    BYTE progress[dlengine::kProgressSize] = {};
    const DWORD speed = 4096, perMille = 250;
    std::memcpy(progress + dlengine::kProgressSpeed, &speed, 4);
    std::memcpy(progress + dlengine::kProgressPerMille, &perMille, 4);
    engine->OnEvent(dlengine::kEventProgress, engineId, reinterpret_cast<ULONG_PTR>(progress));
    ASSERT_TRUE(notes.WaitFor("progress", 1, note));
    EXPECT_EQ(note.a, perMille);
    EXPECT_EQ(note.b, speed);

    engine->OnEvent(dlengine::kEventOther, engineId, 77);  // the in-process engine passes the value
    ASSERT_TRUE(notes.WaitFor("other", 1, note));
    EXPECT_EQ(note.a, 77u);

    engine->OnEvent(dlengine::kEventFileName, engineId, reinterpret_cast<ULONG_PTR>(".."));
    engine->OnEvent(dlengine::kEventFileName, engineId, reinterpret_cast<ULONG_PTR>("x\\..\\..\\y"));
    engine->OnEvent(dlengine::kEventFileName, engineId, reinterpret_cast<ULONG_PTR>("named.bin"));
    // Notes keep their order of arrival. Had ".." or the path with "..\\" been accepted, it would
    // be the first name note instead of named.bin.
    ASSERT_TRUE(notes.WaitFor("name", 1, note));
    EXPECT_EQ(note.text, u"C:\\down\\named.bin") << "names that leave the folder are no new names";
    EXPECT_EQ(notes.Count("name"), 1u);
    Download::DownloadTaskEntry entry;
    ASSERT_EQ(client->FindTaskById(id, entry), 1);
    // The new name replaces the last part of C:\down\a.bin and keeps the folder. The stored entry
    // changes along with the note.
    EXPECT_EQ(std::u16string(entry.localPath.GetString()), u"C:\\down\\named.bin");

    const struct {
        DWORD engine;
        // Several engine codes share a client result: 1 and 8 both give 2. Code 7 gives 1, the
        // same result the client reports for a task it refuses itself.
        ULONGLONG client;
    } results[] = {{0, 0}, {1, 2}, {8, 2}, {5, 3}, {22, 4}, {7, 1}};
    size_t count = 0;
    for (const auto& c : results) {
        engine->OnEvent(dlengine::kEventFinished, engineId, reinterpret_cast<ULONG_PTR>(&c.engine));
        // The same task finishes six times, and each pass waits for its own note, the first for
        // note 1 and the last for note 6.
        ASSERT_TRUE(notes.WaitFor("complete", ++count, note));
        EXPECT_EQ(note.a, c.client) << c.engine;
    }
    engine->OnEvent(dlengine::kEventSize, engineId + 100, reinterpret_cast<ULONG_PTR>(&size));  // no such task

    client->RemoveTask(id);
    // The removal reaches the engine after the call returns, so the late event is raised only once
    // the engine has recorded it.
    ASSERT_TRUE(Poll([&] {
        std::lock_guard lock(state->lock);
        return !state->removed.empty();
    }));
    engine->OnEvent(dlengine::kEventSize, engineId, reinterpret_cast<ULONG_PTR>(&size));
    EXPECT_EQ(notes.Count("size"), 1u) << "nothing of a removed task reaches the sink";
}

TEST_F(EngineClientTest, ADownloadThatFinishesBeforeItsAddReturnsIsReported)
{
    {
        // Set before the add, because StartTask copies it. The lock is dropped before Add, since
        // the engine's AddTask takes the same lock and would otherwise block.
        std::lock_guard lock(state->lock);
        state->finishOnStart = true;
    }
    const ULONG id = Add(Info(u"http://h/quick", 10));
    Note note;
    ASSERT_TRUE(notes.WaitFor("complete", 1, note));
    // The finish comes from inside the engine's start call, yet the note must already carry the
    // client's id.
    EXPECT_EQ(note.id, id);
    EXPECT_EQ(note.a, 0u);
}

// The task list over many tasks: each event reaches its own task's id, a finished task's URL
// stays taken until the task is removed, and a removed one's URL is taken again under a new id.
TEST_F(EngineClientTest, TasksAreFoundByUrlAndIdAmongMany)
{
    constexpr int kTasks = 40;
    std::vector<ULONG> ids;
    std::vector<std::u16string> urls;
    for (int i = 0; i < kTasks; ++i) {
        // The last character runs from 'A' to 'h' (65 + 39 = 104), so all forty URLs differ in one
        // character.
        urls.push_back(u"http://h/many/" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
        ids.push_back(Add(Info(urls.back().c_str(), 1000 + i)));
    }
    Lorimer::DlCallBack* engine = Callback();
    // Sizes in the reverse order of the adds; a record's engine id is its index + 1.
    for (int i = kTasks - 1; i >= 0; --i) {
        // Lives for one pass only, so the client has to read it during OnEvent. The tasks were
        // added with sizes 1000 + i; an entry showing 5000 + i has therefore had its event.
        const ULONGLONG size = 5000 + i;
        engine->OnEvent(dlengine::kEventSize, static_cast<ULONG>(i + 1), reinterpret_cast<ULONG_PTR>(&size));
    }
    Note note;
    ASSERT_TRUE(notes.WaitFor("size", kTasks, note));
    for (int i = 0; i < kTasks; ++i) {
        Download::DownloadTaskEntry byId, byUrl;
        ASSERT_EQ(client->FindTaskById(ids[i], byId), 1) << i;
        ASSERT_EQ(client->FindTaskByUrl(urls[i].c_str(), byUrl), 1) << i;
        EXPECT_EQ(byId.clientId, ids[i]);
        EXPECT_EQ(byUrl.clientId, ids[i]);
        EXPECT_EQ(byId.size, 5000u + i) << "the event reached task " << i;
    }

    const DWORD ok = 0;
    engine->OnEvent(dlengine::kEventFinished, 1, reinterpret_cast<ULONG_PTR>(&ok));
    ASSERT_TRUE(notes.WaitFor("complete", 1, note));
    EXPECT_EQ(note.id, ids[0]);
    ULONG again = 0;
    // Not through Add, which would wait for a record that never comes. AddTask still returns 1 and
    // gives an id; the refusal follows as a "complete" note with result 1.
    ASSERT_EQ(client->AddTask(Info(urls[0].c_str(), 10), again), 1);
    ASSERT_TRUE(notes.WaitFor("complete", 2, note));
    EXPECT_EQ(note.id, again);
    EXPECT_EQ(note.a, 1u) << "a finished task's URL is taken until it is removed";

    client->RemoveTask(ids[1]);
    ASSERT_TRUE(Poll([&] {
        std::lock_guard lock(state->lock);
        return state->removed.size() == 1;
    }));
    Download::DownloadTaskEntry entry;
    // Removal only marks the entry. It can still be found by its old id until its URL is added
    // again.
    ASSERT_EQ(client->FindTaskById(ids[1], entry), 1);
    EXPECT_TRUE(entry.removed);
    const ULONG reused = Add(Info(urls[1].c_str(), 20));
    EXPECT_EQ(client->FindTaskById(ids[1], entry), 0) << "the entry went over to the new id";
    ASSERT_EQ(client->FindTaskByUrl(urls[1].c_str(), entry), 1);
    EXPECT_EQ(entry.clientId, reused);
    EXPECT_FALSE(entry.removed);
    // Neither the old entry's 5001 nor the 20 given with the new task: the size stays 0 until the
    // engine reports one.
    EXPECT_EQ(entry.size, 0u);
    const ULONGLONG size = 77;
    engine->OnEvent(dlengine::kEventSize, 2, reinterpret_cast<ULONG_PTR>(&size));  // the removed task's engine id
    // The record count is 41 here, forty tasks and the reused one, as the refused add left no
    // record. That is the new task's engine id.
    engine->OnEvent(dlengine::kEventSize, static_cast<ULONG>(Records()), reinterpret_cast<ULONG_PTR>(&size));
    ASSERT_TRUE(notes.WaitFor("size", kTasks + 1, note));
    // The removed task's event was raised first, so if it got through it would be note 41 in place
    // of this one.
    EXPECT_EQ(note.id, reused);
    EXPECT_EQ(notes.Count("size"), static_cast<size_t>(kTasks + 1)) << "the removed task's events reach no one";
}

TEST_F(EngineClientTest, RecordsThatWouldBeCutAreRefused)
{
    struct {
        const char* what;
        Download::DownloadTaskInfo info;
    } cases[] = {{"an address longer than its field", Info(u"", 10)},
                 {"a cookie with a line break", Info(u"http://h/c", 10)},
                 {"no local path", Info(u"http://h/n", 10)}};
    cases[0].info.url = CZvStringW(u'a', 4100);
    cases[1].info.cookie = u"a=b\r\nSet: x";
    cases[2].info.localPath = u"";
    size_t count = 0;
    for (auto& c : cases) {
        ULONG id = 0;
        // A refused task also returns 1 and gets an id. The caller learns of the refusal only
        // through the sink.
        ASSERT_EQ(client->AddTask(c.info, id), 1);
        Note note;
        ASSERT_TRUE(notes.WaitFor("complete", ++count, note)) << c.what;
        EXPECT_EQ(note.id, id) << c.what;
        EXPECT_EQ(note.a, 1u) << c.what;
    }
    EXPECT_EQ(Records(), 0u) << "the engine got none of them";
}

}  // namespace
