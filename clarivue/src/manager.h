// The rules of the manager and the module's call classes, as the rest of the plugin makes them.
#pragma once

#include <map>

#include "clarivue/call.h"
#include "clarivue/clarivue.h"

#include "plugin_data.h"

namespace clarivue {

// The rules of the negotiation, apart from their inputs. A missing state (no instance, or a
// state query that failed) counts as closed (3).
bool IsStateBusy(LONG state);
LONG StateOf(IZvVideoInstance* instance);
// localOk: the local record has an HD user and a camera; remoteHD: the peer is an HD user;
// peerCamera: the stored peer record has a camera (the passive side only reads it).
bool IsAuthorized(bool active, bool localOk, bool remoteHD, bool peerCamera);

// The manager and the call instance, each with one reference, as their non-delegating
// unknown; null when out of memory.
IUnknown* CreateClarivueMgr(IUnknown* outer);
IUnknown* CreateVideoInstance(IUnknown* outer);
IUnknown* CreateVideoChannel(IUnknown* outer);
IUnknown* CreateProfileMgr(IUnknown* outer);

// The manager's instance of a call through the site; E_FAIL without one.
HRESULT GetCallInstance(DWORD uin, IZvVideoInstance** out);

// With uin 0, whether any instance of the table is not closed; else whether that uin's is not.
bool IsCallBusy(const std::map<DWORD, IZvVideoInstance*>& table, DWORD uin);
}  // namespace clarivue
