#include "firewall.h"

#include "netfw_store.h"

namespace {

// Runs the operation inside a COM apartment of its own, accepting a thread that already
// runs another model.
template <typename Operation>
void OnCurrentProfile(Operation operation)
{
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) return;
    operation();
    if (SUCCEEDED(initialised)) CoUninitialize();
}

}  // namespace

void AddFirewallException(LPCWSTR path, LPCWSTR name)
{
    if (path == nullptr || name == nullptr) return;
    OnCurrentProfile([&] {
        NetFwApplication listed;
        if (SUCCEEDED(NetFwItem(path, listed)) && listed.enabled) return;
        NetFwAdd({path, name, true});
    });
}

void RemoveFirewallException(LPCWSTR path, LPCWSTR name)
{
    if (path == nullptr || name == nullptr) return;
    OnCurrentProfile([&] { NetFwRemove(path); });
}
