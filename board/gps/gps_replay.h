// Replay of a file of NMEA sentences, as recorded from a receiver.
//
// The file is split into output cycles, the receiver's epochs: a cycle starts
// when a fix sentence (GGA, RMC, GNS, GLL of any talker) carries a UTC time 20 ms
// or more from the current cycle's; sentences without a time (GSA, GSV, VTG,
// ...) or with another time than the fix's (ZDA, GST, GBS) belong to the cycle
// they follow, unless the file has no fix sentence with a time. A line that
// starts "$$" is read from its last '$'. Cycle k goes on the wire at unit time
//     kReplayFirstCycleUs + (time of cycle k - time of cycle 0),
// so a file recorded at 1, 5 or 10 Hz replays at its true pace; the line rate of
// the port spreads each cycle's bytes. Time differences are taken modulo one day
// (a recording that passes midnight); a step back in time, or a gap of more than
// ten minutes, counts as one usual period (the median of the steps seen). Lines
// end with "\r\n"; blank lines and lines that do not start with '$' are skipped.
//
// By default each cycle goes on the wire as the unit's own module would have sent
// it (nmea_dialect.h: "$GP" GGA, RMC and VTG with three-decimal times), so a
// recording from any common receiver gives the unit its fixes; with
// --gps-verbatim the lines go as they stand (bad checksums included).
//
// Looping (--gps-loop): after the last cycle the file starts again one usual
// period later. Each new pass is shifted in time as if the drive happened again:
// the UTC time fields (and the dates of RMC and ZDA) move on by the passes' length
// and the checksums are made again, so the unit's clock and lap timing carry on
// without a jump back. A sentence whose checksum was wrong in the file stays as it
// was.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gpsboard {

constexpr uint64_t kReplayFirstCycleUs = 100000;

struct ReplayCycle {
    uint64_t offsetUs;  // from the first cycle
    std::string bytes;
};

// The sentences of `text` ("...\r\n" lines) with their UTC times moved on by
// `shiftMs`, checksums made again (where they were right).
std::string nmea_shift_time(const std::string &text, int64_t shiftMs);

class NmeaReplay {
  public:
    // Splits `text` (the file's contents). False with *error set when it holds no
    // sentence with a UTC time.
    bool load_text(const std::string &text, std::string *error);
    bool load_file(const char *path, std::string *error);

    void set_loop(bool loop) { loop_ = loop; }
    bool loop() const { return loop_; }
    // Send the file's lines as they stand instead of the module's dialect.
    void set_verbatim(bool verbatim) { verbatim_ = verbatim; }
    bool verbatim() const { return verbatim_; }
    // Why the file as it stands gives the unit no fix; empty when it does.
    std::string verbatim_problem() const;
    const std::vector<ReplayCycle> &cycles() const { return cycles_; }
    // Unit time of one pass through the file, the pause before the next included.
    uint64_t pass_us() const { return passUs_; }

    // The n-th cycle on the wire (counting over the passes when looping): its unit
    // time and bytes. False past the end of a file that does not loop.
    bool cycle(uint64_t n, uint64_t *atUs, std::string *bytes) const;
    // The first cycle number whose time is at or after `us`.
    uint64_t first_cycle_at(uint64_t us) const;

  private:
    const std::string &bytes_of(size_t index) const {
        return verbatim_ ? cycles_[index].bytes : converted_[index];
    }

    std::vector<ReplayCycle> cycles_;      // the file's lines
    std::vector<std::string> converted_;  // the same cycles in the module's dialect
    uint64_t passUs_ = 0;
    bool loop_ = false;
    bool verbatim_ = false;
};

}  // namespace gpsboard
