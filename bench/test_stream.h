/* The input every benchmark reads: a fixed pseudo-random mono stream over
 * the whole 16-bit range, the same on every run and machine. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline const std::vector<int16_t> &test_stream ()
{
  static const std::vector<int16_t> stream = [] {
    std::vector<int16_t> samples (64 * 1024 + 1024);
    uint32_t x = 2463534242u;            /* xorshift32 */
    for (int16_t &s : samples) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s = static_cast<int16_t> (x >> 16);
    }
    return samples;
  } ();
  return stream;
}
