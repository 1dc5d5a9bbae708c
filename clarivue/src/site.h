// The process-wide host site and the helpers that reach it. The site is stored without a
// reference (the host keeps it valid until ClearSite); every reader takes its own reference
// under the lock, so a worker thread never uses a site that ClearSite has already dropped
// between its read and its AddRef.
#pragma once

#include <vector>

#include "clarivue/clarivue.h"
#include "tessel/zvstring.h"

namespace clarivue {

void StoreSite(IPluginSite* site);
// 0 without a site (out untouched); else 1 with *out holding a new reference.
int GetSite(IPluginSite** out);

// Each gets the site, calls one operation and says whether it succeeded; false without a site.
bool SiteCreateObject(REFGUID objectId, REFIID iid, void** object);
bool SiteGetService(REFGUID serviceId, void** service);
// A service through its own interface; false (and *out null) without it.
template <class T>
bool SiteGetServiceFor(REFGUID serviceId, T** out)
{
    *out = nullptr;
    return SiteGetService(serviceId, reinterpret_cast<void**>(out)) && *out != nullptr;
}
bool SiteEnumListeners(REFIID iid, IPluginListenerTable** table);
bool SiteRegisterService(REFIID iid, REFGUID group, IZvData* bag, IUnknown* listener);
bool SiteUnregisterService(REFIID iid, IUnknown* listener);
bool SiteFire(REFGUID eventId, REFGUID sourceId, LPCWSTR target, IZvData* bag);

// The site's plugin name (the prefix of markup, resource and bundle keys); empty without a site.
CZvStringW GetPluginName();
CZvStringW MakeWispPath();
CZvStringW MakeResPath();
CZvStringW LoadPluginString(const CZvStringW& key);

// Every listener registered under iid, each with a reference (the caller releases them).
std::vector<IUnknown*> CollectListeners(REFIID iid);
void ReportUiAction(LPCWSTR guidText);

// Calls call(listener) for every listener registered under iid, each held during the walk.
template <class I, class Call>
void ForEachListener(REFIID iid, const Call& call)
{
    for (IUnknown* listener : CollectListeners(iid)) {
        call(static_cast<I*>(listener));
        listener->Release();
    }
}

}  // namespace clarivue
