// The diagnostic log: fixed texts stored in a 1024-byte ring, drained by readers.
#pragma once

#include <stddef.h>

#include "serial.h"

enum log_level {
    EMERG = 0,
    ALERT = 1,
    CRIT = 2,
    ERR = 3,
    WARNING = 4,
    NOTICE = 5,
    INFO = 6,
    DEBUG = 7,
    TRACE = 8,
};

int printk(enum log_level level, const char *msg);
int printk_int(enum log_level level, int value);
int printk_int_msg(enum log_level level, const char *msg, int value);
int printk_str_msg(enum log_level level, const char *msg, const char *value);

enum log_level get_log_level(void);
enum log_level set_log_level(enum log_level level);

int read_log_to_serial(Serial *serial, int escape);

// A host-side observer that sees every text as it is stored (the front end's
// --log-stderr); none by default. The ring is not changed by it.
typedef void (*printk_mirror_fn)(const char *text);
void printk_set_mirror(printk_mirror_fn mirror);
