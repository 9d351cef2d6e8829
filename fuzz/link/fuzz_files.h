// The files and the stored state the host board reads into the whole unit, as
// surfaces of fuzz_link: the flash image the unit boots from, an NMEA recording
// (--gps FILE), a scenario (--scenario FILE), a candump log (--can FILE) and the
// Bluetooth module with its state file (--telemetry bt). Each function puts its
// input in place before the unit boots (call it from the surface's arm); each
// check is an oracle that aborts on a fault; each `after` puts the board back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A directory of the harness's own for the files it writes (set once).
void fuzz_files_set_dir(const std::string &dir);

// ---- The flash image at boot. Input: a byte of flags (bit 0: the image is cut
// short at the next two bytes times 16 bytes, the rest erased; bit 1: the
// config region is erased first; bit 2: single-bit flips instead of patches;
// bit 3: the image keeps the stores' checksums, `checksums`, the page of the
// checksum table), then patches: a region byte (config, script, tracks,
// journal, any: modulo 5), a 16-bit offset in it (little-endian), a length byte
// and that many bytes (a flip: the length byte picks the bit). The image the
// unit boots from is `base` patched.
std::vector<uint8_t> fuzz_flash_image(const std::vector<uint8_t> &base,
                                      const std::vector<uint8_t> &checksums, const uint8_t *data,
                                      size_t size);
// The requests sent to the unit booted from it (API lines, CR ended): a
// heartbeat and every getter of the stores.
const std::string &fuzz_flash_requests(void);
// Oracle: the unit answered the heartbeat sent after it booted (it did not
// hang or reset at the image).
void fuzz_flash_check(const std::string &usbOutput, int reason);

// ---- An NMEA recording. Loads the input as the --gps file and checks the
// replay (every combination of loop and verbatim): cycle times rise, every
// converted sentence is "$GP...*hh\r\n" with a right checksum. Then the unit's
// GPS port gets the file's cycles (no loop, as the unit's own module would send
// them) when armed.
void fuzz_replay_load(const uint8_t *data, size_t size);
void fuzz_replay_arm(void);
void fuzz_replay_after(void);

// ---- A scenario file. Loads the input with the analog, pulse, gpio, button
// and usb kinds registered; oracle: a refused file gives "fuzz:LINE: reason"
// with LINE a line of the file. A loaded one is armed at boot.
void fuzz_scenario_load(const uint8_t *data, size_t size);
void fuzz_scenario_arm(void);
void fuzz_scenario_after(void);

// ---- A candump log. Oracle: every line read as a classic frame reads back the
// same from the text the unit writes for it (candump_line, can_frame_text).
// Then the log is the --can replay onto the bus, OBD-II enabled in `image` (the
// flash image the unit boots from) for engine speed, vehicle speed and coolant
// temperature.
void fuzz_candump_load(const uint8_t *data, size_t size, std::vector<uint8_t> *image);
void fuzz_candump_arm(void);
void fuzz_candump_after(void);

// ---- The Bluetooth module. Input: a byte of flags (bit 0: a remote device
// pairs, at the unit time of the next byte times 20 ms; bits 1-2: the rate the
// unit's configuration asks for, 9600/115200/230400/38400), then the module's
// state file text, then NUL, then the name the configuration gives the module
// (up to 20 bytes), then NUL, then what the paired remote side sends (API
// request lines). Bluetooth is enabled in `image`.
void fuzz_bt_load(const uint8_t *data, size_t size, std::vector<uint8_t> *image);
void fuzz_bt_arm(void);
// While the remote side still has bytes to send.
bool fuzz_bt_busy(void);
// What the unit sent the paired remote side.
const std::string &fuzz_bt_remote_output(void);
// Oracle: every line the unit sent the paired remote side that starts with '{'
// is valid JSON; the module's state file, if any, holds a rate it takes and a
// name.
void fuzz_bt_after(void);
