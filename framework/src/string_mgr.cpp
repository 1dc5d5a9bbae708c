#include "tessel/string_mgr.h"

#include <climits>
#include <cstddef>

#include "pal/sync.h"
#include "tessel/string_pool.h"

namespace {

// Bytes of a block for chars characters, or 0 when its capacity would not fit the header's
// byte count.
std::size_t BlockBytes(int chars, int charSize)
{
    if (chars < 0 || charSize <= 0) return 0;
    const long long capacity = static_cast<long long>(chars) * charSize;
    if (capacity > INT_MAX - charSize) return 0;
    return sizeof(CZvStringData) + static_cast<std::size_t>(capacity + charSize);
}

}  // namespace

constinit CZvStringMgr g_zvStringMgr;

CZvStringData* CZvStringMgr::Allocate(int chars, int charSize)
{
    const std::size_t bytes = BlockBytes(chars, charSize);
    if (bytes == 0) return nullptr;
    auto* data = static_cast<CZvStringData*>(StringPoolAlloc(bytes));
    if (data == nullptr) return nullptr;
    data->pendingBstr = nullptr;
    data->refs = 1;
    data->capacityBytes = chars * charSize;
    data->lengthBytes = 0;
    return data;
}

CZvStringData* CZvStringMgr::Reallocate(CZvStringData* data, int chars, int charSize)
{
    const std::size_t bytes = BlockBytes(chars, charSize);
    if (bytes == 0) return nullptr;
    auto* moved = static_cast<CZvStringData*>(StringPoolRealloc(data, bytes));
    if (moved == nullptr) return nullptr;
    moved->capacityBytes = chars * charSize;
    return moved;
}
