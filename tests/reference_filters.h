/* Plain models of the two rate filters, one sample at a time, written from
 * their definitions with nothing taken from the kernels: the kernel tests
 * compare the optimised code against these. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

/* The words of a filter slot record that the kernels read and write. */
struct Record {
  int32_t h[5];
  int32_t feedback;

  bool operator== (const Record &other) const
  {
    for (int k = 0; k < 5; k++) {
      if (h[k] != other.h[k])
        return false;
    }
    return feedback == other.feedback;
  }
};

inline int16_t clamp16 (int32_t v)
{
  if (v < -32768)
    return -32768;
  if (v > 32767)
    return 32767;
  return static_cast<int16_t> (v);
}

/* Division by 8 rounding toward minus infinity, without shifting a negative
 * number. */
inline int32_t floor_div8 (int32_t v)
{
  return v >= 0 ? v / 8 : -((-v + 7) / 8);
}

/* Seeding a fresh record from the first sample of its stream. */
inline void upsample_seed (Record &r, int16_t first)
{
  for (int k = 0; k < 5; k++)
    r.h[k] = first;
  r.feedback = 0;
}

/* Interpolator: for each input sample, the midpoint estimate between h2 and
 * h3 of the window (h0..h4, x) and then h3 itself. C++ division rounds toward
 * zero, as the filter does. */
inline void upsample_2x (Record &r, const int16_t *x, std::size_t n,
    std::vector<int16_t> &out)
{
  for (std::size_t i = 0; i < n; i++) {
    const int32_t w[6] = { r.h[0], r.h[1], r.h[2], r.h[3], r.h[4], x[i] };
    const int32_t s = 3 * (w[0] + w[5]) - 25 * (w[1] + w[4])
        + 150 * (w[2] + w[3]);
    out.push_back (clamp16 (s / 256));
    /* A plain sample comes out unchanged; a history word that the decimator
     * left in the slot (sixteen times a sample) is clamped. */
    out.push_back (clamp16 (w[3]));
    for (int k = 0; k < 4; k++)
      r.h[k] = r.h[k + 1];
    r.h[4] = x[i];
  }
}

/* h3 and h4 keep whatever the slot held. */
inline void downsample_seed (Record &r, int16_t first)
{
  r.h[0] = r.h[1] = r.h[2] = 16 * first;
  r.feedback = 0;
}

/* Decimator: one output per input pair, from the first sample of the pair;
 * an unpaired last sample is not read. h3 and h4 are not touched. */
inline void downsample_2x (Record &r, const int16_t *x, std::size_t n,
    std::vector<int16_t> &out)
{
  for (std::size_t k = 0; k < n / 2; k++) {
    const int32_t a = 16 * x[2 * k];
    const int32_t b = 16 * x[2 * k + 1];
    const int32_t y = (r.h[1] + 2 * r.h[2] + a - 2 * r.feedback) / 6;
    out.push_back (clamp16 (floor_div8 (y)));
    r.h[0] = r.h[2];
    r.h[1] = a;
    r.h[2] = b;
    r.feedback = y;
  }
}

}  // namespace reference
