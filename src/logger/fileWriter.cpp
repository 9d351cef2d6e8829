// The log writer task. It owns the log file, the file object and the line
// buffer; the logger task hands it message references through its queue.
#include "fileWriter.h"

#include <stddef.h>
#include <string.h>

#include "LED.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sampleRate.h"
#include "sdcard.h"
#include "taskUtil.h"

#define LED_ACTIVITY 2
#define LED_ERROR 3
// Longest number text of the formatters, terminator included.
#define NUMBER_TEXT_SIZE 22
// A record's slots are checked for a full piece every SLOTS_PER_CHECK slots.
#define SLOTS_PER_CHECK 4

xQueueHandle g_sampleRecordQueue = NULL;

namespace {

SdFile *g_logfile = NULL;
enum writing_status writingStatus = WRITING_INACTIVE;
char g_fileName[LOG_FILE_NAME_LENGTH + 1];
uint32_t g_recordCount = 0;
uint32_t g_lastFlushTicks = 0;
uint32_t g_flushIntervalMs = FILE_FLUSH_INTERVAL_MS;
// The card failed a write, a flush or a close of the current run: the file was
// stopped and no record goes to the card until logging starts again.
bool g_writeFailed = false;
// Records known to be on the card: those written before the last flush that
// succeeded. A failing card never has more reported as written.
uint32_t g_confirmedCount = 0;

// What the current file's header describes, so that a record whose channels
// differ (the logged channels changed while logging) goes to a file of its own
// with a header of its own: the slot count, a digest of every header field, and
// the layout number of the records it was checked for (0: none known).
size_t g_headerCount = 0;
uint64_t g_headerDigest = 0;
uint32_t g_headerLayout = 0;
FileWriterLayoutOf g_layoutOf = NULL;

// The line text on its way to the file: numbers are formatted straight into it,
// and it goes to the file in pieces of FILE_BUFFER_SIZE characters and at each
// line's end (one call a line for a short line). The room past FILE_BUFFER_SIZE
// takes SLOTS_PER_CHECK separators and longest number texts until the piece is
// written.
struct {
    char text[FILE_BUFFER_SIZE + SLOTS_PER_CHECK * (1 + NUMBER_TEXT_SIZE)];
    size_t index;
} fileBuffer;

void writeFileBuffer(void) {
    if (fileBuffer.index == 0) {
        return;
    }
    fileBuffer.text[fileBuffer.index] = '\0';
    if (fs_puts(fileBuffer.text, g_logfile) < 0) {
        g_writeFailed = true;
    }
    fileBuffer.index = 0;
}

// Writes exactly FILE_BUFFER_SIZE characters once the text holds that many; what
// a number or separator put past them starts the next piece.
void writeFileBufferWhenFull(void) {
    if (fileBuffer.index < FILE_BUFFER_SIZE) {
        return;
    }
    const size_t rest = fileBuffer.index - FILE_BUFFER_SIZE;
    const char first = fileBuffer.text[FILE_BUFFER_SIZE];  // the piece's terminator goes there
    fileBuffer.index = FILE_BUFFER_SIZE;
    writeFileBuffer();
    fileBuffer.text[FILE_BUFFER_SIZE] = first;
    memmove(fileBuffer.text, fileBuffer.text + FILE_BUFFER_SIZE, rest);
    fileBuffer.index = rest;
}

void appendChar(char c) {
    fileBuffer.text[fileBuffer.index++] = c;
    writeFileBufferWhenFull();
}

void appendText(const char *text, size_t maxLength) {
    for (size_t i = 0; i < maxLength && text[i] != '\0'; ++i) {
        appendChar(text[i]);
    }
}

void appendString(const char *text) {
    appendText(text, (size_t)-1);
}

void appendQuoted(const char *text, size_t fieldSize) {
    appendChar('"');
    appendText(text, fieldSize);
    appendChar('"');
}

// The formatters write at the end of the line text, which always has room for
// the longest number (less than FILE_BUFFER_SIZE bytes are held between appends).
char *numberPlace(void) {
    return fileBuffer.text + fileBuffer.index;
}

// The formatter wrote up to `end` (its terminator).
void numberWritten(const char *end) {
    fileBuffer.index = (size_t)(end - fileBuffer.text);
    writeFileBufferWhenFull();
}

void appendFloat(float value, int precision) {
    numberWritten(modp_ftoa(value, numberPlace(), precision));
}

void appendInt(int32_t value) {
    numberWritten(modp_itoa10(value, numberPlace()));
}

void endLine(void) {
    appendChar('\n');
    writeFileBuffer();
}

void writeHeader(const ChannelSample *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            appendChar(',');
        }
        const ChannelConfig *cfg = samples[i].cfg;
        if (cfg == NULL) {
            appendString("\"\"|\"\"|0|0|0");
            continue;
        }
        appendQuoted(cfg->label, sizeof cfg->label);
        appendChar('|');
        appendQuoted(cfg->units, sizeof cfg->units);
        appendChar('|');
        appendFloat(cfg->min, cfg->precision);
        appendChar('|');
        appendFloat(cfg->max, cfg->precision);
        appendChar('|');
        appendInt(decodeSampleRate(cfg->sampleRate));
    }
    endLine();
}

// A digest of what the header line of these slots says (label, units, range,
// precision and rate of each slot, and their number): 64-bit FNV-1a.
uint64_t digestBytes(uint64_t h, const void *data, size_t length) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

uint64_t digestText(uint64_t h, const char *text, size_t fieldSize) {
    size_t length = 0;
    while (length < fieldSize && text[length] != '\0') {
        length++;
    }
    return digestBytes(digestBytes(h, text, length), "", 1);
}

uint64_t headerDigest(const ChannelSample *samples, size_t count) {
    uint64_t h = digestBytes(14695981039346656037ull, &count, sizeof count);
    for (size_t i = 0; i < count; ++i) {
        const ChannelConfig *cfg = samples[i].cfg;
        if (cfg == NULL) {
            h = digestBytes(h, "-", 1);
            continue;
        }
        h = digestText(h, cfg->label, sizeof cfg->label);
        h = digestText(h, cfg->units, sizeof cfg->units);
        h = digestBytes(h, &cfg->min, sizeof cfg->min);
        h = digestBytes(h, &cfg->max, sizeof cfg->max);
        h = digestBytes(h, &cfg->precision, sizeof cfg->precision);
        h = digestBytes(h, &cfg->sampleRate, sizeof cfg->sampleRate);
    }
    return h;
}

// Notes that the header just written describes `msg`'s slots.
void noteHeader(const LoggerMessage *msg) {
    g_headerCount = msg->sampleCount;
    g_headerDigest = headerDigest(msg->channelSamples, msg->sampleCount);
    g_headerLayout = g_layoutOf != NULL ? g_layoutOf(msg) : 0;
}

// Whether `msg`'s slots are not those the current header describes. The digest
// is worked out only when the record's layout number is new (or unknown), so a
// record of the header's layout costs two comparisons.
bool headerDiffers(const LoggerMessage *msg) {
    const uint32_t layout = g_layoutOf != NULL ? g_layoutOf(msg) : 0;
    if (layout != 0 && layout == g_headerLayout && msg->sampleCount == g_headerCount) {
        return false;
    }
    if (msg->sampleCount == g_headerCount &&
        headerDigest(msg->channelSamples, msg->sampleCount) == g_headerDigest) {
        g_headerLayout = layout;  // a rebuild that changed nothing the header says
        return false;
    }
    return true;
}

int precisionOf(const ChannelSample *sample) {
    return sample->cfg != NULL ? sample->cfg->precision : 0;
}

// Writes the slot's value at `text` (room for the longest number); returns the
// end of what it wrote.
char *formatValue(const ChannelSample *sample, char *text) {
    switch (sample->sampleData) {
        case SampleData_Int_Noarg:
        case SampleData_Int:
            return modp_itoa10(sample->valueInt, text);
        case SampleData_LongLong_Noarg:
        case SampleData_LongLong:
            return modp_ltoa10(sample->valueLongLong, text);
        case SampleData_Float_Noarg:
        case SampleData_Float:
            return modp_ftoa(sample->valueFloat, text, precisionOf(sample));
        case SampleData_Double_Noarg:
        case SampleData_Double:
            return modp_dtoa(sample->valueDouble, text, precisionOf(sample));
        default:
            return text;
    }
}

// The text of each slot's last value. At high rates most slots hold the value
// they held in the record before (inputs at rest, channels that change at a
// slower rate than the log's): such a slot gets its remembered text again
// instead of being formatted. A slot's text depends on nothing but its kind, its
// value's bytes and (for the float kinds) its channel's precision, so these three
// are the key; the precision is read from the channel on every record, as it may
// change while a file is written. The texts are forgotten when a file starts and
// when the number of slots changes; a text longer than SLOT_TEXT_LENGTH is not
// kept. The first SLOT_TEXT_SLOTS slots of a record have a text each.
#define SLOT_TEXT_SLOTS 40
#define SLOT_TEXT_LENGTH 13
// Kinds beyond the last known one write nothing and are never remembered.
#define SLOT_TEXT_KINDS (SampleData_Double + 1)
// The key of no text: a known kind never gives it.
#define SLOT_TEXT_NONE 0xFFFFu

// The text first, so a hit copies the text and what follows it as one 16-byte
// piece (the line text has room for it past any number's place).
struct SlotText {
    char text[SLOT_TEXT_LENGTH];
    uint8_t length;
    uint16_t key;   // kind | precision << 8; SLOT_TEXT_NONE when nothing is kept
    uint64_t bits;  // the value's bytes as the slot held them
};
static_assert(sizeof(SlotText) == 24, "slot text size");
static_assert(offsetof(SlotText, text) == 0 && offsetof(SlotText, bits) >= 16,
              "a hit copies the text as the first 16 bytes");
// A 16-byte copy fits where a number text does (see fileBuffer).
static_assert(NUMBER_TEXT_SIZE >= 16, "a value's place has room for 16 bytes");

SlotText g_slotTexts[SLOT_TEXT_SLOTS];
size_t g_slotTextCount = 0;  // the slot count the texts were kept for

void forgetSlotTexts(void) {
    for (size_t i = 0; i < SLOT_TEXT_SLOTS; ++i) {
        g_slotTexts[i].key = SLOT_TEXT_NONE;
    }
}

// The integer kinds' values as the slot held them.
int64_t wholeValue(uint32_t kind, uint64_t bits) {
    if (kind <= SampleData_Int) {
        int32_t value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
    int64_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// An integer of 10000 or more is the text of its value / 10000 and four digits:
// a counter or a time in milliseconds that moved on by less than the last four
// digits keeps its remembered leading digits. Writes the value at `out` from the
// remembered text and remembers the new one; NULL when the leading digits differ.
char *writeSameLeadingDigits(uint32_t kind, uint64_t bits, SlotText *kept, char *out) {
    const int64_t value = wholeValue(kind, bits);
    const int64_t before = wholeValue(kind, kept->bits);
    if (value < 10000 || before < 10000 || value / 10000 != before / 10000) {
        return NULL;
    }
    // Same leading digits: the same length, at least five characters.
    const uint32_t low = (uint32_t)(value % 10000);
    char *const lowDigits = kept->text + kept->length - 4;
    memcpy(lowDigits, &modp_digit_pairs[2 * (low / 100)], 2);
    memcpy(lowDigits + 2, &modp_digit_pairs[2 * (low % 100)], 2);
    kept->bits = bits;
    memcpy(out, kept->text, 16);
    return out + kept->length;
}

char *writeNewValue(const ChannelSample *sample, SlotText *kept, char *out, uint32_t kind,
                    uint16_t key, uint64_t bits);

// Writes a populated slot's value at `out` from its remembered text, or formats
// it and remembers the text; returns the end of what it wrote.
[[gnu::always_inline]] inline char *writeKeptValue(const ChannelSample *sample, SlotText *kept,
                                                   char *out) {
    const uint32_t kind = (uint32_t)sample->sampleData;
    if (kind >= SLOT_TEXT_KINDS) {
        return out;  // an unknown kind writes nothing
    }
    const uint16_t key = (uint16_t)(kind | (uint32_t)precisionOf(sample) << 8);
    uint64_t bits;
    memcpy(&bits, &sample->valueLongLong, sizeof bits);
    if (kept->key == key && kept->bits == bits) {
        memcpy(out, kept->text, 16);
        return out + kept->length;
    }
    return writeNewValue(sample, kept, out, kind, key, bits);
}

// A slot whose remembered text is not its value's: the leading digits kept or a
// formatting, remembered for the next record.
[[gnu::noinline]] char *writeNewValue(const ChannelSample *sample, SlotText *kept, char *out,
                                      uint32_t kind, uint16_t key, uint64_t bits) {
    if (kept->key == key && kind <= SampleData_LongLong) {
        char *const end = writeSameLeadingDigits(kind, bits, kept, out);
        if (end != NULL) {
            return end;
        }
    }
    char *const end = formatValue(sample, out);
    const size_t length = (size_t)(end - out);
    if (length <= SLOT_TEXT_LENGTH) {
        memcpy(kept->text, out, SLOT_TEXT_LENGTH);
        kept->length = (uint8_t)length;
        kept->key = key;
        kept->bits = bits;
    } else {
        kept->key = SLOT_TEXT_NONE;
    }
    return end;
}

// Starts a new piece when the line text holds a full one; returns where the text
// goes on.
char *pieceWhenFull(char *out) {
    if (out >= fileBuffer.text + FILE_BUFFER_SIZE) {
        numberWritten(out);
        out = numberPlace();
    }
    return out;
}

// A kept slot's value, if it is populated.
[[gnu::always_inline]] inline char *keptSlot(const ChannelSample *sample, SlotText *kept,
                                             char *out) {
    return sample->populated ? writeKeptValue(sample, kept, out) : out;
}

// A record's line: the slots' values with their separators, a full piece going
// to the file after every SLOTS_PER_CHECK values (before the last one's
// separator); the separator after the last slot becomes the line's end.
void writeRecord(const ChannelSample *samples, size_t count) {
    if (count != g_slotTextCount) {
        forgetSlotTexts();
        g_slotTextCount = count;
    }
    char *out = numberPlace();
    const ChannelSample *sample = samples;
    const ChannelSample *const end = samples + count;
    const ChannelSample *const keptEnd = count < SLOT_TEXT_SLOTS ? end : samples + SLOT_TEXT_SLOTS;
    SlotText *kept = g_slotTexts;
    static_assert(SLOTS_PER_CHECK == 4, "four slots a check below");
    for (; keptEnd - sample >= SLOTS_PER_CHECK; sample += 4, kept += 4) {
        out = keptSlot(sample, kept, out);
        *out++ = ',';
        out = keptSlot(sample + 1, kept + 1, out);
        *out++ = ',';
        out = keptSlot(sample + 2, kept + 2, out);
        *out++ = ',';
        out = keptSlot(sample + 3, kept + 3, out);
        out = pieceWhenFull(out);
        *out++ = ',';
    }
    for (; sample < keptEnd; ++sample, ++kept) {
        out = pieceWhenFull(keptSlot(sample, kept, out));
        *out++ = ',';
    }
    for (; sample < end; ++sample) {
        if (sample->populated) {
            out = formatValue(sample, out);
        }
        out = pieceWhenFull(out);
        *out++ = ',';
    }
    if (count > 0) {
        --out;
    }
    fileBuffer.index = (size_t)(out - fileBuffer.text);
    endLine();
}

void buildFileName(char *name, uint32_t number) {
    char digits[12];
    modp_uitoa10(number, digits);
    strcpy(name, "tw_");
    strcat(name, digits);
    strcat(name, ".log");
}

void openNextFile(void) {
    printk(DEBUG, "Logging: Start\r\n");
    LED_disable(LED_ERROR);
    g_lastFlushTicks = getCurrentTicks();

    // The card is not shared with the shell's write test while a file is open.
    int rc = sdcard_claim(SDCARD_OWNER_WRITER) ? InitFS() : -1;
    if (rc != 0) {
        printk_int_msg(ERR, "FS init error: ", rc);
        LED_enable(LED_ERROR);
        sdcard_release(SDCARD_OWNER_WRITER);
        return;
    }
    fileBuffer.index = 0;
    forgetSlotTexts();
    for (uint32_t n = 0; n <= MAX_LOG_FILE_INDEX; ++n) {
        buildFileName(g_fileName, n);
        if (fs_open(g_logfile, g_fileName, SD_MODE_CREATE_NEW) == SD_OK) {
            printk_str_msg(INFO, "Open: ", g_fileName);
            writingStatus = WRITING_ACTIVE;
            break;
        }
        fs_close(g_logfile);
    }
    if (writingStatus != WRITING_ACTIVE) {
        printk_int_msg(ERR, "File open err: ", -2);
        LED_enable(LED_ERROR);
        UnmountFS();
        sdcard_release(SDCARD_OWNER_WRITER);
    }
    g_flushIntervalMs = FILE_FLUSH_INTERVAL_MS;
    g_recordCount = 0;
    g_confirmedCount = 0;
}

void closeFile(void) {
    if (writingStatus == WRITING_ACTIVE) {
        printk(INFO, "file: close\r\n");
        const int rc = fs_close(g_logfile);
        if (rc != 0 && !g_writeFailed) {
            printk_int_msg(ERR, "file: close err:", rc);
            LED_enable(LED_ERROR);
            g_writeFailed = true;
        }
        UnmountFS();
        sdcard_release(SDCARD_OWNER_WRITER);
    }
    writingStatus = WRITING_INACTIVE;
    fileBuffer.index = 0;
    g_recordCount = 0;
    g_confirmedCount = 0;
}

// Writes what the file holds to the card; 0 when it is all there. A failure is
// logged at ERR and marks the run failed.
int syncFile(void) {
    const int rc = fs_sync(g_logfile);
    if (rc != 0) {
        printk_int_msg(ERR, "flush err:", rc);
        g_writeFailed = true;
    } else if (!g_writeFailed) {
        g_confirmedCount = g_recordCount;
    }
    return rc;
}

// The card failed: stop the file, report only the records known to be on the
// card, and show the error until logging starts again.
void stopAfterFailure(void) {
    printk_str_msg(ERR, "file: write error, stopped ", g_fileName);
    printk_int_msg(INFO, "Logging: wrote ", (int)g_confirmedCount);
    LED_enable(LED_ERROR);
    closeFile();
}

// A sample message without slots: reopen the file and continue at its end.
// Returns 1 when writing can go on.
int recover(void) {
    printk(DEBUG, "file: null sample record\r\n");
    LED_enable(LED_ERROR);
    fs_close(g_logfile);
    UnmountFS();
    printk(ERR, "file: Error writing, recovering..\r\n");
    InitFS();
    fileBuffer.index = 0;
    if (fs_open(g_logfile, g_fileName, SD_MODE_WRITE_EXISTING) != SD_OK) {
        printk_str_msg(ERR, "file: error recovering ", g_fileName);
        return 0;
    }
    LED_disable(LED_ERROR);
    return 1;
}

void flushIfDue(void) {
    if (isTimeoutMs(g_lastFlushTicks, g_flushIntervalMs)) {
        printk(DEBUG, "file: flush\r\n");
        syncFile();
        g_lastFlushTicks = getCurrentTicks();
    }
}

// Close the file (if open) and pause.
int closeAndPause(void) {
    closeFile();
    return 1;
}

// The logged channels changed: the file written so far is finished as at a stop,
// and the records go on in the next file under their own header. False when
// there is no file to go on in (the card failed, or no next file could be
// opened): the writer then stops or waits as it does for those failures.
bool continueInNextFile(void) {
    printk_str_msg(INFO, "Logging: channels changed, closing ", g_fileName);
    if (g_writeFailed || syncFile() != 0) {
        stopAfterFailure();
        return false;
    }
    printk_int_msg(INFO, "Logging: wrote ", (int)g_recordCount);
    closeFile();
    openNextFile();
    return writingStatus == WRITING_ACTIVE;
}

}  // namespace

int fileWriter_processMessage(const LoggerMessage *msg) {
    if (msg == NULL || g_logfile == NULL) {
        return 0;
    }
    const LoggerMessageType type = msg->type;
    if (type != LoggerMessageType_Sample && type != LoggerMessageType_Start &&
        type != LoggerMessageType_Stop) {
        return 0;
    }

    if (type == LoggerMessageType_Start) {
        g_writeFailed = false;  // a new run tries the card again
    } else if (type == LoggerMessageType_Sample && g_writeFailed) {
        return 1;  // the card failed this run: nothing more goes to it
    }
    if ((type == LoggerMessageType_Start || type == LoggerMessageType_Sample) &&
        writingStatus == WRITING_INACTIVE) {
        openNextFile();
        if (type == LoggerMessageType_Start) {
            return writingStatus == WRITING_ACTIVE ? 0 : 1;
        }
    }
    if (type == LoggerMessageType_Stop) {
        // Every line is on the card before it is reported written.
        if (writingStatus == WRITING_ACTIVE && (g_writeFailed || syncFile() != 0)) {
            stopAfterFailure();
            return 1;
        }
        if (g_writeFailed) {
            return closeAndPause();  // the failure reported what was written
        }
        printk_int_msg(INFO, "Logging: wrote ", (int)g_recordCount);
        // A stop that wrote its file needs no pause: the next session's start,
        // however soon, opens its own file at once. One with no file pauses.
        const bool wasWriting = writingStatus == WRITING_ACTIVE;
        closeFile();
        return wasWriting ? 0 : 1;
    }
    if (type == LoggerMessageType_Start) {
        // A start while a file is open (its stop never came): that file ends
        // here, and this session goes on in the next.
        if (!g_writeFailed && syncFile() == 0) {
            printk_int_msg(INFO, "Logging: wrote ", (int)g_recordCount);
        }
        closeFile();
        openNextFile();
        return writingStatus == WRITING_ACTIVE ? 0 : 1;
    }
    if (writingStatus == WRITING_INACTIVE) {
        return 1;
    }
    if (msg->sampleCount == 0 || msg->channelSamples == NULL) {
        if (!recover()) {
            return closeAndPause();
        }
    } else {
        if (g_recordCount > 0 && headerDiffers(msg) && !continueInNextFile()) {
            return 1;  // this record has no file: the writer pauses as after a failed open
        }
        if (g_recordCount == 0) {
            writeHeader(msg->channelSamples, msg->sampleCount);
            noteHeader(msg);
        }
        LED_toggle(LED_ACTIVITY);
        writeRecord(msg->channelSamples, msg->sampleCount);
        if (!g_writeFailed) {
            LED_disable(LED_ERROR);
        }
    }
    g_recordCount++;
    if (!g_writeFailed) {
        flushIfDue();
    }
    if (g_writeFailed) {
        g_recordCount--;  // this record did not reach the card
        stopAfterFailure();
        return 1;
    }
    return 0;
}

void fileWriterTask(void *params) {
    (void)params;
    for (;;) {
        const LoggerMessage *msg = NULL;
        if (xQueueReceive(g_sampleRecordQueue, &msg, portMAX_DELAY) != pdTRUE) {
            continue;
        }
        if (fileWriter_processMessage(msg)) {
            delayMs(FILE_WRITER_IDLE_PAUSE_MS);
        }
    }
}

void startFileWriterTask(int priority) {
    g_sampleRecordQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE, sizeof(LoggerMessage *));
    if (g_sampleRecordQueue == NULL) {
        printk(ERR, "file: sampleRecordQueue err\r\n");
        return;
    }
    g_logfile = (SdFile *)pvPortMalloc(sizeof(SdFile));
    if (g_logfile == NULL) {
        printk(ERR, "file: logfile sruct err\r\n");
        return;
    }
    g_logfile->handle = -1;
    xTaskCreate(fileWriterTask, FILE_WRITER_TASK_NAME, FILE_WRITER_STACK_SIZE, NULL,
                (portUBASE_TYPE)priority, NULL);
}

int queue_logfile_record(const LoggerMessage *msg) {
    if (g_sampleRecordQueue == NULL) {
        return 0;
    }
    return xQueueSend(g_sampleRecordQueue, &msg, 0) == pdTRUE ? 1 : 0;
}

enum writing_status fileWriter_status(void) {
    return writingStatus;
}

const char *fileWriter_fileName(void) {
    return g_fileName;
}

uint32_t fileWriter_recordCount(void) {
    return g_recordCount;
}

void fileWriter_set_layout_source(FileWriterLayoutOf layoutOf) {
    g_layoutOf = layoutOf;
}

int fileWriter_writeFailed(void) {
    return g_writeFailed ? 1 : 0;
}
