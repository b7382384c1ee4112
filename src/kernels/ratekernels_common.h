/* What every build of the kernels shares: the clamp, the decimator's
 * first step and the records written back. The builds
 * (ratekernels_scalar.cpp, ratekernels_vector.cpp) inline these into their
 * entry points; all of it is internal to the kernels' translation units. */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ratekernels_record.h"

#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_INLINE inline __attribute__ ((always_inline))
#else
#define TARNWICK_INLINE inline
#endif

/* v, with the compiler made to forget its value: an empty asm that claims
 * to change it. GCC expands a multiply by a known constant into shifts and
 * adds where one multiply (or multiply-add) does (how many is the
 * compiler's choice, which its versions change: the kernels' counts in
 * docs/performance-mips.md, block mips-counts, show what it costs), so the
 * interpolator's weights go through this, which no optimisation level or
 * link-time optimisation sees through. */
template <typename T>
static TARNWICK_INLINE T opaque (T v)
{
#if defined(__GNUC__) || defined(__clang__)
  __asm__ ("" : "+r" (v));
#endif
  return v;
}

namespace {

constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;

/* Written as min and max, which compilers turn into branch-free selects (or
 * vector min and max); a range test here becomes a branch that random
 * full-scale input mispredicts. */
TARNWICK_INLINE int16_t saturate (int32_t v)
{
  return static_cast<int16_t> (std::max (kSampleMin, std::min (kSampleMax, v)));
}

/* Keeps the last five samples of the stream; in place, since word k only
 * moves down. */
TARNWICK_INLINE void upsample_2x_keep (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n)
{
  for (std::size_t k = 0; k < kHistoryWords; k++)
    history[k] = k + n < kHistoryWords ? history[k + n]
        : in[k + n - kHistoryWords];
}

/* ---- Decimator ----
 *
 * y[j] = (s[j] + 2 s[j-1] + s[j-2] - 2 y[j-2]) / 6 with s = 16 x, rounding
 * toward zero. Having no y[j-1] term, the even values depend only on earlier
 * even values, so the filter is evaluated at the first sample of each pair
 * only: with c = 16 (x[2k-2] + 2 x[2k-1] + x[2k]) the step k is
 * y = (c - 2 y') / 6, and y is eight times the output sample, which the
 * shift rounds toward minus infinity.
 *
 * From the second step of a call on, c is even (the first takes two words
 * of the record, which the interpolator may have left odd), so the step is
 * y = (c8 - y') / 3 with c8 = c / 2 = 8 (x[2k-2] + 2 x[2k-1] + x[2k]),
 * the same quotient: one subtraction and one division by 3, which compilers
 * make a multiply-high, a shift and an add. |c8| <= 2^20 and |y| <= 2^19,
 * so |c8 - y'| < 2^21. */

/* Step 0 of a call, from the record: c = h1 + 2 h2 + 16 x[0]. */
TARNWICK_INLINE int32_t decimator_first (const int32_t history[kHistoryWords],
    int32_t previous, const int16_t *in)
{
  const int32_t c = history[1] + 2 * history[2] + 16 * int32_t {in[0]};
  return (c - 2 * previous) / 6;
}

/* The record keeps the last three input samples read, scaled, of a call
 * that read m pairs. */
TARNWICK_INLINE void downsample_2x_keep (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t m)
{
  if (m >= 2)
    history[0] = 16 * in[2 * m - 3];
  else if (m == 1)
    history[0] = history[2];
  if (m >= 1) {
    history[1] = 16 * in[2 * m - 2];
    history[2] = 16 * in[2 * m - 1];
  }
}

}  // namespace
