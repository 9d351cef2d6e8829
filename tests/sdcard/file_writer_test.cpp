// The log writer: file numbering, header and line formats, flushing, card
// failures and recovery, one message at a time.
#include <stdio.h>
#include <string.h>

#include <filesystem>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fileWriter.h"
#include "modp_numtoa.h"
#include "sampleRate.h"
#include "sd_test_support.h"
#include "sdcard.h"
#include "sdcard_board.h"

namespace sdtest {
namespace {

// Cuts both texts to one character less than their field, leaving room for the terminator. code is
// one of the SAMPLE_ rate codes, not a rate in hertz.
ChannelConfig channel(const char *label, const char *units, float min, float max, int code,
                      int precision) {
    ChannelConfig cfg = {};
    snprintf(cfg.label, sizeof cfg.label, "%.*s", int(sizeof cfg.label - 1), label);
    snprintf(cfg.units, sizeof cfg.units, "%.*s", int(sizeof cfg.units - 1), units);
    cfg.min = min;
    cfg.max = max;
    cfg.sampleRate = (uint16_t)code;
    cfg.precision = (uint8_t)precision;
    return cfg;
}

// A record of four slots: an integer, a 64-bit, a float and a double channel.
class Record {
  public:
    // The slots point into cfg and msg points at slots, so a Record must stay where it is: the
    // pointers in a copy would still lead to the original.
    Record() {
        cfg[0] = channel("Interval", "ms", 0, 0, SAMPLE_1Hz, 0);
        cfg[1] = channel("Utc", "ms", 0, 0, SAMPLE_1Hz, 0);
        cfg[2] = channel("Battery", "Volts", 0, 20, SAMPLE_1Hz, 2);
        cfg[3] = channel("Latitude", "Degrees", -180, 180, SAMPLE_10Hz, 6);
        const SampleData kinds[] = {SampleData_Int_Noarg, SampleData_LongLong_Noarg,
                                    SampleData_Float, SampleData_Double};
        for (int i = 0; i < 4; ++i) {
            slots[i] = {};
            slots[i].cfg = &cfg[i];
            slots[i].sampleData = kinds[i];
            slots[i].populated = true;
        }
        msg.type = LoggerMessageType_Sample;
        msg.sampleCount = 4;
        msg.ticks = 0;
        msg.channelSamples = slots;
    }
    // Changes the four values only; kind, precision and presence stay as a test left them. The
    // result is the same message each time, so it must be processed before the next call
    // overwrites it.
    const LoggerMessage *set(int32_t interval, int64_t utc, float battery, double latitude) {
        slots[0].valueInt = interval;
        slots[1].valueLongLong = utc;
        slots[2].valueFloat = battery;
        slots[3].valueDouble = latitude;
        return &msg;
    }
    ChannelConfig cfg[4];
    ChannelSample slots[4];
    LoggerMessage msg;
};

// Each column is label, units, min, max and rate in hertz. The limits follow the channel's
// precision: Interval with precision 0 gives 0, Battery with precision 2 gives 0.0 and 20.0.
const char kHeader[] =
    "\"Interval\"|\"ms\"|0|0|1,\"Utc\"|\"ms\"|0|0|1,\"Battery\"|\"Volts\"|0.0|20.0|1,"
    "\"Latitude\"|\"Degrees\"|-180.0|180.0|10\n";

const LoggerMessage kStart = {LoggerMessageType_Start, 0, 0, nullptr};
const LoggerMessage kStop = {LoggerMessageType_Stop, 0, 0, nullptr};
// A sample with no slots puts the writer on its recovery path.
const LoggerMessage kEmptySample = {LoggerMessageType_Sample, 0, 0, nullptr};

class Writer : public CardTest {
  protected:
    // Runs once for the whole suite. The tests then pass messages straight to
    // fileWriter_processMessage(), so each one has been dealt with when the call returns.
    static void SetUpTestSuite() { startFileWriterTask(4); }
    // The writer's state outlives a test. A file left open has to be stopped here, before the base
    // class does its own tear-down.
    void TearDown() override {
        if (fileWriter_status() == WRITING_ACTIVE) {
            fileWriter_processMessage(&kStop);
        }
        CardTest::TearDown();
    }
    int process(const LoggerMessage *msg) { return fileWriter_processMessage(msg); }
    // Advances unit time by `ms`.
    void advance(uint32_t ms) { setTicks(ticks() + ms / 5); }
    Record rec;
};

TEST_F(Writer, TaskAndQueue) {
    EXPECT_EQ(createdTask().name, "fileWriter");
    EXPECT_EQ(createdTask().stack, 200);
    EXPECT_EQ(createdTask().priority, 4u);
    ASSERT_NE(g_sampleRecordQueue, nullptr);
    // The queue holds pointers, not copies: what comes out below is the address of rec.msg. A
    // message must therefore stay valid until it has been taken.
    for (int i = 0; i < SAMPLE_RECORD_QUEUE_SIZE; ++i) {
        EXPECT_EQ(queue_logfile_record(&rec.msg), 1);
    }
    EXPECT_EQ(queue_logfile_record(&rec.msg), 0);
    const LoggerMessage *taken = nullptr;
    for (int i = 0; i < SAMPLE_RECORD_QUEUE_SIZE; ++i) {
        ASSERT_EQ(xQueueReceive(g_sampleRecordQueue, &taken, 0), pdTRUE);
        EXPECT_EQ(taken, &rec.msg);
    }
}

TEST_F(Writer, ARunMakesOneFileWithHeaderAndEveryRecord) {
    EXPECT_EQ(process(&kStart), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    EXPECT_EQ(process(rec.set(0, 1433162096000LL, 12.5f, 47.123456)), 0);
    EXPECT_EQ(process(rec.set(1000, 1433162097000LL, 12.25f, -122.3848)), 0);
    EXPECT_EQ(process(rec.set(-5, 0, 0.0f, 0.0)), 0);
    EXPECT_EQ(fileWriter_recordCount(), 3u);
    EXPECT_EQ(ledToggles(2), 3);
    // A stop that wrote its file needs no pause before the next session.
    EXPECT_EQ(process(&kStop), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);

    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) +
                                              "0,1433162096000,12.5,47.123456\n"
                                              "1000,1433162097000,12.25,-122.3848\n"
                                              "-5,0,0.0,0.0\n");
    const std::string log = drainLog();
    EXPECT_NE(log.find("Logging: Start\r\nOpen: tw_0.log\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging: wrote 3\r\nfile: close\r\n"), std::string::npos) << log;

    // The next run takes the next number.
    process(&kStart);
    process(rec.set(1, 2, 3, 4));
    process(&kStop);
    EXPECT_EQ(readFile(path("tw_1.log")), std::string(kHeader) + "1,2,3.0,4.0\n");
}

TEST_F(Writer, FileNumbering) {
    // The writer takes the lowest free number and not the one after the highest: with 0 and 2 on
    // the card it takes 1.
    const struct {
        std::vector<int> existing;
        const char *next;
    } cases[] = {
        {{}, "tw_0.log"},
        {{0, 1, 2, 3, 4}, "tw_5.log"},
        {{0, 2}, "tw_1.log"},
        {{1}, "tw_0.log"},
    };
    for (const auto &c : cases) {
        // The directory can be emptied here because every case ends with a stop, so no file is
        // open.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (int n : c.existing) {
            writeFile(path("tw_" + std::to_string(n) + ".log"), "old");
        }
        process(rec.set(1, 2, 3, 4));  // a sample opens a file too
        EXPECT_STREQ(fileWriter_fileName(), c.next);
        process(&kStop);
        EXPECT_EQ(readFile(path(c.next)), std::string(kHeader) + "1,2,3.0,4.0\n");
        for (int n : c.existing) {
            EXPECT_EQ(readFile(path("tw_" + std::to_string(n) + ".log")), "old");
        }
    }
}

TEST_F(Writer, SlotsNotTakenLeaveEmptyFields) {
    process(&kStart);
    // set() does not touch populated, so the slots switched off below are still off for the second
    // record, which has three commas and no text.
    rec.set(7, 8, 9.5f, 10.25);
    rec.slots[1].populated = false;
    rec.slots[3].populated = false;
    process(&rec.msg);
    rec.slots[0].populated = false;
    rec.slots[2].populated = false;
    process(&rec.msg);
    process(&kStop);
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "7,,9.5,\n,,,\n");
}

// The layout number the test gives its records (the logger task's ring in the
// unit); 0 leaves the writer to compare every record with the header.
uint32_t g_testLayout = 0;
uint32_t test_layout_of(const LoggerMessage *) {
    return g_testLayout;
}

// The logged channels change while a file is written: every line of a file has
// the field count and the channels of the header above it, so a record whose
// channels the header does not describe closes the file and starts the next.
TEST_F(Writer, ChangedChannelsGoOnInTheNextFileUnderTheirOwnHeader) {
    const struct {
        const char *what;
        std::function<void(Record &)> change;
        bool newFile;
        bool withLayoutSource;
    } cases[] = {
        {"a slot fewer", [](Record &r) { r.msg.sampleCount = 3; }, true, true},
        {"a slot fewer, no layout source", [](Record &r) { r.msg.sampleCount = 3; }, true, false},
        {"a rate", [](Record &r) { r.cfg[3].sampleRate = SAMPLE_5Hz; }, true, true},
        {"a label", [](Record &r) { strcpy(r.cfg[2].label, "Fuel"); }, true, true},
        {"a range", [](Record &r) { r.cfg[2].max = 15; }, true, false},
        {"another channel in a slot",
         [](Record &r) { r.cfg[1] = channel("Speed", "MPH", 0, 150, SAMPLE_1Hz, 2); }, true, true},
        {"nothing the header says", [](Record &) {}, false, true},
        {"nothing, no layout source", [](Record &) {}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Record r;
        g_testLayout = 7;
        fileWriter_set_layout_source(c.withLayoutSource ? test_layout_of : nullptr);
        process(&kStart);
        process(r.set(1, 2, 3, 4));
        process(r.set(5, 6, 7, 8));
        drainLog();
        c.change(r);
        g_testLayout = 8;  // the logger rebuilt its records
        process(r.set(9, 10, 11, 12));
        process(r.set(13, 14, 15, 16));
        process(&kStop);
        const std::string firstTwo = "1,2,3.0,4.0\n5,6,7.0,8.0\n";
        if (!c.newFile) {
            EXPECT_EQ(readFile(path("tw_0.log")),
                      std::string(kHeader) + firstTwo + "9,10,11.0,12.0\n13,14,15.0,16.0\n");
            EXPECT_FALSE(fileExists(path("tw_1.log")));
            continue;
        }
        EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + firstTwo);
        const std::string next = readFile(path("tw_1.log"));
        const size_t headerEnd = next.find('\n');
        ASSERT_NE(headerEnd, std::string::npos) << next;
        const std::string newHeader = next.substr(0, headerEnd + 1);
        EXPECT_NE(newHeader, kHeader);
        // Every record line has as many fields as the header above it.
        const auto fields = [](const std::string &line) {
            return std::count(line.begin(), line.end(), ',') + 1;
        };
        std::istringstream lines(next.substr(headerEnd + 1));
        std::string line;
        int records = 0;
        while (std::getline(lines, line)) {
            EXPECT_EQ(fields(line), fields(newHeader)) << line;
            records++;
        }
        EXPECT_EQ(records, 2) << next;
        const std::string log = drainLog();
        EXPECT_NE(log.find("Logging: channels changed, closing tw_0.log\r\nLogging: wrote 2\r\n"
                           "file: close\r\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Open: tw_1.log\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Logging: wrote 2\r\n"), log.rfind("Logging: wrote 2\r\n")) << log;
    }
    fileWriter_set_layout_source(nullptr);
}

TEST_F(Writer, LinesLongerThanTheBufferStayWhole) {
    std::vector<ChannelConfig> cfgs(40);
    std::vector<ChannelSample> slots(40);
    std::string header;
    std::string line;
    for (int i = 0; i < 40; ++i) {
        const std::string label = "Chan" + std::to_string(i);
        cfgs[i] = channel(label.c_str(), "Units", 0, 1000, SAMPLE_50Hz, 3);
        slots[i] = {};
        slots[i].cfg = &cfgs[i];
        slots[i].sampleData = SampleData_Float_Noarg;
        slots[i].populated = true;
        // Every expected number ends in 6, so the dropping of trailing zeros cannot make the
        // writer's text differ from what "%.3f" gives.
        slots[i].valueFloat = 123.456f + (float)i;
        header += (i ? "," : "") + ("\"" + label + "\"|\"Units\"|0.0|1000.0|50");
        char value[32];
        snprintf(value, sizeof value, "%.3f", 123.456 + i);
        line += (i ? "," : "") + std::string(value);
    }
    // The test would show nothing if the lines fitted into 256 characters. Forty values of 7
    // characters with 39 commas make 319.
    ASSERT_GT(header.size(), 256u);
    ASSERT_GT(line.size(), 256u);
    LoggerMessage msg = {LoggerMessageType_Sample, slots.size(), 0, slots.data()};
    process(&kStart);
    process(&msg);
    process(&msg);
    process(&kStop);
    EXPECT_EQ(readFile(path("tw_0.log")), header + "\n" + line + "\n" + line + "\n");
}

TEST_F(Writer, FlushesEveryFiveSeconds) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    // One tick of 5 ms short of the five seconds, so nothing is flushed; advance(5) below then
    // reaches exactly 5000. advance() drops any remainder of less than 5 ms.
    advance(4995);
    process(rec.set(2, 2, 2, 2));
    EXPECT_EQ(readFile(path("tw_0.log")), "");  // still in the card's buffer
    EXPECT_EQ(drainLog().find("file: flush"), std::string::npos);
    advance(5);
    process(rec.set(3, 3, 3, 3));
    // The record that brings about the flush is written first, so it is in the file too.
    EXPECT_EQ(readFile(path("tw_0.log")),
              std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n3,3,3.0,3.0\n");
    EXPECT_NE(drainLog().find("file: flush\r\n"), std::string::npos);
    // The period counts from the last flush, so 4000 ms later none is due.
    advance(4000);
    process(rec.set(4, 4, 4, 4));
    EXPECT_EQ(drainLog().find("file: flush"), std::string::npos);
}

TEST_F(Writer, MissingCardLeavesTheWriterIdle) {
    sdcard_board_set_state(SD_CARD_MISSING);
    EXPECT_EQ(process(&kStart), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    // LED 3 is the error light; it goes off again once a file opens.
    EXPECT_EQ(ledState(3), 1);
    EXPECT_EQ(drainLog(), "Logging: Start\r\nsdcard: Disk init fail\r\nFS init error: 3\r\n");
    EXPECT_EQ(process(rec.set(1, 2, 3, 4)), 1);  // each message is one more attempt
    // A sample goes through the same start as a start message, so the log repeats in full.
    EXPECT_EQ(drainLog(), "Logging: Start\r\nsdcard: Disk init fail\r\nFS init error: 3\r\n");

    sdcard_board_set_state(SD_CARD_PRESENT);
    EXPECT_EQ(process(rec.set(1, 2, 3, 4)), 0);
    EXPECT_EQ(ledState(3), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    // The writer holds the card as long as its file is open and gives it up at the stop; other
    // tests here check that a failure releases it as well.
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_WRITER);
    process(&kStop);
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
}

TEST_F(Writer, WriteProtectedCardHasNoFreeName) {
    sdcard_board_set_state(SD_CARD_PROTECTED);
    EXPECT_EQ(process(&kStart), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_EQ(ledState(3), 1);
    // The failure shows up when the file is opened, and not at initialisation as it does with a
    // missing card.
    EXPECT_NE(drainLog().find("File open err: -2\r\n"), std::string::npos);
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A card that fails in the middle of a file: the failure is seen at the next
// flush, the file is stopped, the failure logged at ERR with the error LED on,
// and only the records flushed before it are reported written. Nothing more goes
// to the card until logging starts again.
TEST_F(Writer, CardFailingMidFileStopsTheFileAndReportsOnlyWhatWasWritten) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    // Brings about the flush that makes records 1 and 2 count as written.
    advance(5000);
    process(rec.set(2, 2, 2, 2));  // flushed
    // 0 makes the very next write to the card fail; the -1 further down turns the failure off.
    sdcard_board_fail_after(0);
    process(rec.set(3, 3, 3, 3));
    EXPECT_EQ(fileWriter_writeFailed(), 0);  // still in the card's buffer
    drainLog();
    advance(5000);
    // Record 4 brings about the flush, which fails. Records 3 and 4 were taken but never reached
    // the card, so the log reports 2.
    EXPECT_EQ(process(rec.set(4, 4, 4, 4)), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_EQ(fileWriter_writeFailed(), 1);
    EXPECT_EQ(ledState(3), 1);
    EXPECT_EQ(drainLog(),
              "file: flush\r\nflush err:1\r\nfile: write error, stopped tw_0.log\r\n"
              "Logging: wrote 2\r\nfile: close\r\n");
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
    // Later records are not written and open no other file; the stop reports
    // nothing more.
    EXPECT_EQ(process(rec.set(5, 5, 5, 5)), 1);
    // A missing card is tried again by each sample, but after a failed write samples are turned
    // away until a start.
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    process(&kStop);
    EXPECT_EQ(drainLog().find("Logging: wrote"), std::string::npos);
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n");
    EXPECT_FALSE(std::filesystem::exists(path("tw_1.log")));

    // A new run tries the card again.
    sdcard_board_fail_after(-1);
    EXPECT_EQ(process(&kStart), 0);
    EXPECT_EQ(fileWriter_writeFailed(), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
}

// A card whose every data write fails: the first line that reaches it fails,
// and no line is ever reported written.
TEST_F(Writer, FailingCardNeverReportsLinesWritten) {
    sdcard_board_set_state(SD_CARD_FAILING);
    EXPECT_EQ(process(&kStart), 0);
    int taken = 0;
    // 50 steps of 100 ms reach the five-second flush, so the failure must show well before the cap
    // of 100, which is there to end the loop if it does not.
    while (fileWriter_status() == WRITING_ACTIVE && taken < 100) {
        process(rec.set(taken, taken, 1, 1));
        advance(100);
        taken++;
    }
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_LT(taken, 100);
    const std::string log = drainLog();
    EXPECT_NE(log.find("file: write error, stopped tw_0.log"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging: wrote 0\r\n"), std::string::npos) << log;
    process(&kStop);
    EXPECT_EQ(drainLog().find("Logging: wrote"), std::string::npos);
    EXPECT_EQ(ledState(3), 1);
}

// The stop writes everything to the card before it reports the count; a stop
// whose last flush fails reports only what was flushed before.
TEST_F(Writer, StopFlushesBeforeItReportsTheCount) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    advance(5000);
    process(rec.set(2, 2, 2, 2));  // flushed
    process(rec.set(3, 3, 3, 3));
    // Record 3 was accepted before this, so it is the stop's own flush that meets the failure.
    sdcard_board_fail_after(0);
    drainLog();
    EXPECT_EQ(process(&kStop), 1);
    const std::string log = drainLog();
    EXPECT_NE(log.find("flush err:1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging: wrote 2\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Logging: wrote 3"), std::string::npos) << log;
    EXPECT_EQ(fileWriter_writeFailed(), 1);
}

TEST_F(Writer, RecoversFromARecordWithoutSlots) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    drainLog();
    // 0 means that the file was reopened and writing goes on.
    EXPECT_EQ(process(&kEmptySample), 0);
    EXPECT_EQ(drainLog(), "file: null sample record\r\nfile: Error writing, recovering..\r\n");
    EXPECT_EQ(ledState(3), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    process(rec.set(2, 2, 2, 2));
    // The record without slots is counted as well, though it adds no line to the file.
    EXPECT_EQ(fileWriter_recordCount(), 3u);
    process(&kStop);
    // The file goes on at its end; no second header.
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n");
    EXPECT_FALSE(fileExists(path("tw_1.log")));
}

TEST_F(Writer, FailedRecoveryClosesTheFile) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    advance(5000);
    process(rec.set(2, 2, 2, 2));  // flushed
    drainLog();
    // The card is gone: the reopen fails.
    sdcard_board_set_state(SD_CARD_MISSING);
    EXPECT_EQ(process(&kEmptySample), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_EQ(ledState(3), 1);
    const std::string log = drainLog();
    // The two lines must be adjacent: no count is reported between them.
    EXPECT_NE(log.find("file: error recovering tw_0.log\r\nfile: close\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
    // What was flushed before stays on the card.
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n");
}

TEST_F(Writer, StartWhileWritingClosesTheFileAndOpensTheNext) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    // The stop of the first session never came: its file ends here, and the new
    // session has its own file at once.
    EXPECT_EQ(process(&kStart), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    EXPECT_STREQ(fileWriter_fileName(), "tw_1.log");
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n");
    process(rec.set(2, 2, 2, 2));
    EXPECT_EQ(process(&kStop), 0);
    EXPECT_EQ(readFile(path("tw_1.log")), std::string(kHeader) + "2,2,2.0,2.0\n");
    // A stop with no file open only pauses.
    EXPECT_EQ(process(&kStop), 1);
}

TEST_F(Writer, StartUpFailures) {
    // The argument is the index of the first allocation to fail. The queue is allocation 0 and the
    // file object is 1, so this leaves the writer with no queue, and the 1 below leaves it with a
    // queue but no file object.
    failAllocationsFrom(0);
    startFileWriterTask(4);
    EXPECT_EQ(drainLog(), "file: sampleRecordQueue err\r\n");
    EXPECT_EQ(queue_logfile_record(&rec.msg), 0);
    failAllocationsFrom(1);
    // Read before the start, so that the comparison shows that no task is created without a file
    // object.
    const int tasks = createdTask().count;
    startFileWriterTask(4);
    EXPECT_EQ(drainLog(), "file: logfile sruct err\r\n");
    EXPECT_EQ(createdTask().count, tasks);
    EXPECT_EQ(process(&kStart), 0);  // no file object: nothing happens
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    failAllocationsFrom(-1);
    // The suite starts the task only once, so this call has to put back a working queue and file
    // object for the tests that follow.
    startFileWriterTask(4);
    EXPECT_EQ(createdTask().count, tasks + 1);
}

// The text a slot's value must have, formatted afresh.
std::string freshText(const ChannelSample &slot) {
    if (!slot.populated) {
        return "";
    }
    // Stays empty for a kind the switch does not know, which is the text expected for a damaged
    // kind.
    char text[32] = "";
    const int precision = slot.cfg != nullptr ? slot.cfg->precision : 0;
    switch (slot.sampleData) {
        case SampleData_Int_Noarg:
        case SampleData_Int:
            // The expected text comes from the modp routines, so these tests compare kept text
            // with fresh text and do not check the routines themselves.
            modp_itoa10(slot.valueInt, text);
            break;
        case SampleData_LongLong_Noarg:
        case SampleData_LongLong:
            modp_ltoa10(slot.valueLongLong, text);
            break;
        case SampleData_Float_Noarg:
        case SampleData_Float:
            modp_ftoa(slot.valueFloat, text, precision);
            break;
        case SampleData_Double_Noarg:
        case SampleData_Double:
            modp_dtoa(slot.valueDouble, text, precision);
            break;
        default:
            break;
    }
    return text;
}

std::string freshLine(const ChannelSample *slots, size_t count) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        line += (i ? "," : "") + freshText(slots[i]);
    }
    return line + "\n";
}

// The file's lines after its header.
std::string recordLines(const std::string &file) {
    // The header ends at the first newline; a file without one has no records.
    const size_t end = file.find('\n');
    return end == std::string::npos ? "" : file.substr(end + 1);
}

// The record lines of tw_0.log, tw_1.log, ... in turn: a run whose slot count
// changes goes on in the next file at each change.
std::string allRecordLines(const std::string &dir) {
    std::string lines;
    for (int n = 0;; ++n) {
        const std::string file = dir + "/tw_" + std::to_string(n) + ".log";
        if (!fileExists(file)) {
            return lines;
        }
        lines += recordLines(readFile(file));
    }
}

// A layout number that never changes: the writer takes the slots for the
// header's as long as their count is (the unit's ring changes the number at
// every rebuild, so channels changed by a rebuild are caught there).
uint32_t same_layout_of(const LoggerMessage *) {
    return 1;
}

float floatOf(uint32_t bits) {
    float value;
    // memcpy() moves the bits unchanged; a cast of the number would convert it, and reading
    // through a cast pointer would break the aliasing rules.
    memcpy(&value, &bits, sizeof value);
    return value;
}

double doubleOf(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// A slot whose value, kind, precision or presence is what it was in the record
// before gets its text again without being formatted; whatever changed, each
// line is what formatting every value afresh gives.
TEST_F(Writer, RepeatedValuesKeepTheirTextUntilValueKindOrPrecisionChanges) {
    ChannelSample *f = &rec.slots[2];  // float, precision 2
    ChannelSample *d = &rec.slots[3];  // double, precision 6
    ChannelSample *n = &rec.slots[0];  // int
    ChannelSample *l = &rec.slots[1];  // 64-bit
    const struct {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"first values", [&] { rec.set(12345, 1780308025140LL, 1.25f, 46.500698); }},
        {"the same again", [] {}},
        {"float precision 1", [&] { rec.cfg[2].precision = 1; }},
        {"float precision 0", [&] { rec.cfg[2].precision = 0; }},
        {"float precision 11", [&] { rec.cfg[2].precision = 11; }},
        {"float precision 9", [&] { rec.cfg[2].precision = 9; }},
        {"double precision 2", [&] { rec.cfg[3].precision = 2; }},
        {"precisions back", [&] { rec.cfg[2].precision = 2, rec.cfg[3].precision = 6; }},
        {"zero", [&] { f->valueFloat = 0.0f, d->valueDouble = 0.0; }},
        {"negative zero", [&] { f->valueFloat = -0.0f, d->valueDouble = -0.0; }},
        {"zero again", [&] { f->valueFloat = 0.0f, d->valueDouble = 0.0; }},
        {"small negative at precision 0",
         [&] { rec.cfg[2].precision = 0, f->valueFloat = -0.25f, d->valueDouble = -0.4; }},
        {"NaN", [&] { f->valueFloat = floatOf(0x7fc00000u), d->valueDouble = NAN; }},
        {"another NaN",
         [&] {
             f->valueFloat = floatOf(0xffc00001u), d->valueDouble = doubleOf(0xfff8000000000001ull);
         }},
        {"infinity", [&] { f->valueFloat = INFINITY, d->valueDouble = -INFINITY; }},
        {"float back", [&] { rec.cfg[2].precision = 2, f->valueFloat = 1.25f; }},
        {"float slot read as an int, same bytes", [&] { f->sampleData = SampleData_Int; }},
        {"a damaged kind", [&] { f->sampleData = (SampleData)0x10005; }},
        {"float again", [&] { f->sampleData = SampleData_Float; }},
        {"not taken", [&] { f->populated = false, d->populated = false; }},
        {"changed while not taken", [&] { f->valueFloat = 2.5f; }},
        {"taken again", [&] { f->populated = true, d->populated = true; }},
        {"not taken again", [&] { f->populated = false; }},
        {"taken with the old value", [&] { f->populated = true; }},
        {"int: the last digits move", [&] { n->valueInt = 12349; }},
        {"int: 9999", [&] { n->valueInt = 9999; }},
        {"int: 10000", [&] { n->valueInt = 10000; }},
        {"int: 19999", [&] { n->valueInt = 19999; }},
        {"int: 20000", [&] { n->valueInt = 20000; }},
        {"int: 99999", [&] { n->valueInt = 99999; }},
        {"int: 100000", [&] { n->valueInt = 100000; }},
        {"int: 100001", [&] { n->valueInt = 100001; }},
        {"int: -100001", [&] { n->valueInt = -100001; }},
        {"int: -100002", [&] { n->valueInt = -100002; }},
        {"int: 100002", [&] { n->valueInt = 100002; }},
        {"int: largest", [&] { n->valueInt = INT32_MAX; }},
        {"int: largest - 1", [&] { n->valueInt = INT32_MAX - 1; }},
        {"int: smallest", [&] { n->valueInt = INT32_MIN; }},
        {"int: other upper bytes",
         [&] { n->valueLongLong = (1LL << 40) | 123456, n->valueInt = 123456; }},
        {"int: then 123457", [&] { n->valueInt = 123457; }},
        {"int slot as 64-bit, same bytes", [&] { n->sampleData = SampleData_LongLong; }},
        {"int slot back", [&] { n->sampleData = SampleData_Int_Noarg; }},
        {"64-bit: 5 ms on", [&] { l->valueLongLong = 1780308025145LL; }},
        {"64-bit: over a ten thousand", [&] { l->valueLongLong = 1780308030000LL; }},
        {"64-bit: 14 digits", [&] { l->valueLongLong = 17803080300000LL; }},
        {"64-bit: 14 digits on", [&] { l->valueLongLong = 17803080300005LL; }},
        {"64-bit: largest", [&] { l->valueLongLong = INT64_MAX; }},
        {"64-bit: largest - 9", [&] { l->valueLongLong = INT64_MAX - 9; }},
        {"64-bit: smallest", [&] { l->valueLongLong = INT64_MIN; }},
        {"64-bit: negative", [&] { l->valueLongLong = -1780308025140LL; }},
        {"64-bit: negative on", [&] { l->valueLongLong = -1780308025145LL; }},
        {"64-bit: 10000", [&] { l->valueLongLong = 10000; }},
        {"64-bit: 9999", [&] { l->valueLongLong = 9999; }},
        {"double: 13 characters", [&] { d->valueDouble = -122.38480123; }},
        {"double: longer", [&] { rec.cfg[3].precision = 9, d->valueDouble = -122.384801234; }},
        {"double: longer again", [] {}},
        {"double: short", [&] { d->valueDouble = 4.5; }},
    };
    // Precisions change with no rebuild of the records in between.
    fileWriter_set_layout_source(same_layout_of);
    process(&kStart);
    std::string expected;
    for (const auto &step : steps) {
        step.change();
        advance(5000);  // each record flushed, so the file shows it
        process(&rec.msg);
        expected += freshLine(rec.slots, 4);
        EXPECT_EQ(recordLines(readFile(path("tw_0.log"))), expected) << "after: " << step.what;
    }
    // A new file starts with no texts kept, every value as before.
    process(&kStop);
    process(&kStart);
    process(&rec.msg);
    expected = freshLine(rec.slots, 4);
    rec.cfg[3].precision = 3;
    process(&rec.msg);
    expected += freshLine(rec.slots, 4);
    process(&kStop);
    EXPECT_EQ(recordLines(readFile(path("tw_1.log"))), expected);
    fileWriter_set_layout_source(nullptr);
}

// Records as a log at high rates has them: most slots as in the record before,
// some moving on a little, a few new values of any bit pattern, kinds,
// precisions and presence changing now and then, the slot count too, more slots
// than the writer keeps texts for; every line as formatted afresh.
TEST_F(Writer, ManyRecordsOfChangingSlotsWriteWhatFormattingGives) {
    const size_t kSlots = 48;
    std::vector<ChannelConfig> cfgs(kSlots);
    std::vector<ChannelSample> slots(kSlots);
    std::mt19937_64 random(12);
    auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
    auto newValue = [&](ChannelSample &slot) {
        const uint64_t bits = random();
        switch (random() % 4) {
            case 0:  // any bit pattern: NaNs, infinities, subnormals
                slot.valueLongLong = (int64_t)bits;
                break;
            case 1:
                slot.valueInt = (int32_t)(bits % 200000) - 100000;
                break;
            case 2:
                slot.valueFloat = (float)((double)(bits % 2000000) / 1000.0 - 1000.0);
                break;
            default:
                slot.valueDouble = (double)(bits % 100000000) / 1e6 - 50.0;
                break;
        }
    };
    for (size_t i = 0; i < kSlots; ++i) {
        cfgs[i] = channel(("C" + std::to_string(i)).c_str(), "u", 0, 1, SAMPLE_200Hz, (int)(i % 7));
        slots[i] = {};
        slots[i].cfg = &cfgs[i];
        slots[i].sampleData = (SampleData)(i % 8);
        slots[i].populated = true;
        newValue(slots[i]);
    }
    slots[5].cfg = nullptr;  // a slot without a channel: precision 0
    LoggerMessage msg = {LoggerMessageType_Sample, kSlots, 0, slots.data()};
    fileWriter_set_layout_source(same_layout_of);
    process(&kStart);
    std::string expected;
    for (int r = 0; r < 3000; ++r) {
        for (auto &slot : slots) {
            const int what = (int)(random() % 100);
            if (what < 70) {
                continue;
            } else if (what < 85) {  // moves on a little
                slot.valueInt += 1 + (int32_t)(random() % 7);
                slot.valueLongLong += (r % 2) ? 5 : 0;
            } else if (what < 92) {
                newValue(slot);
            } else if (what < 95) {
                slot.populated = !slot.populated;
            } else if (what < 97) {
                if (slot.cfg != nullptr) {
                    slot.cfg->precision = (uint8_t)(random() % 12);
                }
            } else if (what < 99) {
                slot.sampleData =
                    chance(10) ? (SampleData)(0x10000 + random() % 8) : (SampleData)(random() % 8);
            } else {
                slot.valueDouble = chance(50) ? -0.0 : 0.0;
            }
        }
        if (chance(2)) {
            msg.sampleCount = 1 + random() % kSlots;
        }
        process(&msg);
        expected += freshLine(slots.data(), msg.sampleCount);
    }
    process(&kStop);
    fileWriter_set_layout_source(nullptr);
    std::istringstream written(allRecordLines(dir));
    std::istringstream wanted(expected);
    std::string line;
    std::string want;
    int number = 0;
    while (std::getline(wanted, want)) {
        ASSERT_TRUE(std::getline(written, line)) << "missing record " << number;
        ASSERT_EQ(line, want) << "record " << number;
        ++number;
    }
    EXPECT_FALSE(std::getline(written, line)) << "more records than written";
}

// Lines whose end, or a separator, falls just before, on or just after the end
// of a 256-character piece, with slot counts that leave 0 to 3 slots over after
// groups of four and more slots than the writer keeps texts for: each line whole.
TEST_F(Writer, LinesEndingAtAPieceBoundaryStayWhole) {
    std::vector<ChannelConfig> cfgs(50);
    std::vector<ChannelSample> slots(50);
    for (size_t i = 0; i < slots.size(); ++i) {
        cfgs[i] = channel("N", "u", 0, 1, SAMPLE_50Hz, 0);
        slots[i] = {};
        slots[i].cfg = &cfgs[i];
        slots[i].sampleData = SampleData_Int;
        slots[i].populated = true;
    }
    std::string expected;
    process(&kStart);
    for (size_t count : {28u, 29u, 30u, 31u, 41u, 42u, 43u, 44u, 50u}) {
        for (int length = 250; length <= 262; ++length) {
            // count values of (mostly) 9 digits; the last one makes up the length.
            std::string line;
            for (size_t i = 0; i < count; ++i) {
                const int left = length - (int)line.size() - (i ? 1 : 0);
                const size_t slotsLeft = count - i;
                int digits =
                    slotsLeft == 1 ? left : std::min(9, std::max(1, left / (int)slotsLeft));
                digits = std::max(1, std::min(9, digits));
                const int32_t value =
                    digits == 1 ? 7 : (int32_t)std::stoi("1" + std::string(digits - 1, '3'));
                slots[i].valueInt = value;
                line += (i ? "," : "") + std::to_string(value);
            }
            ASSERT_EQ(line.size(), (size_t)length) << count << " slots";
            LoggerMessage msg = {LoggerMessageType_Sample, count, 0, slots.data()};
            process(&msg);
            process(&msg);  // again, from the kept texts
            expected += line + "\n" + line + "\n";
        }
    }
    process(&kStop);
    EXPECT_EQ(allRecordLines(dir), expected);
}

}  // namespace
}  // namespace sdtest
