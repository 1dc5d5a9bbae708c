// The one-instance base: a class T that derives Singleton<T> registers each instance in
// ms_singleton when it is constructed, so that the code of every library finds it through
// GetSingleton. Construction does not check for an earlier instance: the last one constructed
// is the registered one. Registration is not synchronised; instances are created and destroyed
// on one thread.
#pragma once

namespace Stowa {

template <class T>
class Singleton {
public:
    Singleton() { ms_singleton = this; }
    // A copy is an instance of its own and registers itself, as any constructed instance does.
    Singleton(const Singleton&) : Singleton() {}
    // Only the registered instance unregisters, so that the end of an older one does not hide
    // the newer.
    ~Singleton()
    {
        if (ms_singleton == this) ms_singleton = nullptr;
    }
    Singleton& operator=(const Singleton&) { return *this; }

    // The registered instance, or null when there is none.
    static T* GetSingleton() { return static_cast<T*>(ms_singleton); }
    static T* GetSingletonPtr() { return GetSingleton(); }

protected:
    // Kept as the base, since an instance registers before T's constructor has run; the
    // readers, which see it constructed, get it as a T.
    static inline Singleton* ms_singleton = nullptr;
};

}  // namespace Stowa
