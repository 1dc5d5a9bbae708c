// The chat client's plugin host, as far as the video plugin meets it: it registers and loads
// the plugin module, creates the entry object and the three components by class, hands them
// the site with its services, listener tables and event sources, and fans events out to the
// sinks the components give through GetSink.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clarivue/clarivue.h"

namespace chathost {

using clarivue::IPluginComponent;

class Site;
class EventService;

class ChatHost {
public:
    ChatHost();
    ~ChatHost();
    ChatHost(const ChatHost&) = delete;
    ChatHost& operator=(const ChatHost&) = delete;

    // Registers the module at modulePath (a Windows path), then runs the start of the
    // lifecycle: entry object and SetSite, the components created and Init. The first failure.
    HRESULT Start(const std::u16string& modulePath);
    // Uninit of the components, ClearSite, every reference given back, unused modules unloaded.
    void Stop();

    // Delivers an event of eventIid from source to every component that advised it, through
    // the sink its GetSink gives; the number of sinks reached.
    int FanOut(REFIID eventIid, REFGUID source, const std::function<void(IUnknown* sink)>& deliver);
    // Offers a service of the host's own under its id (its main interface id); the site holds it.
    void AddService(REFGUID id, IUnknown* service);
    // Told of each event a component fires through the site (on the user-interface thread).
    void OnFire(std::function<void(REFGUID eventId, IZvData* bag)> handler);
    // Listeners registered with the site under iid, in order of registration.
    std::vector<IUnknown*> Listeners(REFIID iid) const;

    IPluginComponent* Component(REFCLSID clsid) const;
    clarivue::IPluginSite* GetSite() const;

private:
    Site* site_;
    EventService* events_;
    clarivue::IClarivueEntry* entry_ = nullptr;
    std::vector<std::pair<CLSID, IPluginComponent*>> components_;
    bool comStarted_ = false;
};

// The plugin's components, in the order the host creates them.
inline constexpr CLSID kComponents[] = {clarivue::CLSID_CZvClarivueMgr, clarivue::CLSID_CZvClarivueFrameMgr,
                                        clarivue::CLSID_CZvClarivueStatistics};

}  // namespace chathost
