/* What every build of the kernels shares: the 32-bit arithmetic of both
 * filters, the windows that reach into the interpolator's record, the
 * decimator's first step and the records written back. The builds
 * (ratekernels_scalar.cpp, ratekernels_vector.cpp) inline these into their
 * entry points; all of it is internal to the kernels' translation units. */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ratekernels.h"

#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_INLINE inline __attribute__ ((always_inline))
#else
#define TARNWICK_INLINE inline
#endif

/* Targets with vector units that compilers fill with 16-bit lanes get the
 * vector build (ratekernels_vector.cpp), written with GCC's vector
 * extensions; the others the scalar one (ratekernels_scalar.cpp). */
#if (defined(__GNUC__) || defined(__clang__)) \
    && (defined(__SSE2__) || defined(__ARM_NEON) || defined(__mips_msa) \
        || defined(__ALTIVEC__) || defined(__VX__))
#define TARNWICK_VECTOR_KERNELS 1
#else
#define TARNWICK_VECTOR_KERNELS 0
#endif

/* v, with the compiler made to forget its value: an empty asm that claims
 * to change it. GCC expands a multiply by a known constant into shifts and
 * adds, up to six of them where one multiply (or multiply-add) does, so the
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

/* v clamped to 16 bits by a test that is not taken on ordinary audio: on
 * scalar targets two instructions (sign-extend and compare) where a
 * branch-free clamp takes four. */
TARNWICK_INLINE int16_t saturate_rare (int32_t v)
{
  if (static_cast<int16_t> (v) != v)
    v = (v >> 31) ^ kSampleMax;
  return static_cast<int16_t> (v);
}

/* Six-point Lagrange weights for the point halfway between w2 and w3:
 * (3, -25, 150, 150, -25, 3) / 256. They sum to 256, so a constant passes
 * unchanged. |S| stays below 2^28 even for scaled history words, so 32 bits
 * never overflow. The division rounds toward zero: negative sums get 255
 * added before the arithmetic shift, without a branch so the loop
 * vectorises. */
TARNWICK_INLINE int16_t midpoint (int32_t w0, int32_t w1, int32_t w2, int32_t w3,
    int32_t w4, int32_t w5)
{
  const int32_t s = 3 * (w0 + w5) - 25 * (w1 + w4) + 150 * (w2 + w3);
  return saturate ((s + ((s >> 31) & 255)) >> 8);
}

/* The first min (n, 5) windows of a call, which reach into the record, one
 * by one on its 32-bit words (which hold scaled samples when the decimator
 * ran in the slot before); returns how many. */
TARNWICK_INLINE std::size_t upsample_2x_lead32 (
    const int32_t history[kHistoryWords], const int16_t *in, std::size_t n,
    int16_t *out)
{
  int32_t lead[2 * kHistoryWords];
  const std::size_t start = n < kHistoryWords ? n : kHistoryWords;
  for (std::size_t k = 0; k < kHistoryWords; k++)
    lead[k] = history[k];
  for (std::size_t k = 0; k < start; k++)
    lead[kHistoryWords + k] = in[k];
  for (std::size_t i = 0; i < start; i++) {
    const int32_t *w = lead + i;
    out[2 * i] = midpoint (w[0], w[1], w[2], w[3], w[4], w[5]);
    out[2 * i + 1] = saturate (w[3]);
  }
  return start;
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

TARNWICK_INLINE int32_t decimator_c8 (const int16_t *x)
{
  return 8 * (int32_t {x[-2]} + 2 * int32_t {x[-1]} + x[0]);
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
