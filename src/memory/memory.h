// Persisting records into the internal flash regions.
#pragma once

#include <stdint.h>

#include "memory_device.h"

#define FLASH_CONFIG_ADDRESS 0x102000u
#define FLASH_SCRIPT_ADDRESS 0x103000u
#define FLASH_TRACKS_ADDRESS 0x105800u
#define MEMORY_FLASH_BASE 0x100000u
// The journal: the top 48 pages of the flash (the program ends below them), a
// header page, room for the largest record (the script's 41 pages) and, in the
// last page, the table of the records' stored checksums.
#define FLASH_JOURNAL_ADDRESS 0x13D000u
#define FLASH_JOURNAL_PAGES 48u
#define MEMORY_JOURNAL_CAPACITY ((FLASH_JOURNAL_PAGES - 2u) * MEMORY_PAGE_SIZE)
#define FLASH_CHECKSUM_ADDRESS (FLASH_JOURNAL_ADDRESS + (FLASH_JOURNAL_PAGES - 1u) * MEMORY_PAGE_SIZE)

// Where the flash byte at processor address `address` can be read in place.
const void *memory_region(uint32_t address);

// Replaces the region starting at `address` with `length` bytes of `data`,
// page by page, stopping at the first page that fails.
memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length);

// Replaces a stored record so that a power cut at any page of the write leaves
// the old record or the new one, whole: the new record goes to the journal
// first and is committed there, then to its region; the next start finishes a
// committed write (memory_recover_journal). The region is written with its
// validity field (`markerLength` bytes at `markerOffset`, a version or a magic
// number, within one page) erased first and whole last, so a region whose write
// failed for good reads as not valid, never as old and new pages mixed.
//
// The record's CRC-32 goes into the checksum table (memory_check_record) as part
// of the same write: a start that finishes the write from the journal stores it
// too, and a record written without the journal has its old entry taken out
// before its region is touched.
//
// The stored bytes of the region are those of memory_flash_region. The write
// costs twice the record's pages and four more. Stops at the first page that
// fails; a failure before the commit leaves the region untouched, one after it
// is finished by the next start. A record larger than the journal is written
// to its region only, with the validity field as above.
memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int markerOffset, unsigned int markerLength);

// What the start found in the journal.
enum {
    MEMORY_JOURNAL_EMPTY = 0,      // no write was in progress
    MEMORY_JOURNAL_FINISHED = 1,   // a committed write was finished from the journal
    MEMORY_JOURNAL_DISCARDED = 2,  // a write cut before its commit: the region is as it was
    MEMORY_JOURNAL_FAILED = -1,    // a committed write could not be finished (a failing page)
};

typedef struct {
    uint32_t address;  // the region the journal's write was for
    uint32_t length;   // and its length
} MemoryJournalRecovery;

// Called once at start-up before any record is read: finishes a record write
// that a reset or power cut interrupted after its commit, and clears a journal
// left incomplete. Returns one of the MEMORY_JOURNAL_ values; `recovery` (may be
// NULL) tells which region the journal named.
int memory_recover_journal(MemoryJournalRecovery *recovery);

// What the stored checksum says of a record.
enum {
    MEMORY_CHECK_NONE = 0,      // no checksum stored for it (an image written before
                                // checksums, or a write that did not finish): the
                                // owner checks it by range only
    MEMORY_CHECK_OK = 1,        // the record's bytes match their stored CRC-32
    MEMORY_CHECK_RESTORED = 2,  // they did not, but the journal still held the
                                // record whole: its region was written again from it
    MEMORY_CHECK_BAD = -1,      // they do not: the record is damaged
};

// Checks the `length` bytes at `address` (a record's region) against the CRC-32
// stored when the record was written; when they do not match, says so in the
// diagnostic log under the `store`'s name ("config: stored checksum does not
// match: factory values"), the owner then putting its factory record in place.
// Returns one of the MEMORY_CHECK_ values.
int memory_check_record(uint32_t address, unsigned int length, const char *store);
