// IQueue: a queue and stack in one, of words, made from a template like IMap. Enqueue with
// Pop is first-in first-out, Push with Pop last-in first-out. Values are stored through the
// template's dup and freed through its free by IQueueClear; removing functions hand the
// stored value to the caller, who owns it from then on.
//
//   const IQueue texts = {.dup = string_word_dup, .free = string_word_free};
//   IQueuePtr queue(IQueueDup(&texts));
//   IQueueEnqueue(queue.get(), "line");
#pragma once

#include "base/list_node.h"
#include "base/word_callbacks.h"

#include <memory>

// A template (dup and free set, the rest zero, or a list of values at head that
// IQueueDup copies) or a live queue made by IQueueDup.
struct IQueue {
    WordDup dup = nullptr;
    WordFree free = nullptr;
    int count = 0;
    ListNode* head = nullptr;
    ListNode* tail = nullptr;
};

// A walk held by the caller.
struct IQueueIterator {
    const IQueue* queue = nullptr;
    ListNode* node = nullptr; // null at the end
    void* value = nullptr;
};

// A new queue with the template's dup and free; the template's values are enqueued in order
// (through dup), stopping at the first value 0. Null for a null template or when memory
// runs out. Free it with IQueueFree.
IQueue* IQueueDup(const IQueue* queue_template);
// Appends at the tail the value, or dup(value) when the value is non-zero and dup is set;
// returns the stored value (0 for a null queue).
void* IQueueEnqueue(IQueue* queue, void* value);
// The same at the head.
void* IQueuePush(IQueue* queue, void* value);
// Removes the head and returns its value; 0 when empty.
void* IQueuePop(IQueue* queue);
// Removes the tail and returns its value; 0 when empty. Walks the queue.
void* IQueueDequeue(IQueue* queue);
// Value at position n from the head (0-based); 0 when n < 0, n >= count, or a value on the
// way is 0.
void* IQueueN(const IQueue* queue, int n);
// Iterator at the head; returns the head's value (0 when empty). A null iterator returns 0.
void* IQueueFirst(IQueueIterator* iterator, const IQueue* queue);
// Moves on; returns the next value, 0 at the end.
void* IQueueNext(IQueueIterator* iterator);
// Number of values; -1 for a null queue.
int IQueueCount(const IQueue* queue);
// Removes every node, running free on each non-zero value when it is set.
void IQueueClear(IQueue* queue);
// IQueueClear, then frees a queue made by IQueueDup (never give it a template).
void IQueueFree(IQueue* queue);

// Owning handle: IQueuePtr queue(IQueueDup(&my_template));
struct IQueueDeleter {
    void operator()(IQueue* queue) const { IQueueFree(queue); }
};
using IQueuePtr = std::unique_ptr<IQueue, IQueueDeleter>;
