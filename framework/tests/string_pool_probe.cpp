// Reports whether the string pool is on and whether a string's block came from it.
#include <cstdio>

#include "tessel/string_pool.h"
#include "tessel/zvstring.h"

int main()
{
    const CZvStringW text(u"short");
    const void* block = reinterpret_cast<const CZvStringData*>(text.GetString()) - 1;
    // Looking up the owner creates the pool if the strings did not, and finds no chunk then.
    const bool pooled = GetStringMemPool()->FindOwner(block) != &GetStringMemPool()->Heap();
    std::printf("enabled=%d pooled=%d\n", IsStringPoolEnabled(), pooled ? 1 : 0);
    // Grown through the classes onto the heap and freed at the end, on the same side of the
    // switch as the allocation (the wrong one aborts the probe).
    CZvStringW grown(u"short");
    for (int i = 0; i < 8; ++i)
        grown += u"0123456789abcdef";
    return 0;
}
