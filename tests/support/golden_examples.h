/* The filters' documented examples, exact to the sample: the kernel tests
 * check the reference and every kernel build against them, the element
 * tests the element through GStreamer. */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>

#include "rate_pairs.h"
#include "samples.h"

struct GoldenExample {
  const char *name;               /* an identifier: it names the test case */
  RatePair pair;                  /* out > in: the interpolator */
  Samples input;
  Samples expected;               /* the first output samples of a fresh record */
};

/* gtest would print the raw bytes of the case, padding included. */
inline void PrintTo (const GoldenExample &example, std::ostream *os)
{
  *os << example.name;
}

inline Samples repeated (std::initializer_list<int16_t> pattern, std::size_t times)
{
  Samples out;
  for (std::size_t k = 0; k < times; k++)
    out.insert (out.end (), pattern);
  return out;
}

inline const std::vector<GoldenExample> &golden_examples ()
{
  static const std::vector<GoldenExample> examples = {
    { "constant_passes_unchanged", { 16000, 32000 }, { 7, 7, 7 }, { 7, 7, 7, 7, 7, 7 } },
    { "impulse_rounds_toward_zero", { 16000, 32000 },
      { 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0 },
      { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, -97, 0, 585, 1000, 585, 0,
        -97, 0, 11, 0, 0, 0, 0, 0, 0, 0 } },
    { "ramp", { 8000, 16000 }, { 0, 100, 200, 300, 400, 500, 600, 700 },
      { 0, 0, 1, 0, -7, 0, 42, 100, 151, 200, 250, 300, 350, 400, 450, 500 } },
    /* The third midpoint is 39166 before the clamp. */
    { "full_scale_from_the_top_saturates_at_the_top", { 16000, 32000 },
      repeated ({ 32767, -32768 }, 4),
      { 32767, 32767, 31999, 32767, 32767, 32767, -6400, -32768, 767, 32767,
        0, -32768, 0, 32767, 0, -32768 } },
    { "full_scale_from_the_bottom_saturates_at_the_bottom", { 16000, 32000 },
      repeated ({ -32768, 32767 }, 4),
      { -32768, -32768, -32000, -32768, -32768, -32768, 6399, 32767, -768,
        -32768, 0, 32767, 0, -32768, 0, 32767 } },
    { "constant_settles", { 16000, 8000 }, Samples (16, 1000),
      { 1333, 888, 1037, 987, 1004, 998, 1000, 999 } },
    { "negative_constant_rounds_down", { 32000, 16000 }, Samples (16, -1000),
      { -1334, -889, -1037, -988, -1005, -999, -1001, -1000 } },
    { "half_rate_tone_removed", { 16000, 8000 }, repeated ({ 1000, -1000 }, 8),
      { 1333, -445, 148, -50, 16, -6, 1, -1 } },
    { "full_scale_is_clamped", { 16000, 8000 }, repeated ({ 32767, -32768 }, 8),
      { 32767, -14564, 4853, -1619, 538, -181, 59, -21 } },
  };
  return examples;
}
