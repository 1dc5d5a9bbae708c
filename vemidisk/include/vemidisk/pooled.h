// Class-specific allocation from a fixed-size pool per class T, each with its own lock, so
// objects may be made and freed on any thread. A class derived further (of another size)
// falls back to the global heap.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>

#include <boost/pool/singleton_pool.hpp>

namespace Stowa {

template <class T>
class CPooled {
public:
    static void* operator new(std::size_t size)
    {
        if (size != sizeof(T)) return ::operator new(size);
        void* p = PoolOf<>::malloc();
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p, std::size_t size)
    {
        if (p == nullptr) return;
        if (size != sizeof(T)) {
            ::operator delete(p);
            return;
        }
        PoolOf<>::free(p);
    }

private:
    struct Tag {};
    // Named where T is complete.
    template <class U = T>
    using PoolOf = boost::singleton_pool<Tag, sizeof(U), boost::default_user_allocator_new_delete, std::mutex>;
};

}  // namespace Stowa
