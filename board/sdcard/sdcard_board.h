// The SD card socket of the host board. Files of the card live in a host
// directory (by default DATA/sdcard) so they can be read while the unit runs.
#pragma once

#include <stdint.h>

#include <string>

enum SdCardState {
    SD_CARD_PRESENT = 0,    // a working card
    SD_CARD_MISSING = 1,    // empty socket: the card does not initialise
    SD_CARD_PROTECTED = 2,  // write-protect switch set: mounts, refuses writes
    SD_CARD_FAILING = 3,    // mounts and opens files, every data write fails
};

// The card's directory; an empty text returns to DATA/sdcard.
void sdcard_board_set_dir(const char *dir);
std::string sdcard_board_dir(void);

void sdcard_board_set_state(SdCardState state);
SdCardState sdcard_board_state(void);
// "present", "missing", "protected", "failing"; false for other texts.
bool sdcard_board_parse_state(const char *text, SdCardState *state);

// The card fails every data write once `bytes` more bytes have reached it
// (a card that fails in the middle of a file); a negative count: never.
void sdcard_board_fail_after(int64_t bytes);

// Files open on the card now (checks for leaked handles).
int sdcard_board_open_files(void);
// Gathering on: sectors that fill go to the host file in writes of up to 64 KB
// rather than one by one; flushes, closes, the end of the run and a power cut
// still put everything that reached the card into the host file. For fast runs,
// which no program follows sector by sector. Off (the default) writes what is
// gathered.
void sdcard_board_gather_sectors(bool on);
// Back to a present card, no failure pending, no open files; the directory stays.
void sdcard_board_reset(void);

// The card's part of a run of the whole unit: the --sd option, and a boot hook
// that gathers sectors in fast runs (sdcard_board_gather_sectors). Once is
// enough; again does nothing.
void sdcard_board_register(void);
