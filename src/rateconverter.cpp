/* One stream's conversion: what a buffer leaves pending for the next, the
 * sample grid across breaks, and the factor-of-four chains, which run
 * block by block through the stack. */
#include "rateconverter.h"

#include "ratefilters.h"

namespace {

/* Input samples of a factor-of-four chain's block, which sets the stack
 * between the stages (8 KiB up, 2 KiB down): a 20 ms buffer is one block,
 * and longer ones pay two kernel calls' set-up once per 2048 input
 * samples, as bench/mips-counts.sh counts. */
constexpr std::size_t kUpBlock = 2048;
constexpr std::size_t kDownBlock = 2048;      /* even: pairs stay whole */

/* A stage's input with its slot's carried sample in front. */
StageInput with_carried (StageInput in, const PendingInput &pending, int slot)
{
  if (pending.has_sample[slot]) {
    in.head[1] = in.head[0];
    in.head[0] = pending.sample[slot];
    in.head_count++;
  }
  return in;
}

/* Going down, a stage's unpaired last sample waits for the next buffer.
 * Read before the stage runs: in place, its output may overwrite it. */
void keep_unpaired (PendingInput *pending, int slot, const StageInput &in)
{
  pending->has_sample[slot] = in.size () % 2 != 0;
  if (pending->has_sample[slot])
    pending->sample[slot] = in.at (in.size () - 1);
}

void up_by_four (RateConverter *c, const StageInput &in, guint8 *out)
{
  alignas (4) int16_t between[2 * kUpBlock];
  auto *between_bytes = reinterpret_cast<guint8 *> (between);
  for (std::size_t from = 0; from < in.size (); from += kUpBlock) {
    const std::size_t n = in.size () - from < kUpBlock ? in.size () - from : kUpBlock;
    upsample_2x (&c->stage1, n == in.size () ? in : in.slice (from, n), between_bytes, 4 * n);
    const StageInput second = { {}, 0, between_bytes, 2 * n };
    upsample_2x (&c->stage2, second, out + 8 * from, 8 * n);
  }
}

/* The output never overtakes the input that is still to be read: a block
 * of input gives a quarter of its bytes, written after the block is
 * read, so in place needs nothing more. */
void down_by_four (RateConverter *c, const StageInput &source, guint8 *out)
{
  PendingInput &pending = c->pending;
  const StageInput in = with_carried (source, pending, 0);
  const std::size_t usable = in.size () / 2 * 2;
  keep_unpaired (&pending, 0, in);
  alignas (4) int16_t between[kDownBlock / 2];
  auto *between_bytes = reinterpret_cast<guint8 *> (between);
  std::size_t written = 0;
  for (std::size_t from = 0; from < usable; from += kDownBlock) {
    const std::size_t n = usable - from < kDownBlock ? usable - from : kDownBlock;
    downsample_2x (&c->stage1, n == in.size () ? in : in.slice (from, n), between_bytes);
    const StageInput second =
        with_carried ({ {}, 0, between_bytes, n / 2 }, pending, 1);
    keep_unpaired (&pending, 1, second);
    downsample_2x (&c->stage2, second, out + 2 * written);
    written += second.size () / 2;
  }
}

}  // namespace

void RateConverter::convert (const guint8 *in, gsize in_size, const Plan &plan,
    guint8 *out)
{
  if (in_size == 0)
    return;     /* a pending byte stays where it is */
  const bool in_place = out == in;
  StageInput source = {};
  const guint8 *data = in;
  gsize size = in_size;
  if (mid_sample) {
    /* The buffer's first byte ends a sample: with the pending byte, or
     * dropped, as that sample's first byte was. */
    if (pending.has_byte) {
      const guint16 bits = static_cast<guint16> (pending.byte | (data[0] << 8));
      source.head[source.head_count++] = static_cast<gint16> (bits);
    }
    data++;
    size--;
  }
  source.data = data;
  source.count = size / 2;
  /* A trailing byte waits for the next buffer; read before the output can
   * overwrite it. */
  pending.has_byte = size % 2 != 0;
  if (pending.has_byte)
    pending.byte = data[size - 1];
  mid_sample = pending.has_byte;
  split |= in_size % 2 != 0;

  switch (conversion) {
    case Conversion::kCopy:
      copy_samples (source, out);
      break;
    case Conversion::kUp2:
      upsample_2x (&stage1, source, out, 2 * plan.out);
      break;
    case Conversion::kUp4:
      up_by_four (this, source, out);
      break;
    case Conversion::kDown2: {
      const StageInput first = with_carried (source, pending, 0);
      keep_unpaired (&pending, 0, first);
      downsample_2x (&stage1, first, out, in_place);
      break;
    }
    case Conversion::kDown4:
      down_by_four (this, source, out);
      break;
    case Conversion::kNone:
      break;
  }
  in_bytes += static_cast<gint64> (in_size);
  out_samples += plan.out;
}

void RateConverter::on_break (StreamBreak kind, guint64 skipped_bytes)
{
  /* A byte pending marks the stream as inside a sample: dropping it, the
   * position stays. */
  pending = PendingInput ();
  if (kind == StreamBreak::kSkips && skipped_bytes % 2 != 0)
    mid_sample = !mid_sample;
  else if (kind == StreamBreak::kNewStream)
    mid_sample = split = FALSE;
}

void RateConverter::resync ()
{
  in_bytes = backlog_bytes ();
  out_samples = 0;
}

gint RateConverter::backlog_bytes () const
{
  if (mid_sample && !pending.has_byte)
    return -1;
  return (pending.has_byte ? 1 : 0) + (pending.has_sample[0] ? 2 : 0)
      + (pending.has_sample[1] ? 4 : 0);
}
