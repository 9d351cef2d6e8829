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
//
// Stored checksums: the journal's last page holds a table of the records'
// CRC-32s (an entry per region: address, length, CRC; a CRC of the entries),
// written after the record's region and before the journal's header is erased,
// so a committed write that a cut stopped is finished with its entry by the
// next start. A record written without the journal has its entry taken out
// first. A region without an entry in a whole table (an image from before the
// table, a table torn by a cut) is checked by its owner's ranges only, never
// refused for a lost checksum. A region whose bytes do not match is written
// again from the journal when the journal still holds the same bytes (it was
// the last record written), else its owner replaces it with its factory record.
#include "memory.h"

#include "printk.h"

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

#define CHECKSUM_MAGIC 0x4D555343u  // "CSUM"
#define CHECKSUM_ENTRIES 4u

struct ChecksumEntry {
    uint32_t address;  // the record's region; 0: a free entry
    uint32_t length;   // bytes of the record
    uint32_t crc;      // CRC-32 of the record's bytes
};

struct ChecksumTable {
    uint32_t magic;
    uint32_t tableCrc;  // CRC-32 of the entries
    ChecksumEntry entries[CHECKSUM_ENTRIES];
};
static_assert(sizeof(ChecksumEntry) == 12, "checksum entry layout");
static_assert(sizeof(ChecksumTable) == 56, "checksum table layout");
static_assert(offsetof(ChecksumTable, entries) == 8, "checksum table layout");

// The stored table, or an empty one where the page holds no whole table (an
// image from before checksums, a table write torn by a cut).
void load_table(ChecksumTable *table) {
    memcpy(table, memory_device_region(FLASH_CHECKSUM_ADDRESS), sizeof *table);
    if (table->magic != CHECKSUM_MAGIC ||
        table->tableCrc != crc32(table->entries, sizeof table->entries)) {
        memset(table, 0, sizeof *table);
    }
}

// The region's entry in `table`: its own, else a free one, else NULL.
ChecksumEntry *entry_of(ChecksumTable *table, uint32_t address) {
    ChecksumEntry *free = NULL;
    for (ChecksumEntry &e : table->entries) {
        if (e.address == address) {
            return &e;
        }
        if (e.address == 0 && free == NULL) {
            free = &e;
        }
    }
    return free;
}

// Stores the region's checksum, or with `length` 0 takes its entry out. False
// when the table page cannot be written or has no room.
bool store_checksum(uint32_t address, uint32_t length, uint32_t crc) {
    ChecksumTable table;
    load_table(&table);
    ChecksumEntry *e = entry_of(&table, address);
    if (e == NULL) {
        return false;
    }
    e->address = length != 0 ? address : 0;
    e->length = length;
    e->crc = crc;
    table.magic = CHECKSUM_MAGIC;
    table.tableCrc = crc32(table.entries, sizeof table.entries);
    return memory_device_flash_region(FLASH_CHECKSUM_ADDRESS, &table, sizeof table) ==
           MEMORY_FLASH_SUCCESS;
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
    const uint32_t crc = crc32(data, length);
    // A record larger than the journal, or a journal that cannot be written,
    // still gets the region write that never leaves a mixture under a valid field;
    // its old checksum goes first, so that a cut leaves it checked by range.
    if (length > MEMORY_JOURNAL_CAPACITY ||
        !commit_to_journal(address, data, length, markerOffset, markerLength)) {
        if (!store_checksum(address, 0, 0)) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
        const memory_flash_result_t result =
            write_region(address, bytes, length, markerOffset, markerLength);
        if (result == MEMORY_FLASH_SUCCESS) {
            store_checksum(address, length, crc);
        }
        return result;
    }
    memory_flash_result_t result = write_region(address, bytes, length, markerOffset, markerLength);
    if (result == MEMORY_FLASH_SUCCESS && !store_checksum(address, length, crc)) {
        result = MEMORY_FLASH_WRITE_ERROR;
    }
    if (result == MEMORY_FLASH_SUCCESS) {
        // The record is whole in its region with its checksum; the journal has
        // done its part. Left committed (a failed erase), the next start only
        // writes the same again.
        erase_header();
    }
    // A write that failed stays committed: the next start finishes it.
    return result;
}

int memory_check_record(uint32_t address, unsigned int length, const char *store) {
    ChecksumTable table;
    load_table(&table);
    const ChecksumEntry *e = entry_of(&table, address);
    if (e == NULL || e->address != address || e->length != length ||
        length > FLASH_JOURNAL_ADDRESS - address) {
        return MEMORY_CHECK_NONE;
    }
    if (crc32(memory_device_region(address), length) == e->crc) {
        return MEMORY_CHECK_OK;
    }
    // The last record written may still be whole in the journal. A cut during
    // this write leaves the same to do at the next start.
    const void *journal = memory_device_region(JOURNAL_DATA_ADDRESS);
    const bool restored =
        length <= MEMORY_JOURNAL_CAPACITY && crc32(journal, length) == e->crc &&
        memory_device_flash_region(address, journal, length) == MEMORY_FLASH_SUCCESS &&
        crc32(memory_device_region(address), length) == e->crc;
    printk_str_msg(WARNING, store,
                   restored ? ": stored checksum did not match: restored from the journal"
                            : ": stored checksum does not match: factory values");
    return restored ? MEMORY_CHECK_RESTORED : MEMORY_CHECK_BAD;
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
                     header.markerLength) != MEMORY_FLASH_SUCCESS ||
        !store_checksum(header.address, header.length, header.dataCrc)) {
        return MEMORY_JOURNAL_FAILED;
    }
    erase_header();
    return MEMORY_JOURNAL_FINISHED;
}
