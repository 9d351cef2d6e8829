// The fixed-point exponential moving average shared by the analog, timer and
// accelerometer inputs, and linear interpolation.
#pragma once

#include <stdint.h>

typedef struct {
    float alpha;            // weight of a new value, 0.0 to 1.0
    int32_t current_value;  // the filtered value, in the units of the values fed in
    uint32_t weight;        // alpha in 16-bit fixed point, worked out by init_filter
} Filter;

// Sets alpha (and its fixed-point weight) and starts the filter at 0.
void init_filter(Filter *filter, float alpha);

// Feeds one value and returns the new current value. The weight is alpha in 16-bit
// fixed point: alpha 1.0 follows the input, 0.0 never leaves the start value.
int32_t update_filter(Filter *filter, int32_t value);

// y1 + (x - x1) * ((y2 - y1) / (x2 - x1)), in single precision, slope first.
float LinearInterpolate(float x, float x1, float y1, float x2, float y2);
