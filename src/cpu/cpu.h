// The processor: start-up set-up, reset and the unit's serial number.
#pragma once

#include "cpu_device.h"
// The SPI bus lock (spi.h) is created here by cpu_init.
#include "spi.h"

// Acknowledges pending interrupts, enables the external reset input and creates
// the SPI bus lock. Returns 1.
int cpu_init(void);

// Resets the processor and its peripherals at once; does not return. The
// argument asks for the bootloader and has no effect on this board.
[[noreturn]] void cpu_reset(int bootloader);

// The unit's serial number; this board has none, so the empty text.
const char *cpu_get_serialnumber(void);
