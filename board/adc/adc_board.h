// The analog-to-digital converter on the host board: eight input voltages that
// the front end (--analog N=VOLTS), a scenario or a test sets, converted to 10-bit
// counts as the board's input circuits scale them (5.0 V full scale on channels
// 0 to 6, about 17.5 V on the battery channel 7).
#pragma once

#include <stdint.h>

#define ADC_BOARD_CHANNELS 8
#define ADC_BOARD_DEFAULT_BATTERY_VOLTS 12.6f

// Sets the voltage at input `channel` (0..7); false for another channel. Any task,
// interrupt or host thread may call it; the next conversion sees the new value.
bool adc_board_set_voltage(int channel, float volts);
float adc_board_voltage(int channel);

// The count a conversion of `channel` gives for `volts`: volts / volts-per-count,
// rounded to the nearest count and clamped to 0..1023.
unsigned int adc_board_count_for(int channel, float volts);

// Conversions made since the last reset of the model.
uint32_t adc_board_conversions(void);
// 1 once ADC_device_init has run.
int adc_board_initialized(void);

// Power-on state: 12.6 V on the battery input, 0 V elsewhere, not initialised.
void adc_board_reset(void);

// Parses "N=VOLTS" (the --analog option and scenario lines) and applies it; false
// with nothing changed when the text is not a channel 0..7 and a finite number.
bool adc_board_apply_setting(const char *text);

// The converter's part of a run of the whole unit: the --analog option and the
// scenario kind "analog N=VOLTS". Once is enough; again does nothing.
void adc_board_register(void);
