/* Helpers shared by the element tests: S16LE buffers, harnesses around the
 * plugin as the registry loads it, and a model of the two filter slots. */
#pragma once

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gsttarnwick.h"
#include "reference_filters.h"

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

/* Samples always travel as little-endian bytes, whatever the host. */
inline Bytes le_bytes (const Samples &samples)
{
  Bytes bytes;
  for (int16_t s : samples) {
    bytes.push_back (static_cast<uint8_t> (s & 0xff));
    bytes.push_back (static_cast<uint8_t> ((static_cast<uint16_t> (s) >> 8) & 0xff));
  }
  return bytes;
}

inline Samples le_samples (const Bytes &bytes)
{
  Samples samples;
  for (std::size_t i = 0; i + 1 < bytes.size (); i += 2)
    samples.push_back (static_cast<int16_t> (bytes[i] | (bytes[i + 1] << 8)));
  return samples;
}

inline GstBuffer *buffer_of (const Bytes &bytes)
{
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, bytes.size (), NULL);
  if (!bytes.empty ())
    gst_buffer_fill (buffer, 0, bytes.data (), bytes.size ());
  return buffer;
}

inline GstBuffer *buffer_of (const Samples &samples)
{
  return buffer_of (le_bytes (samples));
}

/* Takes the buffer and returns its bytes. */
inline Bytes take_bytes (GstBuffer *buffer)
{
  Bytes bytes (gst_buffer_get_size (buffer));
  if (!bytes.empty ())
    gst_buffer_extract (buffer, 0, bytes.data (), bytes.size ());
  gst_buffer_unref (buffer);
  return bytes;
}

inline Samples random_samples (std::size_t n, uint32_t seed)
{
  std::mt19937 generator (seed);
  std::uniform_int_distribution<int> sample (-32768, 32767);
  Samples samples (n);
  for (auto &s : samples)
    s = static_cast<int16_t> (sample (generator));
  return samples;
}

inline std::string raw_caps (int rate)
{
  return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(int)"
      + std::to_string (rate);
}

/* A harness around a fresh tarnwick negotiated from in_rate to out_rate. */
inline GstHarness *tarnwick_harness (int in_rate, int out_rate)
{
  GstHarness *h = gst_harness_new ("tarnwick");
  gst_harness_set_caps_str (h, raw_caps (in_rate).c_str (),
      raw_caps (out_rate).c_str ());
  return h;
}

inline GstTarnwick *tarnwick_of (GstHarness *h)
{
  return reinterpret_cast<GstTarnwick *> (h->element);
}

/* Pushes one buffer and returns the bytes of the one buffer it produced. */
inline Bytes push_bytes (GstHarness *h, const Bytes &in)
{
  EXPECT_EQ (gst_harness_push (h, buffer_of (in)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_try_pull (h);
  EXPECT_NE (out, nullptr);
  return out ? take_bytes (out) : Bytes ();
}

inline Samples push_samples (GstHarness *h, const Samples &in)
{
  return le_samples (push_bytes (h, le_bytes (in)));
}

/* Pushes the stream in pieces of the given sample counts (cycled) and
 * returns all output samples. */
inline Samples push_split (GstHarness *h, const Samples &in,
    const std::vector<std::size_t> &pieces)
{
  Samples out;
  std::size_t at = 0;
  for (std::size_t k = 0; at < in.size (); k++) {
    const std::size_t count = std::min (pieces[k % pieces.size ()], in.size () - at);
    const Samples piece (in.begin () + at, in.begin () + at + count);
    const Samples converted = push_samples (h, piece);
    out.insert (out.end (), converted.begin (), converted.end ());
    at += count;
  }
  return out;
}

/* A pad probe for the element's source pad: answers its allocation query
 * with a downstream pool of buffers of the size given as user data. */
inline GstPadProbeReturn propose_pool (GstPad *, GstPadProbeInfo *info, gpointer size)
{
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY (info);
  if (GST_QUERY_TYPE (query) != GST_QUERY_ALLOCATION)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = NULL;
  gst_query_parse_allocation (query, &caps, NULL);
  const guint pool_size = GPOINTER_TO_UINT (size);
  GstBufferPool *pool = gst_buffer_pool_new ();
  GstStructure *config = gst_buffer_pool_get_config (pool);
  gst_buffer_pool_config_set_params (config, caps, pool_size, 0, 0);
  gst_buffer_pool_set_config (pool, config);
  gst_query_add_allocation_pool (query, pool, pool_size, 0, 0);
  gst_object_unref (pool);
  return GST_PAD_PROBE_HANDLED;
}

/* An instance as the tests expect it to behave, built on the plain
 * reference filters: two slot records, each seeded by the first sample its
 * slot reads, and what a buffer leaves pending for the next one (the first
 * byte of a split sample, and going down each slot's unpaired sample). */
class InstanceModel {
public:
  /* The samples the element writes for one buffer of bytes. */
  Samples convert (int in_rate, int out_rate, const Bytes &bytes)
  {
    Bytes joined = pending_byte_;
    joined.insert (joined.end (), bytes.begin (), bytes.end ());
    pending_byte_.clear ();
    if (joined.size () % 2 != 0) {
      pending_byte_.push_back (joined.back ());
      joined.pop_back ();
    }
    const Samples in = le_samples (joined);
    if (in_rate == out_rate)
      return in;
    if (out_rate == 2 * in_rate)
      return up (0, in);
    if (out_rate == 4 * in_rate)
      return up (1, up (0, in));
    if (2 * out_rate == in_rate)
      return down (0, in);
    return down (1, down (0, in));
  }

  Samples convert (int in_rate, int out_rate, const Samples &samples)
  {
    return convert (in_rate, out_rate, le_bytes (samples));
  }

  /* A flush, a discontinuity, a stop or another rate pair. */
  void drop_pending ()
  {
    pending_byte_.clear ();
    carried_[0].clear ();
    carried_[1].clear ();
  }

private:
  Samples up (int slot, const Samples &in)
  {
    if (!in.empty () && !seeded_[slot]) {
      reference::upsample_seed (records_[slot], in[0]);
      seeded_[slot] = true;
    }
    Samples out;
    reference::upsample_2x (records_[slot], in.data (), in.size (), out);
    return out;
  }

  Samples down (int slot, const Samples &samples)
  {
    Samples in = carried_[slot];
    in.insert (in.end (), samples.begin (), samples.end ());
    carried_[slot].clear ();
    if (in.size () % 2 != 0) {
      carried_[slot].push_back (in.back ());
      in.pop_back ();
    }
    if (!in.empty () && !seeded_[slot]) {
      reference::downsample_seed (records_[slot], in[0]);
      seeded_[slot] = true;
    }
    Samples out;
    reference::downsample_2x (records_[slot], in.data (), in.size (), out);
    return out;
  }

  reference::Record records_[2] = {};
  bool seeded_[2] = {};
  Bytes pending_byte_;
  Samples carried_[2];
};
