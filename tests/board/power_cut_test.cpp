// Power cuts in the middle of a flash write: for the configuration, the script
// and the track database, the board's flash loses power after each page of the
// write in turn, and the next start must find the old record, the new one, or a
// record it takes for damaged and replaces with its defaults (logged as for a
// version change); never old and new pages mixed.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

const char *found_name(Found f) {
    static const char *names[] = {"old", "new", "defaults", "a mix"};
    return names[f];
}

// One stored record: how to write a recognisable version of it (0 old, 1 new),
// how to start again, and what the start found.
struct Store {
    const char *name;
    unsigned int pages;                  // pages of the record
    std::function<int(int)> write;       // 0 on success
    std::function<void()> start;         // the record's start-up check
    std::function<Found()> found;        // what the reader sees after the start
    const char *defaultsLog;             // what the start logs when it restores defaults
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
                         initialize_tracks();
                         initialize_logger_config();
                         initialize_script();
                         memcpy(&g_defaultConfig, getWorkingLoggerConfig(), sizeof g_defaultConfig);
                         ASSERT_EQ(0, store.write(0));
                         ASSERT_EQ(FOUND_OLD, store.found());
                         flash_board_cut_after_pages(pagesBeforeCut);
                         *writeFailed = store.write(1) != 0;
                         flash_board_clear_failures();
                         g_log.clear();
                         initialize_tracks();
                         initialize_logger_config();
                         initialize_script();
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

TEST_F(PowerCut, AfterEachPageOfAWriteTheNextStartFindsOldNewOrDefaultsNeverAMix) {
    for (const Store &store : stores()) {
        // The record's pages and the one more page the write costs.
        const unsigned int commands = store.pages + 1;
        for (unsigned int k = 0; k <= commands; ++k) {
            SCOPED_TRACE(std::string(store.name) + ": power lost after " + std::to_string(k) +
                         " of " + std::to_string(commands) + " pages");
            bool failed = false;
            const Found found = cut_and_start(store, k, &failed);
            EXPECT_NE(FOUND_MIX, found) << found_name(found);
            if (k == 0) {
                // Nothing was touched.
                EXPECT_TRUE(failed);
                EXPECT_EQ(FOUND_OLD, found) << found_name(found);
            } else if (k < commands) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(FOUND_DEFAULTS, found) << found_name(found);
                EXPECT_NE(std::string::npos, g_log.find(store.defaultsLog)) << g_log;
            } else {
                EXPECT_FALSE(failed);
                EXPECT_EQ(FOUND_NEW, found) << found_name(found);
                EXPECT_EQ(std::string::npos, g_log.find(store.defaultsLog)) << g_log;
            }
        }
    }
}

// The stored bytes are what a whole write of the region stores: only the order
// of the pages differs, and the write costs one page more.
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
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_record(address, record.data(), record.size(), 3 * MEMORY_PAGE_SIZE + 4, 4));
    EXPECT_EQ(5u, flash_board_pages_written());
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
