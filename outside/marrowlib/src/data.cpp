/*
 * Compares COM objects by identity, because one object may expose different pointers for different
 * interfaces.
 */
#include "marrowlib/util.h"

namespace Util::Data {

bool EqualInterface(IUnknown* a, IUnknown* b)
{
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    IUnknown* identityA = nullptr;
    IUnknown* identityB = nullptr;
    const bool equal = SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityA))) &&
                       SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityB))) &&
                       identityA == identityB;
    // Each successful query added a reference, which is dropped even when the second query failed.
    if (identityA != nullptr) identityA->Release();
    if (identityB != nullptr) identityB->Release();
    return equal;
}

}  // namespace Util::Data
