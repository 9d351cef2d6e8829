// Power cuts in the middle of a flash write: for the configuration, the script
// and the track database, the board's flash loses power after each page of the
// write in turn, and the next start must find the old record or the new one,
// whole: the old one while the write had not reached its commit in the journal,
// the new one from then on; never the defaults, never old and new pages mixed.
// The same for the defaults a fresh unit writes at its first start.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configStore.h"
#include "flash_board.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "luaScript.h"
#include "memory.h"
#include "printk.h"
#include "tracks.h"

namespace {

std::string g_log;
void collect_log(const char *text) {
    g_log += text;
}

enum Found { FOUND_OLD, FOUND_NEW, FOUND_DEFAULTS, FOUND_MIX };

// The start-up of the stores, as the firmware's start-up runs it.
void start_stores() {
    memory_recover_journal(nullptr);
    initialize_tracks();
    initialize_logger_config();
    initialize_script();
}

const char *found_name(Found f) {
    static const char *names[] = {"old", "new", "defaults", "a mix"};
    return names[f];
}

// One stored record: how to write a recognisable version of it (0 old, 1 new),
// how to start again, and what the start found.
struct Store {
    const char *name;
    unsigned int pages;             // pages of the record
    std::function<int(int)> write;  // 0 on success
    std::function<void()> start;    // the record's start-up check
    std::function<Found()> found;   // what the reader sees after the start
    const char *defaultsLog;        // what the start logs when it restores defaults
};

void set_text(char *field, size_t size, const std::string &text) {
    memset(field, 0, size);
    strncpy(field, text.c_str(), size - 1);
}

// The working configuration as a fresh unit starts with it.
LoggerConfig g_defaultConfig;

// The configuration: every text field of the connectivity settings marks the
// version, so a mix of pages shows as fields of both.
int write_config(int version) {
    ConnectivityConfig *c = &getWorkingLoggerConfig()->ConnectivityConfigs;
    const std::string mark = version == 0 ? "old" : "new";
    set_text(c->bluetoothConfig.deviceName, sizeof c->bluetoothConfig.deviceName, mark + "bt");
    set_text(c->cellularConfig.apnUser, sizeof c->cellularConfig.apnUser, mark + "user");
    set_text(c->telemetryConfig.telemetryServerHost, sizeof c->telemetryConfig.telemetryServerHost,
             mark + "host");
    getWorkingLoggerConfig()->TrackConfigs.radius = version == 0 ? 0.25f : 0.5f;
    return flashLoggerConfig();
}

Found found_config() {
    const LoggerConfig *w = getWorkingLoggerConfig();
    const ConnectivityConfig *c = &w->ConnectivityConfigs;
    const std::string bt = c->bluetoothConfig.deviceName;
    const std::string user = c->cellularConfig.apnUser;
    const std::string host = c->telemetryConfig.telemetryServerHost;
    const float radius = w->TrackConfigs.radius;
    if (bt == "oldbt" && user == "olduser" && host == "oldhost" && radius == 0.25f) {
        return FOUND_OLD;
    }
    if (bt == "newbt" && user == "newuser" && host == "newhost" && radius == 0.5f) {
        return FOUND_NEW;
    }
    const LoggerConfig &defaults = g_defaultConfig;
    const ConnectivityConfig *d = &defaults.ConnectivityConfigs;
    if (bt == d->bluetoothConfig.deviceName && user == d->cellularConfig.apnUser &&
        host == d->telemetryConfig.telemetryServerHost && radius == defaults.TrackConfigs.radius) {
        return FOUND_DEFAULTS;
    }
    return FOUND_MIX;
}

// The script: every one of its pages holds the version's letter.
int write_script(int version) {
    const std::string page(SCRIPT_PAGE_SIZE, version == 0 ? 'o' : 'n');
    for (unsigned int p = 0; p < MAX_SCRIPT_PAGES; ++p) {
        const bool last = p + 1 == MAX_SCRIPT_PAGES;
        if (flashScriptPage(p, page.c_str(),
                            last ? SCRIPT_ADD_MODE_COMPLETE : SCRIPT_ADD_MODE_IN_PROGRESS) != 1) {
            return -1;
        }
    }
    return 0;
}

Found found_script() {
    const std::string text = getScript();
    if (text == DEFAULT_SCRIPT) {
        return FOUND_DEFAULTS;
    }
    const size_t whole = SCRIPT_TEXT_LENGTH - 1;  // the last byte stays NUL
    if (text == std::string(whole, 'o')) {
        return FOUND_OLD;
    }
    if (text == std::string(whole, 'n')) {
        return FOUND_NEW;
    }
    return FOUND_MIX;
}

// The track database: forty tracks, each with the version's id and points.
int write_tracks(int version) {
    static Tracks tracks;
    memset(&tracks, 0, sizeof tracks);
    tracks.versionInfo = g_firmwareVersion;
    tracks.count = MAX_TRACKS;
    for (int i = 0; i < MAX_TRACKS; ++i) {
        Track &t = tracks.tracks[i];
        t.trackId = (version == 0 ? 1000 : 2000) + i;
        t.track_type = TRACK_TYPE_CIRCUIT;
        t.circuit.startFinish.latitude = version == 0 ? 10.0f : 20.0f;
        t.circuit.startFinish.longitude = float(i);
    }
    return flash_tracks(&tracks, sizeof tracks);
}

Found found_tracks() {
    const Tracks *t = get_tracks();
    if (t->count == 0) {
        return FOUND_DEFAULTS;
    }
    int old = 0, fresh = 0;
    for (int i = 0; i < MAX_TRACKS; ++i) {
        const Track &track = t->tracks[i];
        if (track.trackId == 1000 + i && track.circuit.startFinish.latitude == 10.0f) {
            old++;
        } else if (track.trackId == 2000 + i && track.circuit.startFinish.latitude == 20.0f) {
            fresh++;
        }
    }
    if (t->count == MAX_TRACKS && old == MAX_TRACKS) {
        return FOUND_OLD;
    }
    if (t->count == MAX_TRACKS && fresh == MAX_TRACKS) {
        return FOUND_NEW;
    }
    return FOUND_MIX;
}

unsigned int pages_of(size_t bytes) {
    return unsigned((bytes + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE);
}

std::vector<Store> stores() {
    return {
        {"configuration", pages_of(sizeof(LoggerConfig)), write_config, initialize_logger_config,
         found_config, "major/minor version changed"},
        {"script", pages_of(sizeof(ScriptConfig)), write_script, initialize_script, found_script,
         "flashing default script"},
        {"track database", pages_of(sizeof(Tracks)), write_tracks, initialize_tracks, found_tracks,
         "flashing default tracks"},
    };
}

// A fresh unit with the defaults stored, the old record written whole, then the
// new one written with the power lost after `pagesBeforeCut` page commands, and
// the start-up of every store run again as the next boot runs it.
Found cut_and_start(const Store &store, unsigned int pagesBeforeCut, bool *writeFailed) {
    Found found = FOUND_MIX;
    EXPECT_EQ(1, kernel_test_run(
                     [&] {
                         flash_board_open_memory();
                         start_stores();
                         memcpy(&g_defaultConfig, getWorkingLoggerConfig(), sizeof g_defaultConfig);
                         ASSERT_EQ(0, store.write(0));
                         ASSERT_EQ(FOUND_OLD, store.found());
                         flash_board_cut_after_pages(pagesBeforeCut);
                         *writeFailed = store.write(1) != 0;
                         flash_board_clear_failures();
                         g_log.clear();
                         start_stores();
                         found = store.found();
                     },
                     60 * 1000 * 1000));
    return found;
}

class PowerCut : public ::testing::Test {
  protected:
    void SetUp() override { printk_set_mirror(collect_log); }
    void TearDown() override {
        printk_set_mirror(nullptr);
        flash_board_close();
    }
};

TEST_F(PowerCut, AfterEachPageOfAWriteTheNextStartFindsTheOldOrTheNewRecordWhole) {
    for (const Store &store : stores()) {
        // The journal's copy and its header, the region with its validity
        // field's page twice, the checksum table, and the header erased.
        const unsigned int commit = store.pages + 1;
        const unsigned int commands = 2 * store.pages + 4;
        for (unsigned int k = 0; k <= commands; ++k) {
            SCOPED_TRACE(std::string(store.name) + ": power lost after " + std::to_string(k) +
                         " of " + std::to_string(commands) + " pages");
            bool failed = false;
            const Found found = cut_and_start(store, k, &failed);
            // A cut at the last page leaves the journal committed but the record
            // whole: the write succeeded, and the next start writes it again.
            EXPECT_EQ(k + 1 < commands, failed);
            EXPECT_EQ(k < commit ? FOUND_OLD : FOUND_NEW, found) << found_name(found);
            EXPECT_EQ(std::string::npos, g_log.find(store.defaultsLog)) << g_log;
            // Nor is the record found damaged: its checksum went with it.
            EXPECT_EQ(std::string::npos, g_log.find("stored checksum")) << g_log;
        }
    }
}

// A fresh unit loses power at each page of the defaults its first start writes:
// the next start finds every store whole (each store's defaults written again
// or finished from the journal), and a start after that writes nothing.
TEST_F(PowerCut, AtEachPageOfTheFirstStartTheNextStartHasEveryStoreWhole) {
    unsigned int commands = 0;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         flash_board_open_memory();
                         start_stores();
                         commands = flash_board_pages_written();
                     },
                     60 * 1000 * 1000));
    ASSERT_GT(commands, 80u);
    for (unsigned int k = 0; k < commands; ++k) {
        SCOPED_TRACE("power lost after " + std::to_string(k) + " of " + std::to_string(commands));
        EXPECT_EQ(1, kernel_test_run(
                         [&] {
                             flash_board_open_memory();
                             flash_board_cut_after_pages(k);
                             start_stores();
                             flash_board_clear_failures();
                             start_stores();
                             memcpy(&g_defaultConfig, getWorkingLoggerConfig(),
                                    sizeof g_defaultConfig);
                             EXPECT_EQ(FOUND_DEFAULTS, found_config());
                             EXPECT_EQ(FOUND_DEFAULTS, found_script());
                             EXPECT_EQ(FOUND_DEFAULTS, found_tracks());
                             EXPECT_FALSE(versionChanged(&getSavedLoggerConfig()->TwpVersionInfo));
                             EXPECT_FALSE(versionChanged(&get_tracks()->versionInfo));
                             const uint32_t before = flash_board_pages_written();
                             g_log.clear();
                             start_stores();
                             EXPECT_EQ(before, flash_board_pages_written()) << g_log;
                         },
                         60 * 1000 * 1000));
    }
}

// What the start does with the journal: a committed write whose region write
// failed for good (a page that kept failing) is finished once the page works;
// a header that is not whole, or whose record a later write began to replace,
// is cleared and the region left as it is.
TEST_F(PowerCut, TheStartFinishesACommittedWriteAndClearsAnIncompleteOne) {
    flash_board_open_memory();
    std::vector<uint8_t> record(2 * MEMORY_PAGE_SIZE + 40, 0x5A);
    const uint32_t address = FLASH_TRACKS_ADDRESS;
    const uint32_t page = (address - FLASH_BASE_ADDRESS) / MEMORY_PAGE_SIZE;
    flash_board_fail_page(page + 1);
    ASSERT_EQ(MEMORY_FLASH_WRITE_ERROR,
              memory_flash_record(address, record.data(), record.size(), 0, 4));
    flash_board_clear_failures();
    std::vector<uint8_t> stored(record.size());
    ASSERT_EQ(0, flash_board_read(address, stored.data(), stored.size()));
    EXPECT_NE(record, stored);
    MemoryJournalRecovery recovery = {0, 0};
    EXPECT_EQ(MEMORY_JOURNAL_FINISHED, memory_recover_journal(&recovery));
    EXPECT_EQ(address, recovery.address);
    EXPECT_EQ(record.size(), recovery.length);
    ASSERT_EQ(0, flash_board_read(address, stored.data(), stored.size()));
    EXPECT_EQ(record, stored);
    EXPECT_EQ(MEMORY_JOURNAL_EMPTY, memory_recover_journal(nullptr));

    // A committed header over a record one byte of which changed since.
    flash_board_fail_page(page);
    std::vector<uint8_t> next(record.size(), 0x33);
    ASSERT_EQ(MEMORY_FLASH_WRITE_ERROR,
              memory_flash_record(address, next.data(), next.size(), 0, 4));
    flash_board_clear_failures();
    uint8_t journalPage[MEMORY_PAGE_SIZE];
    ASSERT_EQ(0, flash_board_read(FLASH_JOURNAL_ADDRESS + MEMORY_PAGE_SIZE, journalPage,
                                  sizeof journalPage));
    journalPage[7] ^= 1;
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_JOURNAL_ADDRESS + MEMORY_PAGE_SIZE,
                                                        journalPage, sizeof journalPage));
    EXPECT_EQ(MEMORY_JOURNAL_DISCARDED, memory_recover_journal(nullptr));
    ASSERT_EQ(0, flash_board_read(address, stored.data(), stored.size()));
    EXPECT_EQ(record, stored);  // the failed write never touched the region
    EXPECT_EQ(MEMORY_JOURNAL_EMPTY, memory_recover_journal(nullptr));

    // A header page holding anything but a whole header.
    const uint8_t junk[24] = {'J', 'R', 'N', 'L', 1, 2, 3};
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_JOURNAL_ADDRESS, junk, sizeof junk));
    EXPECT_EQ(MEMORY_JOURNAL_DISCARDED, memory_recover_journal(nullptr));
    EXPECT_EQ(MEMORY_JOURNAL_EMPTY, memory_recover_journal(nullptr));
    ASSERT_EQ(0, flash_board_read(address, stored.data(), stored.size()));
    EXPECT_EQ(record, stored);
}

// The stored bytes are what a whole write of the region stores: only the order
// of the pages differs; the write costs the journal's copy and four pages more
// (the journal's header, the validity field's page again, the checksum table,
// the header erased).
TEST_F(PowerCut, RecordWriterStoresTheSameBytesAsARegionWrite) {
    flash_board_open_memory();
    std::vector<uint8_t> record(3 * MEMORY_PAGE_SIZE + 17);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = uint8_t(i * 13 + 5);
    }
    const uint32_t address = FLASH_SCRIPT_ADDRESS;
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(address, record.data(), record.size()));
    std::vector<uint8_t> byRegion(4 * MEMORY_PAGE_SIZE);
    ASSERT_EQ(0, flash_board_read(address, byRegion.data(), byRegion.size()));

    flash_board_open_memory();
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_record(address, record.data(), record.size(),
                                                        3 * MEMORY_PAGE_SIZE + 4, 4));
    EXPECT_EQ(4u + 1u + 5u + 1u + 1u, flash_board_pages_written());
    std::vector<uint8_t> byRecord(byRegion.size());
    ASSERT_EQ(0, flash_board_read(address, byRecord.data(), byRecord.size()));
    EXPECT_EQ(byRegion, byRecord);

    // A field that does not lie inside the record and one page is refused.
    EXPECT_EQ(MEMORY_FLASH_WRITE_ERROR,
              memory_flash_record(address, record.data(), record.size(), MEMORY_PAGE_SIZE - 2, 4));
    EXPECT_EQ(MEMORY_FLASH_WRITE_ERROR,
              memory_flash_record(address, record.data(), record.size(), record.size() - 2, 4));
}

}  // namespace

// The stored checksums: a record written has its CRC-32 in the table, and a bit
// flipped in its region is found; the journal puts back the record it still
// holds (the last one written) and no other; a region without a whole entry (a
// table from before checksums, a torn entry) is left to the range checks; a
// record written without the journal (larger than it) still gets its entry.
TEST_F(PowerCut, StoredChecksumsFindAFlippedBitAndTheJournalPutsBackTheLastRecord) {
    flash_board_open_memory();
    std::vector<uint8_t> config(3 * MEMORY_PAGE_SIZE + 10, 0x11);
    std::vector<uint8_t> tracks(2 * MEMORY_PAGE_SIZE + 3, 0x22);
    const unsigned int configLength = static_cast<unsigned int>(config.size());
    const unsigned int tracksLength = static_cast<unsigned int>(tracks.size());
    EXPECT_EQ(MEMORY_CHECK_NONE, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_record(FLASH_CONFIG_ADDRESS, config.data(), configLength, 0, 4));
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_record(FLASH_TRACKS_ADDRESS, tracks.data(), tracksLength, 0, 4));
    EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
    EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_TRACKS_ADDRESS, tracksLength, "tracks"));
    // Another length than the stored one: no checksum for that record.
    EXPECT_EQ(MEMORY_CHECK_NONE, memory_check_record(FLASH_CONFIG_ADDRESS, configLength - 1, "config"));

    auto flip = [](uint32_t address, uint8_t mask) {
        uint8_t page[MEMORY_PAGE_SIZE];
        const uint32_t start = address - address % MEMORY_PAGE_SIZE;
        ASSERT_EQ(0, flash_board_read(start, page, sizeof page));
        page[address - start] ^= mask;
        ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(start, page, sizeof page));
    };
    // Each bit of a byte in each record: the configuration's is damaged for good,
    // the track database's (the journal's last record) is put back.
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        flip(FLASH_CONFIG_ADDRESS + 2 * MEMORY_PAGE_SIZE + 7, uint8_t(1 << bit));
        EXPECT_EQ(MEMORY_CHECK_BAD, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
        flip(FLASH_CONFIG_ADDRESS + 2 * MEMORY_PAGE_SIZE + 7, uint8_t(1 << bit));
        flip(FLASH_TRACKS_ADDRESS + configLength % tracksLength, uint8_t(1 << bit));
        EXPECT_EQ(MEMORY_CHECK_RESTORED, memory_check_record(FLASH_TRACKS_ADDRESS, tracksLength, "tracks"));
        std::vector<uint8_t> stored(tracks.size());
        ASSERT_EQ(0, flash_board_read(FLASH_TRACKS_ADDRESS, stored.data(), stored.size()));
        EXPECT_EQ(tracks, stored);
        EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_TRACKS_ADDRESS, tracksLength, "tracks"));
    }

    // A torn table (one bit of an entry changed) counts as none, and the next
    // write of a record starts it again.
    uint8_t table[MEMORY_PAGE_SIZE];
    ASSERT_EQ(0, flash_board_read(FLASH_CHECKSUM_ADDRESS, table, sizeof table));
    table[8 + 12 + 8] ^= 0x01;  // the second entry's CRC
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_CHECKSUM_ADDRESS, table, sizeof table));
    EXPECT_EQ(MEMORY_CHECK_NONE, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
    EXPECT_EQ(MEMORY_CHECK_NONE, memory_check_record(FLASH_TRACKS_ADDRESS, tracksLength, "tracks"));
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_record(FLASH_CONFIG_ADDRESS, config.data(), configLength, 0, 4));
    EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
    EXPECT_EQ(MEMORY_CHECK_NONE, memory_check_record(FLASH_TRACKS_ADDRESS, tracksLength, "tracks"));

    // A record larger than the journal: written in place, its entry after it.
    std::vector<uint8_t> large(MEMORY_JOURNAL_CAPACITY + MEMORY_PAGE_SIZE, 0x44);
    const unsigned int largeLength = static_cast<unsigned int>(large.size());
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_record(FLASH_SCRIPT_ADDRESS, large.data(), largeLength, 0, 4));
    EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_SCRIPT_ADDRESS, largeLength, "script"));
    flip(FLASH_SCRIPT_ADDRESS + 5000, 0x80);
    EXPECT_EQ(MEMORY_CHECK_BAD, memory_check_record(FLASH_SCRIPT_ADDRESS, largeLength, "script"));
    EXPECT_EQ(MEMORY_CHECK_OK, memory_check_record(FLASH_CONFIG_ADDRESS, configLength, "config"));
}

// A store whose checksum does not match is named in the log and replaced by its
// factory record, as a store whose fields fail their ranges is; the start after
// that finds nothing to say.
TEST_F(PowerCut, AStoreWhoseChecksumDoesNotMatchIsNamedAndReplacedByItsFactoryRecord) {
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         flash_board_open_memory();
                         start_stores();
                         // The script is the first start's last record: the
                         // journal would put it back, so the journal is wiped.
                         std::vector<uint8_t> erased(MEMORY_JOURNAL_CAPACITY, 0xFF);
                         ASSERT_EQ(MEMORY_FLASH_SUCCESS,
                                   memory_flash_region(FLASH_JOURNAL_ADDRESS + MEMORY_PAGE_SIZE,
                                                       erased.data(), MEMORY_JOURNAL_CAPACITY));
                         const struct {
                             uint32_t address;
                             const char *said;
                         } stores[] = {
                             {FLASH_CONFIG_ADDRESS + 1000,
                              "config: stored checksum does not match: factory values"},
                             {FLASH_SCRIPT_ADDRESS + 3,
                              "script: stored checksum does not match: factory values"},
                             {FLASH_TRACKS_ADDRESS + 100,
                              "tracks: stored checksum does not match: factory values"},
                         };
                         for (const auto &s : stores) {
                             SCOPED_TRACE(s.said);
                             uint8_t page[MEMORY_PAGE_SIZE];
                             const uint32_t start = s.address - s.address % MEMORY_PAGE_SIZE;
                             ASSERT_EQ(0, flash_board_read(start, page, sizeof page));
                             std::vector<uint8_t> before(page, page + sizeof page);
                             page[s.address - start] ^= 0x10;
                             ASSERT_EQ(MEMORY_FLASH_SUCCESS,
                                       memory_flash_region(start, page, sizeof page));
                             g_log.clear();
                             start_stores();
                             EXPECT_NE(std::string::npos, g_log.find(s.said)) << g_log;
                             ASSERT_EQ(0, flash_board_read(start, page, sizeof page));
                             EXPECT_EQ(before, std::vector<uint8_t>(page, page + sizeof page));
                             g_log.clear();
                             start_stores();
                             EXPECT_EQ(std::string::npos, g_log.find("stored checksum")) << g_log;
                         }
                     },
                     60 * 1000 * 1000));
}
