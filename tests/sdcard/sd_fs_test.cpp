// The host board's card file layer, the card service and the write test.
#include <sys/stat.h>

#include <string>

#include "sdcard_device.h"
#include "sd_test_support.h"
#include "sdcard.h"
#include "board_core.h"
#include "sdcard_board.h"

namespace sdtest {
namespace {

// Mounts the card before each test and leaves `file` for the test to open. Tests may end with the
// file open, closed or invalidated.
class FileLayer : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        ASSERT_EQ(f_mount(&fs, "0", 1), SD_OK);
    }
    // The close and the unmount come before the base class teardown, which expects no open files
    // and then deletes the card directory. Their results are ignored because many tests have
    // already closed the file or unmounted.
    void TearDown() override {
        f_close(&file);
        f_mount(nullptr, "0", 1);
        CardTest::TearDown();
    }
    SdFileSystem fs = {};
    SdFile file = {};
};

TEST_F(FileLayer, OpenModes) {
    writeFile(path("old.txt"), "kept");
    // CREATE_NEW refuses an existing file and leaves it as it was: "kept" is still there for the
    // append below.
    EXPECT_EQ(f_open(&file, "old.txt", SD_MODE_CREATE_NEW), SD_EXIST);
    EXPECT_EQ(f_open(&file, "none.txt", SD_MODE_WRITE_EXISTING), SD_NO_FILE);

    // WRITE_EXISTING starts at the end of the file, so the five characters follow "kept" instead
    // of overwriting it. CREATE_ALWAYS, further down, empties the file at open even when nothing
    // is written.
    ASSERT_EQ(f_open(&file, "old.txt", SD_MODE_WRITE_EXISTING), SD_OK);
    EXPECT_EQ(f_puts("+more", &file), 5);
    EXPECT_EQ(f_close(&file), SD_OK);
    EXPECT_EQ(readFile(path("old.txt")), "kept+more");

    ASSERT_EQ(f_open(&file, "old.txt", SD_MODE_CREATE_ALWAYS), SD_OK);
    EXPECT_EQ(f_close(&file), SD_OK);
    EXPECT_EQ(readFile(path("old.txt")), "");

    // The "0:/" prefix names the same root directory, so the file appears as plain new.log on the
    // host. Closing it a second time is an error, not a no-op.
    ASSERT_EQ(f_open(&file, "0:/new.log", SD_MODE_CREATE_NEW), SD_OK);
    EXPECT_EQ(f_close(&file), SD_OK);
    EXPECT_TRUE(fileExists(path("new.log")));
    EXPECT_EQ(f_close(&file), SD_INVALID_OBJECT);
}

TEST_F(FileLayer, OnlyShortNamesInTheRootDirectory) {
    // In order: a climb out of the directory, a subdirectory, a base name over 8 characters, an
    // extension over 3, an empty name, no base, a dot with no extension, a space, and two dots.
    // CREATE_ALWAYS would create each file if its name were accepted.
    for (const char *name : {"../escape.txt", "a/b.txt", "toolongname.log", "a.logx", "", ".log",
                             "a.", "a b.txt", "a..b"}) {
        EXPECT_EQ(f_open(&file, name, SD_MODE_CREATE_ALWAYS), SD_INVALID_NAME) << name;
    }
    EXPECT_EQ(f_open(&file, nullptr, SD_MODE_CREATE_ALWAYS), SD_INVALID_NAME);
    // The name is valid here, so the refusal comes from the mode, which asks for no access.
    EXPECT_EQ(f_open(&file, "x.txt", 0), SD_DENIED);
    EXPECT_FALSE(fileExists(dir + "/../escape.txt"));
}

TEST_F(FileLayer, DataReachesTheHostFileWhenFlushed) {
    ASSERT_EQ(f_open(&file, "tw_0.log", SD_MODE_CREATE_NEW), SD_OK);
    EXPECT_EQ(f_puts("a,b\n", &file), 4);
    // Four characters do not fill a sector, so they wait in the buffer until the sync.
    EXPECT_EQ(readFile(path("tw_0.log")), "");
    EXPECT_EQ(f_sync(&file), SD_OK);
    EXPECT_EQ(readFile(path("tw_0.log")), "a,b\n");

    // A full sector goes out at once.
    const std::string sector(SD_SECTOR_SIZE, 'x');
    // The sync emptied the buffer, so filling starts again from zero: one whole sector goes out
    // behind the 4 bytes already there, and "tail" waits for the close.
    EXPECT_EQ(f_puts((sector + "tail").c_str(), &file), SD_SECTOR_SIZE + 4);
    EXPECT_EQ(readFile(path("tw_0.log")).size(), 4u + SD_SECTOR_SIZE);
    EXPECT_EQ(f_close(&file), SD_OK);
    EXPECT_EQ(readFile(path("tw_0.log")), "a,b\n" + sector + "tail");
}

// Gathered sectors (fast runs) stay off the host file until something puts
// them there; every way out writes all that reached the card, and a flush or a
// close the partial sector too.
TEST_F(FileLayer, GatheredSectorsReachTheHostFile) {
    const std::string sectors(3 * SD_SECTOR_SIZE, 's');
    // Each row is one way out. The lambdas capture nothing, which lets them convert to plain
    // function pointers; the file comes in as the argument.
    const struct {
        const char *way;
        void (*out)(SdFile *file);
        bool tail;  // the partial sector goes too
    } kWays[] = {
        {"flush", [](SdFile *f) { EXPECT_EQ(f_sync(f), SD_OK); }, true},
        {"close", [](SdFile *f) { EXPECT_EQ(f_close(f), SD_OK); }, true},
        {"end of the run", [](SdFile *) { board_run_stop_hooks(); }, false},
        {"power cut", [](SdFile *) { board_run_power_loss_hooks(); }, false},
        {"gathering off", [](SdFile *) { sdcard_board_gather_sectors(false); }, false},
        {"unmounted, then closed", [](SdFile *f) {
             f_mount(nullptr, "0", 1);
             EXPECT_EQ(f_close(f), SD_INVALID_OBJECT);
         }, false},
    };
    int n = 0;
    for (const auto &way : kWays) {
        SCOPED_TRACE(way.way);
        // Mounted again on every pass, because the last way out leaves no file system behind. The
        // numbered names g0.txt, g1.txt and so on keep CREATE_NEW from meeting an earlier file.
        ASSERT_EQ(f_mount(&fs, "0", 1), SD_OK);
        const std::string name = "g" + std::to_string(n++) + ".txt";
        sdcard_board_gather_sectors(true);
        ASSERT_EQ(f_open(&file, name.c_str(), SD_MODE_CREATE_NEW), SD_OK);
        EXPECT_EQ(f_puts((sectors + "tail").c_str(), &file), int(sectors.size()) + 4);
        // Three full sectors would already be on the host without gathering; here the file must
        // still be empty.
        EXPECT_EQ(readFile(path(name.c_str())), "");
        way.out(&file);
        EXPECT_EQ(readFile(path(name.c_str())), way.tail ? sectors + "tail" : sectors);
        // For the flush and close rows this adds nothing to the data; for the others it ends the
        // open file so the next pass can reuse the object.
        f_close(&file);
        sdcard_board_gather_sectors(false);
    }
    // Past the gathering size the sectors go without a flush.
    ASSERT_EQ(f_mount(&fs, "0", 1), SD_OK);
    sdcard_board_gather_sectors(true);
    ASSERT_EQ(f_open(&file, "big.txt", SD_MODE_CREATE_NEW), SD_OK);
    // All 64 KiB must be on the host before the close, so neither a gathered sector nor a partial
    // one may be left waiting.
    const std::string block(64 * 1024, 'b');
    EXPECT_EQ(f_puts(block.c_str(), &file), int(block.size()));
    EXPECT_EQ(readFile(path("big.txt")), block);
    EXPECT_EQ(f_close(&file), SD_OK);
    sdcard_board_gather_sectors(false);
}

// An unmount drops the file from the open count at once, although the later close reports an
// error. Writing and syncing fail too, and a new open needs a mounted drive.
TEST_F(FileLayer, UnmountingInvalidatesOpenFiles) {
    ASSERT_EQ(f_open(&file, "a.txt", SD_MODE_CREATE_NEW), SD_OK);
    f_puts("lost", &file);
    EXPECT_EQ(f_mount(nullptr, "0", 1), SD_OK);
    EXPECT_EQ(fs.mounted, 0);
    EXPECT_EQ(f_puts("x", &file), -1);
    EXPECT_EQ(f_sync(&file), SD_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), SD_INVALID_OBJECT);
    EXPECT_EQ(sdcard_board_open_files(), 0);
    EXPECT_EQ(f_open(&file, "b.txt", SD_MODE_CREATE_NEW), SD_NOT_ENABLED);
    EXPECT_EQ(f_mount(&fs, "1", 1), SD_INVALID_DRIVE);
}

// The steps build on each other: the protected card uses the mount from SetUp, the missing card
// makes a new mount fail, and the failing card therefore has to be mounted again before a file can
// be opened.
TEST_F(FileLayer, CardStates) {
    sdcard_board_set_state(SD_CARD_PROTECTED);
    EXPECT_EQ(f_open(&file, "p.txt", SD_MODE_CREATE_NEW), SD_WRITE_PROTECTED);
    EXPECT_EQ(sdcard_device_status() & SD_STATUS_PROTECT, SD_STATUS_PROTECT);
    EXPECT_FALSE(fileExists(path("p.txt")));

    sdcard_board_set_state(SD_CARD_MISSING);
    EXPECT_EQ(sdcard_device_init(), SD_STATUS_NOINIT | SD_STATUS_NODISK);
    EXPECT_EQ(f_open(&file, "m.txt", SD_MODE_CREATE_NEW), SD_NOT_READY);
    EXPECT_EQ(f_mount(&fs, "0", 1), SD_NOT_READY);

    sdcard_board_set_state(SD_CARD_FAILING);
    EXPECT_EQ(f_mount(&fs, "0", 1), SD_OK);
    ASSERT_EQ(f_open(&file, "f.txt", SD_MODE_CREATE_NEW), SD_OK);
    EXPECT_EQ(f_puts("data", &file), 4);  // still in the sector buffer
    EXPECT_EQ(f_sync(&file), SD_DISK_ERR);
    // The failed sync marks the file as broken: later writes return -1 and another sync reports
    // SD_INT_ERR instead of trying the card again.
    EXPECT_EQ(f_puts("more", &file), -1);
    EXPECT_EQ(f_sync(&file), SD_INT_ERR);
    EXPECT_NE(f_close(&file), SD_OK);
    EXPECT_EQ(readFile(path("f.txt")), "");

    SdCardState state;
    EXPECT_TRUE(sdcard_board_parse_state("protected", &state));
    EXPECT_EQ(state, SD_CARD_PROTECTED);
    EXPECT_FALSE(sdcard_board_parse_state("broken", &state));
}

TEST_F(FileLayer, CardFailingInTheMiddleOfAFile) {
    ASSERT_EQ(f_open(&file, "mid.txt", SD_MODE_CREATE_NEW), SD_OK);
    // The card accepts 10 more bytes. The first ten use them up, and the next three are accepted
    // into the buffer, so their loss shows only at the sync.
    sdcard_board_fail_after(10);
    EXPECT_EQ(f_puts("0123456789", &file), 10);
    EXPECT_EQ(f_sync(&file), SD_OK);
    EXPECT_EQ(f_puts("abc", &file), 3);
    EXPECT_EQ(f_sync(&file), SD_DISK_ERR);
    f_close(&file);
    EXPECT_EQ(readFile(path("mid.txt")), "0123456789");
}

TEST_F(FileLayer, TimeStampFromTheLastFix) {
    // 2015-06-01 12:34:56 UTC
    setLastFix(1433162096000LL);
    ASSERT_EQ(f_open(&file, "t.txt", SD_MODE_CREATE_NEW), SD_OK);
    f_puts("x", &file);
    EXPECT_EQ(f_close(&file), SD_OK);
    struct stat st;
    ASSERT_EQ(stat(path("t.txt").c_str(), &st), 0);
    // The fix in milliseconds divided by 1000: the host file carries GPS time, not the time at
    // which the test ran.
    EXPECT_EQ(st.st_mtime, 1433162096);
}

TEST_F(CardTest, FatTimeNeedsAValidDateFrom1980) {
    setLastFix(0);
    EXPECT_EQ(get_fattime(), 0u);
    // One second before the FAT epoch of 1980. The date itself is valid, so only the year limit
    // can give 0.
    setLastFix(315532799000LL);  // 1979-12-31 23:59:59
    EXPECT_EQ(get_fattime(), 0u);
    setLastFix(1433162096000LL);  // 2015-06-01 12:34:56
    // FAT packs years since 1980 (2015 gives 35), month, day, hour, minute and seconds halved (56
    // gives 28).
    EXPECT_EQ(get_fattime(),
              (35u << 25) | (6u << 21) | (1u << 16) | (12u << 11) | (34u << 5) | 28u);
}

TEST_F(CardTest, MountNeedsACard) {
    EXPECT_EQ(InitFS(), 0);
    EXPECT_EQ(UnmountFS(), 0);
    sdcard_board_set_state(SD_CARD_MISSING);
    EXPECT_EQ(InitFS(), SD_STATUS_NOINIT | SD_STATUS_NODISK);
    EXPECT_EQ(drainLog(), "sdcard: Disk init fail\r\n");
    EXPECT_GT(spiTakes(), 0);
}

// Mounts nothing beforehand, since TestSDWrite claims, mounts, unmounts and releases the card
// itself.
class WriteTest : public CardTest {};

TEST_F(WriteTest, QuietSuccessWritesOnlyOne) {
    // The first mount in the process allocates the file system object, which stays.
    ASSERT_EQ(InitFS(), 0);
    ASSERT_EQ(UnmountFS(), 0);
    const int allocationsBefore = openAllocations();
    // The arguments after the serial are line count, flushing and quiet. A quiet run prints just 1
    // for success or 0 for failure.
    TestSDWrite(captureSerial(), 10, 1, 1);
    EXPECT_EQ(captured(), "1");
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        expected += "The quick brown fox jumped over the lazy dog\n";
    }
    EXPECT_EQ(readFile(path("test1.txt")), expected);
    // One reset per line keeps a long write from tripping the watchdog.
    EXPECT_EQ(watchdogResets(), 10);
    EXPECT_EQ(openAllocations(), allocationsBefore);  // the file object is freed again
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
}

TEST_F(WriteTest, ReportsEachStep) {
    writeFile(path("test1.txt"), "old content that is replaced");
    TestSDWrite(captureSerial(), 2, 0, 0);
    EXPECT_EQ(captured(),
              "Test Write: Lines: 2\r\nFlushing Enabled: 0\r\nCard Init... 0\r\n"
              "Opening File... 0\r\nWriting file..Ticks to write: 0\r\nClosing... 0\r\n"
              "Unmounting... 0\r\nSUCCESS");
    // Each line is 44 characters and a newline, 45 bytes.
    EXPECT_EQ(readFile(path("test1.txt")).size(), 2u * 45u);
}

// The card takes time for every line, more when each is flushed: a long write
// test lets unit time pass (and the other tasks run) as it goes.
TEST_F(WriteTest, EveryLineTakesTheCardsTime) {
    TestSDWrite(captureSerial(), 100, 0, 1);
    const uint64_t plain = chargedUs();
    TestSDWrite(captureSerial(), 100, 1, 1);
    // The charged time adds up across both runs, so the first run's share is taken off. The floors
    // are 10 us for a plain line and 1000 us for a flushed one.
    const uint64_t flushed = chargedUs() - plain;
    EXPECT_EQ(captured(), "1");
    EXPECT_GE(plain, 100u * 10u);
    EXPECT_GE(flushed, 100u * 1000u);
}

TEST_F(WriteTest, Failures) {
    sdcard_board_set_state(SD_CARD_MISSING);
    TestSDWrite(captureSerial(), 1, 0, 0);
    EXPECT_EQ(captured(), "Test Write: Lines: 1\r\nFlushing Enabled: 0\r\nCard Init... ERROR3\r\n");
    TestSDWrite(captureSerial(), 1, 0, 1);
    EXPECT_EQ(captured(), "0");

    sdcard_board_set_state(SD_CARD_PROTECTED);
    TestSDWrite(captureSerial(), 1, 0, 1);
    EXPECT_EQ(captured(), "0");

    // Failing after the second line (flushing on): the line number is always shown.
    sdcard_board_set_state(SD_CARD_PRESENT);
    // 90 bytes hold two lines of 45. The third line enters the buffer but its flush fails, and the
    // fourth f_puts then returns -1, which gives "4(-1)".
    sdcard_board_fail_after(90);
    TestSDWrite(captureSerial(), 5, 1, 1);
    EXPECT_EQ(captured(), "4(-1)\r\n0");
    sdcard_board_fail_after(-1);

    // The message stands alone without the usual heading, so the file object is allocated before
    // anything is printed.
    failAllocationsFrom(0);
    TestSDWrite(captureSerial(), 1, 0, 0);
    EXPECT_EQ(captured(), "could not allocate file object\r\n");
    TestSDWrite(captureSerial(), 1, 0, 1);
    EXPECT_EQ(captured(), "0");
    failAllocationsFrom(-1);
    // None of the failures above may leave the card claimed, or later users would be refused.
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
}

TEST_F(WriteTest, ShellCommandArguments) {
    char name[] = "testSD";
    char ten[] = "10";
    char one[] = "1";
    char *defaults[] = {name};
    TestSD(captureSerial(), 1, defaults);  // one line, no flushing, not quiet
    // rfind with position 0 matches only at the start, so this checks the prefix without fixing
    // the tick count that follows.
    EXPECT_EQ(captured().rfind("Test Write: Lines: 1\r\nFlushing Enabled: 0\r\n", 0), 0u);
    EXPECT_EQ(captured().substr(captured().size() - 7), "SUCCESS");
    EXPECT_EQ(readFile(path("test1.txt")).size(), 45u);

    char *quiet[] = {name, ten, one, one};
    TestSD(captureSerial(), 4, quiet);
    EXPECT_EQ(captured(), "1");
    EXPECT_EQ(readFile(path("test1.txt")).size(), 450u);
}

TEST_F(WriteTest, RefusedWhileTheWriterHoldsTheCard) {
    // A claim returns 1 when it succeeds. With the writer as owner, the test must stop before it
    // mounts or creates anything.
    ASSERT_EQ(sdcard_claim(SDCARD_OWNER_WRITER), 1);
    TestSDWrite(captureSerial(), 1, 0, 0);
    EXPECT_EQ(captured(), "SD card in use by logging\r\nERROR-1\r\n");
    EXPECT_FALSE(fileExists(path("test1.txt")));
    sdcard_release(SDCARD_OWNER_WRITER);
}

}  // namespace
}  // namespace sdtest
