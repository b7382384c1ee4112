/* The kernels of targets without a vector unit that compilers fill with
 * 16-bit lanes (MIPS32, s390x before z13): the interpolator's windows over
 * 32-bit sums, six per iteration, and the decimator's steps one after the
 * other. */
#include "ratekernels_builds.h"
#include "ratekernels_common.h"

#if !TARNWICK_VECTOR_KERNELS

namespace {

/* The midpoint of midpoint () with weights held in registers: one multiply
 * and two multiply-adds on targets that have them. */
TARNWICK_INLINE int16_t midpoint_scalar (int32_t w0, int32_t w1, int32_t w2,
    int32_t w3, int32_t w4, int32_t w5, int32_t k0, int32_t k1, int32_t k2)
{
  const int32_t s = k0 * (w0 + w5) + k1 * (w1 + w4) + k2 * (w2 + w3);
  return saturate_rare ((s + ((s >> 31) & 255)) >> 8);
}

/* Windows begin..end - 1 over x, which holds five samples before x[0]:
 * window i is x[i - 5 .. i], and gives the midpoint and the sample two
 * before x[i]. The loop takes six windows per iteration, as many as a
 * window has samples: each new sample replaces the oldest of six named
 * words, so the window slides by renaming the words instead of moving
 * them, and the loop's own cost is shared by six samples. */
TARNWICK_INLINE void interpolate32 (const int16_t *__restrict x,
    std::size_t begin, std::size_t end, int16_t *__restrict y)
{
  const int32_t k0 = opaque (3), k1 = opaque (-25), k2 = opaque (150);
  std::size_t i = begin;
  if (end - begin >= 6) {
    int32_t a = x[i - 5], b = x[i - 4], c = x[i - 3], d = x[i - 2],
        e = x[i - 1], f;
    for (; i + 6 <= end; i += 6) {
      int16_t *o = y + 2 * i;
      const int16_t *p = x + i;
      f = p[0];
      o[0] = midpoint_scalar (a, b, c, d, e, f, k0, k1, k2);
      o[1] = static_cast<int16_t> (d);
      a = p[1];
      o[2] = midpoint_scalar (b, c, d, e, f, a, k0, k1, k2);
      o[3] = static_cast<int16_t> (e);
      b = p[2];
      o[4] = midpoint_scalar (c, d, e, f, a, b, k0, k1, k2);
      o[5] = static_cast<int16_t> (f);
      c = p[3];
      o[6] = midpoint_scalar (d, e, f, a, b, c, k0, k1, k2);
      o[7] = static_cast<int16_t> (a);
      d = p[4];
      o[8] = midpoint_scalar (e, f, a, b, c, d, k0, k1, k2);
      o[9] = static_cast<int16_t> (b);
      e = p[5];
      o[10] = midpoint_scalar (f, a, b, c, d, e, k0, k1, k2);
      o[11] = static_cast<int16_t> (c);
    }
  }
  for (; i < end; i++) {
    const int16_t *w = x + i - kHistoryWords;
    y[2 * i] = midpoint_scalar (w[0], w[1], w[2], w[3], w[4], w[5], k0, k1, k2);
    y[2 * i + 1] = w[3];
  }
}

/* Steps from .. to - 1 of a call one after the other from y, the value of
 * step from - 1; emit (k, y) takes each value. Returns the last. Two steps
 * per iteration share the sample between their windows. */
template <typename Emit>
TARNWICK_INLINE int32_t decimate_serial (const int16_t *in, std::size_t from,
    std::size_t to, int32_t y, Emit emit)
{
  std::size_t k = from;
  if (k >= to)
    return y;
  int32_t a0 = in[2 * k - 2];
  for (; k + 2 <= to; k += 2) {
    const int16_t *p = in + 2 * k;
    const int32_t b1 = p[-1], a1 = p[0], b2 = p[1], a2 = p[2];
    y = (8 * (a0 + 2 * b1 + a1) - y) / 3;
    emit (k, y);
    y = (8 * (a1 + 2 * b2 + a2) - y) / 3;
    emit (k + 1, y);
    a0 = a2;
  }
  if (k < to) {
    y = (decimator_c8 (in + 2 * k) - y) / 3;
    emit (k, y);
  }
  return y;
}

}  // namespace

void upsample_2x_portable (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  if (n == 0)   /* nothing to read: in may be null */
    return;
  const std::size_t start = upsample_2x_lead32 (history, in, n, out);
  interpolate32 (in, start, n, out);
  upsample_2x_keep (history, in, n);
}

void downsample_2x_portable (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  const std::size_t m = n / 2;
  if (m > 0) {
    const int32_t y0 = decimator_first (history, *feedback, in);
    out[0] = saturate (y0 >> 3);
    /* The clamp as a test that ordinary audio does not take. */
    *feedback = decimate_serial (in, 1, m, y0,
        [out] (std::size_t k, int32_t v) { out[k] = saturate_rare (v >> 3); });
  }
  downsample_2x_keep (history, in, m);
}

#endif
