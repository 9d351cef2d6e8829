// The kernel's lists: intrusive, doubly linked, with a sentinel. Internal to the
// kernel.
#pragma once

#include <stdint.h>

namespace kern {

struct Task;
struct List;

// `key` orders sorted lists.
struct ListNode {
    ListNode *prev = nullptr;
    ListNode *next = nullptr;
    List *in = nullptr;
    Task *owner = nullptr;
    uint64_t key = 0;
};

struct List {
    ListNode head;
    uint32_t count = 0;
};

inline void list_init(List *l) {
    l->head.prev = l->head.next = &l->head;
    l->head.in = l;
    l->count = 0;
}

inline void list_insert_before(ListNode *at, ListNode *n) {
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    n->in = at->in;
    n->in->count++;
}

inline void list_push_back(List *l, ListNode *n) {
    list_insert_before(&l->head, n);
}

// After every node whose key is not greater: sorted, FIFO among equal keys.
inline void list_insert_sorted(List *l, ListNode *n) {
    ListNode *at = l->head.next;
    while (at != &l->head && at->key <= n->key) {
        at = at->next;
    }
    list_insert_before(at, n);
}

inline void list_remove(ListNode *n) {
    if (!n->in) {
        return;
    }
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->in->count--;
    n->in = nullptr;
    n->prev = n->next = nullptr;
}

inline Task *list_first(List *l) {
    return l->count ? l->head.next->owner : nullptr;
}

}  // namespace kern
