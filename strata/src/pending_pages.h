// The contents of pages that did not fit their page during an insert or a balance, held
// aside until the balance one level up spreads them over pages that fit. A change holds at
// most a few pages at once (the cursor's path), and none between changes.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "pal/types.h"

namespace Stowa {

// A cell of a content being rebuilt: a span of an arena of bytes.
struct Span {
    size_t at;
    DWORD size;
};

// A page's content that does not fit the page.
struct HeldContent {
    BYTE type = 0;
    DWORD right = 0;  // the right-most child of an interior page
    std::vector<BYTE> bytes;
    std::vector<Span> cells;  // spans of bytes
};

class PendingPages {
public:
    bool Holds(DWORD page) const { return Find(page) != nullptr; }
    const HeldContent* Find(DWORD page) const
    {
        for (const auto& [number, content] : held_)
            if (number == page) return &content;
        return nullptr;
    }
    // Replaces what is held for page.
    void Hold(DWORD page, HeldContent content)
    {
        Release(page);
        held_.emplace_back(page, std::move(content));
    }
    void Release(DWORD page)
    {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->first == page) {
                try {
                    spare_.push_back(std::move(it->second));
                } catch (const std::bad_alloc&) {
                }
                held_.erase(it);
                return;
            }
        }
    }
    // An empty content that keeps the room of one released before, so that the balances of
    // a long run of inserts allocate nothing.
    HeldContent Spare()
    {
        if (spare_.empty()) return {};
        HeldContent content = std::move(spare_.back());
        spare_.pop_back();
        content.bytes.clear();
        content.cells.clear();
        content.type = 0;
        content.right = 0;
        return content;
    }
    // What is held for from now belongs to to (the root's content moving down into a child).
    void Move(DWORD from, DWORD to)
    {
        for (auto& entry : held_)
            if (entry.first == from) entry.first = to;
    }
    bool Empty() const { return held_.empty(); }
    void Clear() { held_.clear(); }

private:
    std::vector<std::pair<DWORD, HeldContent>> held_;
    std::vector<HeldContent> spare_;
};

}  // namespace Stowa
