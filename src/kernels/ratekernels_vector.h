/* The kernels of targets with a vector unit that compilers fill with
 * 16-bit lanes (ratekernels_builds.h says which), written with GCC's vector
 * extensions: the interpolator in 16-bit lanes, and the decimator as 16
 * stretches of the stream run at once, checked and recomputed from the
 * true value where a lane's guess was wrong. Inlined into each build's
 * entry point (ratekernels_vector.cpp) and vectorised by the compiler for
 * that entry's instruction set; the tests build the decimator once more
 * with its lanes started cold. */
#pragma once

#include <cstring>
#include <type_traits>

#include "decimator_chain.h"
#include "ratekernels_builds.h"
#include "ratekernels_common.h"

#if TARNWICK_VECTOR_KERNELS

namespace {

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
 * by one on its 32-bit words (words 0 to 2 hold scaled samples when the
 * decimator ran in the slot before; words 3 and 4, the only ones copied to
 * the output, are always samples); returns how many. */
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
    out[2 * i + 1] = static_cast<int16_t> (w[3]);
  }
  return start;
}

/* The same midpoint for six 16-bit samples, in 16-bit arithmetic only, so a
 * vector register holds twice as many lanes as with 32-bit sums.
 *
 * With S the weighted sum, each product k w is split as 512 H + L with
 * H = floor (k w / 512), the high half of w times 128 k (all of which fit
 * 16 bits), and 0 <= L < 512. |sum H| < 2^15, and sum L = S - 512 sum H lies
 * in [0, 6 * 511], so it is the 16-bit difference of the low halves of the
 * products (S mod 2^16, from the three pair sums) and 512 sum H, which
 * gives V = floor (S / 512) exactly. The rounding toward zero of S / 256
 * then adds 0, 1 or 2 to 2 V. */
TARNWICK_INLINE int16_t high_half (int16_t w, int16_t k)
{
  return static_cast<int16_t> ((int32_t {w} * k) >> 16);
}

/* (a + b) k modulo 2^16. The product is taken in 32 unsigned bits, since
 * two uint16_t would be promoted to int, where it can overflow. */
TARNWICK_INLINE uint16_t low_sum (int16_t a, int16_t b, int16_t k)
{
  return static_cast<uint16_t> (uint32_t {static_cast<uint16_t> (a + b)}
      * uint32_t {static_cast<uint16_t> (k)});
}

/* Written as two selects on the running value, which GCC makes vector min
 * and max; std::min and std::max on int16_t become compares and blends. */
TARNWICK_INLINE int16_t clamp16 (int16_t x, int16_t lo, int16_t hi)
{
  const int16_t below = x < hi ? x : hi;
  return below > lo ? below : lo;
}

struct LowWeights {
  int16_t outer, inner, centre;
};

TARNWICK_INLINE int16_t midpoint16 (int16_t w0, int16_t w1, int16_t w2, int16_t w3,
    int16_t w4, int16_t w5, const LowWeights &k)
{
  const int16_t h = static_cast<int16_t> (high_half (w0, 3 * 128)
      + high_half (w5, 3 * 128) + high_half (w1, -25 * 128)
      + high_half (w4, -25 * 128) + high_half (w2, 150 * 128)
      + high_half (w3, 150 * 128));
  const uint16_t low = static_cast<uint16_t> (low_sum (w0, w5, k.outer)
      + low_sum (w1, w4, k.inner) + low_sum (w2, w3, k.centre));
  /* L = S - 512 h, exactly, and v = floor (S / 512) = h + L / 512. */
  const uint16_t spill = static_cast<uint16_t> (low
      - static_cast<uint16_t> (static_cast<uint16_t> (h) << 9));
  const int16_t v = static_cast<int16_t> (h + (spill >> 9));

  /* S / 256 toward zero is floor ((S + b) / 256), b = 255 if S < 0 and 0
   * otherwise, which is 2 h + (L + b) / 256: the sum of
   * half = h + (L + b) / 512 and next = h + (L + b + 256) / 512, which
   * differ by at most one. Clamping them to [-2^14, 2^14 - 1] and
   * [-2^14, 2^14] clamps their sum exactly. */
  const uint16_t biased = static_cast<uint16_t> (spill + ((v >> 15) & 255));
  const int16_t half = static_cast<int16_t> (h + (biased >> 9));
  const int16_t next = static_cast<int16_t> (h
      + (static_cast<uint16_t> (biased + 256) >> 9));
  const int16_t first = clamp16 (half, -16384, 16383);
  const int16_t second = clamp16 (next, -16384, 16384);
  return static_cast<int16_t> (first + second);
}

/* Windows begin..end - 1 over x, which holds five samples before x[0]:
 * window i is x[i - 5 .. i], and gives the midpoint and the sample two
 * before x[i]. One loop for the vectoriser, with its own remainder. */
TARNWICK_INLINE void interpolate16 (const int16_t *__restrict x,
    std::size_t begin, std::size_t end, int16_t *__restrict y)
{
  const LowWeights k = { opaque<int16_t> (3), opaque<int16_t> (-25),
    opaque<int16_t> (150) };
  for (std::size_t i = begin; i < end; i++) {
    const int16_t *w = x + i - kHistoryWords;
    y[2 * i] = midpoint16 (w[0], w[1], w[2], w[3], w[4], w[5], k);
    y[2 * i + 1] = w[3];
  }
}

/* The first min (n, 16) windows of a call, which reach into the record,
 * when its words hold plain samples: as one full vector over a 16-bit copy
 * of record and input, padded with zeros, of whose outputs as many as
 * there are input samples are kept; returns how many. */
TARNWICK_INLINE std::size_t upsample_2x_lead16 (
    const int32_t history[kHistoryWords], const int16_t *in, std::size_t n,
    int16_t *out)
{
  constexpr std::size_t kLead = 16;
  int16_t lead[kHistoryWords + kLead] = {};
  int16_t lead_out[2 * kLead];
  for (std::size_t k = 0; k < kHistoryWords; k++)
    lead[k] = static_cast<int16_t> (history[k]);
  const std::size_t start = n < kLead ? n : kLead;
  if (start == kLead)   /* fixed sizes: copied as whole vectors */
    std::memcpy (lead + kHistoryWords, in, sizeof lead_out / 2);
  else
    std::memcpy (lead + kHistoryWords, in, start * sizeof *in);
  interpolate16 (lead + kHistoryWords, 0, kLead, lead_out);
  if (start == kLead)
    std::memcpy (out, lead_out, sizeof lead_out);
  else
    std::memcpy (out, lead_out, 2 * start * sizeof *out);
  return start;
}

TARNWICK_INLINE void upsample_2x_vector (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  if (n == 0)   /* nothing to read: in may be null */
    return;

  /* The window slides over the history followed by the input; the first
   * windows reach into the history. Its words 0 to 2 hold plain samples
   * unless the decimator ran in the slot before (3 and 4 always do). */
  bool plain = true;
  for (std::size_t k = 0; k < 3; k++)
    plain &= history[k] == static_cast<int16_t> (history[k]);
  std::size_t start;
  if (plain)
    start = upsample_2x_lead16 (history, in, n, out);
  else
    start = upsample_2x_lead32 (history, in, n, out);

  /* Then the windows over the input alone. */
  interpolate16 (in, start, n, out);
  upsample_2x_keep (history, in, n);
}

/* ---- Decimator: AVX2 only ---- */

#if TARNWICK_KERNELS_AVX2

TARNWICK_INLINE int32_t decimator_c8 (const int16_t *x)
{
  return 8 * (int32_t {x[-2]} + 2 * int32_t {x[-1]} + x[0]);
}

/* The same steps by the kernel's serial chain (DecimatorChain), whose
 * latency is shorter on 64-bit processors than that of the division by 3,
 * for the stretches the lanes leave. */
template <typename Emit>
TARNWICK_INLINE int32_t decimate_chain (const int16_t *in, std::size_t from,
    std::size_t to, int32_t y, Emit emit)
{
  DecimatorChain chain (y);
  std::size_t k = from;
  for (; k + 2 <= to; k += 2) {
    const int16_t *p = in + 2 * k;
    const ChainWord c1 = 16 * (ChainWord {p[-2]} + 2 * ChainWord {p[-1]} + p[0]);
    const ChainWord c2 = 16 * (ChainWord {p[0]} + 2 * ChainWord {p[1]} + p[2]);
    emit (k, static_cast<int32_t> (chain.step<false> (c1)));
    y = static_cast<int32_t> (chain.step<true> (c2));
    emit (k + 1, y);
  }
  if (k < to) {
    const int16_t *p = in + 2 * k;
    y = static_cast<int32_t> (chain.step<false> (
        16 * (ChainWord {p[-2]} + 2 * ChainWord {p[-1]} + p[0])));
    emit (k, y);
  }
  return y;
}

/* With AVX2 the decimator runs 16 stretches of the stream at once, one per
 * lane. Lane j takes the steps j S .. j S + S - 1 of a chunk of 16 S steps,
 * starting kDecimatorWarmUp steps (rounded up so the step count is a
 * multiple of 4) before them from the guess y = 0. The step contracts a
 * difference between two values of y' by a third (plus the rounding), so a
 * lane started that early reaches the true value; lane 0 starts from the
 * true value itself. Then, in order, each lane's value at the step before
 * its stretch is checked against the true value, the last of the lane
 * before: where they differ the stretch is recomputed one step after the
 * other from the true value until the two agree, from which step on they
 * stay equal. The result is exact whatever the warm-up and the guess; they
 * only make the recomputation rare. How rare is the input's and the
 * warm-up's, so it is not written here: a test bounds the steps recomputed
 * on random full-scale input, and the block decimator of docs/kernels.md
 * times each kind of input.
 * Narrower vectors (SSE2, NEON) do not pay for the lanes: there the scalar
 * build's decimator runs (docs/kernels.md). */
constexpr std::size_t kDecimatorWarmUp = 14;
constexpr std::size_t kLanes = 16;
constexpr std::size_t kSegmentMax = 128;      /* multiple of 4 */
/* Below this many steps the lanes cost more than the serial chain. */
constexpr std::size_t kLanesFrom = 128;
constexpr std::size_t kWarmMax = kDecimatorWarmUp + 3;

/* The 32-byte vectors pass only between inlined functions of the AVX2
 * build; no call passes them, so the ABI note does not apply. */
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint32_t U4 __attribute__ ((vector_size (16)));
typedef int32_t I4 __attribute__ ((vector_size (16)));
typedef int32_t I8 __attribute__ ((vector_size (32)));

#if defined(__clang__) || __GNUC__ >= 12
#define TARNWICK_SHUFFLE(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#define TARNWICK_SHUFFLE8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
#define TARNWICK_SHUFFLE(a, b, i0, i1, i2, i3) \
  __builtin_shuffle (a, b, I4 { i0, i1, i2, i3 })
#define TARNWICK_SHUFFLE8(a, b, ...) __builtin_shuffle (a, b, I8 { __VA_ARGS__ })
#endif

template <typename V>
TARNWICK_INLINE V load_vector (const uint32_t *p)
{
  V v;
  std::memcpy (&v, p, sizeof v);
  return v;
}

template <typename V>
TARNWICK_INLINE void store_vector (uint32_t *p, V v)
{
  std::memcpy (p, &v, sizeof v);
}

/* Rows r[0..3] of a 4 x 4 block to its columns, from a stride of from
 * words to one of to. */
TARNWICK_INLINE void transpose4 (const uint32_t *src, std::size_t from,
    uint32_t *dst, std::size_t to)
{
  const U4 r0 = load_vector<U4> (src), r1 = load_vector<U4> (src + from),
      r2 = load_vector<U4> (src + 2 * from),
      r3 = load_vector<U4> (src + 3 * from);
  const U4 t0 = TARNWICK_SHUFFLE (r0, r1, 0, 4, 1, 5);
  const U4 t1 = TARNWICK_SHUFFLE (r0, r1, 2, 6, 3, 7);
  const U4 t2 = TARNWICK_SHUFFLE (r2, r3, 0, 4, 1, 5);
  const U4 t3 = TARNWICK_SHUFFLE (r2, r3, 2, 6, 3, 7);
  store_vector (dst, TARNWICK_SHUFFLE (t0, t2, 0, 1, 4, 5));
  store_vector (dst + to, TARNWICK_SHUFFLE (t0, t2, 2, 3, 6, 7));
  store_vector (dst + 2 * to, TARNWICK_SHUFFLE (t1, t3, 0, 1, 4, 5));
  store_vector (dst + 3 * to, TARNWICK_SHUFFLE (t1, t3, 2, 3, 6, 7));
}

/* Rows of an 8 x 8 block to its columns, from a stride of from words to
 * one of to: three rounds of eight two-vector shuffles (32-bit, 64-bit and
 * 128-bit interleaves) for 64 words, where 4 x 4 blocks take eight for 16
 * words and twice the loads and stores. */
TARNWICK_INLINE void transpose8 (const uint32_t *src, std::size_t from,
    uint32_t *dst, std::size_t to)
{
  I8 r0, r1, r2, r3, r4, r5, r6, r7;
  std::memcpy (&r0, src, sizeof r0);
  std::memcpy (&r1, src + from, sizeof r1);
  std::memcpy (&r2, src + 2 * from, sizeof r2);
  std::memcpy (&r3, src + 3 * from, sizeof r3);
  std::memcpy (&r4, src + 4 * from, sizeof r4);
  std::memcpy (&r5, src + 5 * from, sizeof r5);
  std::memcpy (&r6, src + 6 * from, sizeof r6);
  std::memcpy (&r7, src + 7 * from, sizeof r7);
#define TARNWICK_LO32(a, b) TARNWICK_SHUFFLE8 (a, b, 0, 8, 1, 9, 4, 12, 5, 13)
#define TARNWICK_HI32(a, b) TARNWICK_SHUFFLE8 (a, b, 2, 10, 3, 11, 6, 14, 7, 15)
#define TARNWICK_LO64(a, b) TARNWICK_SHUFFLE8 (a, b, 0, 1, 8, 9, 4, 5, 12, 13)
#define TARNWICK_HI64(a, b) TARNWICK_SHUFFLE8 (a, b, 2, 3, 10, 11, 6, 7, 14, 15)
#define TARNWICK_LO128(a, b) TARNWICK_SHUFFLE8 (a, b, 0, 1, 2, 3, 8, 9, 10, 11)
#define TARNWICK_HI128(a, b) TARNWICK_SHUFFLE8 (a, b, 4, 5, 6, 7, 12, 13, 14, 15)
  const I8 t0 = TARNWICK_LO32 (r0, r1), t1 = TARNWICK_HI32 (r0, r1),
      t2 = TARNWICK_LO32 (r2, r3), t3 = TARNWICK_HI32 (r2, r3),
      t4 = TARNWICK_LO32 (r4, r5), t5 = TARNWICK_HI32 (r4, r5),
      t6 = TARNWICK_LO32 (r6, r7), t7 = TARNWICK_HI32 (r6, r7);
  const I8 u0 = TARNWICK_LO64 (t0, t2), u1 = TARNWICK_HI64 (t0, t2),
      u2 = TARNWICK_LO64 (t1, t3), u3 = TARNWICK_HI64 (t1, t3),
      u4 = TARNWICK_LO64 (t4, t6), u5 = TARNWICK_HI64 (t4, t6),
      u6 = TARNWICK_LO64 (t5, t7), u7 = TARNWICK_HI64 (t5, t7);
  const I8 c0 = TARNWICK_LO128 (u0, u4), c4 = TARNWICK_HI128 (u0, u4),
      c1 = TARNWICK_LO128 (u1, u5), c5 = TARNWICK_HI128 (u1, u5),
      c2 = TARNWICK_LO128 (u2, u6), c6 = TARNWICK_HI128 (u2, u6),
      c3 = TARNWICK_LO128 (u3, u7), c7 = TARNWICK_HI128 (u3, u7);
#undef TARNWICK_LO32
#undef TARNWICK_HI32
#undef TARNWICK_LO64
#undef TARNWICK_HI64
#undef TARNWICK_LO128
#undef TARNWICK_HI128
  std::memcpy (dst, &c0, sizeof c0);
  std::memcpy (dst + to, &c1, sizeof c1);
  std::memcpy (dst + 2 * to, &c2, sizeof c2);
  std::memcpy (dst + 3 * to, &c3, sizeof c3);
  std::memcpy (dst + 4 * to, &c4, sizeof c4);
  std::memcpy (dst + 5 * to, &c5, sizeof c5);
  std::memcpy (dst + 6 * to, &c6, sizeof c6);
  std::memcpy (dst + 7 * to, &c7, sizeof c7);
}

/* A block of rows x columns words (multiples of 4) from a stride of from
 * words to one of to, in 8 x 8 blocks and 4 x 4 blocks for the rest. */
TARNWICK_INLINE void transpose_blocks (const uint32_t *src, std::size_t from,
    uint32_t *dst, std::size_t to, std::size_t rows, std::size_t columns)
{
  std::size_t j = 0;
  for (; j + 8 <= rows; j += 8) {
    std::size_t i = 0;
    for (; i + 8 <= columns; i += 8)
      transpose8 (src + j * from + i, from, dst + i * to + j, to);
    for (; i < columns; i += 4) {
      transpose4 (src + j * from + i, from, dst + i * to + j, to);
      transpose4 (src + (j + 4) * from + i, from, dst + i * to + j + 4, to);
    }
  }
  for (; j < rows; j += 4) {
    for (std::size_t i = 0; i < columns; i += 4)
      transpose4 (src + j * from + i, from, dst + i * to + j, to);
  }
}

/* One chunk: steps k0 .. k0 + count - 1 of the call from y, the value of
 * step k0 - 1, into ys; returns the last. The lanes' stretches are
 * S = count / 16 steps rounded up to a multiple of 4; the steps past count
 * read c8 = 0 and are not kept. Adds the steps recomputed to *recomputed
 * where that is given (the tests). */
TARNWICK_INLINE int32_t decimate_chunk (const int16_t *in, std::size_t k0,
    std::size_t count, std::size_t warm_up, int32_t y, int32_t *ys,
    std::size_t *recomputed)
{
  typedef I8 V;
  constexpr std::size_t kPerVector = sizeof (V) / sizeof (int32_t);
  constexpr std::size_t kVectors = kLanes / kPerVector;
  const std::size_t segment = ((count + kLanes - 1) / kLanes + 3)
      & ~std::size_t {3};
  const std::size_t steps = (warm_up + segment + 3) & ~std::size_t {3};
  const std::size_t warm = steps - segment;

  /* c8 of the chunk's steps, behind warm words of c8 = 0 for lane 0's
   * warm-up; lane j's step i reads word j S + i. */
  uint32_t c8s[kWarmMax + kLanes * kSegmentMax];
  for (std::size_t i = 0; i < warm; i++)
    c8s[i] = 0;
  const int16_t *x = in + 2 * k0;
  std::size_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  /* A word of the input holds x[2k-2] in its low half and x[2k-1] in its
   * high half, so one load gives a vector of each, and the next word's
   * low half is x[2k]. The last word read holds x[2k] and x[2k+1] of the
   * chunk's last step, both within the n / 2 pairs. */
  for (; k + kPerVector <= count; k += kPerVector) {
    V w0, w1;
    std::memcpy (&w0, x + 2 * k - 2, sizeof w0);
    std::memcpy (&w1, x + 2 * k, sizeof w1);
    const V high = w0 >> 16;
    const V c8 = (((w0 << 16) >> 16) + high + high + ((w1 << 16) >> 16)) << 3;
    store_vector (c8s + warm + k, c8);
  }
#endif
  for (; k < count; k++)
    c8s[warm + k] = static_cast<uint32_t> (decimator_c8 (x + 2 * k));
  for (std::size_t k = warm + count; k < warm + kLanes * segment; k++)
    c8s[k] = 0;

  /* The lanes' inputs step by step, 16 words a step; the values of the
   * stretch replace them. */
  uint32_t rows[(kWarmMax + kSegmentMax) * kLanes];
  transpose_blocks (c8s, segment, rows, kLanes, kLanes, steps);

  V lane[kVectors];
  for (V &v : lane)
    v = V {};     /* the guess y = 0 */
  for (std::size_t i = 0; i < warm; i++) {
    for (std::size_t v = 0; v < kVectors; v++)
      lane[v] = (load_vector<V> (rows + i * kLanes + v * kPerVector)
          - lane[v]) / 3;
  }
  uint32_t guess[kLanes];     /* each lane's value at the step before */
  for (std::size_t v = 0; v < kVectors; v++)
    store_vector (guess + v * kPerVector, lane[v]);
  lane[0][0] = y;
  for (std::size_t i = warm; i < steps; i++) {
    uint32_t *row = rows + i * kLanes;
    for (std::size_t v = 0; v < kVectors; v++) {
      lane[v] = (load_vector<V> (row + v * kPerVector) - lane[v]) / 3;
      store_vector (row + v * kPerVector, lane[v]);
    }
  }

  /* Back to the order of the steps. */
  uint32_t *values = reinterpret_cast<uint32_t *> (ys);
  transpose_blocks (rows + warm * kLanes, kLanes, values, segment, segment,
      kLanes);

  /* Each stretch from the true value before it. */
  for (std::size_t j = 1; j < kLanes && j * segment < count; j++) {
    const int32_t before = ys[j * segment - 1];
    if (static_cast<int32_t> (guess[j]) == before)
      continue;
    int32_t z = before;
    const std::size_t end = (j + 1) * segment < count ? (j + 1) * segment
        : count;
    for (std::size_t k = j * segment; k < end; k++) {
      z = (static_cast<int32_t> (c8s[warm + k]) - z) / 3;
      if (z == ys[k])
        break;
      ys[k] = z;
      if (recomputed != nullptr)
        ++*recomputed;
    }
  }
  return ys[count - 1];
}

/* Steps 1 .. m - 1 in chunks of lanes, a short rest one after the other. */
TARNWICK_INLINE int32_t decimate_lanes (const int16_t *in, std::size_t m,
    int32_t y, int16_t *out, std::size_t warm_up, std::size_t *recomputed)
{
  int32_t ys[kLanes * kSegmentMax];
  std::size_t k0 = 1;
  while (m - k0 >= kLanesFrom) {
    const std::size_t left = m - k0;
    const std::size_t count = left < kLanes * kSegmentMax ? left
        : kLanes * kSegmentMax;
    y = decimate_chunk (in, k0, count, warm_up, y, ys, recomputed);
    for (std::size_t k = 0; k < count; k++)
      out[k0 + k] = saturate (ys[k] >> 3);
    k0 += count;
  }
  /* The rest, fewer than kLanesFrom steps: the chain into values, then
   * the clamp as a pass the compiler vectorises. */
  int32_t rest[kLanesFrom];
  y = decimate_chain (in, k0, m, y,
      [&rest, k0] (std::size_t k, int32_t v) { rest[k - k0] = v; });
  for (std::size_t k = k0; k < m; k++)
    out[k] = saturate (rest[k - k0] >> 3);
  return y;
}

/* warm_up: the steps each lane but the first runs before its stretch (see
 * decimate_chunk); the result does not depend on it. recomputed, where
 * given, counts the steps the lanes got wrong. */
TARNWICK_INLINE void downsample_2x_lanes (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out,
    std::size_t warm_up = kDecimatorWarmUp, std::size_t *recomputed = nullptr)
{
  const std::size_t m = n / 2;
  if (m > 0) {
    const int32_t y0 = decimator_first (history, *feedback, in);
    out[0] = saturate (y0 >> 3);
    *feedback = decimate_lanes (in, m, y0, out, warm_up, recomputed);
  }
  downsample_2x_keep (history, in, m);
}

#endif  // TARNWICK_KERNELS_AVX2

}  // namespace

#endif
