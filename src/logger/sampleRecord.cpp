/*
 * Turns a logger configuration into sample slots and fills them with readings when they fall due.
 * init_channel_sample_buffer binds enabled channels to slots holding their configuration, index
 * and getter; a fill pass then calls the getters of the slots due at a given tick and stamps the
 * message. There are two such passes: populate_sample_buffer reads the slots' configuration on
 * every call, while sample_schedule_build works the rates out once into bit sets that
 * sample_schedule_fill tests. A schedule must therefore be built after binding, and again after a
 * change to the slots, their rates or their flags.
 */
#include "sampleRecord.h"

#include <string.h>

#include "channelFamilies.h"
#include "kernel.h"
#include "printk.h"
#include "sampleRate.h"

// The queues carry the addresses of these two messages, so they need static lifetime. Their sample
// pointer is NULL, on which both fill passes return 0 without writing to them.
const LoggerMessage g_loggerStartMessage = {LoggerMessageType_Start, 0, 0, NULL};
const LoggerMessage g_loggerStopMessage = {LoggerMessageType_Stop, 0, 0, NULL};

// Returns uninitialised memory that the caller owns; init_channel_sample_buffer has to run before
// a fill pass reads it. NULL means no channels, a size that overflows or a failed allocation.
ChannelSample *create_channel_sample_buffer(LoggerConfig *loggerConfig, size_t channelCount) {
    (void)loggerConfig;
    if (channelCount == 0) {
        return NULL;
    }
    const size_t size = sizeof(ChannelSample) * channelCount;
    // If the multiplication wrapped, dividing back gives a smaller number than channelCount, so a
    // buffer that is too short is never handed out.
    if (size / sizeof(ChannelSample) != channelCount) {
        return NULL;
    }
    return (ChannelSample *)pvPortMalloc(size);
}

// Returns the slot so that the caller can store the getter in the same statement. The kind and
// that getter must match, because take_value picks the getter field by the kind alone.
static ChannelSample *bind(ChannelSample *sample, ChannelConfig *cfg, size_t index,
                           SampleData kind) {
    sample->cfg = cfg;
    sample->channelIndex = index;
    sample->populated = false;
    sample->sampleData = kind;
    sample->valueLongLong = 0;
    return sample;
}

// Returns the slot to use next: the same one for a disabled channel, so enabled channels lie
// without gaps, else the one after. The end of the array is not checked here; the caller must have
// room for one slot. The four variants below work the same way.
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
    // The getter takes no argument, so the index is a plain 0 and take_value does not pass it on.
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

void init_channel_sample_buffer(LoggerConfig *loggerConfig, ChannelSample *samples,
                                size_t channelCount) {
    if (loggerConfig == NULL || samples == NULL || channelCount == 0) {
        return;
    }
    // Slots left over when fewer channels are enabled than counted stay unbound:
    // no configuration, never due.
    memset(samples, 0, sizeof(ChannelSample) * channelCount);

    // The time channels are always sampled, whatever the configuration says.
    for (TimeConfig &time : loggerConfig->TimeConfigs) {
        // This sets the flag in the caller's configuration, where the slots find it through their
        // cfg pointer. It does not enable a channel: a time channel with a disabled rate still
        // gets no slot.
        time.cfg.flags |= CHANNEL_FLAG_ALWAYS_SAMPLE;
    }

    // Slots in family order, never past the end of the array: the configuration
    // may change under a caller between counting the channels and binding them
    // (another task writes it without a lock), and a record must never be overrun.
    ChannelSample *next = samples;
    ChannelSample *const end = samples + channelCount;
    for (const ChannelFamily &family : kChannelFamilies) {
        const size_t channels = family.count(loggerConfig);
        // The index i counts the family's channels, next only the bound ones. With channels 0, 1
        // and 2 and channel 1 disabled, two neighbouring slots hold the indexes 0 and 2, so each
        // getter still gets its channel's own number.
        for (size_t i = 0; i < channels && next < end; i++) {
            ChannelConfig *cfg = family.channel(loggerConfig, i);
            if (cfg == NULL) {
                continue;
            }
            const SlotGetter getter = family.getter(i);
            switch (getter.kind) {
                case SampleData_Float:
                    next = processChannelSampleWithFloatGetter(next, cfg, i, getter.floatGetter);
                    break;
                case SampleData_Int:
                    next = processChannelSampleWithIntGetter(next, cfg, i, getter.intGetter);
                    break;
                case SampleData_Float_Noarg:
                    next = processChannelSampleWithFloatGetterNoarg(next, cfg,
                                                                    getter.floatGetterNoarg);
                    break;
                case SampleData_Int_Noarg:
                    next = processChannelSampleWithIntGetterNoarg(next, cfg, getter.intGetterNoarg);
                    break;
                case SampleData_LongLong_Noarg:
                    next = processChannelSampleWithLongLongGetterNoarg(next, cfg,
                                                                       getter.longLongGetterNoarg);
                    break;
                // Kinds without a bind helper above, such as the double ones, take no slot.
                default:
                    break;
            }
        }
    }
}

namespace {

// The slot's getter called and its value stored; inlined into the per-tick pass.
[[gnu::always_inline]] inline void take_value(ChannelSample *sample) {
    // The kinds of most slots first (the analog, accelerometer, timer and PWM
    // families, then the GPS and lap values), the rest by the switch.
    if (sample->sampleData == SampleData_Float) {
        // Without a getter the slot keeps the value it had.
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
            // An unknown kind logs this warning on every read of the slot and stores -1 as its
            // value.
            printk(WARNING, "populate channel sample: unknown sample type");
            sample->valueLongLong = -1;
            break;
    }
}

}  // namespace

void populate_channel_sample(ChannelSample *sample) {
    take_value(sample);
}

// Fills the slots due at logTick and returns the fastest due rate, or 0 when none is due. A rate
// code is a number of ticks: code 4 is due at ticks 0, 4 and 8, and tick 0 makes every enabled
// slot due.
int populate_sample_buffer(LoggerMessage *lm, size_t count, size_t logTick) {
    ChannelSample *samples = lm->channelSamples;
    if (samples == NULL) {
        return 0;
    }
    int highest = SAMPLE_DISABLED;
    for (size_t i = 0; i < count; i++) {
        ChannelSample *sample = &samples[i];
        const int rate = sample->cfg != NULL ? (int)sample->cfg->sampleRate : (int)SAMPLE_DISABLED;
        // The disabled test comes first, so the code of a disabled or unbound slot never becomes a
        // divisor.
        if (rate != SAMPLE_DISABLED && logTick % (size_t)rate == 0) {
            sample->populated = true;
            highest = getHigherSampleRate(rate, highest);
            populate_channel_sample(sample);
        } else {
            sample->populated = false;
        }
    }
    // Always-sampled slots do not cause a record by themselves. With no rate due, the message
    // keeps its old ticks and sampleCount.
    if (highest == SAMPLE_DISABLED) {
        return 0;
    }
    // A second pass, because only after the first is it known whether this tick gives a record
    // that the always-sampled slots should join.
    for (size_t i = 0; i < count; i++) {
        ChannelSample *sample = &samples[i];
        if (sample->cfg != NULL && (sample->cfg->flags & CHANNEL_FLAG_ALWAYS_SAMPLE)) {
            sample->populated = true;
            populate_channel_sample(sample);
        }
    }
    // This stamp is in kernel ticks; queueTelemetryRecord later replaces it with milliseconds in
    // the same message.
    lm->ticks = xTaskGetTickCount();
    lm->sampleCount = count;
    return highest;
}

static_assert(SAMPLE_SCHEDULE_MAX_RATES <= 16, "a slot's rates fit its 16-bit set");

// Gives each distinct rate a bit and each slot the set of bits that make it due. Slots with the
// rates 4, 20 and 4 give rates {4, 20} and slotDue {1, 2, 1}. On failure the schedule stays empty,
// and filling from it returns 0.
bool sample_schedule_build(SampleSchedule *schedule, const ChannelSample *samples, size_t count) {
    schedule->count = 0;
    schedule->rateCount = 0;
    schedule->everySlotDue = 0;
    if (count > SAMPLE_RECORD_MAX_SLOTS || (count > 0 && samples == NULL)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const ChannelConfig *cfg = samples[i].cfg;
        const bool always = cfg != NULL && (cfg->flags & CHANNEL_FLAG_ALWAYS_SAMPLE) != 0;
        // All bits set means that whichever rate falls due, the slot is taken with it.
        schedule->slotDue[i] = always ? 0xFFFFu : 0u;
        if (cfg == NULL || cfg->sampleRate == SAMPLE_DISABLED) {
            continue;
        }
        size_t r = 0;
        while (r < schedule->rateCount && schedule->rates[r] != cfg->sampleRate) {
            r++;
        }
        // A rate not seen before takes the next free bit; equal rates share one, so the fill pass
        // does one division per distinct rate instead of one per slot.
        if (r == schedule->rateCount) {
            if (schedule->rateCount == SAMPLE_SCHEDULE_MAX_RATES) {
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
        // A slot with no bits, unbound or disabled, is never taken. It rules out the shortcut that
        // fills every slot without testing it.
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

// The message must have the slot layout the schedule was built from, since slotDue is matched to
// the slots by position and only the message's sample pointer is checked.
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
    if (highest == SAMPLE_DISABLED) {
        // Only the populated marks are cleared; the values of the last fill stay in the slots.
        for (size_t i = 0; i < count; i++) {
            samples[i].populated = false;
        }
        return 0;
    }
    // Every due slot and every always-sampled slot, each taken once, in slot order.
    const uint32_t every = schedule->everySlotDue;
    // With the rates 4 and 20, everySlotDue is 3. Tick 20 makes both due, so each slot is taken
    // without a test; tick 4 sets only bit 0 and goes on to the loop below.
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
        // At least one bit of due is set here, so an always-sampled slot passes this test too.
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
