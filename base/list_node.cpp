/*
 * Edits a singly linked list mostly through the address of the link to change, so that the head
 * pointer and a node's next field are handled alike. Additions get their node from allocate_node
 * and give up before touching any link when that fails. Removals end in free_node, which leaves
 * the stored value to the caller.
 */
#include "base/list_node.h"

#include <memory>
#include <new>

ListNode* allocate_node(void* value)
{
    try {
        return std::make_unique<ListNode>(ListNode {value, nullptr}).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void free_node(ListNode** node)
{
    if (!node)
        return;
    // The node is deleted when owned goes out of scope, after the caller's pointer has been set to
    // null.
    std::unique_ptr<ListNode> owned(*node);
    *node = nullptr;
}

ListNode** init_list(ListNode** head)
{
    if (head)
        *head = nullptr;
    return head;
}

int empty_list(const ListNode* list)
{
    return list ? 0 : 1;
}

int insert_node(ListNode** head, void* value)
{
    if (!head)
        return 0;
    ListNode* node = allocate_node(value);
    if (!node)
        return 0;
    node->next = *head;
    *head = node;
    return 1;
}

int insert_after(ListNode* node, void* value)
{
    if (!node)
        return 0;
    ListNode* added = allocate_node(value);
    if (!added)
        return 0;
    added->next = node->next;
    node->next = added;
    return 1;
}

int append_node(ListNode** head, void* value)
{
    if (!head)
        return 0;
    // link ends up at the null pointer that closes the list: head itself for an empty list, else
    // the last node's next.
    ListNode** link = head;
    while (*link)
        link = &(*link)->next;
    ListNode* node = allocate_node(value);
    if (!node)
        return 0;
    *link = node;
    return 1;
}

int delete_node(ListNode** head, ListNode* node)
{
    if (!head || !node)
        return 0;
    for (ListNode** link = head; *link; link = &(*link)->next) {
        // Addresses are compared before node is dereferenced, so a node that is not in this list
        // is never read.
        if (*link == node) {
            *link = node->next;
            // node is this function's own copy, so the null written by free_node does not
            // overwrite the repaired link.
            free_node(&node);
            return 1;
        }
    }
    return 0;
}

int delete_node_n(ListNode** head, int n)
{
    if (!head || n < 1)
        return 0;
    ListNode** link = head;
    // For n = 3 two links are followed; in a list of two nodes *link is then null and the result
    // is 0.
    for (int position = 1; *link && position < n; ++position)
        link = &(*link)->next;
    ListNode* node = *link;
    if (!node)
        return 0;
    *link = node->next;
    free_node(&node);
    return 1;
}

std::optional<void*> delete_get(ListNode** head)
{
    if (!head || !*head)
        return std::nullopt;
    ListNode* node = *head;
    void* value = node->value;
    *head = node->next;
    free_node(&node);
    // A stored null still comes back as a filled optional, distinct from the nullopt of an empty
    // list.
    return value;
}

ListNode* delete_last(ListNode** head)
{
    if (!head || !*head)
        return nullptr;
    ListNode** link = head;
    ListNode* before = nullptr;
    while ((*link)->next) {
        before = *link;
        link = &(*link)->next;
    }
    // link is the predecessor's next, or head for a single node, so the null that free_node writes
    // there also closes the shortened list.
    free_node(link);
    return before;
}
