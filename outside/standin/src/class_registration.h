// The one class a stand-in of an outside program or library registers: named after the
// stand-in's own file, with an identifier made from that name, so that the same file name
// registers the same class on every machine and a second registration rewrites the same keys.
#pragma once

#include <string>
#include <string_view>

#include "pal/windows.h"

namespace standin {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a file name (its case ignored).
std::u16string ClassIdOf(std::u16string_view fileName);
// HKCR\CLSID\{id} named after the file of path, with <serverKey> (InprocServer32 for a
// library, LocalServer32 for a program) set to path. S_OK, or the failure of the registry.
HRESULT RegisterClassOf(std::u16string_view path, const char16_t* serverKey);
// Removes that class; S_OK also when it was not registered.
HRESULT UnregisterClassOf(std::u16string_view path);

}  // namespace standin
