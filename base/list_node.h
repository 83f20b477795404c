// ListNode: the bare singly linked list of words under IQueue, also used directly by
// callers that only append and take from the front. A list is a pointer to its first node;
// null is the empty list. Functions that change the list take the address of that pointer.
// Nodes never own their values.
//
//   ListNode* captions = nullptr;
//   append_node(&captions, text);
//   while (auto value = delete_get(&captions)) { ... }
#pragma once

#include <optional>

struct ListNode {
    void* value = nullptr;
    ListNode* next = nullptr;
};

// A new node {value, null}; null when memory runs out. Release it with free_node.
ListNode* allocate_node(void* value);
// Frees the node (not its value) and sets the pointer to null.
void free_node(ListNode** node);
// Sets the list empty (without freeing anything); returns head.
ListNode** init_list(ListNode** head);
// 1 when the list is empty, else 0.
int empty_list(const ListNode* list);
// New first node; 1, or 0 (list unchanged) when memory runs out.
int insert_node(ListNode** head, void* value);
// New node right after the given one; 1 / 0.
int insert_after(ListNode* node, void* value);
// New last node, found by walking the list; 1 / 0.
int append_node(ListNode** head, void* value);
// Unlinks and frees the node; 0 when the list is empty or the node is not in it.
int delete_node(ListNode** head, ListNode* node);
// Removes the node at position n counted from 1; 0 when there is no such node (n < 1
// included).
int delete_node_n(ListNode** head, int n);
// Removes the first node and gives its value; nullopt when the list is empty.
std::optional<void*> delete_get(ListNode** head);
// Removes the last node; returns the node that is now last (null when the list became or
// was empty).
ListNode* delete_last(ListNode** head);
