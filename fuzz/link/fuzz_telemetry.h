// The telemetry surface of the unit fuzz target: a scripted far end on the
// telemetry USART that plays the modem and, behind it, the server. The input is
// cut into chunks at NUL bytes; each time the unit ends a line on the port (a
// command to the modem, the authentication line, a record or a reply) the next
// chunk goes on the wire, and when neither side has sent anything for two seconds
// of unit time the next chunk goes anyway (the server speaking on its own). So the
// bytes reach the link driver as modem replies and, once a dialogue got through,
// the connectivity task and the API as server data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Connects the far end with this input (before the unit boots).
void fuzz_telemetry_arm(const uint8_t *data, size_t size);
// True while chunks are still to be sent (the run is not quiet yet).
bool fuzz_telemetry_busy(void);
// Disconnects the far end.
void fuzz_telemetry_disarm(void);
// What the unit sent on the port during the last run (kept until the next arm).
const std::string &fuzz_telemetry_output(void);
