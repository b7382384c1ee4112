/* A model of the element's negotiation, for the tests and the fuzz target
 * to judge it by: the input caps (mono S16LE at a rate, or caps that lack
 * or change one of those), the downstream caps (one structure or several,
 * each with one rate, a range, a list or no rate field, ANY or EMPTY), and
 * what the element negotiates from them. describe () gives each as caps
 * text for gst_caps_from_string. */
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "rate_pairs.h"

namespace negotiation_model {

/* The rates of the element's templates. */
constexpr int kRateMin = 8000, kRateMax = 32000;

inline bool in_template (int rate)
{
  return rate >= kRateMin && rate <= kRateMax;
}

inline bool converts (int in_rate, int out_rate)
{
  if (!in_template (in_rate) || !in_template (out_rate))
    return false;
  return in_rate == out_rate || is_converted (in_rate, out_rate);
}

/* One structure of the downstream caps. */
struct SinkStructure {
  enum Form { kOne, kRange, kList, kNoRate } form = kOne;
  std::vector<int> rates;       /* kOne: 1, kRange: min and max, kList: the list */
  bool layout = false;          /* a field the input caps lack */
  bool foreign = false;         /* a format the element does not take */
  bool bare = false;            /* no format and channels fields */

  bool allows (int rate) const
  {
    if (foreign || !in_template (rate))
      return false;
    switch (form) {
      case kOne:
        return rate == rates[0];
      case kRange:
        return rate >= rates[0] && rate <= rates[1];
      case kList:
        return std::find (rates.begin (), rates.end (), rate) != rates.end ();
      default:
        return true;
    }
  }
};

struct SinkCaps {
  bool any = false;
  std::vector<SinkStructure> structures;   /* none and not any: EMPTY */
};

inline std::string caps_of (int rate, bool layout = false)
{
  return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(int)"
      + std::to_string (rate) + (layout ? ", layout=(string)interleaved" : "");
}

inline std::string describe (const SinkCaps &caps)
{
  if (caps.any)
    return "ANY";
  if (caps.structures.empty ())
    return "EMPTY";
  std::string out;
  for (const SinkStructure &s : caps.structures) {
    if (!out.empty ())
      out += "; ";
    out += "audio/x-raw";
    if (!s.bare)
      out += s.foreign ? ", format=(string)F32LE, channels=(int)1"
          : ", format=(string)S16LE, channels=(int)1";
    if (s.form == SinkStructure::kOne) {
      out += ", rate=(int)" + std::to_string (s.rates[0]);
    } else if (s.form == SinkStructure::kRange) {
      out += ", rate=(int)[ " + std::to_string (s.rates[0]) + ", "
          + std::to_string (s.rates[1]) + " ]";
    } else if (s.form == SinkStructure::kList) {
      out += ", rate=(int){ ";
      for (std::size_t i = 0; i < s.rates.size (); i++)
        out += (i ? ", " : "") + std::to_string (s.rates[i]);
      out += " }";
    }
    if (s.layout)
      out += ", layout=(string)interleaved";
  }
  return out;
}

inline SinkCaps fixed_sink_caps (int rate, bool layout)
{
  SinkCaps caps;
  SinkStructure s;
  s.rates = { rate };
  s.layout = layout;
  caps.structures.push_back (s);
  return caps;
}

/* Input caps: mono S16LE at a rate, or caps that are not that. */
struct SrcCaps {
  int rate = 0;
  int incomplete = -1;            /* kind of incomplete caps, or -1 */
};

inline std::string describe (const SrcCaps &caps)
{
  const std::string rate = std::to_string (caps.rate);
  switch (caps.incomplete) {
    case -1:
      return caps_of (caps.rate);
    case 0:
      return "audio/x-raw, format=(string)S16LE, channels=(int)1";
    case 1:
      return "audio/x-raw, channels=(int)1, rate=(int)" + rate;
    case 2:
      return "audio/x-raw, format=(string)S16LE, rate=(int)" + rate;
    case 3:
      return "audio/x-raw, format=(string)S16LE, channels=(int)2, rate=(int)" + rate;
    case 4:
      return "audio/x-raw, format=(string)S32LE, channels=(int)1, rate=(int)" + rate;
    case 5:
      return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(string)" + rate;
    case 6:
      return "audio/x-unknown, format=(string)S16LE, channels=(int)1, rate=(int)" + rate;
    default:
      return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(double)" + rate;
  }
}

/* What a negotiation gives: refused, or the output rate and whether the
 * output caps have a field the input's lack. */
struct Negotiated {
  bool accepted = false;
  int in_rate = 0, out_rate = 0;
  bool out_layout = false;
};

/* The element's choice of output caps: the input's own rate if downstream
 * allows it, else a partner rate it converts to, the nearest first; each
 * candidate is tried against the downstream structures in their order.
 * When none is allowed the base class picks a rate that no pair takes. */
inline Negotiated negotiate (const SrcCaps &src, const SinkCaps &sink)
{
  Negotiated n;
  if (src.incomplete >= 0 || !in_template (src.rate))
    return n;                   /* refused at accept-caps */
  n.in_rate = src.rate;
  std::vector<int> candidates = { src.rate };
  std::vector<int> partners;
  for (int other : { 8000, 16000, 32000 })
    if (other != src.rate && converts (src.rate, other))
      partners.push_back (other);
  std::stable_sort (partners.begin (), partners.end (), [&] (int a, int b) {
        return std::abs (a - src.rate) < std::abs (b - src.rate);
      });
  candidates.insert (candidates.end (), partners.begin (), partners.end ());
  if (sink.any) {
    n.accepted = true;
    n.out_rate = src.rate;
    return n;
  }
  for (int rate : candidates) {
    for (const SinkStructure &s : sink.structures) {
      if (s.allows (rate)) {
        n.accepted = true;
        n.out_rate = rate;
        n.out_layout = s.layout;
        return n;
      }
    }
  }
  return n;
}

}  // namespace negotiation_model
