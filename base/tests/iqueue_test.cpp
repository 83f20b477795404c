/*
 * Checks a linked queue of pointer-sized values and the plain list functions for its nodes.
 * IQueueDup makes a queue from a template, which may supply copy and free functions and first
 * values; IQueuePtr then owns the queue. Push and Pop work at the head, Enqueue and Dequeue at the
 * tail. Since a stored 0 looks like the null answer, the tests pin down where it ends a walk and
 * where it does not.
 */
#include "base/iqueue.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Without a copy or free function the queue stores the words as they are, so numbers can stand in
// for pointers.
const IQueue words = {};
const IQueue texts = {.dup = string_word_dup, .free = string_word_free};

void* iqueue_word(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

std::vector<std::uintptr_t> values_of(const ListNode* list)
{
    std::vector<std::uintptr_t> values;
    for (; list; list = list->next)
        values.push_back(reinterpret_cast<std::uintptr_t>(list->value));
    return values;
}

ListNode* list_of(std::initializer_list<std::uintptr_t> values)
{
    ListNode* list = nullptr;
    for (auto value : values)
        append_node(&list, iqueue_word(value));
    return list;
}

void free_list(ListNode* list)
{
    // The test is whether a node was removed, not what it held, so a stored 0 does not end the
    // loop early and leak the rest.
    while (delete_get(&list)) { }
}

TEST(IQueue, PushIsLastInFirstOutEnqueueFirstInFirstOut)
{
    struct Case {
        void* (*add)(IQueue*, void*);
        void* (*take)(IQueue*);
        std::vector<std::uintptr_t> taken;
    };
    // The pairing of calls decides the order: Enqueue with Pop is first in, first out, but Enqueue
    // with Dequeue gives back the newest, since both work at the tail.
    const Case cases[] = {
        {IQueuePush, IQueuePop, {3, 2, 1}},
        {IQueueEnqueue, IQueuePop, {1, 2, 3}},
        {IQueueEnqueue, IQueueDequeue, {3, 2, 1}},
        {IQueuePush, IQueueDequeue, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        IQueuePtr queue(IQueueDup(&words));
        for (std::uintptr_t n = 1; n <= 3; ++n)
            EXPECT_EQ(c.add(queue.get(), iqueue_word(n)), iqueue_word(n));
        std::vector<std::uintptr_t> taken;
        for (int n = 0; n < 3; ++n)
            taken.push_back(reinterpret_cast<std::uintptr_t>(c.take(queue.get())));
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(c.take(queue.get()), nullptr);
        EXPECT_EQ(IQueueCount(queue.get()), 0);
        EXPECT_EQ(queue->head, nullptr);
        EXPECT_EQ(queue->tail, nullptr);
    }
}

TEST(IQueue, TailStaysRightAfterRemovalsAtEitherEnd)
{
    IQueuePtr queue(IQueueDup(&words));
    IQueue* q = queue.get();
    IQueueEnqueue(q, iqueue_word(1));
    IQueueEnqueue(q, iqueue_word(2));
    IQueueEnqueue(q, iqueue_word(3));
    // Taking 3 must move the tail back to 2, or 4 would be linked behind a freed node and lost.
    EXPECT_EQ(IQueueDequeue(q), iqueue_word(3));
    IQueueEnqueue(q, iqueue_word(4));
    EXPECT_EQ(IQueuePop(q), iqueue_word(1));
    EXPECT_EQ(IQueuePop(q), iqueue_word(2));
    EXPECT_EQ(IQueuePop(q), iqueue_word(4));
    // The queue is empty here, so the push has to set the tail too; 6 then follows 5.
    IQueuePush(q, iqueue_word(5));
    IQueueEnqueue(q, iqueue_word(6));
    EXPECT_EQ(values_of(q->head), (std::vector<std::uintptr_t> {5, 6}));
    EXPECT_EQ(IQueueCount(q), 2);
}

TEST(IQueue, TextQueueStoresCopiesAndPopHandsTheCopyOver)
{
    IQueuePtr queue(IQueueDup(&texts));
    char first[] = "one";
    void* stored = IQueueEnqueue(queue.get(), first);
    EXPECT_NE(stored, static_cast<void*>(first));
    first[0] = 'X';
    IQueueEnqueue(queue.get(), const_cast<char*>("two"));
    IQueueEnqueue(queue.get(), const_cast<char*>("three"));

    // Pop passes ownership of the stored copy to the caller. Freeing it with delete[] requires
    // that string_word_dup allocate with new char[].
    std::unique_ptr<char[]> popped(static_cast<char*>(IQueuePop(queue.get())));
    EXPECT_EQ(popped.get(), stored);
    EXPECT_STREQ(popped.get(), "one");
    IQueueClear(queue.get()); // frees "two" and "three"
    EXPECT_EQ(IQueueCount(queue.get()), 0);
}

TEST(IQueue, DupCopiesTheTemplateValuesUpToTheFirstZero)
{
    ListNode* values = list_of({1, 2, 0, 3});
    // Just the head is given, so the copy cannot count on the template's tail. It gets nodes of
    // its own, which is why values can be freed while the queue lives on.
    IQueue with_values = {.head = values};
    IQueuePtr queue(IQueueDup(&with_values));
    EXPECT_EQ(values_of(queue->head), (std::vector<std::uintptr_t> {1, 2}));
    EXPECT_EQ(IQueueCount(queue.get()), 2);
    free_list(values);

    IQueuePtr copies(IQueueDup(&texts));
    IQueueEnqueue(copies.get(), const_cast<char*>("a"));
    IQueueEnqueue(copies.get(), const_cast<char*>("b"));
    IQueuePtr again(IQueueDup(copies.get()));
    EXPECT_NE(again->head->value, copies->head->value);
    EXPECT_STREQ(static_cast<char*>(IQueueN(again.get(), 1)), "b");
}

TEST(IQueue, NullEmptyAndOutOfRangeAnswers)
{
    EXPECT_EQ(IQueueDup(nullptr), nullptr);
    EXPECT_EQ(IQueueCount(nullptr), -1);
    EXPECT_EQ(IQueueEnqueue(nullptr, iqueue_word(1)), nullptr);
    EXPECT_EQ(IQueuePop(nullptr), nullptr);
    EXPECT_EQ(IQueueFirst(nullptr, nullptr), nullptr);
    IQueueClear(nullptr);
    IQueueFree(nullptr);

    IQueuePtr queue(IQueueDup(&words));
    IQueue* q = queue.get();
    IQueueIterator it;
    EXPECT_EQ(IQueueFirst(&it, q), nullptr);
    EXPECT_EQ(IQueueNext(&it), nullptr);
    for (std::uintptr_t value : {1, 2, 0, 4})
        IQueueEnqueue(q, iqueue_word(value));

    struct Case {
        int n;
        std::uintptr_t value;
    };
    // IQueueN counts from 0 and stops at a stored 0: with 1, 2, 0, 4 queued, position 3 answers
    // null although 4 is there, just as -1 and 4 do for lying outside.
    const Case cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 0}, {3, 0}, {4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(IQueueN(q, c.n), iqueue_word(c.value)) << c.n;

    std::vector<std::uintptr_t> walked;
    // Tests the node rather than the value, so the walk passes the stored 0 and reaches 4.
    for (IQueueFirst(&it, q); it.node; IQueueNext(&it))
        walked.push_back(reinterpret_cast<std::uintptr_t>(it.value));
    EXPECT_EQ(walked, (std::vector<std::uintptr_t> {1, 2, 0, 4}));
}

TEST(ListNode, DeleteByPositionCountsFromOne)
{
    struct Case {
        int n;
        int result;
        std::vector<std::uintptr_t> left;
    };
    const Case cases[] = {
        {1, 1, {20, 30}},
        {2, 1, {10, 30}},
        {3, 1, {10, 20}},
        {4, 0, {10, 20, 30}},
        {0, 0, {10, 20, 30}},
        {-1, 0, {10, 20, 30}},
    };
    for (const auto& c : cases) {
        ListNode* list = list_of({10, 20, 30});
        EXPECT_EQ(delete_node_n(&list, c.n), c.result) << c.n;
        EXPECT_EQ(values_of(list), c.left) << c.n;
        free_list(list);
    }
    ListNode* empty = nullptr;
    EXPECT_EQ(delete_node_n(&empty, 1), 0);
}

TEST(ListNode, InsertsAndRemovalsKeepTheChain)
{
    ListNode* list = nullptr;
    EXPECT_EQ(init_list(&list), &list);
    EXPECT_EQ(empty_list(list), 1);
    EXPECT_EQ(delete_get(&list), std::nullopt);
    EXPECT_EQ(delete_last(&list), nullptr);

    ASSERT_EQ(append_node(&list, iqueue_word(2)), 1);
    ASSERT_EQ(insert_node(&list, iqueue_word(1)), 1);
    ASSERT_EQ(insert_after(list->next, iqueue_word(4)), 1);
    ASSERT_EQ(insert_after(list->next, iqueue_word(3)), 1);
    EXPECT_EQ(insert_after(nullptr, iqueue_word(9)), 0);
    EXPECT_EQ(values_of(list), (std::vector<std::uintptr_t> {1, 2, 3, 4}));
    EXPECT_EQ(empty_list(list), 0);

    // A node outside the list is refused and stays the caller's to free.
    ListNode* stranger = allocate_node(iqueue_word(7));
    EXPECT_EQ(delete_node(&list, stranger), 0);
    free_node(&stranger);
    EXPECT_EQ(stranger, nullptr);
    EXPECT_EQ(delete_node(&list, list->next), 1);
    EXPECT_EQ(values_of(list), (std::vector<std::uintptr_t> {1, 3, 4}));

    // Returns the node that is last after the removal, still owned by the list: 1, 3, 4 loses 4
    // and gives 3. For a list of one it gives null.
    ListNode* last = delete_last(&list);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->value, iqueue_word(3));
    EXPECT_EQ(delete_get(&list), std::optional<void*>(iqueue_word(1)));
    EXPECT_EQ(delete_last(&list), nullptr) << "the list became empty";
    EXPECT_EQ(list, nullptr);
}

} // namespace
