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
#include "ratekernels.h"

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

/* The two filter slots of an instance, driven through the kernels with the
 * seeding rule of each filter: what the element must match. */
struct SlotModel {
  bool initialized = false;
  int32_t history[kHistoryWords] = {};
  int32_t feedback = 0;

  Samples up (const Samples &in)
  {
    if (!in.empty () && !initialized) {
      upsample_2x_seed (history, &feedback, in[0]);
      initialized = true;
    }
    Samples out (2 * in.size ());
    upsample_2x_kernel (history, in.data (), in.size (), out.data ());
    return out;
  }

  Samples down (const Samples &in)
  {
    if (in.size () >= 2 && !initialized) {
      downsample_2x_seed (history, &feedback, in[0]);
      initialized = true;
    }
    Samples out (in.size () / 2);
    downsample_2x_kernel (history, &feedback, in.data (), in.size (), out.data ());
    return out;
  }
};

/* What an instance writes for the samples of one buffer at the given rates,
 * with its two slots modelled by stage1 and stage2. odd_byte: the buffer
 * also held an unpaired byte, which going four times up leaves a zero sample
 * in the buffer between the stages that the second stage reads. */
inline Samples model_convert (SlotModel &stage1, SlotModel &stage2, int in_rate,
    int out_rate, const Samples &in, bool odd_byte = false)
{
  if (in_rate == out_rate)
    return in;
  if (out_rate == 2 * in_rate)
    return stage1.up (in);
  if (out_rate == 4 * in_rate) {
    Samples between = stage1.up (in);
    if (odd_byte)
      between.push_back (0);
    return stage2.up (between);
  }
  if (2 * out_rate == in_rate)
    return stage1.down (in);
  return stage2.down (stage1.down (in));
}
