// Sample records: one row of channel values taken on one kernel tick, and the
// message by which the logger task hands a record, a logging start or a logging
// stop to its consumers (the log writer and the telemetry link).
//
// A record's layout follows the configuration: one slot per enabled channel, in
// the order of the channel table (channelFamilies.h: time, analog, IMU, timer,
// GPIO, PWM, OBD-II, virtual, GPS, lap), each slot bound to the getter the table
// names for the channel. That order is the column order of the log files and of
// the stream's metadata.
//
// Consumers of handed-over messages (read this before writing one):
//  - take message references from your queue one at a time and finish with a
//    message before you take the next one; the logger task treats the message
//    you took last as still in use until you take another;
//  - never keep a reference after taking the next one, never write to a message;
//  - start and stop messages are constant and carry no slots.
// Under these rules the logger task never refills or releases a record that a
// consumer may still be reading (see loggerTaskEx.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "configStore.h"
#include "loggerConfig.h"
#include "virtual_channel.h"

// The kind of a slot's getter and value. A fixed underlying type, so a damaged
// slot holding another value is still a value that can be examined.
typedef enum : int32_t {
    SampleData_Int_Noarg = 0,
    SampleData_Int = 1,
    SampleData_LongLong_Noarg = 2,
    SampleData_LongLong = 3,
    SampleData_Float_Noarg = 4,
    SampleData_Float = 5,
    SampleData_Double_Noarg = 6,
    SampleData_Double = 7,
} SampleData;

// Getters: the "_Noarg" kinds take nothing, the others the channel's index
// within its family.
typedef int32_t (*IntGetterNoarg)(void);
typedef int32_t (*IntGetter)(int channelIndex);
typedef int64_t (*LongLongGetterNoarg)(void);
typedef int64_t (*LongLongGetter)(int channelIndex);
typedef float (*FloatGetterNoarg)(void);
typedef float (*FloatGetter)(int channelIndex);
typedef double (*DoubleGetterNoarg)(void);
typedef double (*DoubleGetter)(int channelIndex);

// One slot of a sample record (in memory only, never persisted).
typedef struct {
    // The channel's configuration: inside the working configuration, or the
    // virtual channel's own.
    ChannelConfig *cfg;
    // Index of the channel within its family, passed to getters that take one.
    size_t channelIndex;
    // True when the value was taken on the tick of the record.
    bool populated;
    SampleData sampleData;
    union {
        IntGetterNoarg intGetterNoarg;
        IntGetter intGetter;
        LongLongGetterNoarg longLongGetterNoarg;
        LongLongGetter longLongGetter;
        FloatGetterNoarg floatGetterNoarg;
        FloatGetter floatGetter;
        DoubleGetterNoarg doubleGetterNoarg;
        DoubleGetter doubleGetter;
    };
    // The value last taken.
    union {
        int32_t valueInt;
        int64_t valueLongLong;
        float valueFloat;
        double valueDouble;
    };
} ChannelSample;

typedef enum : int32_t {
    LoggerMessageType_Sample = 0,
    LoggerMessageType_Start = 1,
    LoggerMessageType_Stop = 2,
} LoggerMessageType;

// What the logger task hands to its consumers; queues carry references to it.
typedef struct {
    LoggerMessageType type;
    // Number of slots in channelSamples (0 for start and stop messages).
    size_t sampleCount;
    // The kernel tick count when the record was filled; the uptime in
    // milliseconds once handed to telemetry. No consumer depends on it.
    uint32_t ticks;
    // The slots; none for start and stop messages.
    ChannelSample *channelSamples;
} LoggerMessage;

// The logger task's ring of sample records.
#define LOGGER_MESSAGE_BUFFER_SIZE 10

// The constant start and stop messages (type set, no slots, ticks 0).
extern const LoggerMessage g_loggerStartMessage;
extern const LoggerMessage g_loggerStopMessage;

// A new array of channelCount slots from the kernel heap, or none when
// channelCount is 0 or memory is short. The caller releases it with vPortFree.
ChannelSample *create_channel_sample_buffer(LoggerConfig *loggerConfig, size_t channelCount);

// Binds the slots in the channel table's order. Sets the always-sampled flag of both
// time channels in loggerConfig itself first. channelCount must be
// get_enabled_channel_count(loggerConfig); no slot past it is touched.
void init_channel_sample_buffer(LoggerConfig *loggerConfig, ChannelSample *samples,
                                size_t channelCount);

// Takes every slot whose rate code divides logTick (and, when any was due, every
// always-sampled slot). Returns the fastest rate code taken, 0 when nothing was
// due (the record must then not be used). logTick 0 takes every slot.
int populate_sample_buffer(LoggerMessage *lm, size_t count, size_t logTick);

// Calls the slot's getter and stores its value.
void populate_channel_sample(ChannelSample *sample);

// Binders: when cfg's sampleRate is 0 they change nothing and return `sample`;
// otherwise they bind the slot and return the next one.
ChannelSample *processChannelSampleWithFloatGetter(ChannelSample *sample, ChannelConfig *cfg,
                                                   size_t index, FloatGetter getter);
ChannelSample *processChannelSampleWithIntGetter(ChannelSample *sample, ChannelConfig *cfg,
                                                 size_t index, IntGetter getter);
ChannelSample *processChannelSampleWithFloatGetterNoarg(ChannelSample *sample, ChannelConfig *cfg,
                                                        FloatGetterNoarg getter);
ChannelSample *processChannelSampleWithIntGetterNoarg(ChannelSample *sample, ChannelConfig *cfg,
                                                      IntGetterNoarg getter);
ChannelSample *processChannelSampleWithLongLongGetterNoarg(ChannelSample *sample,
                                                           ChannelConfig *cfg,
                                                           LongLongGetterNoarg getter);

// The most slots a record can have: every channel of every family, every OBD-II
// PID and every virtual channel (the channel table checks the sum).
#define SAMPLE_RECORD_MAX_SLOTS                                                        \
    (CONFIG_TIME_CHANNELS + CONFIG_ADC_CHANNELS + CONFIG_IMU_CHANNELS +                \
     CONFIG_TIMER_CHANNELS + CONFIG_GPIO_CHANNELS + CONFIG_PWM_CHANNELS + OBD2_CHANNELS + \
     MAX_VIRTUAL_CHANNELS + CONFIG_GPS_CHANNELS + CONFIG_LAP_CHANNELS)

// Which slots of a record layout are taken on which tick, worked out once from a
// bound slot array when the layout is built (when the rates change), so that a
// tick needs one division per distinct rate rather than a rate lookup and a
// division per slot, and the always-sampled slots are filled once.
// The distinct rate codes a schedule holds: the seven rates and room for codes
// of a damaged stored configuration; a layout with more is not scheduled.
#define SAMPLE_SCHEDULE_MAX_RATES 16

typedef struct {
    // Slots of the layout; 0 when the schedule could not be made (more slots
    // than SAMPLE_RECORD_MAX_SLOTS, or more distinct rate codes than
    // SAMPLE_SCHEDULE_MAX_RATES): it then takes nothing.
    size_t count;
    // The distinct rate codes of the bound slots, in the order first met.
    size_t rateCount;
    uint16_t rates[SAMPLE_SCHEDULE_MAX_RATES];
    // The rates (bit r for rates[r]) on whose ticks, when all are due together,
    // every slot is taken; SAMPLE_SCHEDULE_ANY_RATE when every slot is always
    // sampled (taken whenever any rate is due); none (0) when some slot is never
    // taken.
    uint32_t everySlotDue;
    // Per slot, the rates on whose ticks it is taken: bit r for rates[r]; every
    // bit for a slot also taken on every tick on which any slot is due; none for
    // a slot never taken (unbound or disabled).
    uint16_t slotDue[SAMPLE_RECORD_MAX_SLOTS];
} SampleSchedule;

#define SAMPLE_SCHEDULE_ANY_RATE (1u << 31)

// Works out the schedule of the `count` slots of `samples` from their
// configurations as they are now. False (schedule empty) when count exceeds
// SAMPLE_RECORD_MAX_SLOTS or the slots have more distinct rate codes than
// SAMPLE_SCHEDULE_MAX_RATES.
bool sample_schedule_build(SampleSchedule *schedule, const ChannelSample *samples, size_t count);

// Fills `lm`, whose slots have the schedule's layout, on `logTick`: the same
// slots, values and result as populate_sample_buffer, as long as no rate or
// always-sampled flag changed since the schedule was built.
int sample_schedule_fill(const SampleSchedule *schedule, LoggerMessage *lm, uint32_t logTick);
