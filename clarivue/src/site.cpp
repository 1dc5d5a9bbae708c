#include "site.h"

#include <mutex>

#include "tessel/zvstringbundle.h"

namespace clarivue {
namespace {
std::mutex g_siteLock;
IPluginSite* g_site = nullptr;

// The site with a reference for the length of one call.
class HeldSite {
public:
    HeldSite() { GetSite(&site_); }
    ~HeldSite()
    {
        if (site_ != nullptr) site_->Release();
    }
    HeldSite(const HeldSite&) = delete;
    HeldSite& operator=(const HeldSite&) = delete;
    IPluginSite* operator->() const { return site_; }
    explicit operator bool() const { return site_ != nullptr; }

private:
    IPluginSite* site_ = nullptr;
};
}  // namespace

void StoreSite(IPluginSite* site)
{
    std::lock_guard lock(g_siteLock);
    g_site = site;
}

int GetSite(IPluginSite** out)
{
    std::lock_guard lock(g_siteLock);
    if (g_site == nullptr || out == nullptr) return 0;
    g_site->AddRef();
    *out = g_site;
    return 1;
}

bool SiteCreateObject(REFGUID objectId, REFIID iid, void** object)
{
    HeldSite site;
    return site && SUCCEEDED(site->CreateObject(objectId, iid, object));
}

bool SiteGetService(REFGUID serviceId, void** service)
{
    HeldSite site;
    return site && SUCCEEDED(site->GetService(serviceId, service));
}

bool SiteEnumListeners(REFIID iid, IPluginListenerTable** table)
{
    HeldSite site;
    return site && SUCCEEDED(site->EnumListeners(iid, table));
}

bool SiteRegisterService(REFIID iid, REFGUID group, IZvData* bag, IUnknown* listener)
{
    HeldSite site;
    return site && SUCCEEDED(site->RegisterService(iid, group, bag, listener));
}

bool SiteUnregisterService(REFIID iid, IUnknown* listener)
{
    HeldSite site;
    return site && SUCCEEDED(site->UnregisterService(iid, listener));
}

bool SiteFire(REFGUID eventId, REFGUID sourceId, LPCWSTR target, IZvData* bag)
{
    HeldSite site;
    return site && SUCCEEDED(site->Fire(eventId, sourceId, target, bag));
}

CZvStringW GetPluginName()
{
    HeldSite site;
    BSTR name = nullptr;
    if (!site || FAILED(site->GetPluginPath(&name)) || name == nullptr) return CZvStringW();
    CZvStringW text(name, static_cast<int>(SysStringLen(name)));
    SysFreeString(name);
    return text;
}

CZvStringW MakeWispPath() { return GetPluginName() + u"wisp:"; }

CZvStringW MakeResPath() { return GetPluginName() + u"res:"; }

CZvStringW LoadPluginString(const CZvStringW& key) { return ZvStringBundle::LoadStringW(GetPluginName() + u":" + key); }

std::vector<IUnknown*> CollectListeners(REFIID iid)
{
    std::vector<IUnknown*> listeners;
    IPluginListenerTable* table = nullptr;
    if (!SiteEnumListeners(iid, &table) || table == nullptr) return listeners;
    IPluginListenerCollection* collection = nullptr;
    LONG count = 0;
    if (SUCCEEDED(table->GetCollection(0, &collection)) && collection != nullptr &&
        SUCCEEDED(collection->GetCount(&count))) {
        for (LONG i = 0; i < count; ++i) {
            IUnknown* entry = nullptr;
            if (FAILED(collection->GetItem(i, &entry)) || entry == nullptr) break;
            IUnknown* listener = nullptr;
            if (SUCCEEDED(entry->QueryInterface(iid, reinterpret_cast<void**>(&listener))) && listener != nullptr)
                listeners.push_back(listener);
            entry->Release();
        }
    }
    if (collection != nullptr) collection->Release();
    table->Release();
    return listeners;
}

void ReportUiAction(LPCWSTR guidText)
{
    for (IUnknown* listener : CollectListeners(IID_IUiActionReporter)) {
        static_cast<IUiActionReporter*>(listener)->OnUiAction(guidText);
        listener->Release();
    }
}

}  // namespace clarivue
