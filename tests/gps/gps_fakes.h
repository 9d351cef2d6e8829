// Stand-ins for what the GPS and lap timing code calls in other modules: the
// kernel's clock and critical sections, the diagnostic log, the LEDs, the working
// configuration, the track database's flash region and the GPS port.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "gps.h"
#include "loggerConfig.h"
#include "printk.h"
#include "tracks.h"

namespace fakes {

struct LogEntry {
    log_level level;
    std::string text;
};

extern uint32_t ticks;
extern int criticalDepth;
extern int criticalEntries;
extern std::vector<LogEntry> log;
extern int ledOn[4];
extern int ledEnables[4];
extern LoggerConfig config;
extern Tracks tracks;

struct CreatedTask {
    std::string name;
    uint16_t stackWords;
    uint32_t priority;
};
extern std::vector<CreatedTask> createdTasks;

// Runs `hook` once, when the critical section is entered for the `entry`-th
// time from now (1 = the next entry).
void onCriticalEntry(int entry, std::function<void()> hook);

// Everything back to a fresh unit: clock 0, empty log, LEDs off, a zeroed
// configuration with the factory track radius, an empty track database, no GPS
// input.
void reset();

bool logHas(const std::string &text);
int logCount(const std::string &text);

// The GPS port: bytes queued here are what the port's line read returns.
void gpsInput(const std::string &bytes);
size_t gpsInputLeft();
Serial *gpsSerial();
// Bytes the shell-side port was sent, and how often its input was flushed.
std::string &shellOutput();
int shellFlushes();
Serial *shellSerial();

// "$" + body + "*HH\r\n" with the body's correct checksum.
std::string nmea(const std::string &body);
// Two upper-case hex digits of the XOR of the body.
std::string checksumOf(const std::string &body);

}  // namespace fakes
