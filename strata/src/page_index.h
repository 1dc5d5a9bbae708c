// The pager's index of cached pages by page number: open addressing with linear probing, so
// that a look-up compares numbers in one array and touches no page but the one it finds.
// Page number 0 is never cached and marks an empty slot.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "strata/pager.h"

namespace Stowa {

class PageIndex {
public:
    DbPage* Find(DWORD number) const
    {
        if (slots_.empty()) return nullptr;
        for (size_t i = Home(number);; i = Next(i)) {
            const Slot& slot = slots_[i];
            if (slot.number == number) return slot.page;
            if (slot.number == 0) return nullptr;
        }
    }
    // Adds a page whose number is not in the index; false when there is no memory to grow.
    bool Insert(DbPage* page)
    {
        if ((count_ + 1) * 2 > slots_.size() && !Grow()) return false;
        Place(page->number, page);
        ++count_;
        return true;
    }
    // Removes the page of that number, if there is one.
    void Remove(DWORD number)
    {
        if (slots_.empty()) return;
        size_t hole = Home(number);
        while (slots_[hole].number != number) {
            if (slots_[hole].number == 0) return;
            hole = Next(hole);
        }
        // Entries after the hole move into it unless their home lies cyclically after the hole
        // and up to their slot: every entry stays reachable from its home without a gap.
        for (size_t i = Next(hole); slots_[i].number != 0; i = Next(i)) {
            const size_t home = Home(slots_[i].number);
            const bool staysBehind = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (staysBehind) continue;
            slots_[hole] = slots_[i];
            hole = i;
        }
        slots_[hole] = Slot{};
        --count_;
    }
    size_t Size() const { return count_; }
    // Calls visit(page) for every page; visit must not change the index.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (const Slot& slot : slots_)
            if (slot.number != 0) visit(slot.page);
    }
    void Clear()
    {
        slots_.clear();
        count_ = 0;
        shift_ = 32;
    }

private:
    struct Slot {
        DWORD number = 0;
        DbPage* page = nullptr;
    };
    static constexpr size_t kMinSlots = 512;

    // Fibonacci hashing: consecutive page numbers land far apart, so runs stay short.
    size_t Home(DWORD number) const { return static_cast<DWORD>(number * 2654435769u) >> shift_; }
    size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void Place(DWORD number, DbPage* page)
    {
        size_t i = Home(number);
        while (slots_[i].number != 0)
            i = Next(i);
        slots_[i] = Slot{number, page};
    }
    bool Grow()
    {
        const size_t size = slots_.empty() ? kMinSlots : slots_.size() * 2;
        std::vector<Slot> old;
        try {
            old.assign(size, Slot{});
        } catch (const std::bad_alloc&) {
            return false;
        }
        old.swap(slots_);
        shift_ = 32;
        for (size_t s = size; s > 1; s >>= 1)
            --shift_;
        for (const Slot& slot : old)
            if (slot.number != 0) Place(slot.number, slot.page);
        return true;
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    unsigned shift_ = 32;
};

}  // namespace Stowa
