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
