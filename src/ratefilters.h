/* The two filter stages over S16LE samples in mapped memory: each seeds its
 * slot's record from the first sample it ever reads, runs its kernel over
 * the samples and leaves the history in the record. The caller maps the
 * buffers and sizes the output, so a stage cannot fail. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ratestream.h"

/* What one stage reads for one buffer: up to two samples carried over from
 * earlier buffers (host order), then count S16LE samples at data, at any
 * address. */
struct StageInput {
  int16_t head[2];
  std::size_t head_count;
  const guint8 *data;
  std::size_t count;

  std::size_t size () const { return head_count + count; }
  int16_t at (std::size_t i) const;
};

/* What the last buffer left pending, put in front of this one's samples:
 * the first stage's input is a sample split between the two buffers, then
 * this buffer's whole samples; going down, a stage's input begins with its
 * slot's carried sample. After the stages, keep_odd_byte and carry_unpaired
 * keep for the next buffer what this one leaves incomplete. */
StageInput first_stage_input (const PendingInput &pending, const guint8 *data,
    std::size_t size);
StageInput with_carried (StageInput in, const PendingInput &pending, int slot);
void keep_odd_byte (PendingInput *pending, const guint8 *data, std::size_t size);
void carry_unpaired (PendingInput *pending, int slot, const StageInput &in);

/* Writes 2 * in.size () S16LE samples at out, which holds out_size bytes:
 * anything else than exactly that stops the process. */
void upsample_2x (FilterState *state, const StageInput &in, guint8 *out,
    std::size_t out_size);

/* Writes in.size () / 2 S16LE samples at out, one per pair. An unpaired
 * last sample is not read: the caller carries it to the next buffer. */
void downsample_2x (FilterState *state, const StageInput &in, guint8 *out);

/* Writes the samples unchanged. */
void copy_samples (const StageInput &in, guint8 *out);
