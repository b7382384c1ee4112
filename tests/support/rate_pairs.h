/* The rate pairs every test, the fuzz target and the benchmark run: one
 * table, so that a new pair is one line here. */
#pragma once

#include <string>

struct RatePair {
  int in_rate;
  int out_rate;
};

/* The six conversions, in the order the tables and digests list them. */
constexpr RatePair kConvertedPairs[] = { { 8000, 16000 }, { 16000, 32000 },
  { 8000, 32000 }, { 16000, 8000 }, { 32000, 16000 }, { 32000, 8000 } };

/* Pairs inside the templates that no conversion takes. */
constexpr RatePair kRefusedPairs[] = { { 16000, 11025 }, { 11025, 22050 },
  { 16000, 24000 }, { 12000, 24000 } };

/* Rates that pass through when both pads carry them. */
constexpr int kPassthroughRates[] = { 8000, 16000, 32000, 11025, 22050 };

inline bool is_converted (int in_rate, int out_rate)
{
  for (const RatePair &p : kConvertedPairs) {
    if (p.in_rate == in_rate && p.out_rate == out_rate)
      return true;
  }
  return false;
}

inline std::string pair_name (const RatePair &p)
{
  return std::to_string (p.in_rate) + " -> " + std::to_string (p.out_rate);
}
