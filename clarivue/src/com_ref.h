// ComRef: one owned reference to a COM object, released when the holder goes or takes another.
#pragma once

#include <utility>

namespace clarivue {

template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* adopted) : p_(adopted) {}
    // A reference of its own to an object someone else holds.
    static ComRef Retain(T* object)
    {
        if (object != nullptr) object->AddRef();
        return ComRef(object);
    }
    ~ComRef() { Reset(); }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot for an out parameter that hands a reference over; whatever was held goes first.
    T** Put()
    {
        Reset();
        return &p_;
    }
    // Hands the reference over to the caller (an out parameter's), holding nothing after.
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset()
    {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

}  // namespace clarivue
