/* Filter stages over S16LE samples; the arithmetic is in ratekernels.cpp. */
#include "ratefilters.h"

#include <algorithm>
#include <cstring>

#include "ratekernels.h"
#include "sourcepath.h"

namespace {

/* One S16LE sample at any address, a byte at a time. GST_READ_UINT16_LE and
 * GST_WRITE_UINT16_LE are plain 16-bit accesses on hosts GStreamer lets read
 * unaligned, which is undefined behaviour at an odd address and lets the
 * compiler assume an alignment the mapped data need not have. */
inline int16_t read_s16le (const guint8 *p)
{
  return static_cast<int16_t> (static_cast<guint16> (p[0] | (p[1] << 8)));
}

inline void write_s16le (guint8 *p, int16_t sample)
{
  const auto bits = static_cast<guint16> (sample);
  p[0] = static_cast<guint8> (bits & 0xff);
  p[1] = static_cast<guint8> (bits >> 8);
}

/* A kernel on a slot's record: filters count host-order samples (a
 * multiple of the stage's unit) from x into y and returns how many it
 * wrote. One function pointer rather than a template, so that the S16LE
 * plumbing below exists once in the plugin. */
using Kernel = std::size_t (*) (FilterState *state, const int16_t *x,
    std::size_t count, int16_t *y);

std::size_t interpolate (FilterState *state, const int16_t *x,
    std::size_t count, int16_t *y)
{
  upsample_2x_kernel (state->history, x, count, y);
  return 2 * count;
}

std::size_t decimate (FilterState *state, const int16_t *x, std::size_t count,
    int16_t *y)
{
  downsample_2x_kernel (state->history, &state->feedback, x, count, y);
  return count / 2;
}

/* Runs a kernel over n S16LE samples at in, writing S16LE samples at out,
 * and returns the number of samples written. On a little-endian host with
 * aligned memory the kernel works on the mapped memory itself; otherwise
 * samples pass through a small block on the stack, which gives the same
 * result because the kernels carry their history. */
std::size_t filter_s16le (FilterState *state, Kernel kernel, const guint8 *in,
    std::size_t n, guint8 *out)
{
  const bool aligned = reinterpret_cast<guintptr> (in) % 2 == 0
      && reinterpret_cast<guintptr> (out) % 2 == 0;
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN && aligned)
    return kernel (state, reinterpret_cast<const int16_t *> (in), n,
        reinterpret_cast<int16_t *> (out));

  constexpr std::size_t kBlock = 256;   /* even: pairs never straddle blocks */
  int16_t x[kBlock];
  int16_t y[2 * kBlock];
  std::size_t written = 0;
  for (std::size_t done = 0; done < n; done += kBlock) {
    const std::size_t count = n - done < kBlock ? n - done : kBlock;
    for (std::size_t i = 0; i < count; i++)
      x[i] = read_s16le (in + 2 * (done + i));
    const std::size_t produced = kernel (state, x, count, y);
    for (std::size_t i = 0; i < produced; i++)
      write_s16le (out + 2 * (written + i), y[i]);
    written += produced;
  }
  return written;
}

/* Runs a kernel over the whole units (1 sample going up, a pair going down)
 * of a stage's input. The carried samples, with what completes their unit,
 * go through a block of their own; the rest is filter_s16le's. In place,
 * that block goes on until the rest's output trails its input by a whole
 * sample, which is what a kernel reading its output's memory needs (output
 * k reads inputs 2k - 2 to 2k + 1), and its output is written last. */
void filter_input (FilterState *state, Kernel kernel, const StageInput &in,
    std::size_t unit, guint8 *out, bool in_place)
{
  const std::size_t usable = in.size () / unit * unit;
  std::size_t lead = in.head_count;
  if (in_place) {
    /* The rest starts r samples into the data: its input lies at
     * (in.data - out) + 2 r bytes, its output at lead / 2 samples. */
    const std::size_t ahead = static_cast<std::size_t> (in.data - out);
    const std::size_t r = 2 + in.head_count > ahead ? 2 + in.head_count - ahead : 0;
    lead += r;
  }
  lead = std::min ((lead + unit - 1) / unit * unit, usable);
  int16_t x[8];
  int16_t y[8];
  std::size_t written = 0;
  if (lead > 0) {
    for (std::size_t i = 0; i < lead; i++)
      x[i] = in.at (i);
    written = kernel (state, x, lead, y);
    if (!in_place) {
      for (std::size_t i = 0; i < written; i++)
        write_s16le (out + 2 * i, y[i]);
    }
  }
  if (usable > lead) {
    filter_s16le (state, kernel, in.data + 2 * (lead - in.head_count),
        usable - lead, out + 2 * written);
  }
  if (in_place) {
    for (std::size_t i = 0; i < written; i++)
      write_s16le (out + 2 * i, y[i]);
  }
}

}  // namespace

StageInput StageInput::slice (std::size_t from, std::size_t n) const
{
  StageInput part = {};
  for (std::size_t i = from; i < head_count && part.head_count < n; i++)
    part.head[part.head_count++] = head[i];
  const std::size_t skipped = from > head_count ? from - head_count : 0;
  part.data = data + 2 * skipped;
  part.count = n - part.head_count;
  return part;
}

void upsample_2x (FilterState *state, const StageInput &in, guint8 *out,
    std::size_t out_size)
{
  TARNWICK_ASSERT (out_size == 4 * in.size ());
  if (in.size () > 0 && !state->initialized) {
    upsample_2x_seed (state->history, &state->feedback, in.at (0));
    state->initialized = TRUE;
  }
  filter_input (state, interpolate, in, 1, out, false);
}

void downsample_2x (FilterState *state, const StageInput &in, guint8 *out,
    bool in_place)
{
  /* Seeding reads the first sample of a pair, so a lone sample never does. */
  if (in.size () >= 2 && !state->initialized) {
    downsample_2x_seed (state->history, &state->feedback, in.at (0));
    state->initialized = TRUE;
  }
  filter_input (state, decimate, in, 2, out, in_place);
}

void copy_samples (const StageInput &in, guint8 *out)
{
  for (std::size_t i = 0; i < in.head_count; i++)
    write_s16le (out + 2 * i, in.head[i]);
  if (in.count > 0)
    std::memcpy (out + 2 * in.head_count, in.data, 2 * in.count);
}
