#include "strata/mem_pool.h"

#include <cstring>
#include <new>

namespace Stowa {

void* CMemPool::MallocBuffer(std::size_t size) { return ::operator new(size, std::nothrow); }

void* CMemPool::MallocZeroBuffer(std::size_t size)
{
    void* buffer = MallocBuffer(size);
    if (buffer != nullptr) std::memset(buffer, 0, size);
    return buffer;
}

void CMemPool::FreeBuffer(void* buffer, std::size_t) { ::operator delete(buffer); }

void CMemPool::ReleaseBuffer() {}

}  // namespace Stowa
