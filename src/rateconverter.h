/* The converter of one stream: the conversion of the negotiated rates, the
 * records of both filter slots, what the last buffer left incomplete, and
 * where the stream is, relative to its sample grid and since the last
 * resynchronisation. No GStreamer types: the element owns one and hands it
 * mapped bytes; the tests and the fuzz target drive it the same way. */
#pragma once

#include <glib.h>

#include "ratestream.h"

/* How a break of the stream leaves its bytes. */
enum class StreamBreak {
  kGoesOn,      /* the next byte follows the last one given (another rate
                 * pair), or no one can tell how many were lost */
  kSkips,       /* some bytes went by unconverted (a buffer dropped as late,
                 * or a loss that the timestamps measure) */
  kNewStream,   /* another stream begins, on a sample */
};

/* What the last buffer left incomplete, put in front of the next one: the
 * first byte of a sample split between two buffers, and going down each
 * slot's unpaired sample. */
struct PendingInput {
  gboolean has_byte;
  guint8 byte;
  gboolean has_sample[2];       /* per slot: stage1, stage2 */
  gint16 sample[2];
};

/* What one buffer's conversion writes: its output samples. */
struct Plan {
  gsize out;
};

/* Zero-filled, a converter has no conversion, unseeded records and a
 * stream that begins on a sample. */
struct RateConverter {
  Conversion conversion;
  FilterState stage1;
  FilterState stage2;
  PendingInput pending;
  /* The next byte given is the second byte of a sample: with a pending
   * byte it completes that sample; without one (dropped at a break) it is
   * dropped too, so that every later sample is read whole. */
  gboolean mid_sample;
  /* A buffer of this stream ended inside a sample: only such a stream can
   * lose half a sample, so only its timestamps are read for that. */
  gboolean split;
  /* Input bytes and output samples since the last resynchronisation, from
   * the first byte of the first output sample counted: the input count
   * starts with what was pending then (less a byte to be dropped). */
  gint64 in_bytes;
  guint64 out_samples;

  /* Output samples of the next buffer of in_size bytes; FALSE when its
   * output's bytes would not fit a gsize, or for no conversion. Inline:
   * the element asks it of every buffer. */
  gboolean plan (gsize in_size, Plan *result) const
  {
    /* A pending byte and the buffer's first byte make one sample; a first
     * byte that ends a sample whose first byte was dropped is dropped too. */
    const gsize dropped = mid_sample && !pending.has_byte && in_size > 0 ? 1 : 0;
    const gsize bytes = in_size - dropped;
    const gsize first_in = bytes / 2 + (bytes % 2 + (pending.has_byte ? 1 : 0)) / 2;
    const gsize carried1 = pending.has_sample[0] ? 1 : 0;
    const gsize carried2 = pending.has_sample[1] ? 1 : 0;
    gsize out = 0;
    switch (conversion) {
      case Conversion::kCopy:
        out = first_in;
        break;
      case Conversion::kUp2:
        out = first_in * 2;
        break;
      case Conversion::kUp4:
        out = first_in * 4;
        break;
      case Conversion::kDown2:
        out = (first_in + carried1) / 2;
        break;
      case Conversion::kDown4:
        out = ((first_in + carried1) / 2 + carried2) / 2;
        break;
      case Conversion::kNone:
        return FALSE;
    }
    /* The output's bytes, 2 * out, must fit a gsize; going up, first_in is
     * checked too, since out itself may have wrapped. */
    if (out > G_MAXSIZE / 2 || (conversion == Conversion::kUp4 && first_in > G_MAXSIZE / 8)
        || (conversion == Conversion::kUp2 && first_in > G_MAXSIZE / 4))
      return FALSE;
    result->out = out;
    return TRUE;
  }

  /* Converts the next in_size bytes into out, which holds the planned
   * output's bytes; going down out may be in itself (in place). Keeps for
   * the next buffer what this one leaves incomplete. Cannot fail. */
  void convert (const guint8 *in, gsize in_size, const Plan &plan, guint8 *out);

  /* A break of the stream: what is pending goes; the records carry on.
   * skipped_bytes counts what went by, for kSkips. */
  void on_break (StreamBreak kind, guint64 skipped_bytes = 0);

  /* Counts start again from here, with what is pending. */
  void resync ();

  /* Bytes that went on unconverted (passed through at equal rates). */
  void pass_by (gsize bytes)
  {
    on_break (StreamBreak::kSkips, bytes);
    in_bytes += static_cast<gint64> (bytes);
    split |= bytes % 2 != 0;
  }

  /* Input bytes from the next output sample's first byte to the next
   * buffer's: what is pending (a byte, the first stage's carried sample,
   * and the second's, which stands for two input samples), or -1 when the
   * next buffer's first byte is dropped. */
  gint backlog_bytes () const;
};
