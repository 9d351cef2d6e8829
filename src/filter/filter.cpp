#include "filter.h"

// The weight of a new value in 16-bit fixed point: alpha x 65535, truncated, with
// negative (and NaN) alphas giving 0, cut to its low 16 bits.
static uint32_t filter_weight(float alpha) {
    const float scaled = alpha * 65535.0f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    // Anything beyond the 32-bit range keeps only its low bits; clamp first so the
    // conversion itself stays defined.
    if (scaled >= 4294967295.0f) {
        return 0xFFFFu;
    }
    return (uint32_t)scaled & 0xFFFFu;
}

void init_filter(Filter *filter, float alpha) {
    filter->alpha = alpha;
    filter->current_value = 0;
    filter->weight = filter_weight(alpha);
}

int32_t update_filter(Filter *filter, int32_t value) {
    const int64_t weight = (int64_t)filter->weight;
    const int64_t sum =
        (int64_t)value * weight + (int64_t)filter->current_value * (65536 - weight) + 32768;
    // Division truncating toward zero, as the shift with a bias of 65535 does.
    filter->current_value = (int32_t)(sum / 65536);
    return filter->current_value;
}

float LinearInterpolate(float x, float x1, float y1, float x2, float y2) {
    const float slope = (y2 - y1) / (x2 - x1);
    return y1 + (x - x1) * slope;
}
