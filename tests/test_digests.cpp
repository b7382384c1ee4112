/* The same output bytes on every CPU.
 *
 * One fixed stream, made here from a seed, goes through each conversion and
 * passthrough in pieces of varied sizes, and the SHA-256 of the output bytes
 * must equal the value in tests/digests.txt. The file is written by the
 * native build (`ninja -C build digests`), and cross builds check against
 * the same file, so a big-endian or 32-bit target that reads or writes a
 * sample differently fails here. Each conversion also runs with buffers at
 * odd addresses, which takes the filter stage's copying path on every host:
 * both paths must give the same bytes.
 */
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "rate_pairs.h"
#include "samples.h"

namespace {


constexpr std::size_t kStreamSamples = 48000;

/* Marsaglia's xorshift32: the same numbers from every compiler and C++
 * library, unlike the standard distributions. */
struct XorShift32 {
  uint32_t state;
  uint32_t next ()
  {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

/* The input as S16LE bytes: stretches of full-scale noise, quiet noise,
 * full-scale square waves of random period and a slow ramp, so that both
 * the plain arithmetic and the clamping show in the output. */
Bytes stream_bytes ()
{
  XorShift32 random { 0x7a3c51e9u };
  Bytes bytes;
  bytes.reserve (2 * kStreamSamples);
  int32_t square = 30000;
  uint32_t square_left = 0;
  for (std::size_t i = 0; i < kStreamSamples; i++) {
    const uint32_t r = random.next ();
    int32_t sample = 0;
    switch ((i / 3000) % 4) {
      case 0:
        sample = static_cast<int32_t> (r >> 16) - 32768;
        break;
      case 1:
        sample = static_cast<int32_t> (r >> 24) - 128;
        break;
      case 2:
        if (square_left == 0) {
          square = -square;
          square_left = 1 + (r >> 28);
        }
        square_left--;
        sample = square + static_cast<int32_t> (r & 0x3ff) - 512;
        break;
      default:
        sample = static_cast<int32_t> ((i % 3000) * 21) - 32000;
        break;
    }
    const uint16_t word = static_cast<uint16_t> (sample);
    bytes.push_back (static_cast<uint8_t> (word & 0xff));
    bytes.push_back (static_cast<uint8_t> (word >> 8));
  }
  return bytes;
}

std::string sha256 (const Bytes &bytes)
{
  gchar *digest = g_compute_checksum_for_data (G_CHECKSUM_SHA256,
      bytes.data (), bytes.size ());
  const std::string hex (digest);
  g_free (digest);
  return hex;
}

/* A buffer holding the bytes, starting at an odd address if asked. */
GstBuffer *buffer_at (const uint8_t *data, std::size_t size, bool odd)
{
  const std::size_t offset = odd ? 1 : 0;
  auto *block = static_cast<guint8 *> (g_malloc (size + offset + 1));
  if (size > 0)
    memcpy (block + offset, data, size);
  return gst_buffer_new_wrapped_full (static_cast<GstMemoryFlags> (0), block,
      size + offset + 1, offset, size, block, g_free);
}

/* Piece sizes in samples, cycled; going down they are multiplied by the
 * rate ratio, so every piece holds whole pairs (whole quadruples for
 * 32000 -> 8000), which keeps the stream's samples all in use. */
const std::size_t kPieces[] = { 1, 7, 160, 2, 333, 1024, 5, 64, 4097, 3, 250, 12 };

enum class Layout {
  kAligned,   /* everything where the allocators put it */
  kOdd,       /* every other input and every output at an odd address */
};

/* Pushes the stream through a fresh tarnwick in pieces and returns all
 * output bytes, as they left the element. */
Bytes convert (int in_rate, int out_rate, const Bytes &stream, Layout layout)
{
  const std::size_t quantum =
      in_rate > out_rate ? static_cast<std::size_t> (in_rate / out_rate) : 1;
  Harness h (gst_harness_new ("tarnwick"));
  if (layout == Layout::kOdd) {
    /* Output memory one byte into its block. */
    GstAllocationParams params;
    gst_allocation_params_init (&params);
    params.prefix = 1;
    gst_harness_set_propose_allocator (h, NULL, &params);
  }
  gst_harness_set_caps_str (h, raw_caps (in_rate).c_str (), raw_caps (out_rate).c_str ());

  Bytes out;
  std::size_t at = 0;
  for (std::size_t k = 0; at < stream.size (); k++) {
    const std::size_t want = 2 * quantum * kPieces[k % G_N_ELEMENTS (kPieces)];
    const std::size_t size = std::min (want, stream.size () - at);
    const bool odd = layout == Layout::kOdd && k % 2 == 0;
    EXPECT_EQ (gst_harness_push (h, buffer_at (stream.data () + at, size, odd)),
        GST_FLOW_OK);
    GstBuffer *buffer = gst_harness_try_pull (h);
    EXPECT_NE (buffer, nullptr) << "no output for piece " << k;
    if (buffer == NULL)
      break;
    EXPECT_EQ (gst_buffer_get_size (buffer), size * out_rate / in_rate);
    GstMapInfo map;
    EXPECT_TRUE (gst_buffer_map (buffer, &map, GST_MAP_READ));
    /* Going down the buffer, the element's alone, takes its own output. */
    if (layout == Layout::kOdd && in_rate != out_rate) {
      EXPECT_EQ (reinterpret_cast<guintptr> (map.data) % 2,
          in_rate < out_rate || odd ? 1u : 0u)
          << "output of piece " << k << " is not where it should be";
    }
    out.insert (out.end (), map.data, map.data + map.size);
    gst_buffer_unmap (buffer, &map);
    gst_buffer_unref (buffer);
    at += size;
  }
  return out;
}

/* digests.txt: lines "stream SHA" and "IN OUT SHA"; '#' starts a comment. */
using Digests = std::map<std::string, std::string>;

std::string key (int in_rate, int out_rate)
{
  return std::to_string (in_rate) + " " + std::to_string (out_rate);
}

Digests read_digests (const char *path, std::string *error)
{
  gchar *contents = NULL;
  GError *gerror = NULL;
  Digests digests;
  if (!g_file_get_contents (path, &contents, NULL, &gerror)) {
    *error = gerror->message;
    g_error_free (gerror);
    return digests;
  }
  std::istringstream lines (contents);
  g_free (contents);
  std::string line;
  while (std::getline (lines, line)) {
    if (line.empty () || line[0] == '#')
      continue;
    const std::size_t last = line.rfind (' ');
    if (last != std::string::npos)
      digests[line.substr (0, last)] = line.substr (last + 1);
  }
  return digests;
}

/* The six conversions and passthrough, in the file's order. */
const std::vector<RatePair> kPairs = [] {
  std::vector<RatePair> pairs (std::begin (kConvertedPairs), std::end (kConvertedPairs));
  pairs.push_back ({ 16000, 16000 });
  return pairs;
} ();

TEST (Digests, HostByteOrderIsTheTargets)
{
  /* Without this, a cross file that names the wrong CPU would make the
   * digest check prove nothing about byte order. */
  const uint16_t one = 1;
  uint8_t first = 0;
  memcpy (&first, &one, 1);
  EXPECT_EQ (first == 0, TARNWICK_HOST_BIG_ENDIAN != 0);
  EXPECT_EQ (G_BYTE_ORDER == G_BIG_ENDIAN, TARNWICK_HOST_BIG_ENDIAN != 0);
  RecordProperty ("byte_order", first == 0 ? "big-endian" : "little-endian");
}

TEST (Digests, OutputBytesMatchTheRecordedDigests)
{
  const Bytes stream = stream_bytes ();
  Digests actual;
  actual["stream"] = sha256 (stream);
  for (const auto &pair : kPairs) {
    SCOPED_TRACE (pair_name (pair));
    const Bytes aligned = convert (pair.in_rate, pair.out_rate, stream, Layout::kAligned);
    const Bytes odd = convert (pair.in_rate, pair.out_rate, stream, Layout::kOdd);
    EXPECT_EQ (aligned.size (), stream.size () * pair.out_rate / pair.in_rate);
    EXPECT_TRUE (aligned == odd) << "buffers at odd addresses give other bytes";
    actual[key (pair.in_rate, pair.out_rate)] = sha256 (aligned);
  }

  std::ostringstream text;
  text << "# SHA-256 of tarnwick's output for the stream of tests/test_digests.cpp\n"
       << "# (\"stream\": of its input). Written by: ninja -C build digests\n"
       << "stream " << actual["stream"] << "\n";
  for (const auto &pair : kPairs)
    text << key (pair.in_rate, pair.out_rate) << " " << actual[key (pair.in_rate, pair.out_rate)] << "\n";

  if (const char *write_to = g_getenv ("TARNWICK_WRITE_DIGESTS")) {
    GError *error = NULL;
    ASSERT_TRUE (g_file_set_contents (write_to, text.str ().c_str (), -1, &error))
        << error->message;
    std::cout << "wrote " << write_to << ":\n" << text.str ();
    return;
  }

  std::string error;
  const Digests expected = read_digests (TARNWICK_DIGESTS_FILE, &error);
  ASSERT_TRUE (error.empty ()) << error;
  for (const auto &entry : actual) {
    const auto found = expected.find (entry.first);
    ASSERT_NE (found, expected.end ())
        << TARNWICK_DIGESTS_FILE << " has no line for " << entry.first;
    EXPECT_EQ (entry.second, found->second)
        << entry.first << " differs from " << TARNWICK_DIGESTS_FILE;
  }
  EXPECT_EQ (expected.size (), actual.size ())
      << TARNWICK_DIGESTS_FILE << " has lines this test does not make";
  if (HasFailure ()) {
    std::cout << "This build gives:\n" << text.str ()
              << "If the change is meant, rewrite the file with a native "
                 "build (ninja -C build digests) and commit it.\n";
  }
}

}  // namespace
