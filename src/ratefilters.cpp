/* Filter stages over GstBuffers; the arithmetic is in ratekernels.cpp. */
#include "ratefilters.h"

#include <cstring>

#include "ratekernels.h"
#include "sourcepath.h"

namespace {

/* A buffer mapping that unmaps itself when it goes out of scope. */
struct ScopedMap : GstMapInfo {
  ScopedMap (GstBuffer *buffer, GstMapFlags flags)
    : GstMapInfo GST_MAP_INFO_INIT, buffer_ (buffer),
      mapped (gst_buffer_map (buffer, this, flags))
  {
  }
  ~ScopedMap ()
  {
    if (mapped)
      gst_buffer_unmap (buffer_, this);
  }
  ScopedMap (const ScopedMap &) = delete;
  ScopedMap &operator= (const ScopedMap &) = delete;

  GstBuffer *buffer_;
  const bool mapped;
};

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

/* Runs a kernel over n S16LE samples at in, writing S16LE samples at out,
 * and returns the number of samples written. kernel (x, count, y) filters
 * count host-order samples and returns how many it wrote. On a
 * little-endian host with aligned mappings the kernel works on the mapped
 * memory itself; otherwise samples pass through a small block on the stack,
 * which gives the same result because the kernels carry their history. */
template <typename Kernel>
std::size_t filter_s16le (const guint8 *in, std::size_t n, guint8 *out,
    Kernel kernel)
{
  const bool aligned = reinterpret_cast<guintptr> (in) % 2 == 0
      && reinterpret_cast<guintptr> (out) % 2 == 0;
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN && aligned)
    return kernel (reinterpret_cast<const int16_t *> (in), n,
        reinterpret_cast<int16_t *> (out));

  constexpr std::size_t kBlock = 256;   /* even: pairs never straddle blocks */
  int16_t x[kBlock];
  int16_t y[2 * kBlock];
  std::size_t written = 0;
  for (std::size_t done = 0; done < n; done += kBlock) {
    const std::size_t count = n - done < kBlock ? n - done : kBlock;
    for (std::size_t i = 0; i < count; i++)
      x[i] = read_s16le (in + 2 * (done + i));
    const std::size_t produced = kernel (x, count, y);
    for (std::size_t i = 0; i < produced; i++)
      write_s16le (out + 2 * (written + i), y[i]);
    written += produced;
  }
  return written;
}

/* Bytes of the output that no sample fills (a stray odd byte, or the sample
 * an unpaired input byte stands for) are zeroed, so nothing uninitialised
 * leaves the stage. */
void zero_tail (GstMapInfo *map, std::size_t samples_written)
{
  const std::size_t filled = 2 * samples_written;
  if (map->size > filled)
    std::memset (map->data + filled, 0, map->size - filled);
}

}  // namespace

GstFlowReturn upsample_2x (FilterState *state, GstBuffer *inbuf,
    GstBuffer *outbuf)
{
  ScopedMap map_info_in (inbuf, GST_MAP_READ);
  if (!map_info_in.mapped)
    return GST_FLOW_ERROR;
  ScopedMap map_info_out (outbuf, GST_MAP_WRITE);
  if (!map_info_out.mapped)
    return GST_FLOW_ERROR;

  TARNWICK_ASSERT (2 * map_info_in.size == map_info_out.size);

  const std::size_t n = map_info_in.size / 2;
  if (n > 0 && !state->initialized) {
    upsample_2x_seed (state->history, &state->feedback,
        read_s16le (map_info_in.data));
    state->initialized = TRUE;
  }

  const std::size_t written = filter_s16le (map_info_in.data, n,
      map_info_out.data, [state] (const int16_t *x, std::size_t count,
          int16_t *y) {
        upsample_2x_kernel (state->history, x, count, y);
        return 2 * count;
      });
  zero_tail (&map_info_out, written);
  return GST_FLOW_OK;
}

GstFlowReturn downsample_2x (FilterState *state, GstBuffer *inbuf,
    GstBuffer *outbuf)
{
  ScopedMap map_info_in (inbuf, GST_MAP_READ);
  if (!map_info_in.mapped)
    return GST_FLOW_ERROR;
  ScopedMap map_info_out (outbuf, GST_MAP_WRITE);
  if (!map_info_out.mapped)
    return GST_FLOW_ERROR;

  const std::size_t n = map_info_in.size / 2;
  if (map_info_out.size < 2 * (n / 2))
    return GST_FLOW_ERROR;

  /* Seeding reads the first sample of a pair, so a lone sample never does. */
  if (n >= 2 && !state->initialized) {
    downsample_2x_seed (state->history, &state->feedback,
        read_s16le (map_info_in.data));
    state->initialized = TRUE;
  }

  const std::size_t written = filter_s16le (map_info_in.data, n,
      map_info_out.data, [state] (const int16_t *x, std::size_t count,
          int16_t *y) {
        downsample_2x_kernel (state->history, &state->feedback, x, count, y);
        return count / 2;
      });
  zero_tail (&map_info_out, written);
  return GST_FLOW_OK;
}
