// Holds a CLock for a scope (the back-ends' id maps).
#pragma once

#include "strata/lock.h"

namespace Stowa {

class CScopedLock {
public:
    explicit CScopedLock(CLock& lock) : lock_(lock) { lock_.Lock(); }
    ~CScopedLock() { lock_.Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CLock& lock_;
};

}  // namespace Stowa
