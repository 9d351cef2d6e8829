/*
 * Checks the JSON replies of the request API and the record writer, comparing the text sent to a
 * capturing serial port. StreamTest passes requests through process_api_table with a local command
 * table, while RecordWriterTest skips the parser and hands made-up slots to api_sendSampleRecord.
 * A record is a tick, an optional meta list, the values of the filled slots and then bit masks
 * saying which slots those were. The capture text is shared, so it is cleared before each write
 * that is to be compared.
 */
#include <math.h>
#include <string.h>

#include <string>

#include "api.h"
#include "loggerApi.h"
#include "loggerTaskEx.h"
#include "printk_api.h"
#include "sampling_fixture.h"

namespace {
const api_t kTable[] = {
    {"s", api_sampleData},
    {"getMeta", api_getMeta},
    {"getVer", api_getVersion},
    {"getCapabilities", api_getCapabilities},
    {"log", api_log},
    {"getLogfile", api_getLogfile},
    {"setLogfileLevel", api_setLogfileLevel},
    {NULL, NULL},
};
}  // namespace

class StreamTest : public SamplingTest {
  protected:
    void SetUp() override {
        SamplingTest::SetUp();
        initApi();
    }
    // Copies the text because the parser is given a writable buffer and a literal must not be
    // modified. strncpy adds no terminator when the text fills its limit of 1024 characters, so
    // the last byte is set by hand. The reply is returned and the processing code is left in
    // result.
    std::string request(const char *text) {
        char buffer[1025];
        strncpy(buffer, text, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        capture_text().clear();
        result = process_api_table(kTable, capture_serial(), buffer, sizeof buffer);
        return capture_text();
    }
    // Only Interval, Utc and Battery.
    void three_channels() {
        disable_all();
        config()->TimeConfigs[0].cfg.sampleRate = 200;
        config()->TimeConfigs[1].cfg.sampleRate = 200;
        config()->ADCConfigs[7].cfg.sampleRate = 200;
    }
    static std::string between(const std::string &text, const std::string &from,
                               const std::string &to) {
        const size_t a = text.find(from);
        if (a == std::string::npos)
            return "";
        const size_t b = text.find(to, a);
        return text.substr(a, b == std::string::npos ? std::string::npos : b - a + to.size());
    }
    int result = 0;
};

TEST_F(StreamTest, SampleRequestGivesValuesThenTheMask) {
    three_channels();
    kernel_double().ticks = 200;  // uptime 1000 ms
    g_adc_filter[7].current_value = 700;
    // 200 ticks of 5 ms give 1000. The closing 7 is the mask, 1 + 2 + 4 for three filled slots.
    // The line ending is added outside the record writer, whose own tests show none.
    EXPECT_EQ("{\"s\":{\"t\":0,\"d\":[1000,0,11.97,7]}}\r\n", request("{\"s\":null}"));
    EXPECT_EQ(API_RESULT_REPLIED, result);
}

TEST_F(StreamTest, MetaOnlyWhenAskedForExactly) {
    three_channels();
    const std::string meta =
        "\"meta\":[{\"nm\":\"Interval\",\"ut\":\"ms\",\"min\":0,\"max\":0,\"prec\":0,\"sr\":1},"
        "{\"nm\":\"Utc\",\"ut\":\"ms\",\"min\":0,\"max\":0,\"prec\":0,\"sr\":1},"
        "{\"nm\":\"Battery\",\"ut\":\"Volts\",\"min\":0.0,\"max\":20.0,\"prec\":2,\"sr\":1}],";
    // Meta needs an object with the single member meta, equal to 1 as a number or a string; an
    // extra or different key, a 0, null or an array gets the plain record.
    for (const char *ask : {"{\"s\":{\"meta\":1}}", "{\"s\":{\"meta\":\"1\"}}"}) {
        const std::string reply = request(ask);
        EXPECT_EQ(0u, reply.find("{\"s\":{\"t\":0," + meta + "\"d\":[")) << ask << reply;
    }
    for (const char *ask : {"{\"s\":{\"x\":1}}", "{\"s\":{\"meta\":0}}", "{\"s\":null}",
                            "{\"s\":{\"meta\":1,\"x\":2}}", "{\"s\":[1]}"}) {
        EXPECT_EQ(std::string::npos, request(ask).find("meta")) << ask;
    }
}

TEST_F(StreamTest, GetMetaAndStreamMetaDescribeTheSameChannels) {
    const std::string fromGetMeta = request("{\"getMeta\":null}");
    EXPECT_EQ(API_RESULT_REPLIED, result);
    const std::string fromStream = request("{\"s\":{\"meta\":1}}");
    const std::string a = between(fromGetMeta, "\"meta\":[", "}]");
    const std::string b = between(fromStream, "\"meta\":[", "}]");
    // Without this, two replies that both lack the list would compare equal as empty strings.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    size_t objects = 0;
    for (size_t at = a.find("{\"nm\""); at != std::string::npos; at = a.find("{\"nm\"", at + 1)) {
        objects++;
    }
    EXPECT_EQ(22u, objects);
    EXPECT_EQ(0u, fromGetMeta.find("{\"meta\":[{\"nm\":\"Interval\""));
    EXPECT_NE(std::string::npos, a.find("{\"nm\":\"CurrentLap\""));
    EXPECT_EQ("}\r\n", fromGetMeta.substr(fromGetMeta.size() - 3));
}

TEST_F(StreamTest, NoMemoryRepliesOnlyTheResult) {
    kernel_double().heapFails = true;
    // The failure is found before anything of the normal reply is sent, so no half record precedes
    // the code.
    EXPECT_EQ("{\"getMeta\":{\"rc\":-99}}\r\n", request("{\"getMeta\":null}"));
    EXPECT_EQ("{\"s\":{\"rc\":-99}}\r\n", request("{\"s\":null}"));
}

TEST_F(StreamTest, NoChannelsGiveAnEmptyRecord) {
    disable_all();
    // One mask word is sent even with no channels. create_channel_sample_buffer gives null for
    // zero slots just as it does when memory runs out, so a null there cannot by itself mean -99.
    EXPECT_EQ("{\"s\":{\"t\":0,\"d\":[0]}}\r\n", request("{\"s\":null}"));
    EXPECT_EQ("{\"meta\":[]}\r\n", request("{\"getMeta\":null}"));
}

// A record of synthetic slots written straight through the record writer.
class RecordWriterTest : public SamplingTest {
  protected:
    std::string write(size_t n, unsigned int tick, int sendMeta) {
        capture_text().clear();
        api_sendSampleRecord(capture_serial(), slots.data(), n, tick, sendMeta);
        return capture_text();
    }
    // All slots share the one cfg, which is a member because the slots keep its address after
    // make() returns.
    void make(size_t n, SampleData kind, uint8_t precision) {
        cfg = {};
        strcpy(cfg.label, "C");
        cfg.sampleRate = 20;
        cfg.precision = precision;
        slots.assign(n, ChannelSample{});
        for (ChannelSample &s : slots) {
            s.cfg = &cfg;
            s.sampleData = kind;
            s.populated = true;
            s.valueInt = 1;
        }
    }
    ChannelConfig cfg{};
    std::vector<ChannelSample> slots;
};

TEST_F(RecordWriterTest, MaskWordsFollowTheChannelCount) {
    make(33, SampleData_Int, 0);
    // 33 slots need two mask words: 32 set bits make 4294967295, and the last slot sets bit 0 of
    // the next word.
    const std::string r = write(33, 5, 0);
    EXPECT_NE(std::string::npos, r.find(",1,4294967295,1]}}")) << r;
    EXPECT_EQ(0u, r.find("{\"s\":{\"t\":5,\"d\":[1,"));
    make(3, SampleData_Int, 0);
    slots[1].populated = false;
    slots[2].valueInt = 5;
    slots[0].valueInt = 1234;
    // A slot left out has no placeholder among the values. Here 1234 and the first 5 are values;
    // the second 5 is the mask, bits 0 and 2, 1 + 4.
    EXPECT_EQ("{\"s\":{\"t\":0,\"d\":[1234,5,5]}}", write(3, 0, 0));
    for (ChannelSample &s : slots)
        s.populated = false;
    EXPECT_EQ("{\"s\":{\"t\":0,\"d\":[0]}}", write(3, 0, 0));
}

TEST_F(RecordWriterTest, ChannelsPastThe320thAreNotSent) {
    make(330, SampleData_Int, 0);
    // 320 filled slots make ten mask words of 32 bits. The values are all 1, so a match can only
    // be a full mask word.
    const std::string r = write(330, 0, 0);
    size_t words = 0;
    for (size_t at = r.find("4294967295"); at != std::string::npos;
         at = r.find("4294967295", at + 1)) {
        words++;
    }
    EXPECT_EQ(10u, words);
}

TEST_F(RecordWriterTest, ValuesByKindAndPrecision) {
    const struct {
        SampleData kind;
        uint8_t precision;
        double value;
        const char *text;
    } cases[] = {
        {SampleData_Float, 0, 12.0, "12"},
        {SampleData_Float, 3, 2.5, "2.5"},
        {SampleData_Float_Noarg, 2, 20.0, "20.0"},
        {SampleData_Double, 6, 1.25, "1.25"},
        {SampleData_LongLong_Noarg, 0, 0, "1700000000000"},
        {SampleData_Int_Noarg, 4, 0, "-42"},
    };
    // Precision is an upper limit for fractions: 2.5 stays 2.5 at precision 3, 20 keeps one
    // decimal at precision 2, and 12 loses its point at 0. Whole-number kinds ignore it, as -42 at
    // precision 4 shows.
    for (const auto &c : cases) {
        make(1, c.kind, c.precision);
        if (c.kind == SampleData_Float || c.kind == SampleData_Float_Noarg) {
            slots[0].valueFloat = (float)c.value;
        } else if (c.kind == SampleData_Double) {
            slots[0].valueDouble = c.value;
        } else if (c.kind == SampleData_LongLong_Noarg) {
            slots[0].valueLongLong = 1700000000000LL;
        } else {
            slots[0].valueInt = -42;
        }
        EXPECT_EQ(std::string("{\"s\":{\"t\":0,\"d\":[") + c.text + ",1]}}", write(1, 0, 0));
    }
}

// Values of every length, the longest ones and non-finite ones, in a record
// long enough to reach the port in several pieces: every character arrives, in
// order, at every place a piece may end.
TEST_F(RecordWriterTest, LongRecordsArriveWhole) {
    // JSON has no NaN or infinity, so these become null and the slot keeps its mask bit. The
    // double ends in 717, not 789, because doubles of this size are 2^-22 apart and the nearest
    // one is printed to nine decimals.
    const struct {
        SampleData kind;
        float f;
        double d;
        int64_t ll;
        int32_t i;
        const char *text;
    } kinds[] = {
        {SampleData_Int, 0, 0, 0, INT32_MIN, "-2147483648"},
        {SampleData_LongLong_Noarg, 0, 0, INT64_MIN, 0, "-9223372036854775808"},
        {SampleData_Float, -2147483648.0f, 0, 0, 0, "-2147483648.0"},
        {SampleData_Float_Noarg, NAN, 0, 0, 0, "null"},
        {SampleData_Float, -INFINITY, 0, 0, 0, "null"},
        {SampleData_Double, 0, -2147483647.123456789, 0, 0, "-2147483647.123456717"},
        {SampleData_Double_Noarg, 0, INFINITY, 0, 0, "null"},
        {SampleData_Int_Noarg, 0, 0, 0, 7, "7"},
        {SampleData_Float, 0.5f, 0, 0, 0, "0.5"},
    };
    const size_t nKinds = sizeof kinds / sizeof kinds[0];
    for (size_t n : {1u, 9u, 40u, 77u}) {
        make(n, SampleData_Int, 9);
        std::string values;
        for (size_t i = 0; i < n; i++) {
            // 5 and 9 share no factor, so nine slots in a row go through all nine kinds, and n
            // shifts the start. Long and short values thus fall at differing places in the text.
            const auto &k = kinds[(i * 5 + n) % nKinds];
            slots[i].sampleData = k.kind;
            slots[i].valueLongLong = 0;
            if (k.kind == SampleData_Float || k.kind == SampleData_Float_Noarg) {
                slots[i].valueFloat = k.f;
            } else if (k.kind == SampleData_Double || k.kind == SampleData_Double_Noarg) {
                slots[i].valueDouble = k.d;
            } else if (k.kind == SampleData_LongLong_Noarg) {
                slots[i].valueLongLong = k.ll;
            } else {
                slots[i].valueInt = k.i;
            }
            values += std::string(k.text) + ",";
        }
        std::string masks;
        for (size_t w = 0; w < (n + 31) / 32; w++) {
            // For 77 slots the words hold 32, 32 and 13 bits, the last being 2^13 - 1 = 8191. A
            // full word is a separate case because shifting a 32-bit 1 by 32 is undefined.
            const size_t bits = n - 32 * w < 32 ? n - 32 * w : 32;
            masks += (w ? "," : "") +
                     std::to_string(bits == 32 ? 4294967295u : (1u << bits) - 1u);
        }
        // This tick is above the largest signed 32-bit number, so it has to be printed as
        // unsigned.
        EXPECT_EQ("{\"s\":{\"t\":4000000000,\"d\":[" + values + masks + "]}}",
                  write(n, 4000000000u, 0))
            << n << " slots";
        const std::string withMeta = write(n, 3, 1);
        EXPECT_EQ(0u, withMeta.find("{\"s\":{\"t\":3,\"meta\":[{\"nm\":\"C\""));
        EXPECT_NE(std::string::npos, withMeta.find("}],\"d\":[" + values + masks + "]}}"));
    }
}

TEST_F(RecordWriterTest, DescriptionRules) {
    ChannelConfig c = {};
    strcpy(c.label, "RPM");
    c.max = 10000;
    c.sampleRate = 20;
    capture_text().clear();
    json_channelConfig(capture_serial(), &c, 0);
    // The stored period is sent as a frequency, 200 / 20 = 10; the undefined 3 below gives 0.
    EXPECT_EQ("\"nm\":\"RPM\",\"ut\":\"\",\"min\":0,\"max\":10000,\"prec\":0,\"sr\":10",
              capture_text());
    c.sampleRate = 3;  // not a defined rate
    memcpy(c.label, "Say \"hi\"\0", 9);
    // With no terminator, output must stop at the end of the field, here eight characters.
    memset(c.units, 'x', sizeof c.units);  // unterminated
    capture_text().clear();
    json_channelConfig(capture_serial(), &c, 1);
    EXPECT_EQ(
        "\"nm\":\"Say "
        "\\\"hi\\\"\",\"ut\":\"xxxxxxxx\",\"min\":0,\"max\":10000,\"prec\":0,\"sr\":0,",
        capture_text());
    capture_text().clear();
    api_sendLogStart(capture_serial());
    api_sendLogEnd(capture_serial());
    EXPECT_EQ("{\"logStart\":1}{\"logEnd\":1}", capture_text());
}

// Replies are compared whole, key order included, so a new limit or version has to be entered here
// too.
TEST_F(StreamTest, VersionAndCapabilities) {
    EXPECT_EQ(
        "{\"ver\":{\"name\":\"TWP\",\"fname\":\"Trackwright/Pro\",\"major\":2,\"minor\":8,"
        "\"bugfix\":2,\"serial\":\"\"}}\r\n",
        request("{\"getVer\":null}"));
    EXPECT_EQ(
        "{\"capabilities\":{\"channels\":{\"analog\":8,\"imu\":4,\"gpio\":3,\"timer\":3,\"pwm\":4,"
        "\"can\":1},\"sampleRates\":{\"sensor\":100,\"gps\":10},\"db\":{\"tracks\":40,"
        "\"sectors\":20,\"script\":10240}}}\r\n",
        request("{\"getCapabilities\":null}"));
}

TEST_F(StreamTest, LogRequestsStartAndStop) {
    stopLogging();
    EXPECT_EQ("{\"log\":{\"rc\":1}}\r\n", request("{\"log\":1}"));
    EXPECT_EQ(1, g_loggingShouldRun);
    // An object is answered with 1 but changes nothing; the value has to be a bare number.
    EXPECT_EQ("{\"log\":{\"rc\":1}}\r\n", request("{\"log\":{\"on\":0}}"));
    EXPECT_EQ(1, g_loggingShouldRun);
    request("{\"log\":\"0\"}");  // a string is not a primitive
    EXPECT_EQ(1, g_loggingShouldRun);
    request("{\"log\":0}");
    EXPECT_EQ(0, g_loggingShouldRun);
}

TEST_F(StreamTest, LogFileAndLevel) {
    printk(INFO, "line \"one\"\r\n");
    // The ring keeps each text's terminator; the reply escapes it as \u0000.
    EXPECT_EQ("{\"logfile\":\"line \\\"one\\\"\\r\\n\\u0000\"}\r\n",
              request("{\"getLogfile\":null}"));
    EXPECT_EQ("{\"logfile\":\"\"}\r\n", request("{\"getLogfile\":null}"));  // emptied
    EXPECT_EQ("{\"setLogfileLevel\":{\"rc\":-1}}\r\n",
              request("{\"setLogfileLevel\":{\"level\":\"7\"}}"));
    EXPECT_EQ("{\"setLogfileLevel\":{\"rc\":1}}\r\n",
              request("{\"setLogfileLevel\":{\"level\":7}}"));
    EXPECT_EQ(DEBUG, get_log_level());
    request("{\"setLogfileLevel\":{\"level\":-3}}");
    EXPECT_EQ(DEBUG, get_log_level());
    // Numbers that do not fit, or are not plain integers, are refused.
    EXPECT_EQ("{\"setLogfileLevel\":{\"rc\":-1}}\r\n",
              request("{\"setLogfileLevel\":{\"level\":4294967297}}"));
    EXPECT_EQ("{\"setLogfileLevel\":{\"rc\":-1}}\r\n",
              request("{\"setLogfileLevel\":{\"level\":3.0}}"));
    // 4294967297 is 2^32 + 1; keeping only its low 32 bits would have set level 1.
    EXPECT_EQ(DEBUG, get_log_level());
    set_log_level(INFO);
}
