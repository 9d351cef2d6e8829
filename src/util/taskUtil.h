// Time services: kernel ticks (5 ms each) and milliseconds, delays and time-outs.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The kernel tick count.
uint32_t getCurrentTicks(void);
// ticks x 5.
uint32_t ticksToMs(uint32_t ticks);
// ms / 5, rounded down (4 ms is 0 ticks).
uint32_t msToTicks(uint32_t ms);
// Blocks the calling task for msToTicks(delay) ticks; below one tick it only
// gives up the processor.
void delayMs(uint32_t delay);
// Blocks the calling task for `ticks` ticks; 0 only gives up the processor.
void delayTicks(uint32_t ticks);
// 1 when (now - startTicks) x 5 >= timeoutMs, else 0. Unsigned arithmetic, so a
// wrap of the tick counter between the two readings does not matter.
int isTimeoutMs(uint32_t startTicks, uint32_t timeoutMs);
