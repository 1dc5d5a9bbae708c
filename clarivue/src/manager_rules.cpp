#include "manager.h"

namespace clarivue {
namespace {
LONG StateOf(IZvVideoInstance* instance)
{
    LONG state = 3;
    if (instance == nullptr || FAILED(instance->GetState(&state))) return 3;
    return state;
}
}  // namespace

bool IsStateBusy(LONG state) { return state != 3; }

bool IsAuthorized(bool active, bool localOk, bool remoteHD, bool peerCamera)
{
    return active ? localOk || remoteHD : (remoteHD && peerCamera) || localOk;
}

bool IsCallBusy(const std::map<DWORD, IZvVideoInstance*>& table, DWORD uin)
{
    if (uin == 0) {
        for (const auto& [key, instance] : table)
            if (IsStateBusy(StateOf(instance))) return true;
        return false;
    }
    const auto found = table.find(uin);
    return found != table.end() && IsStateBusy(StateOf(found->second));
}

}  // namespace clarivue
