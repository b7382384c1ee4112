/* The interpolator's weights for the low halves of its sums, kept out of
 * ratekernels.cpp so that they are loaded there rather than folded into
 * the code as constants (see the declaration there). */
#include <cstdint>

extern const int16_t tarnwick_interpolator_weights[3];
const int16_t tarnwick_interpolator_weights[3] = { 3, -25, 150 };
