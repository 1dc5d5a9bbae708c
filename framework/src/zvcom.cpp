#include "tessel/zvcom.h"

#include <string>

HRESULT ZvCreateObjectFromFile(LPCWSTR path, REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (path == nullptr) return E_INVALIDARG;
    std::u16string copy = path;
    HMODULE module = CoLoadLibrary(copy.data(), TRUE);
    if (module == nullptr) return CO_E_DLLNOTFOUND;
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (entry == nullptr) return CO_E_ERRORINDLL;
    IClassFactory* factory = nullptr;
    HRESULT hr = entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}
