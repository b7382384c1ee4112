/* The two filter stages over S16LE samples in mapped memory: each seeds its
 * slot's record from the first sample it ever reads, runs its kernel over
 * the samples and leaves the history in the record. The caller sizes the
 * output, so a stage cannot fail. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ratestream.h"

/* What one stage reads: up to two samples carried over from earlier
 * buffers (host order), then count S16LE samples at data, at any address. */
struct StageInput {
  int16_t head[2];
  std::size_t head_count;
  const guint8 *data;
  std::size_t count;

  std::size_t size () const { return head_count + count; }
  /* Sample i, carried or read a byte at a time (any address). */
  int16_t at (std::size_t i) const
  {
    if (i < head_count)
      return head[i];
    const guint8 *p = data + 2 * (i - head_count);
    return static_cast<int16_t> (static_cast<guint16> (p[0] | (p[1] << 8)));
  }
  /* Samples [from, from + n) of this input, carried ones included. */
  StageInput slice (std::size_t from, std::size_t n) const;
};

/* Writes 2 * in.size () S16LE samples at out, which holds out_size bytes:
 * anything else than exactly that stops the process. */
void upsample_2x (FilterState *state, const StageInput &in, guint8 *out,
    std::size_t out_size);

/* Writes in.size () / 2 S16LE samples at out, one per pair. An unpaired
 * last sample is not read: the caller carries it to the next buffer. With
 * in_place, out is the start of the memory that in.data lies in: the
 * output overwrites the input as it goes. */
void downsample_2x (FilterState *state, const StageInput &in, guint8 *out,
    bool in_place = false);

/* Writes the samples unchanged. */
void copy_samples (const StageInput &in, guint8 *out);
