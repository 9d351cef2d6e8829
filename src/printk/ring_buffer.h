// A byte ring: one byte always stays free, so a ring of `size` bytes holds at
// most size - 1. Not locked: callers that share a ring between tasks lock around
// each call.
#pragma once

#include <stddef.h>

struct ring_buff {
    char *buf;
    size_t size;
    char *head;  // where the next byte is written
    char *tail;  // where the next byte is read
};

void init_ring_buffer(struct ring_buff *rb, char *storage, size_t size);
// Stores min(size, free space) bytes; returns how many.
size_t put_data(struct ring_buff *rb, const void *data, size_t size);
// Takes min(size, bytes held) of the oldest bytes; returns how many.
size_t get_data(struct ring_buff *rb, void *data, size_t size);
// Discards min(size, bytes held) of the oldest bytes; returns how many.
size_t dump_data(struct ring_buff *rb, size_t size);
size_t get_used(const struct ring_buff *rb);
size_t get_space(const struct ring_buff *rb);
bool has_data(const struct ring_buff *rb);
