// Stand-ins for the kernel, LEDs, watchdog, serial writers and GPS time used by
// the SD card tests, and a fixture with a fresh card directory.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "dateTime.h"
#include "serial.h"

namespace sdtest {

// The kernel's tick count as the code under test sees it.
void setTicks(uint32_t ticks);
uint32_t ticks(void);
// Unit time the code under test said it took (vTaskPreemptionPoint), in us.
uint64_t chargedUs(void);
// Allocations fail from the nth one on (0: the next one); -1: never.
void failAllocationsFrom(int nth);
int openAllocations(void);
// SPI bus lock: times taken, and whether it is held now.
int spiTakes(void);
bool spiHeld(void);
// Tasks created: the last one's name, stack and priority.
struct CreatedTask {
    std::string name;
    uint16_t stack;
    uint32_t priority;
    int count;
};
const CreatedTask &createdTask(void);

int ledState(int led);
int ledToggles(int led);
int watchdogResets(void);

// The last GPS fix time (0: none) as getLastFix gives it.
void setLastFix(millis_t millis);

// The diagnostic log's texts, joined, drained from the ring.
std::string drainLog(void);

// A Serial record that collects what is written to it.
Serial *captureSerial(void);
std::string captured(void);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);

class CardTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

}  // namespace sdtest
