/* The decimator's serial recurrence, for the kernels, their tests and the
 * benchmark; the plugin's interface is ratekernels.h. */
#pragma once

#include <cstdint>
#include <type_traits>

/* The decimator's recurrence, y = (c - 2 y') / 6 rounding toward zero with
 * c = h1 + 2 h2 + a, in the form the serial kernel runs it: in a header of its own so
 * that the tests check its division and the benchmark can time it as the
 * kernel's latency limit.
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

  /* The next filter value y from c. Steps alternate, even first; Odd says
   * which this one is. The chain carries u = y or -y, so the only negation
   * is that of an odd step's result, off the chain. */
  template <bool Odd>
  ChainWord step (ChainWord c)
  {
    const ChainWord u = advance (Odd ? carry_ - c : carry_ + c);
    return Odd ? -u : u;
  }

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
  return static_cast<int32_t> (chain.step<false> (c));
}
