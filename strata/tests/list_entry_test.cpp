#include <gtest/gtest.h>

#include <vector>

#include "strata/list_entry.h"

namespace {

using namespace Stowa::ListEntry;

// The entries from the front, checking the backward links on the way.
std::vector<PLIST_ENTRY> Walk(PLIST_ENTRY head)
{
    std::vector<PLIST_ENTRY> order;
    PLIST_ENTRY previous = head;
    for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) {
        EXPECT_EQ(e->Blink, previous);
        order.push_back(e);
        previous = e;
    }
    EXPECT_EQ(head->Blink, previous);
    return order;
}

bool PointsToItself(PLIST_ENTRY e) { return e->Flink == e && e->Blink == e; }

TEST(ListEntry, InsertsAtBothEnds)
{
    LIST_ENTRY head, a, b, c;
    InitializeListHead(&head);
    EXPECT_TRUE(PointsToItself(&head));
    EXPECT_EQ(IsListEmpty(&head), 1);
    InsertTailList(&head, &b);
    InsertTailList(&head, &c);
    InsertHeadList(&head, &a);
    EXPECT_EQ(IsListEmpty(&head), 0);
    EXPECT_EQ(Walk(&head), (std::vector<PLIST_ENTRY>{&a, &b, &c}));
}

TEST(ListEntry, RemovingFromAnEmptyListGivesTheHead)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    EXPECT_EQ(RemoveHeadList(&head), &head);
    EXPECT_EQ(RemoveTailList(&head), &head);
    EXPECT_TRUE(PointsToItself(&head));
}

TEST(ListEntry, RemovingTheOnlyEntryEmptiesTheList)
{
    for (auto remove : {RemoveHeadList, RemoveTailList}) {
        LIST_ENTRY head, only;
        InitializeListHead(&head);
        InsertTailList(&head, &only);
        EXPECT_EQ(remove(&head), &only);
        EXPECT_TRUE(PointsToItself(&only));
        EXPECT_EQ(IsListEmpty(&head), 1);
    }
}

TEST(ListEntry, RemovesFromTheFrontTheBackAndTheMiddle)
{
    LIST_ENTRY head, a, b, c, d;
    InitializeListHead(&head);
    for (PLIST_ENTRY e : {&a, &b, &c, &d})
        InsertTailList(&head, e);
    EXPECT_EQ(RemoveHeadList(&head), &a);
    EXPECT_EQ(RemoveTailList(&head), &d);
    EXPECT_EQ(RemoveEntryList(&b), 0);
    EXPECT_TRUE(PointsToItself(&b));
    EXPECT_EQ(Walk(&head), (std::vector<PLIST_ENTRY>{&c}));
    // The last entry out leaves the list empty.
    EXPECT_EQ(RemoveEntryList(&c), 1);
    EXPECT_EQ(IsListEmpty(&head), 1);
    // An entry in no list has nothing to leave.
    EXPECT_EQ(RemoveEntryList(&c), 1);
}

TEST(ListEntry, AcceptsNullPointers)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    InitializeListHead(nullptr);
    InsertTailList(nullptr, &head);
    InsertTailList(&head, nullptr);
    InsertHeadList(nullptr, &head);
    InsertHeadList(&head, nullptr);
    EXPECT_TRUE(PointsToItself(&head));
    EXPECT_EQ(IsListEmpty(nullptr), 1);
    EXPECT_EQ(RemoveEntryList(nullptr), 1);
    EXPECT_EQ(RemoveHeadList(nullptr), nullptr);
    EXPECT_EQ(RemoveTailList(nullptr), nullptr);
}

}  // namespace
