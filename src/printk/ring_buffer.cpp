#include "ring_buffer.h"

#include <string.h>

void init_ring_buffer(struct ring_buff *rb, char *storage, size_t size) {
    rb->buf = storage;
    rb->size = size;
    rb->head = storage;
    rb->tail = storage;
}

size_t get_space(const struct ring_buff *rb) {
    long diff = (long)(rb->tail - rb->head);
    if (diff <= 0) {
        diff += (long)rb->size;
    }
    return (size_t)diff - 1;
}

size_t get_used(const struct ring_buff *rb) {
    return rb->size - get_space(rb) - 1;
}

bool has_data(const struct ring_buff *rb) {
    return rb->head != rb->tail;
}

size_t put_data(struct ring_buff *rb, const void *data, size_t size) {
    const size_t space = get_space(rb);
    if (size > space) {
        size = space;
    }
    const char *src = (const char *)data;
    const char *end = rb->buf + rb->size;
    size_t left = size;
    while (left > 0) {
        size_t run = (size_t)(end - rb->head);
        if (run > left) {
            run = left;
        }
        memcpy(rb->head, src, run);
        src += run;
        left -= run;
        rb->head += run;
        if (rb->head == end) {
            rb->head = rb->buf;
        }
    }
    return size;
}

static size_t take(struct ring_buff *rb, char *dst, size_t size) {
    const size_t used = get_used(rb);
    if (size > used) {
        size = used;
    }
    const char *end = rb->buf + rb->size;
    size_t left = size;
    while (left > 0) {
        size_t run = (size_t)(end - rb->tail);
        if (run > left) {
            run = left;
        }
        if (dst) {
            memcpy(dst, rb->tail, run);
            dst += run;
        }
        left -= run;
        rb->tail += run;
        if (rb->tail == end) {
            rb->tail = rb->buf;
        }
    }
    return size;
}

size_t get_data(struct ring_buff *rb, void *data, size_t size) {
    return take(rb, (char *)data, size);
}

size_t dump_data(struct ring_buff *rb, size_t size) {
    return take(rb, NULL, size);
}
