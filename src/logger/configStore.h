// The configuration store: the saved copy in the configuration flash region, the
// factory defaults, and the writes that persist the working copy.
#pragma once

#include <stddef.h>

#include "loggerConfig.h"

// The saved copy, read in place from the configuration flash region.
const LoggerConfig *getSavedLoggerConfig(void);

// Start-up load: restores the factory defaults when the saved copy was written by
// another major or minor version, then copies the saved copy into the working copy.
void initialize_logger_config(void);
// Checks every field of a loaded image against what a setter can store: a
// field that fails (a number out of its range, a float that is not finite, a
// text with no terminator in its field) gets its factory value, and the
// diagnostic log names it. Returns how many fields were replaced. The start-up
// load runs it on the working copy.
int check_logger_config(LoggerConfig *config);
// Overwrites the working copy with the factory defaults and persists it; 0 on success.
// It does not signal a configuration change.
int flash_default_logger_config(void);
// Persists the working copy; 0 on success, -1 on failure.
int flashLoggerConfig(void);

// How many channels a sample record built from `config` holds (virtual channels included).
size_t get_enabled_channel_count(const LoggerConfig *config);

// Writes `str` followed by the decimal digits of `i` (at most two), NUL-terminated.
void sPrintStrInt(char *dest, const char *str, int i);
