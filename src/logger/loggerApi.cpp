/*
 * Writes the logger's JSON replies and stream records to a Serial port and carries out its start,
 * stop and reset commands. A sample record goes out as an optional channel description, the values
 * of the populated slots, then bitmask words that say which slots those values came from. One-off
 * requests build a temporary sample buffer from the working configuration, run it through the same
 * writers and free it before they return.
 */
#include "loggerApi.h"

#include <stddef.h>
#include <string.h>

#include "api.h"
#include "channel_api.h"
#include "channelFamilies.h"
#include "configStore.h"
#include "cpu.h"
#include "kernel.h"
#include "loggerTaskEx.h"
#include "modp_atonum.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sampleRate.h"
#include "versionInfo.h"

namespace {

// A record's text gathered in pieces and handed to the port with one put_s a
// piece: the port sends the same characters as it would from a call a value.
class RecordText {
  public:
    // end_ starts at the front of text_, which marks the piece as empty; the destructor sends
    // whatever is left at the end of scope.
    explicit RecordText(Serial *serial) : serial_(serial), end_(text_) {}
    ~RecordText() { flush(); }

    // Neither put() checks for space: the text added since the last room() must fit in kRoom,
    // terminator included.
    void put(char c) { *end_++ = c; }
    template <size_t N>
    void put(const char (&text)[N]) {
        // N counts the literal's terminator, so "null" has N = 5 and moves end_ by 4.
        memcpy(end_, text, N - 1);
        end_ += N - 1;
    }
    // Where a number goes, with room for the longest; wrote() takes its end.
    char *place() { return end_; }
    void wrote(char *end) { end_ = end; }
    // Hands the piece over once it is full; called between pieces no longer
    // than kRoom.
    void room() {
        // On return at most 127 characters are gathered, so 160 - 127 = 33 bytes are free and the
        // next kRoom of 32 fits.
        if (end_ - text_ >= (ptrdiff_t)kPiece) {
            flush();
        }
    }
    void flush() {
        if (end_ != text_) {
            *end_ = '\0';
            serial_->put_s(text_);
            end_ = text_;
        }
    }

  private:
    static constexpr size_t kPiece = 128;
    // A separator, the longest number text (21 characters) and the next
    // separator, or the record's opening or closing text, and a terminator.
    static constexpr size_t kRoom = 32;
    Serial *serial_;
    char text_[kPiece + kRoom];
    char *end_;
};

// A value that is not finite (an erased or damaged stored float) has no JSON
// number: it is written as null.
void put_sample_value(RecordText *out, const ChannelSample *sample) {
    const int precision = sample->cfg != NULL ? sample->cfg->precision : 0;
    // Every branch puts out exactly one value, unknown tags through the long long case, so values
    // and mask bits stay in step.
    switch (sample->sampleData) {
        case SampleData_Int_Noarg:
        case SampleData_Int:
            out->wrote(modp_itoa10(sample->valueInt, out->place()));
            break;
        case SampleData_Float_Noarg:
        case SampleData_Float:
            if (!__builtin_isfinite(sample->valueFloat)) {
                out->put("null");
            } else {
                out->wrote(modp_ftoa(sample->valueFloat, out->place(), precision));
            }
            break;
        case SampleData_Double_Noarg:
        case SampleData_Double:
            if (!__builtin_isfinite(sample->valueDouble)) {
                out->put("null");
            } else {
                out->wrote(modp_dtoa(sample->valueDouble, out->place(), precision));
            }
            break;
        case SampleData_LongLong_Noarg:
        case SampleData_LongLong:
        default:
            out->wrote(modp_ltoa10(sample->valueLongLong, out->place()));
            break;
    }
}

// A one-off record of the working configuration, from the kernel heap.
struct OneOffRecord {
    LoggerConfig *config;
    size_t count;
    ChannelSample *samples;
};

// On true the caller owns samples and frees it with vPortFree; NULL then means no enabled
// channels, not a failure. On false there is nothing to free.
bool make_one_off_record(OneOffRecord *record) {
    record->config = getWorkingLoggerConfig();
    record->count = get_enabled_channel_count(record->config);
    record->samples = NULL;
    if (record->count == 0) {
        return true;  // an empty record needs no buffer
    }
    record->samples = create_channel_sample_buffer(record->config, record->count);
    if (record->samples == NULL) {
        return false;
    }
    init_channel_sample_buffer(record->config, record->samples, record->count);
    return true;
}

}  // namespace

void writeSampleMeta(Serial *serial, const ChannelSample *channelSamples, size_t channelCount,
                     int more) {
    if (channelCount > SAMPLE_RECORD_MAX_CHANNELS) {
        channelCount = SAMPLE_RECORD_MAX_CHANNELS;
    }
    json_arrayStart(serial, "meta");
    size_t written = 0;
    for (size_t i = 0; i < channelCount; i++) {
        const ChannelSample *sample = &channelSamples[i];
        if (sample->cfg == NULL) {
            continue;  // an unbound slot describes nothing
        }
        // Counting written elements instead of using i keeps the commas right: with slot 0
        // unbound, slot 1 is still the first element and gets none.
        if (written++ > 0) {
            serial->put_c(',');
        }
        json_objStart(serial);
        json_channelConfig(serial, sample->cfg, 0);
        json_objEnd(serial, 0);
    }
    json_arrayEnd(serial, more);
}

// With three channels, slots 0 and 2 populated with 10 and 20, and tick 100, the record is
// {"s":{"t":100,"d":[10,20,5]}}: the closing 5 is the mask, bit 0 plus bit 2.
void api_sendSampleRecord(Serial *serial, const ChannelSample *channelSamples, size_t channelCount,
                          unsigned int tick, int sendMeta) {
    if (channelSamples == NULL) {
        channelCount = 0;
    }
    if (channelCount > SAMPLE_RECORD_MAX_CHANNELS) {
        channelCount = SAMPLE_RECORD_MAX_CHANNELS;
    }
    uint32_t mask[SAMPLE_RECORD_MASK_WORDS] = {0};
    // Rounds up: 32 channels take one word, 33 take two, and no channels still give one word of 0.
    // Unpopulated slots count too, so the number of words does not vary with them.
    const size_t words = channelCount == 0 ? 1 : (channelCount + 31) / 32;

    RecordText out(serial);
    out.put("{\"s\":{\"t\":");
    out.wrote(modp_uitoa10(tick, out.place()));
    out.put(',');
    if (sendMeta) {
        // The description goes to the port directly; without this flush it would arrive ahead of
        // the record's opening text.
        out.flush();
        writeSampleMeta(serial, channelSamples, channelCount, 1);
    }
    out.put("\"d\":[");
    for (size_t i = 0; i < channelCount; i++) {
        const ChannelSample *sample = &channelSamples[i];
        if (!sample->populated) {
            continue;
        }
        out.room();
        put_sample_value(&out, sample);
        // A comma after each value is right even for the last, as at least one mask word follows.
        out.put(',');
        // Channel 37 sets bit 5 of word 1.
        mask[i / 32] |= (uint32_t)1 << (i % 32);
    }
    for (size_t w = 0; w < words; w++) {
        out.room();
        out.wrote(modp_uitoa10(mask[w], out.place()));
        if (w + 1 < words) {
            out.put(',');
        }
    }
    out.room();
    out.put("]}}");
}

void api_sendLogStart(Serial *serial) {
    serial->put_s("{\"logStart\":1}");
}

void api_sendLogEnd(Serial *serial) {
    serial->put_s("{\"logEnd\":1}");
}

int api_sampleData(Serial *serial, const jsmntok_t *json) {
    int sendMeta = 0;
    // size counts key and value separately, so 2 means one member, as in {"meta":1}; other input
    // leaves sendMeta at 0 and still gets a record.
    if (json->type == JSMN_OBJECT && json->size == 2) {
        const jsmntok_t *key = jsmn_trimData(&json[1]);
        if (key->type == JSMN_STRING && strcmp(key->data, "meta") == 0 && json[2].start >= 0 &&
            json[2].end > 0) {
            sendMeta = modp_atoi(jsmn_trimData(&json[2])->data);
        }
    }
    OneOffRecord record;
    if (!make_one_off_record(&record)) {
        return API_RESULT_FAILED;
    }
    LoggerMessage msg = {LoggerMessageType_Sample, record.count, 0, record.samples};
    // Must run before sending, as unpopulated slots are left out of the record.
    populate_sample_buffer(&msg, record.count, 0);
    api_sendSampleRecord(serial, record.samples, record.count, 0, sendMeta);
    if (record.samples != NULL) {
        vPortFree(record.samples);
    }
    return API_RESULT_REPLIED;
}

int api_getMeta(Serial *serial, const jsmntok_t *json) {
    (void)json;
    OneOffRecord record;
    if (!make_one_off_record(&record)) {
        return API_RESULT_FAILED;
    }
    // Only the descriptions are needed, so the buffer is not filled with samples first.
    json_objStart(serial);
    writeSampleMeta(serial, record.samples, record.count, 0);
    json_objEnd(serial, 0);
    if (record.samples != NULL) {
        vPortFree(record.samples);
    }
    return API_RESULT_REPLIED;
}

int api_getVersion(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "ver");
    // The last argument is 1 while another member follows and 0 on the last one, so a member added
    // at the end also changes the one before it.
    json_string(serial, "name", "TWP", 1);
    json_string(serial, "fname", "Trackwright/Pro", 1);
    json_int(serial, "major", MAJOR_REV, 1);
    json_int(serial, "minor", MINOR_REV, 1);
    json_int(serial, "bugfix", BUGFIX_REV, 1);
    json_string(serial, "serial", cpu_get_serialnumber(), 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_getCapabilities(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "capabilities");

    json_objStartString(serial, "channels");
    // The families with configuration messages, in the order hosts read them
    // (not the record order), then the CAN buses.
    static const ChannelFamilyId kListed[] = {ChannelFamily_Analog, ChannelFamily_Imu,
                                              ChannelFamily_Gpio, ChannelFamily_Timer,
                                              ChannelFamily_Pwm};
    for (ChannelFamilyId id : kListed) {
        const ChannelFamily *family = channel_family(id);
        json_int(serial, family->name, (int)family->capacity, 1);
    }
    json_int(serial, "can", CONFIG_CAN_CHANNELS, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "sampleRates");
    // These figures and those under db are literals, unlike the family capacities above, which
    // follow the channel table.
    json_int(serial, "sensor", 100, 1);
    json_int(serial, "gps", 10, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "db");
    json_int(serial, "tracks", 40, 1);
    json_int(serial, "sectors", 20, 1);
    json_int(serial, "script", 10240, 0);
    json_objEnd(serial, 0);

    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_log(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    // Other token types change nothing and still return API_RESULT_OK.
    if (json->type == JSMN_PRIMITIVE) {
        if (modp_atoi(jsmn_trimData(json)->data) != 0) {
            startLogging();
        } else {
            stopLogging();
        }
    }
    return API_RESULT_OK;
}

int api_systemReset(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    int32_t loader = 0;
    int32_t delay = 0;
    setIntValueIfExists(json, "loader", &loader);
    setIntValueIfExists(json, "delay", &delay);
    // delay is in milliseconds: at 10 ms per tick, 500 waits 50 ticks. Zero and negative values
    // skip the wait, as a negative one would turn into a huge tick count.
    if (delay > 0) {
        vTaskDelay((portTickType)delay / portTICK_RATE_MS);
    }
    cpu_reset(loader);
}
