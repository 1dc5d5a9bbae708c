// The client's programs as authorized applications of the firewall's current profile. Every
// failure (no store, no rights, COM refused) is passed over: the setup goes on without the
// exception.
#pragma once

#include "pal/windows.h"

// Makes the program an enabled authorized application under the name; an entry that is
// already enabled stays as it is. Nothing for a null path or name.
void AddFirewallException(LPCWSTR path, LPCWSTR name);
// Takes the program's entry off the list (the name is not used). Nothing for a null path or name.
void RemoveFirewallException(LPCWSTR path, LPCWSTR name);
