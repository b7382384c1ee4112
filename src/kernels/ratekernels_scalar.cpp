/* The plain form of the kernels, built on every target and run on those
 * without a faster build (MIPS32, 32-bit ARM, s390x): the interpolator's
 * windows over 32-bit sums, twelve per iteration, and the decimator's steps
 * one after the other, four per iteration. Written for the fewest
 * instructions per sample on an in-order scalar core: loops controlled by
 * their moving pointers alone, weights held in registers for multiply-adds,
 * clamps as a store and a rare fix-up, and the edges of a call (the windows
 * over the record, the last windows, the record written back) as straight
 * code. */
#include "ratekernels_builds.h"
#include "ratekernels_common.h"

namespace {

/* v into *o, clamped to 16 bits where ordinary audio needs no clamp: the
 * plain store, then a fix-up out of line that only full-scale input
 * reaches, so that the common path is a sign extension, a store and a
 * branch not taken whose delay slot holds the next sample's work. */
TARNWICK_INLINE void store_clamped (int16_t *o, int32_t v)
{
  *o = static_cast<int16_t> (v);
  if (__builtin_expect (static_cast<int16_t> (v) != v, 0))
    *o = static_cast<int16_t> ((v >> 31) ^ kSampleMax);
}

/* The midpoint of midpoint () with weights held in registers, into *o: one
 * multiply and two multiply-adds on targets that have them. */
TARNWICK_INLINE void midpoint_scalar (int16_t *o, int32_t w0, int32_t w1,
    int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t k0, int32_t k1,
    int32_t k2)
{
  const int32_t s = k0 * (w0 + w5) + k1 * (w1 + w4) + k2 * (w2 + w3);
  store_clamped (o, (s + ((s >> 31) & 255)) >> 8);
}

struct Weights {
  int32_t outer, inner, centre;
};

/* The window w0..w5 into o[0] (the midpoint) and o[1] (w3, the sample two
 * before the window's last). w3 is a sample even in the windows over the
 * record: record words 3 and 4 only ever hold samples, as only the
 * interpolator writes them. */
TARNWICK_INLINE void window (int16_t *o, int32_t w0, int32_t w1, int32_t w2,
    int32_t w3, int32_t w4, int32_t w5, const Weights &k)
{
  midpoint_scalar (o, w0, w1, w2, w3, w4, w5, k.outer, k.inner, k.centre);
  o[1] = static_cast<int16_t> (w3);
}

/* The next count (1 to 6) windows, from the five words a..e before p[0]:
 * each new sample replaces the oldest of six named words, so the window
 * slides by renaming the words instead of moving them, and after six
 * windows a..e are again the five words before the next one. */
TARNWICK_INLINE void windows (int16_t *o, const int16_t *p, int32_t &a,
    int32_t &b, int32_t &c, int32_t &d, int32_t &e, std::size_t count,
    const Weights &k)
{
  const int32_t f = p[0];
  window (o, a, b, c, d, e, f, k);
  if (count == 1)
    return;
  a = p[1];
  window (o + 2, b, c, d, e, f, a, k);
  if (count == 2)
    return;
  b = p[2];
  window (o + 4, c, d, e, f, a, b, k);
  if (count == 3)
    return;
  c = p[3];
  window (o + 6, d, e, f, a, b, c, k);
  if (count == 4)
    return;
  d = p[4];
  window (o + 8, e, f, a, b, c, d, k);
  if (count == 5)
    return;
  e = p[5];
  window (o + 10, f, a, b, c, d, e, k);
}

/* All windows of a call of n samples: the first min (n, 5) reach into the
 * record, the others run in rounds of six, two to an iteration of a loop
 * whose only control is the moving pointers (with one round an iteration,
 * GCC's register allocation spends moves on every round; how many is the
 * compiler's to change, so the figure is measured instead, in
 * docs/performance-mips.md, block mips-counts), and the last (n - 5) mod 6
 * after them. */
TARNWICK_INLINE void interpolate32 (int32_t history[kHistoryWords],
    const int16_t *__restrict x, std::size_t n, int16_t *__restrict y)
{
  const Weights k = { opaque (3), opaque (-25), opaque (150) };
  int32_t a = history[0], b = history[1], c = history[2], d = history[3],
      e = history[4];
  if (n < kHistoryWords) {
    windows (y, x, a, b, c, d, e, n, k);
    upsample_2x_keep (history, x, n);
    return;
  }
  windows (y, x, a, b, c, d, e, kHistoryWords, k);

  a = x[0], b = x[1], c = x[2], d = x[3], e = x[4];
  const std::size_t rounds = (n - kHistoryWords) / 6;
  const int16_t *p = x + kHistoryWords;
  int16_t *o = y + 2 * kHistoryWords;
  for (const int16_t *const stop = p + 12 * (rounds / 2); p != stop;
      p += 12, o += 24) {
    windows (o, p, a, b, c, d, e, 6, k);
    windows (o + 12, p + 6, a, b, c, d, e, 6, k);
  }
  if (rounds % 2 != 0) {
    windows (o, p, a, b, c, d, e, 6, k);
    p += 6, o += 12;
  }
  const std::size_t rest = (n - kHistoryWords) % 6;
  if (rest > 0)
    windows (o, p, a, b, c, d, e, rest, k);

  /* The record keeps the last five samples of the stream. */
  for (std::size_t i = 0; i < kHistoryWords; i++)
    history[i] = x[n - kHistoryWords + i];
}

/* Steps from .. to - 1 of a call one after the other from y, the value of
 * step from - 1; emit (k, y) takes each value. Returns the last. Two steps
 * per iteration share the sample between their windows. */
TARNWICK_INLINE int32_t decimate_serial (const int16_t *in, std::size_t from,
    std::size_t to, int32_t y, int16_t *out)
{
  if (from >= to)
    return y;
  const int16_t *p = in + 2 * from;
  int16_t *o = out + from;
  int32_t a0 = p[-2];
  for (const int16_t *const stop = p + 8 * ((to - from) / 4); p != stop;
      p += 8, o += 4) {
    const int32_t b1 = p[-1], a1 = p[0], b2 = p[1], a2 = p[2], b3 = p[3],
        a3 = p[4], b4 = p[5], a4 = p[6];
    y = (8 * (a0 + 2 * b1 + a1) - y) / 3;
    store_clamped (o, y >> 3);
    y = (8 * (a1 + 2 * b2 + a2) - y) / 3;
    store_clamped (o + 1, y >> 3);
    y = (8 * (a2 + 2 * b3 + a3) - y) / 3;
    store_clamped (o + 2, y >> 3);
    y = (8 * (a3 + 2 * b4 + a4) - y) / 3;
    store_clamped (o + 3, y >> 3);
    a0 = a4;
  }
  for (const int16_t *const stop = in + 2 * to; p != stop; p += 2, o++) {
    const int32_t b = p[-1], a = p[0];
    y = (8 * (a0 + 2 * b + a) - y) / 3;
    store_clamped (o, y >> 3);
    a0 = a;
  }
  return y;
}

}  // namespace

void upsample_2x_scalar (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  if (n == 0)   /* nothing to read: in may be null */
    return;
  interpolate32 (history, in, n, out);
}

void downsample_2x_scalar (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out)
{
  const std::size_t m = n / 2;
  if (m > 0) {
    const int32_t y0 = decimator_first (history, *feedback, in);
    store_clamped (out, y0 >> 3);
    *feedback = decimate_serial (in, 1, m, y0, out);
  }
  downsample_2x_keep (history, in, m);
}
