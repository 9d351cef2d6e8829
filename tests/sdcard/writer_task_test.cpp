// The "fileWriter" task on the host kernel: records handed over through its
// queue become a file, and after a stop the writer rests 500 ms before the next
// message opens another file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LED.h"
#include "spi.h"
#include "fileWriter.h"
#include "kernel.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "modp_numtoa.h"
#include "sampleRate.h"
#include "sdcard_board.h"
#include "serial.h"
#include "watchdog.h"

// Stand-ins for the devices and writers the writer reaches.
void LED_enable(int) {}
// Replacements for the writer's hardware calls: they do nothing, so the writer can run with no
// board attached.
void LED_disable(int) {}
void LED_toggle(int) {}
void watchdog_reset(void) {}
// The 12 bytes are exactly enough for the longest 32-bit value: "-2147483648" is 11 characters,
// plus the terminator.
void put_int(Serial *serial, int n) {
    char text[12];
    modp_itoa10(n, text);
    serial->put_s(text);
}
// Sends exactly length bytes as they are and escapes nothing, so the expected file text below
// holds the label and units unchanged.
void put_escapedString(Serial *serial, const char *v, int length) {
    for (int i = 0; i < length; ++i) {
        serial->put_c(v[i]);
    }
}
LoggerConfig *getWorkingLoggerConfig(void) {
    static LoggerConfig config;
    return &config;
}

namespace {

// Start and stop markers carry no samples, hence the zero counts and the null sample pointer.
const LoggerMessage kStart = {LoggerMessageType_Start, 0, 0, nullptr};
const LoggerMessage kStop = {LoggerMessageType_Stop, 0, 0, nullptr};

// A file that cannot be opened yields an empty string, the same as an empty file, so the absence
// of a file has to be tested with exists().
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(WriterTask, RecordsThroughTheQueueAndNoPauseAfterAStop) {
    char tmpl[] = "/tmp/twp-sdtask-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    sdcard_board_reset();
    sdcard_board_set_dir(dir.c_str());

    EXPECT_EQ(1, kernel_test_run(
                     [&] {
                         init_spi_lock();
                         startFileWriterTask(4);
                         ASSERT_NE(g_sampleRecordQueue, nullptr);

                         ChannelConfig cfg = {};
                         strcpy(cfg.label, "Count");
                         strcpy(cfg.units, "n");
                         cfg.sampleRate = SAMPLE_10Hz;
                         ChannelSample slot = {};
                         slot.cfg = &cfg;
                         slot.sampleData = SampleData_Int;
                         slot.populated = true;
                         slot.valueInt = 42;
                         LoggerMessage sample = {LoggerMessageType_Sample, 1, 0, &slot};

                         // The test task (priority 5) outranks the writer (4): the
                         // writer runs only while this task waits.
                         EXPECT_EQ(queue_logfile_record(&kStart), 1);
                         EXPECT_EQ(queue_logfile_record(&sample), 1);
                         EXPECT_EQ(queue_logfile_record(&sample), 1);
                         EXPECT_EQ(queue_logfile_record(&kStop), 1);
                         EXPECT_EQ(queue_logfile_record(&kStart), 1);
                         EXPECT_EQ(queue_logfile_record(&sample), 1);
                         EXPECT_EQ(queue_logfile_record(&kStop), 1);
                         // A stop that wrote its file is followed by no pause: the
                         // next session is on the card as soon as the writer ran.
                         vTaskDelay(100 / portTICK_RATE_MS);
                         EXPECT_EQ(readFile(dir + "/tw_0.log"), "\"Count\"|\"n\"|0|0|10\n42\n42\n");
                         EXPECT_EQ(readFile(dir + "/tw_1.log"), "\"Count\"|\"n\"|0|0|10\n42\n");
                         EXPECT_EQ(sdcard_board_open_files(), 0);
                     },
                     10ull * 1000 * 1000));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
