// OBD-II: service 01 requests to the vehicle's engine control unit over the CAN
// bus, their conversions, and the task that polls the configured PIDs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "canConfig.h"
#include "printk.h"

#define OBD2_TASK_STACK_WORDS 100
#define OBD2_REQUEST_TIMEOUT_MS 100

// Asks for `pid` and waits up to 100 ms for the reply from 0x7E8. 1 with the
// converted value in *value, else 0 (not sent within `timeoutMs`, no reply, or
// a PID without a conversion).
int OBD2_request_PID(uint8_t pid, int *value, size_t timeoutMs);
// The value of service 01 reply bytes A and B for `pid`; 0 for a PID without a
// conversion.
int OBD2_convert_PID(uint8_t pid, uint8_t a, uint8_t b, int *value);

// "read OBD2 PID 12=1726\r\n" at `level`.
void OBD2_log_reading(enum log_level level, uint8_t pid, int value);

// The last value read for PID slot `index` (0..19); 0 before the first and for
// other indexes.
int OBD2_get_current_PID_value(int index);
// Stores it for indexes 0 to 19; ignores others.
void OBD2_set_current_PID_value(int index, int value);

// One round of the task: each PID slot below `enabledPids` (read afresh for each
// slot) is asked in turn, its value stored or a warning logged, 20 ms apart.
void OBD2_poll_pids(OBD2Config *config);
void OBD2Task(void *params);
void startOBD2Task(int priority);
