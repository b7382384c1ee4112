/* The rate pairs the element converts. */
#include "ratestream.h"

Conversion conversion_for (gint in_rate, gint out_rate)
{
  // Equal rates are tested first because kConversions lists no such pair; zero or negative rates
  // match nothing and give kNone.
  if (in_rate > 0 && in_rate == out_rate)
    return Conversion::kCopy;
  for (const ConvertedPair &p : kConversions) {
    if (p.in_rate == in_rate && p.out_rate == out_rate)
      return p.conversion;
  }
  return Conversion::kNone;
}
