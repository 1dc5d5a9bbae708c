/*
 * Plays the download engine as a loadable library. DllGetClassObject hands out a factory for
 * engine objects, and these write the client's calls into one global state, which the test reads
 * through FakeBrantocGetState. Start stores the callback and clears the last run's lists, and Stop
 * takes the callback away. AddTask has to come before StartTask, which takes the newest record as
 * the task being started. The state's lock is needed because the client and the test may use it
 * from different threads.
 */
#include "fake_brantoc.h"

#include <atomic>

namespace {

FakeBrantocState g_state;

class FakeBrantoc final : public IBrantoc {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != IID_IBrantoc) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // The count is read once, from the decrement itself. Reading references_ again could touch
        // an object that another thread has just deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Start(const BrantocStartup* startup) override
    {
        // A started engine begins afresh, also when the library stayed loaded between tests.
        std::lock_guard lock(g_state.lock);
        g_state.callback = startup->callback;
        g_state.records.clear();
        g_state.started.clear();
        g_state.removed.clear();
        g_state.option2 = -1;
        g_state.finishOnStart.reset();
        return S_OK;
    }
    HRESULT Stop() override
    {
        std::lock_guard lock(g_state.lock);
        // A null callback means no running engine, so the next test's SetUp waits for a new Start.
        g_state.callback = nullptr;
        return S_OK;
    }
    HRESULT AddTask(const BYTE* record, ULONG* engineId) override
    {
        std::lock_guard lock(g_state.lock);
        // Copies kSize bytes, so the record passed in must be at least that long and may be freed
        // afterwards.
        g_state.records.emplace_back(record, record + dlengine::task::kSize);
        *engineId = static_cast<ULONG>(g_state.records.size());
        return S_OK;
    }
    HRESULT StartTask(LPCSTR url) override
    {
        Lorimer::DlCallBack* callback = nullptr;
        std::optional<DWORD> result;
        ULONG engineId = 0;
        {
            // The values are copied and the lock released before the callback runs. std::mutex is
            // not recursive, so a handler that called back into the engine on this thread would
            // deadlock.
            std::lock_guard lock(g_state.lock);
            g_state.started.push_back(url);
            callback = g_state.callback;
            result = g_state.finishOnStart;
            // With tasks 1 and 2 added before 1 is started, the finish would go to 2; each add
            // needs its start right after it.
            engineId = static_cast<ULONG>(g_state.records.size());
        }
        if (result && callback != nullptr)
            callback->OnEvent(dlengine::kEventFinished, engineId, reinterpret_cast<ULONG_PTR>(&*result));
        return S_OK;
    }
    HRESULT RemoveTask(LPCSTR url) override
    {
        std::lock_guard lock(g_state.lock);
        g_state.removed.push_back(url);
        return S_OK;
    }
    HRESULT SetOption2(LONG, LONG value) override
    {
        std::lock_guard lock(g_state.lock);
        g_state.option2 = value;
        return S_OK;
    }
    // These calls succeed without being recorded.
    HRESULT SetConfig(const BYTE*) override { return S_OK; }
    HRESULT SetOption1(LONG) override { return S_OK; }
    HRESULT StartSecond(const BYTE*) override { return S_OK; }
    HRESULT SetOption3(BYTE) override { return S_OK; }
// UNUSED_SLOT(7) becomes Unused7. The override makes the build fail when the interface has no such
// method.
#define UNUSED_SLOT(n) \
    HRESULT Unused##n() override { return E_NOTIMPL; }
    UNUSED_SLOT(7) UNUSED_SLOT(9) UNUSED_SLOT(10) UNUSED_SLOT(11) UNUSED_SLOT(13) UNUSED_SLOT(14) UNUSED_SLOT(15)
    UNUSED_SLOT(16) UNUSED_SLOT(17) UNUSED_SLOT(18) UNUSED_SLOT(20) UNUSED_SLOT(21) UNUSED_SLOT(22) UNUSED_SLOT(24)
    UNUSED_SLOT(25) UNUSED_SLOT(26) UNUSED_SLOT(27) UNUSED_SLOT(28) UNUSED_SLOT(29) UNUSED_SLOT(30) UNUSED_SLOT(31)
    UNUSED_SLOT(32) UNUSED_SLOT(33) UNUSED_SLOT(34) UNUSED_SLOT(35) UNUSED_SLOT(36) UNUSED_SLOT(37) UNUSED_SLOT(38)
    UNUSED_SLOT(39) UNUSED_SLOT(40) UNUSED_SLOT(41) UNUSED_SLOT(42) UNUSED_SLOT(43) UNUSED_SLOT(44) UNUSED_SLOT(45)
    UNUSED_SLOT(46) UNUSED_SLOT(47)
#undef UNUSED_SLOT

private:
    // Starts at 1, the creator's own reference.
    std::atomic<ULONG> references_{1};
};

pal::ModuleClassFactory<FakeBrantoc> g_factory;

}  // namespace

// Exported unmangled, so that it can be looked up by its plain name.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (clsid != CLSID_Brantoc) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) FakeBrantocState* FakeBrantocGetState() { return &g_state; }
