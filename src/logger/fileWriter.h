// The log writer: the "fileWriter" task turns the sample records handed over by
// the logger task into lines of a text log file on the SD card ("tw_N.log").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel.h"
#include "sampleRecord.h"

#define FILE_WRITER_TASK_NAME "fileWriter"
#define FILE_WRITER_STACK_SIZE 200
#define SAMPLE_RECORD_QUEUE_SIZE 20
#define FILE_BUFFER_SIZE 256
#define FILE_FLUSH_INTERVAL_MS 5000
#define FILE_WRITER_IDLE_PAUSE_MS 500
#define MAX_LOG_FILE_INDEX 99998
#define LOG_FILE_NAME_LENGTH 12

enum writing_status {
    WRITING_INACTIVE = 0,
    WRITING_ACTIVE = 1,
};

// The writer's queue of message references (LoggerMessage *), 20 entries.
extern xQueueHandle g_sampleRecordQueue;

// Creates the queue, the file object and the task.
void startFileWriterTask(int priority);
// 1 when the reference was queued, 0 when the queue is full or missing. Never waits.
int queue_logfile_record(const LoggerMessage *msg);

void fileWriterTask(void *params);

// One step of the task: handles one message; returns 1 when the writer now
// pauses for 500 ms with no file open, else 0. A function of its own when the
// build inlines across files: the instructions a record costs are counted inside.
__attribute__((noinline)) int fileWriter_processMessage(const LoggerMessage *msg);

// The layout number of a sample record: it changes whenever the logger task
// gives the record slots of a new layout; 0 when not known. With a source set,
// the writer compares a record's channels with its file's header only when the
// number changes; without one, on every record. A record whose channels differ
// from the header's closes the file and goes on in the next one.
typedef uint32_t (*FileWriterLayoutOf)(const LoggerMessage *msg);
void fileWriter_set_layout_source(FileWriterLayoutOf layoutOf);

// The writer's state, for status reports and tests.
enum writing_status fileWriter_status(void);
// The current (or last) file name; empty before the first file.
const char *fileWriter_fileName(void);
// Records written to the current file.
uint32_t fileWriter_recordCount(void);
// 1 when the card failed a write, flush or close in the current logging run: the
// file was stopped and nothing more is written until logging starts again.
int fileWriter_writeFailed(void);
