#include "strata/list_entry.h"

namespace Stowa::ListEntry {

void InitializeListHead(PLIST_ENTRY entry)
{
    if (entry == nullptr) return;
    entry->Flink = entry;
    entry->Blink = entry;
}

namespace {

void LinkBetween(PLIST_ENTRY previous, PLIST_ENTRY next, PLIST_ENTRY entry)
{
    entry->Flink = next;
    entry->Blink = previous;
    previous->Flink = entry;
    next->Blink = entry;
}

}  // namespace

void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    if (head == nullptr || entry == nullptr) return;
    LinkBetween(head->Blink, head, entry);
}

void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    if (head == nullptr || entry == nullptr) return;
    LinkBetween(head, head->Flink, entry);
}

int IsListEmpty(PLIST_ENTRY head) { return head == nullptr || head->Flink == head ? 1 : 0; }

int RemoveEntryList(PLIST_ENTRY entry)
{
    if (entry == nullptr || entry->Flink == entry) return 1;
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    InitializeListHead(entry);
    return next == previous ? 1 : 0;
}

PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    if (IsListEmpty(head)) return head;
    PLIST_ENTRY last = head->Blink;
    RemoveEntryList(last);
    return last;
}

PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    if (IsListEmpty(head)) return head;
    PLIST_ENTRY first = head->Flink;
    RemoveEntryList(first);
    return first;
}

}  // namespace Stowa::ListEntry
