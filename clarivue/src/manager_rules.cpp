#include "manager.h"

namespace clarivue {
LONG StateOf(IZvVideoInstance* instance)
{
    WORD state = kCallClosed;
    if (instance == nullptr || FAILED(instance->GetState(&state))) return kCallClosed;
    return state;
}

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
