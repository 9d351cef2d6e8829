// Device operations of the processor, implemented by the board.
#pragma once

#include <stdint.h>

void cpu_device_init(void);
[[noreturn]] void cpu_device_reset(int bootloader);
const char *cpu_device_get_serialnumber(void);
// Busy-waits `loops` iterations of an empty counting loop, about four clock
// cycles an iteration at 48 MHz. Callers whose wait matters to the rest of the
// unit charge its time to the kernel themselves (vTaskPreemptionPoint).
void cpu_device_spin(uint32_t loops);
