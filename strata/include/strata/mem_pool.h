// The allocator of the network-disk code's variable-size byte buffers (database pages,
// records, requests): every such buffer passes through here, so that one place decides where
// buffers come from.
#pragma once

#include <cstddef>

namespace Stowa {

class CMemPool {
public:
    // size bytes from the heap; null when the heap refuses.
    static void* MallocBuffer(std::size_t size);
    // As MallocBuffer, every byte 0.
    static void* MallocZeroBuffer(std::size_t size);
    // Gives back a buffer of MallocBuffer or MallocZeroBuffer; null does nothing. size is the
    // size asked for, which the heap does not need.
    static void FreeBuffer(void* buffer, std::size_t size);
    // The heap keeps nothing in reserve for this allocator, so there is nothing to release.
    static void ReleaseBuffer();
};

}  // namespace Stowa
