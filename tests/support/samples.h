/* S16LE samples and bytes as the tests make and read them. */
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sample_loop.h"

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

/* Samples always travel as little-endian bytes, whatever the host. */
TARNWICK_SAMPLE_LOOP inline Bytes le_bytes (const Samples &samples)
{
  Bytes bytes;
  for (int16_t s : samples) {
    bytes.push_back (static_cast<uint8_t> (s & 0xff));
    bytes.push_back (static_cast<uint8_t> ((static_cast<uint16_t> (s) >> 8) & 0xff));
  }
  return bytes;
}

TARNWICK_SAMPLE_LOOP inline Samples le_samples (const Bytes &bytes)
{
  Samples samples;
  for (std::size_t i = 0; i + 1 < bytes.size (); i += 2)
    samples.push_back (static_cast<int16_t> (bytes[i] | (bytes[i + 1] << 8)));
  return samples;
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

inline Bytes joined (const std::vector<Bytes> &buffers)
{
  Bytes all;
  for (const Bytes &b : buffers)
    all.insert (all.end (), b.begin (), b.end ());
  return all;
}

/* The caps of the element's pads at a rate; extra is appended as it is
 * (", layout=(string)interleaved"). */
inline std::string raw_caps (int rate, const std::string &extra = "")
{
  return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(int)"
      + std::to_string (rate) + extra;
}
