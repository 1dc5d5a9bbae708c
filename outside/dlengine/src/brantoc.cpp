// "Brantoc.dll": the engine inside the caller's process, created through DllGetClassObject.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dlengine/engine.h"
#include "download_engine.h"

namespace {

class Brantoc;
std::mutex g_instancesLock;
std::vector<Brantoc*> g_instances;  // started engines, for ReleaseCommLib

// Codes whose value the in-process engine passes itself instead of its address.
bool PassesValue(int code)
{
    static constexpr int codes[] = {64, 73, 74, 83, 84, 86, 87, dlengine::kEventOther};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

class Brantoc final : public IBrantoc, private dlengine::EngineEvents {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IBrantoc) {
            *object = static_cast<IBrantoc*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) {
            Stop();
            delete this;
        }
        return left;
    }

    HRESULT Start(const BrantocStartup* startup) override
    {
        if (startup == nullptr || startup->size != sizeof(BrantocStartup) || startup->callback == nullptr)
            return E_INVALIDARG;
        std::lock_guard lock(lock_);
        if (engine_) return S_FALSE;
        callback_ = startup->callback;
        dlengine::EngineTuning tuning;
        if (startup->connectTimeoutSeconds != 0) tuning.connectTimeoutSeconds = startup->connectTimeoutSeconds;
        if (startup->stallSeconds != 0) tuning.stallSeconds = startup->stallSeconds;
        engine_ = std::make_shared<dlengine::DownloadEngine>(static_cast<dlengine::EngineEvents&>(*this), tuning);
        std::lock_guard instances(g_instancesLock);
        g_instances.push_back(this);
        return S_OK;
    }
    HRESULT Stop() override
    {
        std::shared_ptr<dlengine::DownloadEngine> engine;
        {
            std::lock_guard lock(lock_);
            engine.swap(engine_);
        }
        if (!engine) return S_FALSE;
        engine->StopAll();
        std::lock_guard instances(g_instancesLock);
        g_instances.erase(std::remove(g_instances.begin(), g_instances.end(), this), g_instances.end());
        return S_OK;
    }
    HRESULT AddTask(const BYTE* record, ULONG* engineId) override
    {
        if (engineId == nullptr) return E_POINTER;
        const auto engine = Engine();
        return engine ? engine->Add(record, dlengine::task::kSize, *engineId) : E_UNEXPECTED;
    }
    HRESULT StartTask(LPCSTR url) override
    {
        if (url == nullptr) return E_POINTER;
        const auto engine = Engine();
        return engine ? engine->Start(url) : E_UNEXPECTED;
    }
    HRESULT RemoveTask(LPCSTR url) override
    {
        if (url == nullptr) return E_POINTER;
        const auto engine = Engine();
        return engine ? engine->Remove(url) : E_UNEXPECTED;
    }
    // The options and the configuration are accepted and kept; this engine has no setting
    // they change.
    HRESULT SetOption1(LONG value) override { return Keep(option1_, value); }
    HRESULT SetOption2(LONG, LONG value) override { return Keep(option2_, value); }
    HRESULT SetOption3(BYTE value) override { return Keep(option3_, value); }
    HRESULT SetConfig(const BYTE* record) override
    {
        if (record == nullptr) return E_POINTER;
        std::lock_guard lock(lock_);
        config_.assign(record, record + dlengine::config::kSize);
        return S_OK;
    }
    HRESULT StartSecond(const BYTE* block) override
    {
        if (block == nullptr) return E_POINTER;
        DWORD size = 0;
        std::memcpy(&size, block, sizeof size);
        return size == kBrantocSecondStartupSize ? S_OK : E_INVALIDARG;
    }

    HRESULT Unused7() override { return E_NOTIMPL; }
    HRESULT Unused9() override { return E_NOTIMPL; }
    HRESULT Unused10() override { return E_NOTIMPL; }
    HRESULT Unused11() override { return E_NOTIMPL; }
    HRESULT Unused13() override { return E_NOTIMPL; }
    HRESULT Unused14() override { return E_NOTIMPL; }
    HRESULT Unused15() override { return E_NOTIMPL; }
    HRESULT Unused16() override { return E_NOTIMPL; }
    HRESULT Unused17() override { return E_NOTIMPL; }
    HRESULT Unused18() override { return E_NOTIMPL; }
    HRESULT Unused20() override { return E_NOTIMPL; }
    HRESULT Unused21() override { return E_NOTIMPL; }
    HRESULT Unused22() override { return E_NOTIMPL; }
    HRESULT Unused24() override { return E_NOTIMPL; }
    HRESULT Unused25() override { return E_NOTIMPL; }
    HRESULT Unused26() override { return E_NOTIMPL; }
    HRESULT Unused27() override { return E_NOTIMPL; }
    HRESULT Unused28() override { return E_NOTIMPL; }
    HRESULT Unused29() override { return E_NOTIMPL; }
    HRESULT Unused30() override { return E_NOTIMPL; }
    HRESULT Unused31() override { return E_NOTIMPL; }
    HRESULT Unused32() override { return E_NOTIMPL; }
    HRESULT Unused33() override { return E_NOTIMPL; }
    HRESULT Unused34() override { return E_NOTIMPL; }
    HRESULT Unused35() override { return E_NOTIMPL; }
    HRESULT Unused36() override { return E_NOTIMPL; }
    HRESULT Unused37() override { return E_NOTIMPL; }
    HRESULT Unused38() override { return E_NOTIMPL; }
    HRESULT Unused39() override { return E_NOTIMPL; }
    HRESULT Unused40() override { return E_NOTIMPL; }
    HRESULT Unused41() override { return E_NOTIMPL; }
    HRESULT Unused42() override { return E_NOTIMPL; }
    HRESULT Unused43() override { return E_NOTIMPL; }
    HRESULT Unused44() override { return E_NOTIMPL; }
    HRESULT Unused45() override { return E_NOTIMPL; }
    HRESULT Unused46() override { return E_NOTIMPL; }
    HRESULT Unused47() override { return E_NOTIMPL; }

private:
    ~Brantoc() = default;

    // Engine calls run outside lock_: they report events, which may call back in.
    std::shared_ptr<dlengine::DownloadEngine> Engine()
    {
        std::lock_guard lock(lock_);
        return engine_;
    }

    template <typename T>
    HRESULT Keep(T& slot, T value)
    {
        std::lock_guard lock(lock_);
        slot = value;
        return S_OK;
    }

    void OnEngineEvent(int code, ULONG engineId, const void* data, size_t size) override
    {
        ULONG_PTR passed = reinterpret_cast<ULONG_PTR>(data);
        if (PassesValue(code)) {
            DWORD value = 0;
            std::memcpy(&value, data, std::min(size, sizeof value));
            passed = value;
        }
        callback_->OnEvent(code, engineId, passed);
    }

    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    std::shared_ptr<dlengine::DownloadEngine> engine_;  // under lock_
    Lorimer::DlCallBack* callback_ = nullptr;           // set before the engine starts
    LONG option1_ = 0, option2_ = 0;
    BYTE option3_ = 0;
    std::vector<BYTE> config_;
};

pal::ModuleClassFactory<Brantoc> g_factory;

}  // namespace

#define BRANTOC_EXPORT extern "C" __attribute__((visibility("default")))

BRANTOC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Brantoc) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

BRANTOC_EXPORT void ReleaseCommLib()
{
    std::vector<Brantoc*> running;
    {
        std::lock_guard lock(g_instancesLock);
        running = g_instances;
    }
    for (Brantoc* engine : running)
        engine->Stop();
}
