// Flash records that survive a power cut at any page write.
//
// Design
// A record (the configuration, the script, the track database) is written in
// place, where its readers read it, page by page; a cut in the middle would
// leave part old and part new. So the new record is first copied whole into the
// journal, a spare stretch at the top of the flash, and committed there by the
// journal's header page (where the record goes, its length, a CRC-32 of its
// bytes, a CRC-32 of the header). Only then is the record's own region written,
// and the header is erased once it is whole. The next start
// (memory_recover_journal, before any record is read) finds a committed header
// if and only if a write may have stopped after its commit, and writes the
// region again from the journal.
//
// Invariants
// - Until the commit the region holds the old record, untouched; from the commit
//   on the journal holds the new one whole, until the region does.
// - A header counts only with its magic number, both CRCs right and a target
//   inside the flash below the journal, so a half-written header or journal
//   page, or erased flash, never counts.
// - The region itself is written with its validity field erased first and whole
//   last, so a region write that fails for good (a page that keeps failing) is
//   taken by its owner for a version change, never for a record.
// - The stored bytes of a region are exactly those a plain region write stores.
#include "memory.h"

#include <stddef.h>
#include <string.h>

const void *memory_region(uint32_t address) {
    return memory_device_region(address);
}

memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length) {
    return memory_device_flash_region(address, data, length);
}

namespace {

#define JOURNAL_MAGIC 0x4C4E524Au  // "JRNL"
#define JOURNAL_DATA_ADDRESS (FLASH_JOURNAL_ADDRESS + MEMORY_PAGE_SIZE)

struct JournalHeader {
    uint32_t magic;
    uint32_t address;       // start of the record's region
    uint32_t length;        // bytes of the record
    uint16_t markerOffset;  // the record's validity field: where in the record
    uint16_t markerLength;  // and how long
    uint32_t dataCrc;       // CRC-32 of the record's bytes
    uint32_t headerCrc;     // CRC-32 of the fields above
};
static_assert(sizeof(JournalHeader) == 24, "journal header layout");
static_assert(offsetof(JournalHeader, markerOffset) == 12, "journal header layout");
static_assert(offsetof(JournalHeader, dataCrc) == 16, "journal header layout");
static_assert(offsetof(JournalHeader, headerCrc) == 20, "journal header layout");

// CRC-32 (IEEE 802.3, reflected, as zlib computes it), bit by bit: records are
// written seldom and the start checks one.
uint32_t crc32(const void *data, size_t length) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

uint32_t header_crc(const JournalHeader *h) {
    return crc32(h, offsetof(JournalHeader, headerCrc));
}

// The record's bytes that fall in page `page` of the record.
unsigned int bytes_in_page(unsigned int length, unsigned int page) {
    const unsigned int offset = page * MEMORY_PAGE_SIZE;
    if (length <= offset) {
        return 0;
    }
    return length - offset < MEMORY_PAGE_SIZE ? length - offset : MEMORY_PAGE_SIZE;
}

bool marker_fits(unsigned int length, unsigned int markerOffset, unsigned int markerLength) {
    return markerLength != 0 && markerOffset + markerLength <= length &&
           markerOffset % MEMORY_PAGE_SIZE + markerLength <= MEMORY_PAGE_SIZE;
}

// Writes the region with the validity field's page first with the field erased,
// then every other page in order, then the field's page whole.
memory_flash_result_t write_region(uint32_t address, const uint8_t *bytes, unsigned int length,
                                   unsigned int markerOffset, unsigned int markerLength) {
    const unsigned int markerPage = markerOffset / MEMORY_PAGE_SIZE;
    const unsigned int markerAt = markerOffset % MEMORY_PAGE_SIZE;
    const unsigned int pages = (length + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
    const uint32_t markerAddress = address + markerPage * MEMORY_PAGE_SIZE;
    const uint8_t *markerSource = bytes + markerPage * MEMORY_PAGE_SIZE;
    const unsigned int markerBytes = bytes_in_page(length, markerPage);

    uint8_t page[MEMORY_PAGE_SIZE];
    memcpy(page, markerSource, markerBytes);
    memset(page + markerAt, 0xFF, markerLength);
    if (memory_device_flash_region(markerAddress, page, markerBytes) != MEMORY_FLASH_SUCCESS) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    for (unsigned int i = 0; i < pages; i++) {
        if (i == markerPage) {
            continue;
        }
        if (memory_device_flash_region(address + i * MEMORY_PAGE_SIZE, bytes + i * MEMORY_PAGE_SIZE,
                                       bytes_in_page(length, i)) != MEMORY_FLASH_SUCCESS) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
    }
    return memory_device_flash_region(markerAddress, markerSource, markerBytes);
}

const JournalHeader *stored_header(void) {
    return static_cast<const JournalHeader *>(memory_device_region(FLASH_JOURNAL_ADDRESS));
}

bool header_erased(void) {
    const uint8_t *bytes =
        static_cast<const uint8_t *>(memory_device_region(FLASH_JOURNAL_ADDRESS));
    for (size_t i = 0; i < sizeof(JournalHeader); i++) {
        if (bytes[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

memory_flash_result_t erase_header(void) {
    static const uint8_t kErased = 0xFF;  // the rest of the page stays erased
    return memory_device_flash_region(FLASH_JOURNAL_ADDRESS, &kErased, 1);
}

// The new record whole in the journal, then its header: the commit.
bool commit_to_journal(uint32_t address, const void *data, unsigned int length,
                       unsigned int markerOffset, unsigned int markerLength) {
    if (!header_erased() && erase_header() != MEMORY_FLASH_SUCCESS) {
        return false;
    }
    if (memory_device_flash_region(JOURNAL_DATA_ADDRESS, data, length) != MEMORY_FLASH_SUCCESS) {
        return false;
    }
    JournalHeader header;
    header.magic = JOURNAL_MAGIC;
    header.address = address;
    header.length = length;
    header.markerOffset = (uint16_t)markerOffset;
    header.markerLength = (uint16_t)markerLength;
    header.dataCrc = crc32(data, length);
    header.headerCrc = header_crc(&header);
    return memory_device_flash_region(FLASH_JOURNAL_ADDRESS, &header, sizeof header) ==
           MEMORY_FLASH_SUCCESS;
}

}  // namespace

memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int markerOffset, unsigned int markerLength) {
    if (data == NULL || !marker_fits(length, markerOffset, markerLength) ||
        address % MEMORY_PAGE_SIZE != 0 || address >= FLASH_JOURNAL_ADDRESS ||
        length > FLASH_JOURNAL_ADDRESS - address) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // A record larger than the journal, or a journal that cannot be written,
    // still gets the region write that never leaves a mixture under a valid field.
    if (length > MEMORY_JOURNAL_CAPACITY ||
        !commit_to_journal(address, data, length, markerOffset, markerLength)) {
        return write_region(address, bytes, length, markerOffset, markerLength);
    }
    const memory_flash_result_t result =
        write_region(address, bytes, length, markerOffset, markerLength);
    if (result == MEMORY_FLASH_SUCCESS) {
        // The record is whole in its region; the journal has done its part. Left
        // committed (a failed erase), the next start only writes the same again.
        erase_header();
    }
    // A region write that failed stays committed: the next start finishes it.
    return result;
}

int memory_recover_journal(MemoryJournalRecovery *recovery) {
    const JournalHeader *stored = stored_header();
    JournalHeader header;
    memcpy(&header, stored, sizeof header);
    if (recovery != NULL) {
        recovery->address = header.address;
        recovery->length = header.length;
    }
    if (header_erased()) {
        return MEMORY_JOURNAL_EMPTY;
    }
    const bool valid = header.magic == JOURNAL_MAGIC && header.headerCrc == header_crc(&header) &&
                       header.length > 0 && header.length <= MEMORY_JOURNAL_CAPACITY &&
                       header.address % MEMORY_PAGE_SIZE == 0 &&
                       header.address >= MEMORY_FLASH_BASE &&
                       header.address < FLASH_JOURNAL_ADDRESS &&
                       header.length <= FLASH_JOURNAL_ADDRESS - header.address &&
                       marker_fits(header.length, header.markerOffset, header.markerLength);
    const uint8_t *journal =
        static_cast<const uint8_t *>(memory_device_region(JOURNAL_DATA_ADDRESS));
    if (!valid || crc32(journal, header.length) != header.dataCrc) {
        // A header cut short, or one over data that a later write began to
        // replace: the region was not touched since.
        erase_header();
        return MEMORY_JOURNAL_DISCARDED;
    }
    if (write_region(header.address, journal, header.length, header.markerOffset,
                     header.markerLength) != MEMORY_FLASH_SUCCESS) {
        return MEMORY_JOURNAL_FAILED;
    }
    erase_header();
    return MEMORY_JOURNAL_FINISHED;
}
