// Reads what the diagnostic log holds, through a port double.
#pragma once

#include <string>

#include "fake_serial.h"
#include "printk.h"

inline std::string drain_log() {
    FakePort &p = fake_port(1);
    std::string saved = p.output;
    p.output.clear();
    read_log_to_serial(fake_serial(1), 0);
    std::string log = p.output;
    p.output = saved;
    for (char &c : log) {
        if (c == '\0') {
            c = '|';
        }
    }
    return log;
}
