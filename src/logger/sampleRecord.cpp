/*
 * Builds sample records and fills them tick by tick. A slot array is allocated, then bound so that
 * each slot points at its channel's configuration and holds the getter for its value; from then on
 * a fill only visits the slots and calls getters for those that are due. There are two ways to
 * fill: populate_sample_buffer reads the rates from the live configuration on each call, while
 * sample_schedule_fill works from a SampleSchedule built beforehand. The slots must therefore be
 * bound before a schedule is built, and the schedule built again after rates, flags or bindings
 * change.
 */
#include "sampleRecord.h"

#include <string.h>

#include "ADC.h"
#include "channelGetters.h"
#include "kernel.h"
#include "printk.h"
#include "sampleRate.h"
#include "virtual_channel.h"

// Markers without a sample array. The logger task passes these same two objects each time, so a
// receiver may neither modify nor free them.
const LoggerMessage g_loggerStartMessage = {LoggerMessageType_Start, 0, 0, NULL};
const LoggerMessage g_loggerStopMessage = {LoggerMessageType_Stop, 0, 0, NULL};

// Returns uninitialised memory from the kernel heap, or NULL for a zero count, an overflowing size
// or a failed allocation. init_channel_sample_buffer has to run on it before any fill.
ChannelSample *create_channel_sample_buffer(LoggerConfig *loggerConfig, size_t channelCount) {
    (void)loggerConfig;
    if (channelCount == 0) {
        return NULL;
    }
    const size_t size = sizeof(ChannelSample) * channelCount;
    // Dividing back detects a product that wrapped around size_t, which would otherwise yield a
    // buffer far too small for the count.
    if (size / sizeof(ChannelSample) != channelCount) {
        return NULL;
    }
    return (ChannelSample *)pvPortMalloc(size);
}

// Resets a slot and records its kind, which later tells take_value which getter and value member
// to use. The configuration is kept by pointer, so it must outlive the slot. The caller stores the
// matching getter right afterwards.
static ChannelSample *bind(ChannelSample *sample, ChannelConfig *cfg, size_t index,
                           SampleData kind) {
    sample->cfg = cfg;
    sample->channelIndex = index;
    sample->populated = false;
    sample->sampleData = kind;
    sample->valueLongLong = 0;
    return sample;
}

// Binds one slot and returns the next free one. A disabled channel takes no slot: the same pointer
// comes back and the following channel uses it, so the array stays dense. The other variants
// differ in the getter's type and in whether it takes an index.
ChannelSample *processChannelSampleWithFloatGetter(ChannelSample *sample, ChannelConfig *cfg,
                                                   size_t index, FloatGetter getter) {
    if (cfg->sampleRate == SAMPLE_DISABLED) {
        return sample;
    }
    bind(sample, cfg, index, SampleData_Float)->floatGetter = getter;
    return sample + 1;
}

ChannelSample *processChannelSampleWithIntGetter(ChannelSample *sample, ChannelConfig *cfg,
                                                 size_t index, IntGetter getter) {
    if (cfg->sampleRate == SAMPLE_DISABLED) {
        return sample;
    }
    bind(sample, cfg, index, SampleData_Int)->intGetter = getter;
    return sample + 1;
}

ChannelSample *processChannelSampleWithFloatGetterNoarg(ChannelSample *sample, ChannelConfig *cfg,
                                                        FloatGetterNoarg getter) {
    if (cfg->sampleRate == SAMPLE_DISABLED) {
        return sample;
    }
    // A getter without an argument has no use for an index, so 0 is stored.
    bind(sample, cfg, 0, SampleData_Float_Noarg)->floatGetterNoarg = getter;
    return sample + 1;
}

ChannelSample *processChannelSampleWithIntGetterNoarg(ChannelSample *sample, ChannelConfig *cfg,
                                                      IntGetterNoarg getter) {
    if (cfg->sampleRate == SAMPLE_DISABLED) {
        return sample;
    }
    bind(sample, cfg, 0, SampleData_Int_Noarg)->intGetterNoarg = getter;
    return sample + 1;
}

ChannelSample *processChannelSampleWithLongLongGetterNoarg(ChannelSample *sample,
                                                           ChannelConfig *cfg,
                                                           LongLongGetterNoarg getter) {
    if (cfg->sampleRate == SAMPLE_DISABLED) {
        return sample;
    }
    bind(sample, cfg, 0, SampleData_LongLong_Noarg)->longLongGetterNoarg = getter;
    return sample + 1;
}

namespace {

// Binds slots in order but never past the end of the array: the configuration
// may change under a caller between counting the channels and binding them
// (another task writes it without a lock), and a record must never be overrun.
struct SlotBinder {
    ChannelSample *next;
    ChannelSample *end;

    // Tested before each bind, even for channels that turn out to be disabled. Once the array is
    // full, all later binds do nothing, so a count that is too low drops channels from the end of
    // the binding order.
    bool full() const { return next >= end; }
    void floatGetter(ChannelConfig *cfg, size_t index, FloatGetter getter) {
        if (!full())
            next = processChannelSampleWithFloatGetter(next, cfg, index, getter);
    }
    void intGetter(ChannelConfig *cfg, size_t index, IntGetter getter) {
        if (!full())
            next = processChannelSampleWithIntGetter(next, cfg, index, getter);
    }
    void floatNoarg(ChannelConfig *cfg, FloatGetterNoarg getter) {
        if (!full())
            next = processChannelSampleWithFloatGetterNoarg(next, cfg, getter);
    }
    void intNoarg(ChannelConfig *cfg, IntGetterNoarg getter) {
        if (!full())
            next = processChannelSampleWithIntGetterNoarg(next, cfg, getter);
    }
    void longLongNoarg(ChannelConfig *cfg, LongLongGetterNoarg getter) {
        if (!full())
            next = processChannelSampleWithLongLongGetterNoarg(next, cfg, getter);
    }
};

}  // namespace

// Binds the enabled channels in a fixed order: time, analog, IMU, timer, GPIO, PWM, OBD-II,
// virtual, GPS, lap. That order decides which slot a channel gets, and disabling one moves the
// later ones forward. The slots point into loggerConfig, which must stay in place while they are
// used.
void init_channel_sample_buffer(LoggerConfig *loggerConfig, ChannelSample *samples,
                                size_t channelCount) {
    if (loggerConfig == NULL || samples == NULL || channelCount == 0) {
        return;
    }
    // Slots left over when fewer channels are enabled than counted stay unbound:
    // no configuration, never due.
    memset(samples, 0, sizeof(ChannelSample) * channelCount);

    // The time channels are always sampled, whatever the configuration says.
    TimeConfig *time = loggerConfig->TimeConfigs;
    // Written into the caller's configuration, not into a copy, so the flag is also there for
    // whatever later reads or saves that configuration.
    time[0].cfg.flags |= CHANNEL_FLAG_ALWAYS_SAMPLE;
    time[1].cfg.flags |= CHANNEL_FLAG_ALWAYS_SAMPLE;

    SlotBinder b = {samples, samples + channelCount};
    b.intNoarg(&time[0].cfg, channel_get_uptime);
    b.longLongNoarg(&time[1].cfg, channel_get_utc_millis);

    for (size_t i = 0; i < CONFIG_ADC_CHANNELS; i++) {
        b.floatGetter(&loggerConfig->ADCConfigs[i].cfg, i, get_analog_sample);
    }
    for (size_t i = 0; i < CONFIG_IMU_CHANNELS; i++) {
        b.floatGetter(&loggerConfig->ImuConfigs[i].cfg, i, channel_get_imu);
    }
    for (size_t i = 0; i < CONFIG_TIMER_CHANNELS; i++) {
        b.floatGetter(&loggerConfig->TimerConfigs[i].cfg, i, channel_get_timer);
    }
    for (size_t i = 0; i < CONFIG_GPIO_CHANNELS; i++) {
        b.intGetter(&loggerConfig->GPIOConfigs[i].cfg, i, channel_get_gpio);
    }
    for (size_t i = 0; i < CONFIG_PWM_CHANNELS; i++) {
        b.floatGetter(&loggerConfig->PWMConfigs[i].cfg, i, channel_get_pwm);
    }

    // The stored count is limited to the array length, so a value such as 50 binds at most the 20
    // existing entries instead of reading past pids.
    OBD2Config *obd2 = &loggerConfig->OBD2Configs;
    const size_t enabledPids =
        obd2->enabledPids < OBD2_CHANNELS ? obd2->enabledPids : OBD2_CHANNELS;
    for (size_t i = 0; i < enabledPids; i++) {
        b.intGetter(&obd2->pids[i].cfg, i, channel_get_obd2);
    }

    const size_t virtualCount = get_virtual_channel_count();
    for (size_t i = 0; i < virtualCount; i++) {
        // The lookup result is checked for NULL, and such an index is skipped without using up a
        // slot. The index passed on is the virtual channel's own number, not its slot number.
        VirtualChannel *vc = get_virtual_channel(i);
        if (vc != NULL) {
            b.floatGetter(&vc->config, i, get_virtual_channel_value);
        }
    }

    GPSConfig *gps = &loggerConfig->GPSConfigs;
    b.floatNoarg(&gps->latitude, channel_get_latitude);
    b.floatNoarg(&gps->longitude, channel_get_longitude);
    b.floatNoarg(&gps->speed, channel_get_speed_mph);
    b.floatNoarg(&gps->distance, channel_get_distance_miles);
    b.floatNoarg(&gps->altitude, channel_get_altitude);
    b.intNoarg(&gps->satellites, channel_get_satellites);
    b.intNoarg(&gps->quality, channel_get_gps_quality);
    b.floatNoarg(&gps->DOP, channel_get_dop);

    LapConfig *lap = &loggerConfig->LapConfigs;
    b.intNoarg(&lap->lapCountCfg, channel_get_lap_count);
    b.floatNoarg(&lap->lapTimeCfg, channel_get_lap_time);
    b.intNoarg(&lap->sectorCfg, channel_get_sector);
    b.floatNoarg(&lap->sectorTimeCfg, channel_get_sector_time);
    b.floatNoarg(&lap->predTimeCfg, channel_get_predicted_time);
    b.floatNoarg(&lap->elapsed_time_cfg, channel_get_elapsed_time);
    b.intNoarg(&lap->current_lap_cfg, channel_get_current_lap);
}

namespace {

// The slot's getter called and its value stored; inlined into the per-tick pass.
[[gnu::always_inline]] inline void take_value(ChannelSample *sample) {
    // The kinds of most slots first (the analog, accelerometer, timer and PWM
    // families, then the GPS and lap values), the rest by the switch.
    if (sample->sampleData == SampleData_Float) {
        // Without a getter the slot keeps its earlier value, which is 0 after binding.
        if (sample->floatGetter)
            sample->valueFloat = sample->floatGetter((int)sample->channelIndex);
        return;
    }
    if (sample->sampleData == SampleData_Float_Noarg) {
        if (sample->floatGetterNoarg)
            sample->valueFloat = sample->floatGetterNoarg();
        return;
    }
    const int index = (int)sample->channelIndex;
    switch (sample->sampleData) {
        case SampleData_Int_Noarg:
            if (sample->intGetterNoarg)
                sample->valueInt = sample->intGetterNoarg();
            break;
        case SampleData_Int:
            if (sample->intGetter)
                sample->valueInt = sample->intGetter(index);
            break;
        case SampleData_LongLong_Noarg:
            if (sample->longLongGetterNoarg)
                sample->valueLongLong = sample->longLongGetterNoarg();
            break;
        case SampleData_LongLong:
            if (sample->longLongGetter)
                sample->valueLongLong = sample->longLongGetter(index);
            break;
        case SampleData_Float_Noarg:
            if (sample->floatGetterNoarg)
                sample->valueFloat = sample->floatGetterNoarg();
            break;
        case SampleData_Float:
            if (sample->floatGetter)
                sample->valueFloat = sample->floatGetter(index);
            break;
        case SampleData_Double_Noarg:
            if (sample->doubleGetterNoarg)
                sample->valueDouble = sample->doubleGetterNoarg();
            break;
        case SampleData_Double:
            if (sample->doubleGetter)
                sample->valueDouble = sample->doubleGetter(index);
            break;
        default:
            printk(WARNING, "populate channel sample: unknown sample type");
            // An unknown kind still gets a definite value, -1, in place of whatever an earlier
            // fill left behind.
            sample->valueLongLong = -1;
            break;
    }
}

}  // namespace

void populate_channel_sample(ChannelSample *sample) {
    take_value(sample);
}

// Fills one record from the live configuration and returns the fastest rate code that was due, or
// 0 when none was. In the latter case the slots are marked unpopulated, and the record's ticks and
// sampleCount stay untouched. Tick 0 makes every enabled rate due.
int populate_sample_buffer(LoggerMessage *lm, size_t count, size_t logTick) {
    ChannelSample *samples = lm->channelSamples;
    if (samples == NULL) {
        return 0;
    }
    int highest = SAMPLE_DISABLED;
    for (size_t i = 0; i < count; i++) {
        ChannelSample *sample = &samples[i];
        // The rate is taken into a local once, so the zero test and the modulo work on the same
        // number although another task may be writing the configuration. A zero slipping in
        // between would divide by zero.
        const int rate = sample->cfg != NULL ? (int)sample->cfg->sampleRate : (int)SAMPLE_DISABLED;
        if (rate != SAMPLE_DISABLED && logTick % (size_t)rate == 0) {
            sample->populated = true;
            highest = getHigherSampleRate(rate, highest);
            populate_channel_sample(sample);
        } else {
            sample->populated = false;
        }
    }
    if (highest == SAMPLE_DISABLED) {
        return 0;
    }
    // A second pass, because whether any rate is due is known only after the first has seen all
    // slots. An always-sampled slot that was due itself is read again here, and the later value
    // stays.
    for (size_t i = 0; i < count; i++) {
        ChannelSample *sample = &samples[i];
        if (sample->cfg != NULL && (sample->cfg->flags & CHANNEL_FLAG_ALWAYS_SAMPLE)) {
            sample->populated = true;
            populate_channel_sample(sample);
        }
    }
    // Kernel ticks, taken after the values were read; this is not the logTick that decided which
    // slots were due.
    lm->ticks = xTaskGetTickCount();
    lm->sampleCount = count;
    return highest;
}

static_assert(SAMPLE_SCHEDULE_MAX_RATES <= 16, "a slot's rates fit its 16-bit set");

// Works out ahead of time which rates exist and which of them concerns each slot, so a fill needs
// one modulo per distinct rate instead of one per slot. Slots with rates 4, 20 and 4 give rates
// {4, 20} and slotDue 1, 2 and 1. It returns false for too many slots, a missing array or too many
// different rates.
bool sample_schedule_build(SampleSchedule *schedule, const ChannelSample *samples, size_t count) {
    schedule->count = 0;
    schedule->rateCount = 0;
    schedule->everySlotDue = 0;
    // Checked before slotDue is written. The fields cleared above already describe an empty
    // schedule, so a refused build fills nothing if it is used anyway.
    if (count > SAMPLE_RECORD_MAX_SLOTS || (count > 0 && samples == NULL)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const ChannelConfig *cfg = samples[i].cfg;
        const bool always = cfg != NULL && (cfg->flags & CHANNEL_FLAG_ALWAYS_SAMPLE) != 0;
        // All bits set means the slot matches whichever rate is due. A normal slot gets exactly
        // one bit, so the value cannot be mistaken for a set of rates.
        schedule->slotDue[i] = always ? 0xFFFFu : 0u;
        if (cfg == NULL || cfg->sampleRate == SAMPLE_DISABLED) {
            continue;
        }
        // Looks for the rate among those already found. Bit numbers follow the order in which the
        // rates first appear in the slots, not their speed.
        size_t r = 0;
        while (r < schedule->rateCount && schedule->rates[r] != cfg->sampleRate) {
            r++;
        }
        if (r == schedule->rateCount) {
            if (schedule->rateCount == SAMPLE_SCHEDULE_MAX_RATES) {
                // The count was set to 0 at the start, and clearing the rates as well leaves an
                // empty schedule instead of a half-built one.
                schedule->rateCount = 0;
                return false;
            }
            schedule->rates[schedule->rateCount++] = cfg->sampleRate;
        }
        schedule->slotDue[i] |= (uint16_t)(1u << r);
    }
    schedule->count = count;
    // Every slot is taken when each non-always slot's rate is due; none of that
    // when some slot is never taken.
    uint32_t every = 0;
    bool everyTaken = count > 0;
    for (size_t i = 0; i < count && everyTaken; i++) {
        // A slot with no bits, such as a leftover unbound one, is never taken. One of these is
        // enough to rule out the shortcut that fills all slots without testing them.
        everyTaken = schedule->slotDue[i] != 0;
        if (schedule->slotDue[i] != 0xFFFFu) {
            every |= schedule->slotDue[i];
        }
    }
    if (!everyTaken) {
        every = 0;
    } else if (every == 0) {
        every = SAMPLE_SCHEDULE_ANY_RATE;  // only always-sampled slots
    }
    schedule->everySlotDue = every;
    return true;
}

// The scheduled counterpart of populate_sample_buffer, with the same return value. The record
// needs at least schedule->count slots, bound in the order the schedule was built from, because
// slots and slotDue are matched by position alone. Rates come from the schedule, so a change in
// the configuration has no effect until the next build.
int sample_schedule_fill(const SampleSchedule *schedule, LoggerMessage *lm, uint32_t logTick) {
    ChannelSample *samples = lm->channelSamples;
    if (samples == NULL) {
        return 0;
    }
    // Which rates fall due on this tick (bit r for rates[r]), and the fastest.
    uint32_t due = 0;
    int highest = SAMPLE_DISABLED;
    for (size_t r = 0; r < schedule->rateCount; r++) {
        const uint32_t rate = schedule->rates[r];
        if (logTick % rate == 0) {
            due |= 1u << r;
            highest = getHigherSampleRate((int)rate, highest);
        }
    }
    const size_t count = schedule->count;
    // No rate is due, so always-sampled slots are skipped as well. The flags are still cleared,
    // since the record may carry values from an earlier fill.
    if (highest == SAMPLE_DISABLED) {
        for (size_t i = 0; i < count; i++) {
            samples[i].populated = false;
        }
        return 0;
    }
    // Every due slot and every always-sampled slot, each taken once, in slot order.
    const uint32_t every = schedule->everySlotDue;
    // The shortcut when nothing can be left out. With rates {4, 20} and both needed, every is 3:
    // tick 20 gives due 3 and takes this loop, while tick 4 gives due 1 and goes through the
    // slot-by-slot test below.
    if (every != 0 && (every == SAMPLE_SCHEDULE_ANY_RATE || (due & every) == every)) {
        for (ChannelSample *sample = samples, *const end = samples + count; sample != end;
             ++sample) {
            sample->populated = true;
            take_value(sample);
        }
        lm->ticks = xTaskGetTickCount();
        lm->sampleCount = count;
        return highest;
    }
    const uint16_t *slotDue = schedule->slotDue;
    for (ChannelSample *sample = samples, *const end = samples + count; sample != end;
         ++sample, ++slotDue) {
        // At least one bit of due is set by now, so an always-sampled slot with all its bits set
        // passes each time, and an unbound slot with none never does.
        const bool take = (*slotDue & due) != 0;
        sample->populated = take;
        if (take) {
            take_value(sample);
        }
    }
    lm->ticks = xTaskGetTickCount();
    lm->sampleCount = count;
    return highest;
}
