/* What the element keeps of a stream between buffers, and what one buffer's
 * conversion reads and writes: the records of the filter slots, what the
 * last buffer left incomplete, and the sample counts of a buffer's
 * conversion. No GStreamer types: the stages and the element share it. */
#pragma once

#include <glib.h>

#include "ratekernels.h"

/* The record of one filter slot. Seeded by the slot's first sample and never
 * reset; whichever filter runs in the slot carries on from it. */
typedef struct {
  gboolean initialized;
  gint32 history[kHistoryWords];        /* h0 (oldest) to h4 */
  gint32 feedback;
} FilterState;

/* What the last buffer left incomplete, put in front of the next one: the
 * first byte of a sample split between two buffers, and going down each
 * slot's unpaired sample. Dropped on a flush, a discontinuity, a stop and a
 * change of rate pair, which begin another stretch of the stream. */
typedef struct {
  gboolean has_byte;
  guint8 byte;
  gboolean has_sample[2];       /* per slot: stage1, stage2 */
  gint16 sample[2];
} PendingInput;

/* kCopy: equal rates that still reach the transform (the samples are copied
 * over). kNone is 0, what a new instance holds. */
enum class Conversion : gint { kNone, kCopy, kUp2, kUp4, kDown2, kDown4 };

/* The rate pairs the element converts: the conversion of a pair, the rates
 * the fixation tries and the templates' bounds all follow from this table,
 * so a new pair is one line here. */
struct ConvertedPair {
  gint in_rate;
  gint out_rate;
  Conversion conversion;
};

inline constexpr ConvertedPair kConversions[] = {
  { 8000, 16000, Conversion::kUp2 }, { 16000, 32000, Conversion::kUp2 },
  { 8000, 32000, Conversion::kUp4 }, { 16000, 8000, Conversion::kDown2 },
  { 32000, 16000, Conversion::kDown2 }, { 32000, 8000, Conversion::kDown4 },
};

constexpr gint lowest_converted_rate ()
{
  gint lowest = G_MAXINT;
  for (const ConvertedPair &p : kConversions) {
    lowest = p.in_rate < lowest ? p.in_rate : lowest;
    lowest = p.out_rate < lowest ? p.out_rate : lowest;
  }
  return lowest;
}

constexpr gint highest_converted_rate ()
{
  gint highest = 0;
  for (const ConvertedPair &p : kConversions) {
    highest = p.in_rate > highest ? p.in_rate : highest;
    highest = p.out_rate > highest ? p.out_rate : highest;
  }
  return highest;
}

Conversion conversion_for (gint in_rate, gint out_rate);

inline bool is_two_stage (Conversion conversion)
{
  return conversion == Conversion::kUp4 || conversion == Conversion::kDown4;
}

/* Sample counts of one buffer's conversion: what goes between the two
 * stages and what the output gets. They follow from the buffer's size and
 * what the last buffer left pending. */
typedef struct {
  gsize between;
  gsize out;
} Plan;

/* FALSE when the output's or the intermediate's bytes would not fit a
 * gsize, or for no conversion. */
gboolean plan_conversion (Conversion conversion, const PendingInput &pending,
    gsize insize, Plan *plan);

/* Half input samples that were pending before a buffer: a byte, the first
 * stage's carried sample, and the second's, which stands for two input
 * samples. */
inline gsize pending_halves (const PendingInput &pending)
{
  return (pending.has_byte ? 1 : 0) + (pending.has_sample[0] ? 2 : 0)
      + (pending.has_sample[1] ? 4 : 0);
}

/* n / divisor for a divisor below 2^16, in 32-bit divisions: on 32-bit
 * targets a 64-bit division is a libgcc helper, which the plugin does not
 * link. */
inline guint64 divide_by_small (guint64 n, guint32 divisor)
{
  const auto high = static_cast<guint32> (n >> 32);
  const auto low = static_cast<guint32> (n);
  const guint32 q1 = high / divisor;
  guint32 r = high % divisor;
  const guint32 mid = (r << 16) | (low >> 16);
  const guint32 q2 = mid / divisor;
  r = mid % divisor;
  const guint32 q3 = ((r << 16) | (low & 0xffff)) / divisor;
  return (static_cast<guint64> (q1) << 32) + (static_cast<guint64> (q2) << 16) + q3;
}
