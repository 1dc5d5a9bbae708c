/*
 * Hosts the plugin in a process: registers and loads its module, gives its components a site to
 * talk to, and passes events in both directions. ChatHost::Start creates the entry object and the
 * components, offers them on the Site by object id, then initialises them; Stop undoes this in
 * reverse. Calls from the plugin arrive at Site, which creates objects, finds services, keeps
 * listeners and hands fired events to the host's handler. Calls to the plugin go through FanOut,
 * which reads the subscriptions that components left in EventService. Site and ChatHost share that
 * one EventService, so it has to outlive the Site.
 */
#include "chathost/chathost.h"

#include <cstring>
#include <map>

#include "helmkit/helmkit.h"
#include "lx/lx.h"
#include "pal/windows.h"
#include "tessel/zvcom.h"

namespace chathost {

using namespace clarivue;

namespace {

// The plugin's object ids (its main interface ids) and their classes.
const std::pair<GUID, CLSID> kObjects[] = {
    {IID_IZvAVTunerWin, CLSID_CZvAVTunerWin},
    {IID_IZvClarivueFrame, CLSID_CZvClarivueFrame},
    {IID_IZvClarivueFrameMgr, CLSID_CZvClarivueFrameMgr},
    {IID_IZvClarivueMgr, CLSID_CZvClarivueMgr},
    {IID_IZvProfileMgr, CLSID_CZvProfileMgr},
    {IID_IZvVideoChannel, CLSID_CZvVideoChannel},
    {IID_IZvVideoInstance, CLSID_CZvVideoInstance},
    {IID_IClarivueEntry, CLSID_CClarivueEntry},
    {IID_IZvClarivueStatistics, CLSID_CZvClarivueStatistics},
};

// Orders GUIDs by their raw bytes, which is enough for a map key but is not numeric order: on a
// little-endian machine a Data1 of 0x100 (bytes 00 01 00 00) sorts before a Data1 of 1 (bytes 01
// 00 00 00).
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// A fixed snapshot of interface pointers. It takes a reference on each item for its whole life, so
// an entry stays valid here even after its listener is unregistered from the site.
class Collection final : public CZvComObject<IPluginListenerCollection> {
public:
    explicit Collection(std::vector<IUnknown*> items) : items_(std::move(items))
    {
        for (IUnknown* item : items_)
            item->AddRef();
    }
    ~Collection() override
    {
        for (IUnknown* item : items_)
            item->Release();
    }
    HRESULT GetCount(LONG* count) override
    {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<LONG>(items_.size());
        return S_OK;
    }
    HRESULT GetItem(LONG index, IUnknown** entry) override
    {
        if (entry == nullptr) return E_POINTER;
        *entry = nullptr;
        // With three items, indexes 0 to 2 pass; -1 and 3 are refused, and by then *entry is
        // already null. A returned entry carries a reference that the caller must release.
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return E_INVALIDARG;
        *entry = items_[static_cast<std::size_t>(index)];
        (*entry)->AddRef();
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IPluginListenerCollection ? static_cast<IPluginListenerCollection*>(this) : nullptr;
    }
    std::vector<IUnknown*> items_;
};

// What EnumListeners hands out: a table whose sole collection is number 0. Each GetCollection(0)
// builds a new Collection with its own references, so a collection can outlive the table; any
// other number gives null and E_INVALIDARG.
class Table final : public CZvComObject<IPluginListenerTable> {
public:
    explicit Table(std::vector<IUnknown*> items) : items_(std::move(items))
    {
        for (IUnknown* item : items_)
            item->AddRef();
    }
    ~Table() override
    {
        for (IUnknown* item : items_)
            item->Release();
    }
    HRESULT GetCollection(LONG which, IPluginListenerCollection** collection) override
    {
        if (collection == nullptr) return E_POINTER;
        *collection = which == 0 ? new Collection(items_) : nullptr;
        return which == 0 ? S_OK : E_INVALIDARG;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IPluginListenerTable ? static_cast<IPluginListenerTable*>(this) : nullptr;
    }
    std::vector<IUnknown*> items_;  // each held
};

}  // namespace

// The subscription list. Advise and Unadvise only record who wants which event from which source;
// delivery happens in ChatHost::FanOut, which reads advised_ directly.
class EventService final : public CZvComObject<IEventService> {
public:
    HRESULT Advise(REFIID eventIid, REFGUID source, IUnknown* component) override
    {
        if (component == nullptr) return E_INVALIDARG;
        // Weak: the component advises from Init and unadvises from Uninit.
        advised_.push_back({eventIid, source, component});
        return S_OK;
    }
    // Removes one matching entry per call, so a component that advised twice with the same
    // arguments must unadvise twice. No match gives S_FALSE, which still passes SUCCEEDED.
    HRESULT Unadvise(REFIID eventIid, REFGUID source, IUnknown* component) override
    {
        for (auto it = advised_.begin(); it != advised_.end(); ++it) {
            if (it->eventIid == eventIid && it->source == source && it->component == component) {
                advised_.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    }
    struct Advice {
        IID eventIid;
        GUID source;
        IUnknown* component;
    };
    std::vector<Advice> advised_;

private:
    void* CastTo(REFIID iid) override { return iid == IID_IEventService ? static_cast<IEventService*>(this) : nullptr; }
};

// The plugin's view of the host. Ownership differs by member: registered listeners and the host's
// own services are held and released in the destructor, while the event service and the offered
// components are plain pointers that ChatHost keeps alive.
class Site final : public CZvComObject<IPluginSite> {
public:
    explicit Site(EventService* events) : events_(events) {}
    ~Site() override
    {
        for (auto& [id, service] : hostServices_)
            service->Release();
        for (auto& [iid, list] : listeners_)
            for (IUnknown* listener : list)
                listener->Release();
    }

    HRESULT HostMethod1() override { return E_NOTIMPL; }
    HRESULT HostMethod2() override { return E_NOTIMPL; }
    HRESULT HostMethod3() override { return E_NOTIMPL; }
    HRESULT HostMethod4() override { return E_NOTIMPL; }
    HRESULT HostMethod5() override { return E_NOTIMPL; }
    HRESULT HostMethod6() override { return E_NOTIMPL; }
    HRESULT HostMethod7() override { return E_NOTIMPL; }
    HRESULT HostMethod8() override { return E_NOTIMPL; }

    // The plugin's own classes are tried first, through kObjects, and go to COM with the caller's
    // iid. This asks COM for an instance, whereas GetService returns the component that Start
    // already created.
    HRESULT CreateObject(REFGUID objectId, REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        for (const auto& [id, clsid] : kObjects)
            if (id == objectId) return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
        // The client's own objects a plugin window asks for: the popup menu and the chat
        // window's size adjuster.
        if (objectId == IID_ILxMenu) return Util::Lx::CreateObject(IID_ILxMenu, iid, object);
        if (objectId == CLSID_ZvSizeAdjuster) {
            IZvSizeAdjuster* adjuster = nullptr;
            if (FAILED(Util::ChatSession::CreateSizeAdjuster(&adjuster)) || adjuster == nullptr) return E_FAIL;
            // Asked for by its class id as the interface too.
            const HRESULT hr =
                adjuster->QueryInterface(iid == CLSID_ZvSizeAdjuster ? IID_IZvSizeAdjuster : iid, object);
            // Drops the creation reference; if QueryInterface succeeded, the caller's pointer has
            // its own, and if it failed this lets the adjuster go.
            adjuster->Release();
            return hr;
        }
        return REGDB_E_CLASSNOTREG;
    }
    // Looks in a fixed order: the event service, then the host's own services, then the offered
    // components. A host service added under a component's id therefore hides that component.
    HRESULT GetService(REFGUID serviceId, void** service) override
    {
        if (service == nullptr) return E_POINTER;
        *service = nullptr;
        if (serviceId == IID_IEventService) return events_->QueryInterface(IID_IEventService, service);
        if (auto own = hostServices_.find(serviceId); own != hostServices_.end())
            return own->second->QueryInterface(serviceId, service);
        auto it = services_.find(serviceId);
        if (it == services_.end()) return E_NOINTERFACE;
        // A service id is its main interface id: the caller gets that interface, not the
        // component's.
        return it->second->QueryInterface(serviceId, service);
    }
    // The listeners registered under iid, then the sinks the components give for it.
    HRESULT EnumListeners(REFIID iid, IPluginListenerTable** table) override
    {
        if (table == nullptr) return E_POINTER;
        // A copy, so adding the sinks below doesn't alter the registered list. With two registered
        // listeners and one component sink the table gets three items, the registered ones first.
        std::vector<IUnknown*> items = listeners_[iid];
        std::vector<IUnknown*> sinks = componentSinks_ ? componentSinks_(iid) : std::vector<IUnknown*>{};
        items.insert(items.end(), sinks.begin(), sinks.end());
        *table = new Table(items);
        // Each sink came with a reference from GetSink, and the table has taken its own by now.
        // Releasing before the table is built could destroy a sink that nothing else holds.
        for (IUnknown* sink : sinks)
            sink->Release();  // the table's collection holds its own
        return S_OK;
    }
    // Holds the listener until UnregisterService or the site's destruction. Duplicates are kept,
    // each with its own reference, and each needs its own unregister call.
    HRESULT RegisterService(REFIID iid, REFGUID, IZvData*, IUnknown* listener) override
    {
        if (listener == nullptr) return E_INVALIDARG;
        listener->AddRef();
        listeners_[iid].push_back(listener);
        return S_OK;
    }
    HRESULT UnregisterService(REFIID iid, IUnknown* listener) override
    {
        auto& list = listeners_[iid];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it != listener) continue;
            list.erase(it);
            listener->Release();
            return S_OK;
        }
        return S_FALSE;
    }
    // Passes only the event id and the bag to the host's handler. The result is S_OK even when no
    // handler is set, so the caller can't tell whether anyone listened.
    HRESULT Fire(REFGUID eventId, REFGUID, LPCWSTR, IZvData* bag) override
    {
        if (fired_) fired_(eventId, bag);
        return S_OK;
    }
    // The string is a fresh allocation that the caller frees with SysFreeString.
    HRESULT GetPluginPath(BSTR* name) override
    {
        if (name == nullptr) return E_POINTER;
        *name = SysAllocString(u"Clarivue");
        return S_OK;
    }

    // A component offered as a service under its object id (weak: the host holds it).
    void Offer(REFGUID id, IUnknown* component) { services_[id] = component; }
    void Withdraw(REFGUID id) { services_.erase(id); }
    // Each component's sink for an interface, with a reference each.
    void SetComponentSinks(std::function<std::vector<IUnknown*>(REFIID)> sinks) { componentSinks_ = std::move(sinks); }
    void OnFire(std::function<void(REFGUID, IZvData*)> handler) { fired_ = std::move(handler); }
    // A service of the host's own (held).
    void AddHostService(REFGUID id, IUnknown* service)
    {
        // The new reference is taken before the old one is dropped, so adding the same service
        // again under its id can't destroy it in between.
        service->AddRef();
        if (auto old = hostServices_.find(id); old != hostServices_.end()) old->second->Release();
        hostServices_[id] = service;
    }
    // Gives only what was registered, without the component sinks that EnumListeners adds. The
    // pointers carry no references, so they are good only while the listeners stay registered.
    std::vector<IUnknown*> Registered(REFIID iid) const
    {
        auto it = listeners_.find(iid);
        return it == listeners_.end() ? std::vector<IUnknown*>{} : it->second;
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IPluginSite ? static_cast<IPluginSite*>(this) : nullptr; }

    EventService* events_;
    std::map<GUID, std::vector<IUnknown*>, GuidLess> listeners_;
    std::map<GUID, IUnknown*, GuidLess> services_;
    std::map<GUID, IUnknown*, GuidLess> hostServices_;
    std::function<void(REFGUID, IZvData*)> fired_;
    std::function<std::vector<IUnknown*>(REFIID)> componentSinks_;
};

ChatHost::ChatHost() : site_(nullptr), events_(new EventService)
{
    // Created in the body, not the initialiser list, so that events_ is set whatever order the
    // members are declared in.
    site_ = new Site(events_);
    // Reads components_ at the time of each call, so the list is empty before Start and after
    // Stop. Each sink found keeps the reference GetSink gave it, for EnumListeners to release.
    site_->SetComponentSinks([this](REFIID iid) {
        std::vector<IUnknown*> sinks;
        for (auto& [clsid, component] : components_) {
            IUnknown* sink = nullptr;  // cleared before the call: GetSink leaves it for other ids
            if (SUCCEEDED(component->GetSink(&iid, 0, 0, &sink)) && sink != nullptr) sinks.push_back(sink);
        }
        return sinks;
    });
}

// Stop comes first because it still withdraws components from the site; the site goes before the
// event service it points to.
ChatHost::~ChatHost()
{
    Stop();
    site_->Release();
    events_->Release();
}

HRESULT ChatHost::Start(const std::u16string& modulePath)
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    // Set only after CoInitialize succeeded, S_FALSE included, since each success needs a matching
    // CoUninitialize in Stop.
    comStarted_ = true;
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    hr = registerServer != nullptr ? registerServer() : CO_E_ERRORINDLL;
    // The module was loaded here just to run its registration; the CoCreateInstance calls below go
    // through COM by class id.
    FreeLibrary(module);
    if (FAILED(hr)) return hr;

    hr = CoCreateInstance(CLSID_CClarivueEntry, nullptr, CLSCTX_INPROC_SERVER, IID_IClarivueEntry,
                          reinterpret_cast<void**>(&entry_));
    if (FAILED(hr)) return hr;
    entry_->SetSite(site_, 0);
    for (const CLSID& clsid : kComponents) {
        IPluginComponent* component = nullptr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginComponent,
                              reinterpret_cast<void**>(&component));
        if (FAILED(hr)) return hr;
        // Stored at once, so that if a later step fails Stop can still find and release this
        // component.
        components_.emplace_back(clsid, component);
        for (const auto& [id, objectClass] : kObjects)
            if (objectClass == clsid) site_->Offer(id, component);
    }
    // A separate pass, so that a component can reach any other offered one through GetService
    // during its Init, whatever their order.
    for (auto& [clsid, component] : components_) {
        hr = component->Init();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Uninit runs on all components while every one is still alive and offered; only then are they
// withdrawn and released. CoUninitialize comes last, after the final Release. The cleared members
// make a second call, such as the destructor's, do nothing.
void ChatHost::Stop()
{
    for (auto& [clsid, component] : components_)
        component->Uninit();
    if (entry_ != nullptr) entry_->ClearSite();
    for (auto& [clsid, component] : components_) {
        for (const auto& [id, objectClass] : kObjects)
            if (objectClass == clsid) site_->Withdraw(id);
        component->Release();
    }
    components_.clear();
    if (entry_ != nullptr) entry_->Release();
    entry_ = nullptr;
    if (comStarted_) CoUninitialize();
    comStarted_ = false;
}

// Delivers to advised components whose event and source both match, and returns how many gave a
// sink. With three entries, two of them matching and one of those giving no sink, the result is 1.
// The sink is lent to deliver, which must AddRef it to keep it.
int ChatHost::FanOut(REFIID eventIid, REFGUID source, const std::function<void(IUnknown*)>& deliver)
{
    int reached = 0;
    // A copy, because deliver may lead a component to advise or unadvise, which would invalidate
    // iterators into the live list. An entry added meanwhile is not reached in this round.
    const auto advised = events_->advised_;
    for (const EventService::Advice& a : advised) {
        if (a.eventIid != eventIid || a.source != source) continue;
        IPluginComponent* component = nullptr;
        if (FAILED(a.component->QueryInterface(IID_IPluginComponent, reinterpret_cast<void**>(&component)))) continue;
        IUnknown* sink = nullptr;  // cleared before the call: GetSink leaves it for other ids
        if (SUCCEEDED(component->GetSink(&eventIid, 0, 0, &sink)) && sink != nullptr) {
            deliver(sink);
            sink->Release();
            ++reached;
        }
        component->Release();
    }
    return reached;
}

void ChatHost::AddService(REFGUID id, IUnknown* service) { site_->AddHostService(id, service); }
void ChatHost::OnFire(std::function<void(REFGUID eventId, IZvData* bag)> handler) { site_->OnFire(std::move(handler)); }

std::vector<IUnknown*> ChatHost::Listeners(REFIID iid) const { return site_->Registered(iid); }

// The pointer is borrowed and stays valid until Stop releases the components. An unknown class, or
// a call before Start, gives null.
IPluginComponent* ChatHost::Component(REFCLSID clsid) const
{
    for (const auto& [c, component] : components_)
        if (c == clsid) return component;
    return nullptr;
}

// Also borrowed: no reference is added, so a caller that keeps the site must AddRef it.
clarivue::IPluginSite* ChatHost::GetSite() const { return site_; }

}  // namespace chathost
