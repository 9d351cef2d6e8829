// Test doubles for the configuration tests: the internal flash as a 256 KB array
// with a page that can be made to fail, a kernel heap that can refuse, and a
// diagnostic log that records every stored text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fake {

constexpr uint32_t kFlashBase = 0x100000;
constexpr size_t kFlashSize = 256 * 1024;

// Erases the whole flash (every byte 0xFF) and clears the failure and the counters.
void flashErase();
// Fills the bytes of a region with `value`.
void flashFill(uint32_t address, size_t length, uint8_t value);
uint8_t *flashAt(uint32_t address);
// Makes the page that begins at `address` fail from now on (0 for none). A failing
// page is left erased, as the automatic erase before programming leaves it.
void flashFailPageAt(uint32_t address);
int flashWriteCount();
int flashPagesWritten();

// Makes the next allocations fail (true) or succeed (false).
void heapFail(bool fail);
int heapBlocksInUse();

void logClear();
// Every text stored, in order.
const std::vector<std::string> &logTexts();
// Every text joined.
std::string logJoined();
// Texts logged at one level, joined.
std::string logAtLevel(int level);

// Virtual channels seen by the channel count: `rates` gives one sample-rate code
// per channel (empty for none).
void setVirtualChannelRates(const std::vector<int> &rates);

}  // namespace fake
