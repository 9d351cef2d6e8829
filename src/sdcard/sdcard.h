// The SD card service: the card interface, mounting drive "0", the file calls
// with the SPI bus lock held, and the shell's write test.
#pragma once

#include <stdint.h>

#include "sdcard_device.h"
#include "serial.h"

// Prepares the card interface (socket inputs, slow SPI, power-up clocks).
void InitFSHardware(void);
// 0 when the card's file system is mounted; -1 when the file system object
// cannot be allocated; the card status when the card does not initialise;
// otherwise the mount result.
int InitFS(void);
// The result of unmounting drive "0".
int UnmountFS(void);

// The file calls, each made with the SPI bus lock held for its whole duration.
int fs_open(SdFile *file, const char *name, uint8_t mode);
int fs_puts(const char *text, SdFile *file);
int fs_sync(SdFile *file);
int fs_close(SdFile *file);

// The card is used by one owner at a time: the log writer while it has a file
// open, or the write test while it runs. 1 when `owner` now holds the card.
enum {
    SDCARD_OWNER_NONE = 0,
    SDCARD_OWNER_WRITER = 1,
    SDCARD_OWNER_TEST = 2,
};
int sdcard_claim(int owner);
void sdcard_release(int owner);
int sdcard_owner(void);

// The shell's write test ("testSD"): writes `lines` lines to test1.txt and
// reports each step to `serial`; in quiet mode only the line number of a failed
// write and a final "1" (success) or "0".
void TestSDWrite(Serial *serial, int lines, int doFlush, int quiet);

// The FAT time stamp of the last GPS fix; 0 without a valid date from 1980 on.
uint32_t get_fattime(void);

// The shell command "testSD <lineWrites> <periodicFlush> <quietMode>": the write
// test with the arguments read by modp_atoi (1, 0 and 0 when missing).
void TestSD(Serial *serial, unsigned int argc, char **argv);
