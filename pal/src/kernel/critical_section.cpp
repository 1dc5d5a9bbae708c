/*
 * Critical sections as a heap-allocated std::recursive_mutex behind the section's lock field:
 * initialising creates it, deleting frees it, and entering or leaving is valid only in between,
 * with one leave for each successful enter.
 */
#include <mutex>

#include "pal/sync.h"

namespace {
std::recursive_mutex& Lock(LPCRITICAL_SECTION section) { return *static_cast<std::recursive_mutex*>(section->lock); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->lock = new std::recursive_mutex; }

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<std::recursive_mutex*>(section->lock);
    section->lock = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { Lock(section).lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return Lock(section).try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { Lock(section).unlock(); }
