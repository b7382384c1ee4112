/* Sample kernels of the two rate filters.
 *
 * Plain functions over host-order 16-bit samples, with no GStreamer types,
 * so they can be read, tested and benchmarked on their own. Each kernel
 * carries its whole history in the caller's words, so converting a stream
 * in pieces gives the same samples as converting it at once.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

/* Number of history words in a filter slot record. */
constexpr std::size_t kHistoryWords = 5;

/* Interpolator: seeds the history of a fresh record from the first sample. */
void upsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first);

/* Interpolator: writes 2 * n samples to out, a midpoint estimate before each
 * input sample, delayed by two input samples. history holds the five most
 * recent input samples, oldest first. */
void upsample_2x_kernel (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);

/* Decimator: seeds the history of a fresh record from the first sample. */
void downsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first);

/* Decimator: reads n / 2 pairs (an unpaired last sample is not read) and
 * writes n / 2 samples to out. history[0..2] hold the three most recent input
 * samples scaled by 16, feedback the previous filter value; history[3] and
 * history[4] are not touched. */
void downsample_2x_kernel (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);

/* The decimator's recurrence, y = (c - 2 y') / 6 rounding toward zero with
 * c = h1 + 2 h2 + a, in the form the kernel runs it: inline here so the
 * benchmark can time it on its own as the kernel's latency limit.
 *
 * Division by 6 is the high word of t * ceil(2^32 / 6), plus one for
 * negative t: exact for every 32-bit t (the tests check the whole range the
 * filter reaches). Two rewrites keep everything else off the chain from one
 * filter value to the next:
 * - the sign alternates: with u = y at even and u = -y at odd steps, the
 *   step is u = (d + 2 u') / 6 with d = c or -c, and since division rounding
 *   toward zero is odd, no negation is left on the chain;
 * - the plus one for negative t is carried into the next step, where it is
 *   added to d while the multiply is still running.
 * Words are register-wide, so 64-bit targets need no sign extension before
 * the multiply; on 32-bit targets the multiply is one 32 x 32 -> 64 bit
 * instruction and its high word. */
using ChainWord = std::conditional_t<(sizeof (void *) >= 8), int64_t, int32_t>;

class DecimatorChain {
public:
  /* Starts from the previous filter value, as the step before an even one. */
  explicit DecimatorChain (int32_t previous) : high_ (-previous), carry_ (0) {}

  /* An even step: takes c and returns y. */
  ChainWord even (ChainWord c) { return advance (carry_ + c); }

  /* An odd step: takes c and returns -y. */
  ChainWord odd (ChainWord c) { return advance (carry_ - c); }

  /* A step on d = c (even) or -c (odd), returning u = y or -y. */
  ChainWord step (ChainWord d) { return advance (carry_ + d); }

private:
  static constexpr int64_t kSixth = 0x2aaaaaab;   /* ceil (2^32 / 6) */

  /* u = (d + 2 u') / 6 from e = d plus the carry owed by the last step. */
  ChainWord advance (ChainWord e)
  {
    const ChainWord t = e + 2 * high_;
    high_ = static_cast<ChainWord> ((static_cast<int64_t> (t) * kSixth) >> 32);
    carry_ = t < 0 ? 2 : 0;
    return high_ + carry_ / 2;
  }

  ChainWord high_;
  ChainWord carry_;   /* twice the plus one owed by the last step */
};

/* (c - 2 previous) / 6 by the kernel's arithmetic, for one step. */
inline int32_t downsample_2x_step (int32_t c, int32_t previous)
{
  DecimatorChain chain (previous);
  return static_cast<int32_t> (chain.step (c));
}
