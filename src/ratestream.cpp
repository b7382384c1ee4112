/* The rate pairs the element converts, and the sample counts of a buffer's
 * conversion. */
#include "ratestream.h"

Conversion conversion_for (gint in_rate, gint out_rate)
{
  if (in_rate > 0 && in_rate == out_rate)
    return Conversion::kCopy;
  for (const ConvertedPair &p : kConversions) {
    if (p.in_rate == in_rate && p.out_rate == out_rate)
      return p.conversion;
  }
  return Conversion::kNone;
}

gboolean plan_conversion (Conversion conversion, const PendingInput &pending,
    gsize insize, Plan *plan)
{
  /* A pending byte and the buffer's first byte make one sample. */
  const gsize first_in = insize / 2 + (insize % 2 + (pending.has_byte ? 1 : 0)) / 2;
  const gsize carried1 = pending.has_sample[0] ? 1 : 0;
  const gsize carried2 = pending.has_sample[1] ? 1 : 0;
  gsize between = 0;
  gsize out = 0;
  switch (conversion) {
    case Conversion::kCopy:
      out = first_in;
      break;
    case Conversion::kUp2:
      if (!g_size_checked_mul (&out, first_in, 2))
        return FALSE;
      break;
    case Conversion::kUp4:
      if (!g_size_checked_mul (&between, first_in, 2)
          || !g_size_checked_mul (&out, first_in, 4))
        return FALSE;
      break;
    case Conversion::kDown2:
      out = (first_in + carried1) / 2;
      break;
    case Conversion::kDown4:
      between = (first_in + carried1) / 2;
      out = (between + carried2) / 2;
      break;
    case Conversion::kNone:
      return FALSE;
  }
  gsize bytes = 0;
  if (!g_size_checked_mul (&bytes, out, 2)
      || !g_size_checked_mul (&bytes, between, 2))
    return FALSE;
  *plan = { between, out };
  return TRUE;
}
