// The SD card file layer the firmware calls and the board implements: mount the card's file system,
// open, write, flush and close files in its root directory. Names are 8.3
// ("tw_12.log"). Every call here is made with the SPI bus lock held (see
// sdcard.h for the locked calls the firmware uses).
//
// Written data is kept in the file object's 512-byte sector buffer and reaches
// the card when the buffer fills and at each f_sync and f_close, so data not
// yet flushed is lost when the unit loses power or resets.
#pragma once

#include <stddef.h>
#include <stdint.h>

// C linkage, so a file system written in C links with the firmware.
#ifdef __cplusplus
extern "C" {
#endif

// Results of the file layer: 0 is success.
typedef enum {
    SD_OK = 0,
    SD_DISK_ERR = 1,          // the card failed a read or write
    SD_INT_ERR = 2,           // the file object is in an error state
    SD_NOT_READY = 3,         // no card, or it did not initialise
    SD_NO_FILE = 4,           // the file does not exist
    SD_INVALID_NAME = 6,      // not an 8.3 name
    SD_DENIED = 7,            // the file cannot be written
    SD_EXIST = 8,             // the file exists (create-new)
    SD_INVALID_OBJECT = 9,    // the file object is not open
    SD_WRITE_PROTECTED = 10,  // the card's write-protect switch is set
    SD_INVALID_DRIVE = 11,    // only drive "0" exists
    SD_NOT_ENABLED = 12,      // the file system is not mounted
} SdResult;

// Open modes.
#define SD_MODE_CREATE_NEW 1      // create and write; SD_EXIST when the name exists
#define SD_MODE_WRITE_EXISTING 2  // write an existing file, continuing at its end
#define SD_MODE_CREATE_ALWAYS 3   // create, replacing an existing file, and write

#define SD_SECTOR_SIZE 512
#define SD_NAME_LENGTH 12  // "12345678.123"

// The file system object of the drive.
typedef struct {
    uint8_t mounted;
} SdFileSystem;

// One file object. Plain data: the firmware allocates it from the kernel heap.
typedef struct {
    int32_t handle;    // the card's handle for the file; -1 when closed
    uint32_t mountId;  // the mount it was opened under; unmounting invalidates it
    uint32_t size;     // bytes in the file, buffered ones included
    uint16_t pending;  // bytes in `buffer` not yet on the card
    uint8_t error;     // a write failed: only f_close is still useful
    uint8_t written;   // written since the last flush (the time stamp is updated)
    char name[SD_NAME_LENGTH + 1];
    uint8_t buffer[SD_SECTOR_SIZE];
} SdFile;

// Mounts `fs` on `drive` ("0"); with fs none, unmounts. `mountNow` checks the
// card at once (SD_NOT_READY when there is none); otherwise at first use.
SdResult f_mount(SdFileSystem *fs, const char *drive, uint8_t mountNow);
// Opens `name` in the root directory with one of the SD_MODE_ modes.
SdResult f_open(SdFile *file, const char *name, uint8_t mode);
// Writes `text`; returns the number of characters written, or -1 on error.
int f_puts(const char *text, SdFile *file);
// Writes buffered data to the card and updates the file's time stamp.
SdResult f_sync(SdFile *file);
// Flushes and closes; the file object is closed even when the flush fails.
SdResult f_close(SdFile *file);

// The time stamp for written files, packed as FAT keeps it (0: none). The
// firmware provides it.
uint32_t get_fattime(void);

// Card status bits of sdcard_device_init and sdcard_device_status.
#define SD_STATUS_NOINIT 0x01   // not initialised
#define SD_STATUS_NODISK 0x02   // no card in the socket
#define SD_STATUS_PROTECT 0x04  // write-protect switch set

// Device operations of the board: the socket's card-detect and write-protect
// inputs, the SPI bus at its slow speed and the card's power-up clock cycles;
// card initialisation (returns the status, 0 when ready); the current status.
void sdcard_device_init_hardware(void);
uint8_t sdcard_device_init(void);
uint8_t sdcard_device_status(void);

#ifdef __cplusplus
}
#endif
