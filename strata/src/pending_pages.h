// The contents of pages that did not fit their page during an insert or a balance, held
// aside until the balance one level up spreads them over pages that fit. A change holds at
// most a few pages at once (the cursor's path), and none between changes.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "pal/types.h"
#include "strata/db_file.h"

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
    bool Empty() const { return held_.empty(); }

    // Appends the cells held for page to arena and cells, with its type and right-most child;
    // false when nothing is held for it.
    bool CopyOut(DWORD page, std::vector<BYTE>& arena, std::vector<Span>& cells, BYTE* type, DWORD* right) const
    {
        const HeldContent* held = Find(page);
        if (held == nullptr) return false;
        *type = held->type;
        *right = held->right;
        const size_t base = arena.size();
        arena.insert(arena.end(), held->bytes.begin(), held->bytes.end());
        for (const Span& span : held->cells)
            cells.push_back({base + span.at, span.size});
        return true;
    }
    // Holds a copy of cells (spans of arena) for page, in place of what was held.
    int HoldCopy(DWORD page, BYTE type, DWORD right, const std::vector<Span>& cells, const std::vector<BYTE>& arena)
    {
        return HoldMade(page, [&](HeldContent& held) {
            held.type = type;
            held.right = right;
            for (const Span& span : cells) {
                held.cells.push_back({held.bytes.size(), span.size});
                held.bytes.insert(held.bytes.end(), arena.begin() + span.at, arena.begin() + span.at + span.size);
            }
            return kDbOk;
        });
    }
    // Holds for page, in place of what was held, the content that make (HeldContent&) -> int
    // writes into an empty one; its error holds nothing. Running out of memory is kDbNoMemory.
    template <typename Make>
    int HoldMade(DWORD page, Make make)
    {
        try {
            HeldContent content = Spare();
            int rc = make(content);
            if (rc != kDbOk) return rc;
            Release(page);
            held_.emplace_back(page, std::move(content));
            return kDbOk;
        } catch (const std::bad_alloc&) {
            return kDbNoMemory;
        }
    }
    // Drops what is held for page, keeping its room for the next content held.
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
    // What is held for from now belongs to to (the root's content moving down into a child).
    void Move(DWORD from, DWORD to)
    {
        for (auto& entry : held_)
            if (entry.first == from) entry.first = to;
    }
    void Clear() { held_.clear(); }

private:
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

    std::vector<std::pair<DWORD, HeldContent>> held_;
    std::vector<HeldContent> spare_;
};

}  // namespace Stowa
