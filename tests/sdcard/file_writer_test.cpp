// The log writer: file numbering, header and line formats, flushing, card
// failures and recovery, one message at a time.
#include <stdio.h>
#include <string.h>

#include <filesystem>

#include <string>
#include <vector>

#include "fileWriter.h"
#include "sampleRate.h"
#include "sd_test_support.h"
#include "sdcard.h"
#include "sdcard_board.h"

namespace sdtest {
namespace {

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

const char kHeader[] =
    "\"Interval\"|\"ms\"|0|0|1,\"Utc\"|\"ms\"|0|0|1,\"Battery\"|\"Volts\"|0.0|20.0|1,"
    "\"Latitude\"|\"Degrees\"|-180.0|180.0|10\n";

const LoggerMessage kStart = {LoggerMessageType_Start, 0, 0, nullptr};
const LoggerMessage kStop = {LoggerMessageType_Stop, 0, 0, nullptr};
const LoggerMessage kEmptySample = {LoggerMessageType_Sample, 0, 0, nullptr};

class Writer : public CardTest {
  protected:
    static void SetUpTestSuite() { startFileWriterTask(4); }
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
    EXPECT_EQ(process(&kStop), 1);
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
        slots[i].valueFloat = 123.456f + (float)i;
        header += (i ? "," : "") + ("\"" + label + "\"|\"Units\"|0.0|1000.0|50");
        char value[32];
        snprintf(value, sizeof value, "%.3f", 123.456 + i);
        line += (i ? "," : "") + std::string(value);
    }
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
    advance(4995);
    process(rec.set(2, 2, 2, 2));
    EXPECT_EQ(readFile(path("tw_0.log")), "");  // still in the card's buffer
    EXPECT_EQ(drainLog().find("file: flush"), std::string::npos);
    advance(5);
    process(rec.set(3, 3, 3, 3));
    EXPECT_EQ(readFile(path("tw_0.log")),
              std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n3,3,3.0,3.0\n");
    EXPECT_NE(drainLog().find("file: flush\r\n"), std::string::npos);
    advance(4000);
    process(rec.set(4, 4, 4, 4));
    EXPECT_EQ(drainLog().find("file: flush"), std::string::npos);
}

TEST_F(Writer, MissingCardLeavesTheWriterIdle) {
    sdcard_board_set_state(SD_CARD_MISSING);
    EXPECT_EQ(process(&kStart), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_EQ(ledState(3), 1);
    EXPECT_EQ(drainLog(), "Logging: Start\r\nsdcard: Disk init fail\r\nFS init error: 3\r\n");
    EXPECT_EQ(process(rec.set(1, 2, 3, 4)), 1);  // each message is one more attempt
    EXPECT_EQ(drainLog(), "Logging: Start\r\nsdcard: Disk init fail\r\nFS init error: 3\r\n");

    sdcard_board_set_state(SD_CARD_PRESENT);
    EXPECT_EQ(process(rec.set(1, 2, 3, 4)), 0);
    EXPECT_EQ(ledState(3), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_WRITER);
    process(&kStop);
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
}

TEST_F(Writer, WriteProtectedCardHasNoFreeName) {
    sdcard_board_set_state(SD_CARD_PROTECTED);
    EXPECT_EQ(process(&kStart), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    EXPECT_EQ(ledState(3), 1);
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
    advance(5000);
    process(rec.set(2, 2, 2, 2));  // flushed
    sdcard_board_fail_after(0);
    process(rec.set(3, 3, 3, 3));
    EXPECT_EQ(fileWriter_writeFailed(), 0);  // still in the card's buffer
    drainLog();
    advance(5000);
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
    EXPECT_EQ(process(&kEmptySample), 0);
    EXPECT_EQ(drainLog(), "file: null sample record\r\nfile: Error writing, recovering..\r\n");
    EXPECT_EQ(ledState(3), 0);
    EXPECT_EQ(fileWriter_status(), WRITING_ACTIVE);
    process(rec.set(2, 2, 2, 2));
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
    EXPECT_NE(log.find("file: error recovering tw_0.log\r\nfile: close\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(sdcard_owner(), SDCARD_OWNER_NONE);
    // What was flushed before stays on the card.
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n2,2,2.0,2.0\n");
}

TEST_F(Writer, StartWhileWritingClosesTheFile) {
    process(&kStart);
    process(rec.set(1, 1, 1, 1));
    EXPECT_EQ(process(&kStart), 1);
    EXPECT_EQ(fileWriter_status(), WRITING_INACTIVE);
    process(rec.set(2, 2, 2, 2));
    EXPECT_STREQ(fileWriter_fileName(), "tw_1.log");
    process(&kStop);
    EXPECT_EQ(readFile(path("tw_0.log")), std::string(kHeader) + "1,1,1.0,1.0\n");
    EXPECT_EQ(readFile(path("tw_1.log")), std::string(kHeader) + "2,2,2.0,2.0\n");
    // A stop with no file open only pauses.
    EXPECT_EQ(process(&kStop), 1);
}

TEST_F(Writer, StartUpFailures) {
    failAllocationsFrom(0);
    startFileWriterTask(4);
    EXPECT_EQ(drainLog(), "file: sampleRecordQueue err\r\n");
    EXPECT_EQ(queue_logfile_record(&rec.msg), 0);
    failAllocationsFrom(1);
    const int tasks = createdTask().count;
    startFileWriterTask(4);
    EXPECT_EQ(drainLog(), "file: logfile sruct err\r\n");
    EXPECT_EQ(createdTask().count, tasks);
    EXPECT_EQ(process(&kStart), 0);  // no file object: nothing happens
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    failAllocationsFrom(-1);
    startFileWriterTask(4);
    EXPECT_EQ(createdTask().count, tasks + 1);
}

}  // namespace
}  // namespace sdtest
