// The kernel's arena: the one fixed heap behind pvPortMalloc. Internal to the
// kernel; the firmware uses the pvPort* calls of kernel.h.
#pragma once

#include <stddef.h>

// Replaces the arena with a fresh, empty one of `bytes` (rounded down to 8).
// Every block of the old arena is gone.
void heap_configure(size_t bytes);

// Frees the arena's host memory. The next allocation sets up a default arena.
void heap_release(void);

// The arena's size in bytes (0 when there is none yet).
size_t heap_size(void);
