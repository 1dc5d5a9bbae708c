// Intrusive circular doubly linked lists over the platform's LIST_ENTRY links.
//
// A list is a ring through a head entry; an empty list's head points to itself both ways. A
// record that lives in a list embeds an entry, as its first member when it is cast from the
// entry. Every function accepts null pointers. Removing from an empty list returns the head,
// not null, so callers test IsListEmpty first.
#pragma once

#include "pal/types.h"

namespace Stowa::ListEntry {

// The entry points to itself both ways.
void InitializeListHead(PLIST_ENTRY entry);
// Links entry before head, at the end of the list.
void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry);
// Links entry after head, at the front of the list.
void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry);
// 1 when head is null or points to itself, else 0.
int IsListEmpty(PLIST_ENTRY head);
// Unlinks entry and points it to itself. 1 when the list it left is now empty, or when
// there was nothing to unlink (null, or an entry in no list), else 0.
int RemoveEntryList(PLIST_ENTRY entry);
// Unlinks the last entry, points it to itself and returns it; head itself when the list is
// null or empty.
PLIST_ENTRY RemoveTailList(PLIST_ENTRY head);
// Unlinks the first entry, points it to itself and returns it; head itself when the list is
// null or empty.
PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head);

}  // namespace Stowa::ListEntry
