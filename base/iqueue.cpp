/*
 * Keeps values in a singly linked list with pointers to both ends, so adding at either end and
 * removing at the head need no walk. Values go in through dup, and every change must keep head,
 * tail and count in step, with both pointers null when the queue is empty. Nothing here locks, so
 * threads sharing a queue must take turns.
 */
#include "base/iqueue.h"

#include <new>

namespace {

void* stored_value(const IQueue& queue, void* value)
{
    return value && queue.dup ? queue.dup(value) : value;
}

// A value that could not be linked in is released again rather than leaked.
void* drop_unlinked(const IQueue& queue, void* stored, void* value)
{
    // Without dup the stored value is the caller's own, which must not be freed here.
    if (stored && stored != value && queue.free)
        queue.free(stored);
    return nullptr;
}

} // namespace

IQueue* IQueueDup(const IQueue* queue_template)
{
    if (!queue_template)
        return nullptr;
    std::unique_ptr<IQueue> queue;
    try {
        queue = std::make_unique<IQueue>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    queue->dup = queue_template->dup;
    queue->free = queue_template->free;
    // Only head is followed, so a template's count and tail need not be set.
    for (const ListNode* node = queue_template->head; node && node->value; node = node->next)
        IQueueEnqueue(queue.get(), node->value);
    return queue.release();
}

void* IQueueEnqueue(IQueue* queue, void* value)
{
    if (!queue)
        return nullptr;
    void* stored = stored_value(*queue, value);
    ListNode* node = allocate_node(stored);
    if (!node)
        return drop_unlinked(*queue, stored, value);
    if (queue->tail)
        queue->tail->next = node;
    else
        queue->head = node;
    queue->tail = node;
    ++queue->count;
    return stored;
}

void* IQueuePush(IQueue* queue, void* value)
{
    if (!queue)
        return nullptr;
    void* stored = stored_value(*queue, value);
    if (!insert_node(&queue->head, stored))
        return drop_unlinked(*queue, stored, value);
    // The first node is the tail as well; later pushes leave the tail alone.
    if (!queue->tail)
        queue->tail = queue->head;
    ++queue->count;
    return stored;
}

void* IQueuePop(IQueue* queue)
{
    if (!queue)
        return nullptr;
    const auto value = delete_get(&queue->head);
    // Tells an empty queue from a stored 0, which is still removed and counted.
    if (!value)
        return nullptr;
    if (!queue->head)
        queue->tail = nullptr;
    --queue->count;
    return *value;
}

void* IQueueDequeue(IQueue* queue)
{
    if (!queue || !queue->tail)
        return nullptr;
    // Read before delete_last removes the node.
    void* value = queue->tail->value;
    queue->tail = delete_last(&queue->head);
    --queue->count;
    return value;
}

void* IQueueN(const IQueue* queue, int n)
{
    if (!queue || n < 0 || n >= queue->count)
        return nullptr;
    const ListNode* node = queue->head;
    // For 5, 0, 7 position 2 gives null, though the count is 3.
    for (int position = 0; node && node->value; node = node->next, ++position) {
        if (position == n)
            return node->value;
    }
    return nullptr;
}

void* IQueueFirst(IQueueIterator* iterator, const IQueue* queue)
{
    if (!iterator)
        return nullptr;
    iterator->queue = queue;
    iterator->node = queue ? queue->head : nullptr;
    // A stored 0 looks like the end here; a null node marks the real end.
    iterator->value = iterator->node ? iterator->node->value : nullptr;
    return iterator->value;
}

void* IQueueNext(IQueueIterator* iterator)
{
    if (!iterator)
        return nullptr;
    if (iterator->node)
        iterator->node = iterator->node->next;
    iterator->value = iterator->node ? iterator->node->value : nullptr;
    return iterator->value;
}

int IQueueCount(const IQueue* queue)
{
    return queue ? queue->count : -1;
}

void IQueueClear(IQueue* queue)
{
    if (!queue)
        return;
    ListNode* node = queue->head;
    // Detached first, so a free callback that looks at the queue finds it empty.
    queue->head = queue->tail = nullptr;
    queue->count = 0;
    while (auto value = delete_get(&node)) {
        if (*value && queue->free)
            queue->free(*value);
    }
}

void IQueueFree(IQueue* queue)
{
    IQueueClear(queue);
    // Deletes just the queue object, so its nodes must be gone by now; null is harmless.
    std::unique_ptr<IQueue> owned(queue);
}
