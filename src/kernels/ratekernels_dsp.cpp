/* The kernels for little-endian MIPS cores with the DSP ASE, revision 1
 * instructions only (24KE, 34K, 1004K, interAptiv; 74K has them too). This
 * file is compiled with -mdsp where the target's flags do not already
 * include it, and is only called where the processor has the ASE
 * (ratekernels.cpp chooses), so nothing here may be reached on a core
 * without it. Every function here that is not always inlined has "_dsp" in
 * its name, which cross/scan-dsp.sh expects of any code with the ASE's
 * instructions. The
 * loop bodies are inline assembly: GCC moves DSP accumulators through
 * general registers, which costs more than the arithmetic.
 *
 * Both loops read the input as aligned words of two samples. Input at a
 * 2-byte offset takes the same loops from the sample after (interpolator)
 * or with the halves' weights swapped (decimator). The edges of a call
 * (the windows over the record, the last windows, the decimator's first
 * step) are straight code on whole words; short calls and input at an odd
 * address go to the scalar build. */
#include "ratekernels_builds.h"

#if TARNWICK_KERNELS_DSP

#include <cstdint>

#include "ratekernels_common.h"

#if defined(__GNUC__)
#define TARNWICK_DSP_CODE __attribute__ ((nomips16, nomicromips))
#else
#define TARNWICK_DSP_CODE
#endif

namespace {

/* A word of two 16-bit lanes as a little-endian load of (lo, hi) sees it. */
constexpr uint32_t lanes (int lo, int hi)
{
  return (static_cast<uint32_t> (static_cast<uint16_t> (hi)) << 16)
      | static_cast<uint16_t> (lo);
}

/* ---- Interpolator ----
 *
 * The midpoint of the window w0..w5 is S = 3 (w0 + w5) - 25 (w1 + w4)
 * + 150 (w2 + w3), clamp (S / 256) rounding toward zero. Over words of two
 * samples that is three paired-halfword dot products (dpaq_s.w.ph, which
 * doubles: 2 S, never saturating since no weight is -32768). The high word
 * of the accumulator is then the sign of S, and a multiply-add of it by
 * -510 adds the bias that makes the shift by 9 round toward zero;
 * extr_s.h shifts and clamps to 16 bits.
 *
 * With p at a word boundary, the window starting at p[i] (i even) takes the
 * words A0 = p[i..i+1], A1, A2; the window after it takes the pairs
 * B0 = (p[i+1], p[i+2]), B1, B2, each made once by packrl.ph from two
 * words. A pair of windows is one word load, one packrl, six dot products,
 * two clears, the bias and extraction of each and four halfword stores
 * (midpoint, copied sample, twice), for two input samples. The words
 * rotate through three registers each, so six pairs make an iteration.
 * The count per sample is not written here, where it would go stale with
 * a change to the loop: bench/mips_counts.py holds the loop's floor,
 * counted from this list, and measures the kernel, both shown in
 * docs/performance-mips.md (block mips-counts). */

constexpr uint32_t kOuter = lanes (3, -25);    /* w0, w1 */
constexpr uint32_t kCentre = lanes (150, 150); /* w2, w3 */
constexpr uint32_t kInner = lanes (-25, 3);    /* w4, w5 */
constexpr int32_t kTowardZero = -510;

/* One pair of windows: A0..A2 the words of the first, B0, B1 the pairs of
 * the second made before, B2 made here from the word after A2, which
 * replaces A0; T the pair's number within its iteration. */
#define UP_PAIR_BODY(T, A0, A1, A2, B0, B1, B2) \
  "mult $ac1, $0, $0\n\t" \
  "mult $ac2, $0, $0\n\t" \
  "dpaq_s.w.ph $ac1, %[" #A0 "], %[k1]\n\t" \
  "lw %[" #A0 "], 12+4*" #T "(%[p])\n\t" \
  "dpaq_s.w.ph $ac1, %[" #A1 "], %[k2]\n\t" \
  "dpaq_s.w.ph $ac2, %[" #B0 "], %[k1]\n\t" \
  "dpaq_s.w.ph $ac1, %[" #A2 "], %[k3]\n\t" \
  "packrl.ph %[" #B2 "], %[" #A0 "], %[" #A2 "]\n\t" \
  "dpaq_s.w.ph $ac2, %[" #B1 "], %[k2]\n\t" \
  "dpaq_s.w.ph $ac2, %[" #B2 "], %[k3]\n\t" \
  "mfhi %[h1], $ac1\n\t" \
  "madd $ac1, %[h1], %[bias]\n\t" \
  "mfhi %[h2], $ac2\n\t" \
  "madd $ac2, %[h2], %[bias]\n\t" \
  "extr_s.h %[h1], $ac1, 9\n\t" \
  "extr_s.h %[h2], $ac2, 9\n\t" \
  "sh %[h1], 8*" #T "(%[q])\n\t" \
  "sh %[" #B1 "], 8*" #T "+2(%[q])\n\t" \
  "sh %[h2], 8*" #T "+4(%[q])\n\t"

#define UP_PAIR(T, A0, A1, A2, B0, B1, B2) \
  UP_PAIR_BODY (T, A0, A1, A2, B0, B1, B2) \
  "sh %[" #A2 "], 8*" #T "+6(%[q])\n\t"

/* pairs pairs of windows from the word-aligned p into q: the windows
 * starting at p[0], p[1], ..., p[2 pairs - 1]. Reads p[0 .. 2 pairs + 5]. */
TARNWICK_DSP_CODE void interpolate_pairs_dsp (const int16_t *p,
    std::size_t pairs, int16_t *q)
{
  const int16_t *const blocks_end = p + 12 * (pairs / 6);
  const int16_t *const end = p + 2 * pairs;
  uint32_t a0, a1, a2, b0, b1, b2, h1, h2;
  __asm__ volatile (
      ".set push\n\t"
      ".set dsp\n\t"
      ".set noreorder\n\t"
      "beq %[p], %[blocks_end], 2f\n\t"
      " nop\n\t"
      "lw %[a0], 0(%[p])\n\t"
      "lw %[a1], 4(%[p])\n\t"
      "lw %[a2], 8(%[p])\n\t"
      "packrl.ph %[b0], %[a1], %[a0]\n\t"
      "packrl.ph %[b1], %[a2], %[a1]\n"
      "1:\n\t"
      UP_PAIR (0, a0, a1, a2, b0, b1, b2)
      UP_PAIR (1, a1, a2, a0, b1, b2, b0)
      UP_PAIR (2, a2, a0, a1, b2, b0, b1)
      UP_PAIR (3, a0, a1, a2, b0, b1, b2)
      UP_PAIR (4, a1, a2, a0, b1, b2, b0)
      UP_PAIR_BODY (5, a2, a0, a1, b2, b0, b1)
      "addiu %[p], %[p], 24\n\t"
      "addiu %[q], %[q], 48\n\t"
      "bne %[p], %[blocks_end], 1b\n\t"
      " sh %[a1], -2(%[q])\n"
      /* The last pairs one at a time, each loading its words. */
      "2:\n\t"
      "beq %[p], %[end], 4f\n\t"
      " nop\n"
      "3:\n\t"
      "lw %[a0], 0(%[p])\n\t"
      "lw %[a1], 4(%[p])\n\t"
      "lw %[a2], 8(%[p])\n\t"
      "packrl.ph %[b0], %[a1], %[a0]\n\t"
      "packrl.ph %[b1], %[a2], %[a1]\n\t"
      UP_PAIR_BODY (0, a0, a1, a2, b0, b1, b2)
      "addiu %[p], %[p], 4\n\t"
      "addiu %[q], %[q], 8\n\t"
      "bne %[p], %[end], 3b\n\t"
      " sh %[a2], -2(%[q])\n"
      "4:\n\t"
      ".set pop\n\t"
      : [p] "+r" (p), [q] "+r" (q), [a0] "=&r" (a0), [a1] "=&r" (a1),
        [a2] "=&r" (a2), [b0] "=&r" (b0), [b1] "=&r" (b1), [b2] "=&r" (b2),
        [h1] "=&r" (h1), [h2] "=&r" (h2)
      : [blocks_end] "r" (blocks_end), [end] "r" (end), [k1] "r" (kOuter),
        [k2] "r" (kCentre), [k3] "r" (kInner), [bias] "r" (kTowardZero)
      : "$ac1hi", "$ac1lo", "$ac2hi", "$ac2lo", "memory");
}

/* The midpoint of one window w0..w5 of 32-bit words (which may be the
 * record's, sixteen times a sample where the decimator left them) into
 * *o: the same arithmetic on whole words, S itself in the accumulator
 * (|S| < 2^28), the bias -255 and the shift by 8. For the edges of a
 * call. */
TARNWICK_DSP_CODE TARNWICK_INLINE void midpoint_words_dsp (int16_t *o,
    int32_t w0, int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5)
{
  int32_t outer, inner, centre, mid;
  __asm__ (
      ".set push\n\t"
      ".set dsp\n\t"
      "addu %[outer], %[w0], %[w5]\n\t"
      "addu %[inner], %[w1], %[w4]\n\t"
      "addu %[centre], %[w2], %[w3]\n\t"
      "mult $ac1, %[outer], %[k1]\n\t"
      "madd $ac1, %[inner], %[k2]\n\t"
      "madd $ac1, %[centre], %[k3]\n\t"
      "mfhi %[outer], $ac1\n\t"
      "madd $ac1, %[outer], %[bias]\n\t"
      "extr_s.h %[mid], $ac1, 8\n\t"
      ".set pop\n\t"
      : [outer] "=&r" (outer), [inner] "=&r" (inner),
        [centre] "=&r" (centre), [mid] "=r" (mid)
      : [w0] "r" (w0), [w1] "r" (w1), [w2] "r" (w2), [w3] "r" (w3),
        [w4] "r" (w4), [w5] "r" (w5), [k1] "r" (3), [k2] "r" (-25),
        [k3] "r" (150), [bias] "r" (-255)
      : "$ac1hi", "$ac1lo");
  *o = static_cast<int16_t> (mid);
}

/* v clamped to 16 bits: a saturating shift into the high half and back. */
TARNWICK_DSP_CODE TARNWICK_INLINE int16_t saturate_dsp (int32_t v)
{
  int32_t high;
  __asm__ (".set push\n\t.set dsp\n\t"
      "shll_s.w %[high], %[v], 16\n\t"
      ".set pop\n\t"
      : [high] "=r" (high) : [v] "r" (v));
  return static_cast<int16_t> (high >> 16);
}

/* The windows that reach into the record, first (5 or 6) of them. The
 * copied samples of the first two are record words 3 and 4, which only
 * the interpolator writes, so they are samples already. */
TARNWICK_DSP_CODE void record_windows_dsp (const int32_t history[kHistoryWords],
    const int16_t *x, bool sixth, int16_t *y)
{
  const int32_t a = history[0], b = history[1], c = history[2],
      d = history[3], e = history[4];
  const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4];
  midpoint_words_dsp (y, a, b, c, d, e, x0);
  y[1] = static_cast<int16_t> (d);
  midpoint_words_dsp (y + 2, b, c, d, e, x0, x1);
  y[3] = static_cast<int16_t> (e);
  midpoint_words_dsp (y + 4, c, d, e, x0, x1, x2);
  y[5] = static_cast<int16_t> (x0);
  midpoint_words_dsp (y + 6, d, e, x0, x1, x2, x3);
  y[7] = static_cast<int16_t> (x1);
  midpoint_words_dsp (y + 8, e, x0, x1, x2, x3, x4);
  y[9] = static_cast<int16_t> (x2);
  if (sixth) {
    midpoint_words_dsp (y + 10, x0, x1, x2, x3, x4, x[5]);
    y[11] = static_cast<int16_t> (x3);
  }
}

/* ---- Decimator ----
 *
 * From the second step of a call on, y = d / 3 rounding toward zero with
 * d = 8 (x[2k-2] + 2 x[2k-1] + x[2k]) - y' (ratekernels_common.h). The
 * accumulator holds y' from the step before; two dot products with
 * negative weights (dpaq_s.w.ph, maq_s.w.ph[lr], doubling) make it
 * g = y' - 8 c = -d. Then with M = (2^24 + 2) / 3,
 *   T = -M g + (2^24 - 1) [g > 0] = M d + (2^24 - 1) [d < 0]
 * and floor (T / 2^24) is d / 3 rounded toward zero for |d| < 2^23 (the
 * filter stays below 2^21): the bias turns the floor into a ceiling for
 * negative d. shilo by 24 leaves that y in the accumulator for the next
 * step, and extr_s.h by 27 gives the output sample floor (y / 8) clamped.
 * The step is a word load, the two dot products, mflo, slt, mult, madd,
 * extr_s.h, shilo and a halfword store, for two input samples, four steps
 * an iteration (a call whose count of steps is not a multiple of four
 * enters the first iteration part way); its count per sample, floor and
 * measured, is in docs/performance-mips.md (block mips-counts), as for
 * the interpolator.
 *
 * Step k reads two words: x[2k-2..2k-1] and x[2k..2k+1] where x is
 * word-aligned (the high half of the second unused), x[2k-3..2k-2] and
 * x[2k-1..2k] where it is at a 2-byte offset (the low half of the first
 * unused, and in the first step that word made from x[0] instead of read),
 * with the weights of the halves swapped. */

constexpr int32_t kMinusThird = -((1 << 24) + 2) / 3;
constexpr int32_t kCeiling = (1 << 24) - 1;

/* Step K of an iteration: P the word before, N the one it loads; FIRST and
 * SECOND the products of P and N that the alignment asks for. */
#define DOWN_STEP_BODY(K, P, N, FIRST, SECOND) \
  "lw %[" #N "], 4*" #K "(%[p])\n\t" \
  FIRST " $ac1, %[" #P "], %[w]\n\t" \
  SECOND " $ac1, %[" #N "], %[w]\n\t" \
  "mflo %[g], $ac1\n\t" \
  "slt %[t], $0, %[g]\n\t" \
  "mult $ac1, %[g], %[third]\n\t" \
  "madd $ac1, %[t], %[ceiling]\n\t" \
  "extr_s.h %[o], $ac1, 27\n\t" \
  "shilo $ac1, 24\n\t"

#define DOWN_STEP(K, P, N, FIRST, SECOND) \
  DOWN_STEP_BODY (K, P, N, FIRST, SECOND) \
  "sh %[o], 2*" #K "(%[q])\n\t"

/* The steps four to an iteration; a count that is not a multiple of four
 * enters the first iteration at step e = -steps mod 4 (p and q set back
 * to match), so no step runs outside the unrolled loop. */
#define DOWN_LOOP(FIRST, SECOND) \
  ".set push\n\t" \
  ".set dsp\n\t" \
  ".set noreorder\n\t" \
  "beq %[e], $0, 10f\n\t" \
  " mult $ac1, %[y], %[one]\n\t" \
  "addiu %[t], %[e], -2\n\t" \
  "bltz %[t], 11f\n\t" \
  " nop\n\t" \
  "beq %[t], $0, 12f\n\t" \
  " nop\n\t" \
  "b 13f\n\t" \
  " nop\n" \
  "10:\n\t" \
  DOWN_STEP (0, a, b, FIRST, SECOND) \
  "11:\n\t" \
  DOWN_STEP (1, b, a, FIRST, SECOND) \
  "12:\n\t" \
  DOWN_STEP (2, a, b, FIRST, SECOND) \
  "13:\n\t" \
  DOWN_STEP_BODY (3, b, a, FIRST, SECOND) \
  "addiu %[p], %[p], 16\n\t" \
  "addiu %[q], %[q], 8\n\t" \
  "bne %[p], %[end], 10b\n\t" \
  " sh %[o], -2(%[q])\n\t" \
  "mflo %[y], $ac1\n\t" \
  ".set pop\n\t"

/* Steps 1 .. m - 1 of a call from y, the value of step 0, into out[1..];
 * returns the last value. */
template <bool Aligned>
TARNWICK_DSP_CODE int32_t decimate_steps_dsp (const int16_t *in,
    std::size_t m, int32_t y, int16_t *out)
{
  const std::size_t steps = m - 1;
  const std::size_t e = (0 - steps) % 4;
  /* Word 1 of the loop, and the one before it, in the register that step
   * e reads it from. */
  const int16_t *const first = Aligned ? in + 2 : in + 1;
  uint32_t before;
  if (Aligned)
    __builtin_memcpy (&before, in, sizeof before);
  else
    before = static_cast<uint32_t> (static_cast<uint16_t> (in[0])) << 16;
  uint32_t a = before, b = before;
  /* Addresses as numbers: set back, they may lie before the arrays. */
  std::uintptr_t p = reinterpret_cast<std::uintptr_t> (first) - 4 * e;
  std::uintptr_t q = reinterpret_cast<std::uintptr_t> (out + 1) - 2 * e;
  const std::uintptr_t end =
      reinterpret_cast<std::uintptr_t> (first + 2 * steps);
  uint32_t g, t, o;
  if (Aligned) {
    __asm__ volatile (DOWN_LOOP ("dpaq_s.w.ph", "maq_s.w.phr")
        : [p] "+r" (p), [q] "+r" (q), [y] "+r" (y), [a] "+r" (a),
          [b] "+r" (b), [g] "=&r" (g), [t] "=&r" (t), [o] "=&r" (o)
        : [e] "r" (e), [end] "r" (end), [one] "r" (1),
          [w] "r" (lanes (-4, -8)), [third] "r" (kMinusThird),
          [ceiling] "r" (kCeiling)
        : "$ac1hi", "$ac1lo", "memory");
  } else {
    __asm__ volatile (DOWN_LOOP ("maq_s.w.phl", "dpaq_s.w.ph")
        : [p] "+r" (p), [q] "+r" (q), [y] "+r" (y), [a] "+r" (a),
          [b] "+r" (b), [g] "=&r" (g), [t] "=&r" (t), [o] "=&r" (o)
        : [e] "r" (e), [end] "r" (end), [one] "r" (1),
          [w] "r" (lanes (-8, -4)), [third] "r" (kMinusThird),
          [ceiling] "r" (kCeiling)
        : "$ac1hi", "$ac1lo", "memory");
  }
  return y;
}

TARNWICK_INLINE std::uintptr_t address (const int16_t *p)
{
  return reinterpret_cast<std::uintptr_t> (p);
}

}  // namespace

/* Calls shorter than this go to the scalar build whole. */
constexpr std::size_t kShortestUp = 16;

void upsample_2x_dsp (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  if (n < kShortestUp || (address (in) & 1) != 0) {
    upsample_2x_scalar (history, in, n, out);
    return;
  }
  /* The windows that reach into the record, up to the first that starts
   * on a word. */
  const bool offset = (address (in) & 2) != 0;
  record_windows_dsp (history, in, offset, out);
  const std::size_t first = offset ? 6 : 5;
  /* The loop's pairs read a sample past their windows: the last one or
   * two windows are on their own. */
  const std::size_t pairs = (n - first - 1) / 2;
  interpolate_pairs_dsp (in + first - kHistoryWords, pairs, out + 2 * first);
  for (std::size_t j = first + 2 * pairs; j < n; j++) {
    const int16_t *w = in + j - kHistoryWords;
    midpoint_words_dsp (out + 2 * j, w[0], w[1], w[2], w[3], w[4], w[5]);
    out[2 * j + 1] = w[3];
  }
  const int16_t *last = in + n - kHistoryWords;
  history[0] = last[0], history[1] = last[1], history[2] = last[2];
  history[3] = last[3], history[4] = last[4];
}

void downsample_2x_dsp (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  const std::size_t m = n / 2;
  if (m < 2 || (address (in) & 1) != 0) {
    downsample_2x_scalar (history, feedback, in, n, out);
    return;
  }
  const int32_t y0 = decimator_first (history, *feedback, in);
  out[0] = saturate_dsp (y0 >> 3);
  *feedback = (address (in) & 2) == 0
      ? decimate_steps_dsp<true> (in, m, y0, out)
      : decimate_steps_dsp<false> (in, m, y0, out);
  downsample_2x_keep (history, in, m);
}

#endif
