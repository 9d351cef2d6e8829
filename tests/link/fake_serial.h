// A port double for the link tests: bytes to read are queued in `input`,
// everything written collects in `output`. When the input runs dry, get_c
// hands out `whenEmpty` (a carriage return by default) so a reader that
// wants more always ends its line instead of waiting forever.
#pragma once

#include <stddef.h>

#include <string>

#include "serial.h"

struct FakePort {
    std::string input;
    size_t pos = 0;
    std::string output;
    char whenEmpty = '\r';
    size_t emptyReads = 0;  // reads made after the input ran dry
    size_t flushes = 0;
    // Once the input has run dry, get_c and get_c_wait keep handing out ESC,
    // 'q' and carriage return in turn, so every loop that waits for one of them
    // (terminal, live log, line readers) ends.
    bool endless = false;
    size_t endlessNext = 0;

    void reset(const std::string &in = "") {
        input = in;
        pos = 0;
        output.clear();
        whenEmpty = '\r';
        emptyReads = 0;
        flushes = 0;
        endless = false;
        endlessNext = 0;
    }
    char next_endless() {
        static const char cycle[] = {0x1B, 'q', '\r'};
        emptyReads++;
        return cycle[endlessNext++ % sizeof(cycle)];
    }
    bool exhausted() const { return pos >= input.size(); }
    std::string take() {
        std::string s = output;
        output.clear();
        return s;
    }
};

// Two independent ports (the shell port and a terminal target).
FakePort &fake_port(int which = 0);
Serial *fake_serial(int which = 0);
