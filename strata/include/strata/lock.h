// A critical section as an object.
#pragma once

#include "pal/sync.h"

namespace Stowa {

// Recursive, as the critical section under it. Not copyable: a copied section would be one
// lock freed twice.
class CLock {
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
};

// Holds a CLock for a scope.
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
