/* Sample kernels of the two rate filters; see ratekernels.h. */
#include "ratekernels.h"

#include <algorithm>
#include <cstring>

#include <glib.h>

#include "ratekernels_variants.h"

/* The kernels are built once for the target's baseline and, on x86-64 with
 * GCC or Clang, once more for AVX2, which holds twice the lanes; the public
 * functions pick the second on processors that have it. Both builds come
 * from the same portable code below: its bodies are inlined into each
 * entry point and vectorised by the compiler for that entry's instruction
 * set. Helpers that stay out of line are baseline code, right on any
 * processor. */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_KERNELS_AVX2 1
#define TARNWICK_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define TARNWICK_KERNELS_AVX2 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_INLINE inline __attribute__ ((always_inline))
#else
#define TARNWICK_INLINE inline
#endif

/* Targets whose compilers vectorise 16-bit lanes; elsewhere the
 * interpolator runs scalar, where 32-bit sums take fewer instructions. */
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__mips_msa) \
    || defined(__ALTIVEC__) || defined(__VX__)
constexpr bool kVectorLanes16 = true;
#else
constexpr bool kVectorLanes16 = false;
#endif

/* w, with the compiler made to forget its value: an empty asm that claims
 * to change it. GCC expands a vector multiply by a known constant into
 * shifts and adds, up to six of them where one multiply does, so the
 * interpolator's weights go through this, which no optimisation level or
 * link-time optimisation sees through. */
static TARNWICK_INLINE int16_t opaque_weight (int16_t w)
{
#if defined(__GNUC__) || defined(__clang__)
  __asm__ ("" : "+r" (w));
#endif
  return w;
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
  const LowWeights k = { opaque_weight (3), opaque_weight (-25),
    opaque_weight (150) };
  for (std::size_t i = begin; i < end; i++) {
    const int16_t *w = x + i - kHistoryWords;
    y[2 * i] = midpoint16 (w[0], w[1], w[2], w[3], w[4], w[5], k);
    y[2 * i + 1] = w[3];
  }
}

/* The same over 32-bit sums, for targets without 16-bit vector lanes. */
TARNWICK_INLINE void interpolate32 (const int16_t *__restrict x,
    std::size_t begin, std::size_t end, int16_t *__restrict y)
{
  for (std::size_t i = begin; i < end; i++) {
    const int16_t *w = x + i - kHistoryWords;
    y[2 * i] = midpoint (w[0], w[1], w[2], w[3], w[4], w[5]);
    y[2 * i + 1] = w[3];
  }
}

TARNWICK_INLINE void upsample_2x_body (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  if (n == 0)   /* nothing to read: in may be null */
    return;

  /* The window slides over the history followed by the input; the first
   * five windows reach into the history. History words hold plain samples
   * unless the decimator ran in the slot before. Then the first windows run
   * as one full vector over a 16-bit copy of history and input, padded with
   * zeros, and as many of their outputs as there are input samples are
   * kept; otherwise the first five windows run one by one on the 32-bit
   * words. */
  bool plain = kVectorLanes16;
  for (std::size_t k = 0; k < kHistoryWords; k++)
    plain &= history[k] == static_cast<int16_t> (history[k]);

  std::size_t start;
  if (plain) {
    constexpr std::size_t kLead = 16;
    int16_t lead[kHistoryWords + kLead] = {};
    int16_t lead_out[2 * kLead];
    for (std::size_t k = 0; k < kHistoryWords; k++)
      lead[k] = static_cast<int16_t> (history[k]);
    start = n < kLead ? n : kLead;
    if (start == kLead)   /* fixed sizes: copied as whole vectors */
      std::memcpy (lead + kHistoryWords, in, sizeof lead_out / 2);
    else
      std::memcpy (lead + kHistoryWords, in, start * sizeof *in);
    interpolate16 (lead + kHistoryWords, 0, kLead, lead_out);
    if (start == kLead)
      std::memcpy (out, lead_out, sizeof lead_out);
    else
      std::memcpy (out, lead_out, 2 * start * sizeof *out);
  } else {
    int32_t lead[2 * kHistoryWords];
    start = n < kHistoryWords ? n : kHistoryWords;
    for (std::size_t k = 0; k < kHistoryWords; k++)
      lead[k] = history[k];
    for (std::size_t k = 0; k < start; k++)
      lead[kHistoryWords + k] = in[k];
    for (std::size_t i = 0; i < start; i++) {
      const int32_t *w = lead + i;
      out[2 * i] = midpoint (w[0], w[1], w[2], w[3], w[4], w[5]);
      out[2 * i + 1] = saturate (w[3]);
    }
  }

  /* Then the windows over the input alone. */
  if (kVectorLanes16)
    interpolate16 (in, start, n, out);
  else
    interpolate32 (in, start, n, out);

  /* Keep the last five samples of the stream; in place, since word k only
   * moves down. */
  for (std::size_t k = 0; k < kHistoryWords; k++)
    history[k] = k + n < kHistoryWords ? history[k + n]
        : in[k + n - kHistoryWords];
}

TARNWICK_INLINE void downsample_2x_body (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  /* y[j] = (s[j] + 2 s[j-1] + s[j-2] - 2 y[j-2]) / 6 with s = 16 x. Having no
   * y[j-1] term, the even values depend only on earlier even values, so the
   * filter is evaluated at the first sample of each pair only; y is eight
   * times the output sample, and the shift rounds toward minus infinity.
   *
   * Only the recurrence itself is serial (see DecimatorChain). A block of
   * outputs takes two passes: the chain, with the c of each step computed
   * beside it while the multiply runs, into filter values on the stack;
   * then the output samples from those, a pass the compiler vectorises. */
  constexpr std::size_t kBlock = 128;   /* even: a block starts on an even step */
  int32_t y_block[kBlock];
  DecimatorChain chain (*feedback);
  const std::size_t m = n / 2;
  for (std::size_t k0 = 0; k0 < m; k0 += kBlock) {
    const std::size_t count = m - k0 < kBlock ? m - k0 : kBlock;
    const int16_t *x = in + 2 * k0;
    /* Without vector units the clamp costs less inside the chain's loop,
     * where it fills the multiply's latency, than as a pass of its own. */
    const auto emit = [&] (std::size_t k, int32_t y) {
      if (kVectorLanes16)
        y_block[k] = y;
      else
        out[k0 + k] = saturate (y >> 3);
    };

    /* The first c of the call takes h1 and h2 from the record; every other
     * one the input alone, c = 16 (x[2k-2] + 2 x[2k-1] + x[2k]). */
    const ChainWord c0 = k0 == 0 ? history[1] + 2 * history[2] + 16 * x[0]
        : 16 * (ChainWord {x[-2]} + 2 * ChainWord {x[-1]} + x[0]);
    int32_t y = static_cast<int32_t> (chain.even (c0));
    emit (0, y);
    std::size_t k = 1;
    for (; k + 2 <= count; k += 2) {
      const int16_t *p = x + 2 * k;
      const ChainWord c1 = 16 * (ChainWord {p[-2]} + 2 * ChainWord {p[-1]} + p[0]);
      const ChainWord c2 = 16 * (ChainWord {p[0]} + 2 * ChainWord {p[1]} + p[2]);
      emit (k, -static_cast<int32_t> (chain.odd (c1)));
      y = static_cast<int32_t> (chain.even (c2));
      emit (k + 1, y);
    }
    if (k < count) {
      const int16_t *p = x + 2 * k;
      const ChainWord c1 = 16 * (ChainWord {p[-2]} + 2 * ChainWord {p[-1]} + p[0]);
      y = -static_cast<int32_t> (chain.odd (c1));
      emit (k, y);
    }

    if (kVectorLanes16) {
      for (std::size_t j = 0; j < count; j++)
        out[k0 + j] = saturate (y_block[j] >> 3);
    }
    *feedback = y;
  }

  /* The record keeps the last three input samples read, scaled. */
  if (m >= 2)
    history[0] = 16 * in[2 * m - 3];
  else if (m == 1)
    history[0] = history[2];
  if (m >= 1) {
    history[1] = 16 * in[2 * m - 2];
    history[2] = 16 * in[2 * m - 1];
  }
}

void upsample_2x_portable (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  upsample_2x_body (history, in, n, out);
}

void downsample_2x_portable (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  downsample_2x_body (history, feedback, in, n, out);
}

#if TARNWICK_KERNELS_AVX2
TARNWICK_TARGET_AVX2 void upsample_2x_avx2 (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  upsample_2x_body (history, in, n, out);
}

TARNWICK_TARGET_AVX2 void downsample_2x_avx2 (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  downsample_2x_body (history, feedback, in, n, out);
}

bool have_avx2 ()
{
  __builtin_cpu_init ();
  return __builtin_cpu_supports ("avx2");
}
#endif

bool always () { return true; }

const KernelVariant kVariants[] = {
  { "portable", always, upsample_2x_portable, downsample_2x_portable },
#if TARNWICK_KERNELS_AVX2
  { "avx2", have_avx2, upsample_2x_avx2, downsample_2x_avx2 },
#endif
};

/* The last variant this processor runs, chosen once. GLib's once-init
 * rather than a function-local static, whose guard would need the C++
 * runtime in the plugin. */
const KernelVariant &chosen_variant ()
{
  static gsize chosen = 0;
  if (g_once_init_enter (&chosen)) {
    const KernelVariant *best = &kVariants[0];
    for (const KernelVariant &v : kVariants) {
      if (v.supported ())
        best = &v;
    }
    g_once_init_leave (&chosen, reinterpret_cast<gsize> (best));
  }
  return *reinterpret_cast<const KernelVariant *> (chosen);
}

}  // namespace

std::size_t kernel_variants (const KernelVariant **variants)
{
  *variants = kVariants;
  return sizeof kVariants / sizeof kVariants[0];
}

void upsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first)
{
  for (std::size_t k = 0; k < kHistoryWords; k++)
    history[k] = first;
  *feedback = 0;
}

void upsample_2x_kernel (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  chosen_variant ().upsample (history, in, n, out);
}

void downsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first)
{
  history[0] = history[1] = history[2] = 16 * first;
  *feedback = 0;
}

void downsample_2x_kernel (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out)
{
  chosen_variant ().downsample (history, feedback, in, n, out);
}
