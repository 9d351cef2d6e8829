// Device operations of the processor, implemented by the board.
#pragma once

void cpu_device_init(void);
[[noreturn]] void cpu_device_reset(int bootloader);
const char *cpu_device_get_serialnumber(void);
