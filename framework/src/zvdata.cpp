#include "tessel/zvdata.h"

#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessel/zvcom.h"

namespace {

// A held reference, released when the holder goes.
class Held {
public:
    explicit Held(IUnknown* object) : object_(object)
    {
        if (object_ != nullptr) object_->AddRef();
    }
    Held(const Held& other) : Held(other.object_) {}
    Held& operator=(Held other)
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Held()
    {
        if (object_ != nullptr) object_->Release();
    }
    IUnknown* Get() const { return object_; }

private:
    IUnknown* object_;
};

// The value kinds; Buffer and Array are objects that the bag hands out under their own type.
struct BufferRef : Held {
    using Held::Held;
};
struct ArrayRef : Held {
    using Held::Held;
};
struct ObjectRef : Held {
    using Held::Held;
};
using Value = std::variant<bool, BYTE, WORD, DWORD, INT, GUID, std::u16string, BufferRef, ObjectRef, ArrayRef>;

HRESULT HandOutObject(IUnknown* object, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (object == nullptr) return E_NOT_FOUND;
    return object->QueryInterface(iid, out);
}

HRESULT HandOutString(const std::u16string& text, BSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class ZvBuffer final : public CZvComObject<IZvBuffer> {
public:
    BYTE* GetData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetSize() override { return static_cast<DWORD>(bytes_.size()); }
    HRESULT SetSize(DWORD size) override
    {
        try {
            bytes_.resize(size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT SetData(const BYTE* data, DWORD size) override
    {
        if (data == nullptr && size != 0) return E_INVALIDARG;
        std::vector<BYTE> copy;
        HRESULT hr = Copy(data, size, copy);
        if (SUCCEEDED(hr)) bytes_.swap(copy);
        return hr;
    }
    HRESULT Append(const BYTE* data, DWORD size) override
    {
        if (data == nullptr && size != 0) return E_INVALIDARG;
        try {
            bytes_.insert(bytes_.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    static HRESULT Copy(const BYTE* data, DWORD size, std::vector<BYTE>& out)
    {
        try {
            out.assign(data, data + size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    void* CastTo(REFIID iid) override { return iid == IID_IZvBuffer ? static_cast<IZvBuffer*>(this) : nullptr; }

    std::vector<BYTE> bytes_;
};

class ZvArray final : public CZvComObject<IZvArray> {
public:
    DWORD GetCount() override { return static_cast<DWORD>(items_.size()); }
    HRESULT AddString(LPCWSTR text) override
    {
        items_.emplace_back(std::u16string(text != nullptr ? text : u""));
        return S_OK;
    }
    HRESULT AddObject(IUnknown* object) override
    {
        if (object == nullptr) return E_INVALIDARG;
        items_.emplace_back(Held(object));
        return S_OK;
    }
    HRESULT GetString(DWORD index, BSTR* text) override
    {
        if (text != nullptr) *text = nullptr;
        if (index >= items_.size()) return E_INVALIDARG;
        const auto* found = std::get_if<std::u16string>(&items_[index]);
        if (found == nullptr) return DISP_E_TYPEMISMATCH;
        return HandOutString(*found, text);
    }
    HRESULT GetObject(DWORD index, REFIID iid, void** object) override
    {
        if (object != nullptr) *object = nullptr;
        if (index >= items_.size()) return E_INVALIDARG;
        const auto* found = std::get_if<Held>(&items_[index]);
        if (found == nullptr) return DISP_E_TYPEMISMATCH;
        return HandOutObject(found->Get(), iid, object);
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IZvArray ? static_cast<IZvArray*>(this) : nullptr; }

    std::vector<std::variant<std::u16string, Held>> items_;
};

class ZvData final : public CZvComObject<IZvData> {
public:
    DWORD GetCount() override { return static_cast<DWORD>(entries_.size()); }
    BOOL HasKey(LPCWSTR key) override { return Find(key) != nullptr; }
    HRESULT Remove(LPCWSTR key) override
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (key == nullptr || it->first != key) continue;
            entries_.erase(it);
            return S_OK;
        }
        return E_NOT_FOUND;
    }

    HRESULT SetBool(LPCWSTR key, bool value) override { return Set(key, value); }
    HRESULT GetBool(LPCWSTR key, bool* value) override { return Get(key, value); }
    HRESULT SetByte(LPCWSTR key, BYTE value) override { return Set(key, value); }
    HRESULT GetByte(LPCWSTR key, BYTE* value) override { return Get(key, value); }
    HRESULT SetWord(LPCWSTR key, WORD value) override { return Set(key, value); }
    HRESULT GetWord(LPCWSTR key, WORD* value) override { return Get(key, value); }
    HRESULT SetDWord(LPCWSTR key, DWORD value) override { return Set(key, value); }
    HRESULT GetDWord(LPCWSTR key, DWORD* value) override { return Get(key, value); }
    HRESULT SetInt(LPCWSTR key, INT value) override { return Set(key, value); }
    HRESULT GetInt(LPCWSTR key, INT* value) override { return Get(key, value); }
    HRESULT SetGuid(LPCWSTR key, REFGUID value) override { return Set(key, value); }
    HRESULT GetGuid(LPCWSTR key, GUID* value) override { return Get(key, value); }
    HRESULT SetString(LPCWSTR key, LPCWSTR value) override
    {
        return Set(key, std::u16string(value != nullptr ? value : u""));
    }
    HRESULT GetString(LPCWSTR key, BSTR* value) override
    {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        const std::u16string* found = nullptr;
        HRESULT hr = Lookup(key, found);
        return FAILED(hr) ? hr : HandOutString(*found, value);
    }
    HRESULT SetBuffer(LPCWSTR key, IZvBuffer* value) override { return SetHeld<BufferRef>(key, value); }
    HRESULT GetBuffer(LPCWSTR key, IZvBuffer** value) override
    {
        return GetHeld<BufferRef>(key, IID_IZvBuffer, reinterpret_cast<void**>(value));
    }
    HRESULT SetObject(LPCWSTR key, IUnknown* value) override { return SetHeld<ObjectRef>(key, value); }
    HRESULT GetObject(LPCWSTR key, REFIID iid, void** value) override { return GetHeld<ObjectRef>(key, iid, value); }
    HRESULT SetArray(LPCWSTR key, IZvArray* value) override { return SetHeld<ArrayRef>(key, value); }
    HRESULT GetArray(LPCWSTR key, IZvArray** value) override
    {
        return GetHeld<ArrayRef>(key, IID_IZvArray, reinterpret_cast<void**>(value));
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IZvData ? static_cast<IZvData*>(this) : nullptr; }

    Value* Find(LPCWSTR key)
    {
        if (key == nullptr) return nullptr;
        for (auto& [name, value] : entries_)
            if (name == key) return &value;
        return nullptr;
    }
    HRESULT Set(LPCWSTR key, Value value)
    {
        if (key == nullptr || *key == 0) return E_INVALIDARG;
        if (Value* found = Find(key)) {
            *found = std::move(value);
            return S_OK;
        }
        entries_.emplace_back(key, std::move(value));
        return S_OK;
    }
    template <class T>
    HRESULT Lookup(LPCWSTR key, const T*& out)
    {
        if (key == nullptr) return E_INVALIDARG;
        Value* found = Find(key);
        if (found == nullptr) return E_NOT_FOUND;
        out = std::get_if<T>(found);
        return out == nullptr ? DISP_E_TYPEMISMATCH : S_OK;
    }
    template <class T>
    HRESULT Get(LPCWSTR key, T* value)
    {
        if (value == nullptr) return E_POINTER;
        const T* found = nullptr;
        HRESULT hr = Lookup(key, found);
        if (SUCCEEDED(hr)) *value = *found;
        return hr;
    }
    template <class Ref>
    HRESULT SetHeld(LPCWSTR key, IUnknown* value)
    {
        if (value == nullptr) return E_INVALIDARG;
        return Set(key, Ref(value));
    }
    template <class Ref>
    HRESULT GetHeld(LPCWSTR key, REFIID iid, void** value)
    {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        const Ref* found = nullptr;
        HRESULT hr = Lookup(key, found);
        return FAILED(hr) ? hr : HandOutObject(found->Get(), iid, value);
    }

    // In the order keys were first set; bags are small, so a list beats a map.
    std::vector<std::pair<std::u16string, Value>> entries_;
};

template <class Object, class Interface>
HRESULT Create(Interface** out)
{
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Object;
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

HRESULT ZvCreateData(IZvData** data) { return Create<ZvData>(data); }
HRESULT ZvCreateArray(IZvArray** array) { return Create<ZvArray>(array); }

HRESULT ZvCreateBuffer(const BYTE* data, DWORD size, IZvBuffer** buffer)
{
    HRESULT hr = Create<ZvBuffer>(buffer);
    if (FAILED(hr)) return hr;
    hr = (*buffer)->SetData(data, size);
    if (FAILED(hr)) {
        (*buffer)->Release();
        *buffer = nullptr;
    }
    return hr;
}
