/* Plain models of the two rate filters, one sample at a time, written from
 * their definitions with nothing taken from the kernels: the kernel tests,
 * the element tests and the fuzz target judge the plugin against these.
 * Word is the width of the record's words and of the arithmetic: the
 * plugin's 32 bits, or 64 bits, which never overflow, so that a wrap in the
 * plugin's arithmetic would show as a difference. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sample_loop.h"

namespace reference {

/* The words of a filter slot record that the filters read and write. */
template <typename Word>
struct BasicRecord {
  Word h[5];
  Word feedback;

  bool operator== (const BasicRecord &other) const
  {
    for (int k = 0; k < 5; k++) {
      if (h[k] != other.h[k])
        return false;
    }
    return feedback == other.feedback;
  }
};

using Record = BasicRecord<int32_t>;

template <typename Word>
TARNWICK_SAMPLE_LOOP int16_t clamp16 (Word v)
{
  if (v < -32768)
    return -32768;
  if (v > 32767)
    return 32767;
  return static_cast<int16_t> (v);
}

/* Division by 8 rounding toward minus infinity, without shifting a negative
 * number. */
template <typename Word>
TARNWICK_SAMPLE_LOOP Word floor_div8 (Word v)
{
  return v >= 0 ? v / 8 : -((-v + 7) / 8);
}

/* Seeding a fresh record from the first sample of its stream. */
template <typename Word>
void upsample_seed (BasicRecord<Word> &r, int16_t first)
{
  for (int k = 0; k < 5; k++)
    r.h[k] = first;
  r.feedback = 0;
}

/* Interpolator: for each input sample, the midpoint estimate between h2 and
 * h3 of the window (h0..h4, x) and then h3 itself. C++ division rounds toward
 * zero, as the filter does. */
template <typename Word>
TARNWICK_SAMPLE_LOOP void upsample_2x (BasicRecord<Word> &r, const int16_t *x, std::size_t n,
    std::vector<int16_t> &out)
{
  for (std::size_t i = 0; i < n; i++) {
    const Word w[6] = { r.h[0], r.h[1], r.h[2], r.h[3], r.h[4], x[i] };
    const Word s = 3 * (w[0] + w[5]) - 25 * (w[1] + w[4])
        + 150 * (w[2] + w[3]);
    out.push_back (clamp16 (s / 256));
    /* h3 is a sample: the decimator, which leaves scaled samples in h0..h2,
     * never writes h3 and h4. */
    out.push_back (static_cast<int16_t> (w[3]));
    for (int k = 0; k < 4; k++)
      r.h[k] = r.h[k + 1];
    r.h[4] = x[i];
  }
}

/* h3 and h4 keep whatever the slot held. */
template <typename Word>
void downsample_seed (BasicRecord<Word> &r, int16_t first)
{
  r.h[0] = r.h[1] = r.h[2] = 16 * first;
  r.feedback = 0;
}

/* Decimator: one output per input pair, from the first sample of the pair;
 * an unpaired last sample is not read. h3 and h4 are not touched. */
template <typename Word>
TARNWICK_SAMPLE_LOOP void downsample_2x (BasicRecord<Word> &r, const int16_t *x, std::size_t n,
    std::vector<int16_t> &out)
{
  for (std::size_t k = 0; k < n / 2; k++) {
    const Word a = 16 * Word (x[2 * k]);
    const Word b = 16 * Word (x[2 * k + 1]);
    const Word y = (r.h[1] + 2 * r.h[2] + a - 2 * r.feedback) / 6;
    out.push_back (clamp16 (floor_div8 (y)));
    r.h[0] = r.h[2];
    r.h[1] = a;
    r.h[2] = b;
    r.feedback = y;
  }
}

}  // namespace reference
