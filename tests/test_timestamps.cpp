/* Output timestamps follow the samples: a buffer starts at the time of its
 * first output sample and lasts as long as the samples it holds, so that a
 * contiguous stream stays contiguous behind the element at any buffer
 * sizes, as elements that count samples (audiorate, encoders, muxers)
 * expect. */
#include <random>

#include "tarnwick_test.h"

namespace {

struct StampCase {
  RatePair pair;
  const char *out_extra;        /* unequal caps send equal rates through the copy */
};

const StampCase kStampCases[] = {
  { { 8000, 16000 }, "" }, { { 16000, 32000 }, "" }, { { 8000, 32000 }, "" },
  { { 16000, 8000 }, "" }, { { 32000, 16000 }, "" }, { { 32000, 8000 }, "" },
  { { 16000, 16000 }, ", layout=(string)interleaved" },
};

GstClockTime byte_ns (int rate)
{
  return GST_SECOND / (2 * static_cast<GstClockTime> (rate));
}

/* A buffer of the stream's bytes [at, at + size), stamped as a source that
 * counts bytes would stamp it. */
GstBuffer *stamped (const Bytes &stream, std::size_t at, std::size_t size, int rate)
{
  GstBuffer *buffer = buffer_of (Bytes (stream.begin () + at, stream.begin () + at + size));
  GST_BUFFER_PTS (buffer) = at * byte_ns (rate);
  GST_BUFFER_DTS (buffer) = GST_BUFFER_PTS (buffer);
  GST_BUFFER_DURATION (buffer) = size * byte_ns (rate);
  return buffer;
}

/* Buffers of random byte counts, odd and even, some of them too short to
 * complete an output sample: every output buffer starts where the output
 * samples before it end, decoding time with it, and its offsets count the
 * output samples before and after it, as a source of raw audio counts. */
TEST (Timestamps, FollowTheSamplesAtAnyBufferSize)
{
  const Bytes stream = le_bytes (random_samples (4000, 41));
  for (const StampCase &c : kStampCases) {
    SCOPED_TRACE (pair_name (c.pair) + c.out_extra);
    Harness h = harness_on_bus (c.pair.in_rate, c.pair.out_rate, c.out_extra);
    const GstClockTime out_ns = GST_SECOND / static_cast<GstClockTime> (c.pair.out_rate);
    std::mt19937 generator (42);
    std::uniform_int_distribution<std::size_t> size (1, 641);
    std::size_t out_samples = 0;
    for (std::size_t at = 0; at < stream.size ();) {
      const std::size_t n = std::min (size (generator), stream.size () - at);
      ASSERT_EQ (gst_harness_push (h, stamped (stream, at, n, c.pair.in_rate)), GST_FLOW_OK);
      at += n;
      while (GstBuffer *out = gst_harness_try_pull (h)) {
        const std::size_t samples = gst_buffer_get_size (out) / 2;
        EXPECT_EQ (GST_BUFFER_PTS (out), out_samples * out_ns) << "at byte " << at;
        EXPECT_EQ (GST_BUFFER_DURATION (out), samples * out_ns) << "at byte " << at;
        EXPECT_EQ (GST_BUFFER_DTS (out), GST_BUFFER_PTS (out)) << "at byte " << at;
        EXPECT_EQ (GST_BUFFER_OFFSET (out), out_samples) << "at byte " << at;
        EXPECT_EQ (GST_BUFFER_OFFSET_END (out), out_samples + samples) << "at byte " << at;
        out_samples += samples;
        gst_buffer_unref (out);
      }
    }
    EXPECT_GT (out_samples, 0u);
  }
}

/* A jump in upstream's timestamps beyond the tolerance, flagged or not,
 * starts the count again at the jump: what was pending goes and the output
 * says so; a buffer without a timestamp in a timed stream takes the
 * count's, with the duration of its samples; passthrough leaves buffers as
 * they are. */
TEST (Timestamps, UpstreamJumpsResynchroniseAndUntimedBuffersTakeTheCount)
{
  const Bytes stream = le_bytes (random_samples (400, 43));
  /* 16000 -> 8000 with 159 samples first: one sample stays pending. */
  Harness down = tarnwick_harness (16000, 8000);
  GstHarness *h = down;
  gst_buffer_unref (gst_harness_push_and_pull (h, stamped (stream, 0, 318, 16000)));
  GstBuffer *jumped = stamped (stream, 318, 160, 16000);
  GST_BUFFER_PTS (jumped) = 5 * GST_SECOND;
  GstBuffer *out = gst_harness_push_and_pull (h, jumped);
  EXPECT_EQ (GST_BUFFER_PTS (out), 5 * GST_SECOND);
  EXPECT_EQ (GST_BUFFER_OFFSET (out), 5u * 8000);
  EXPECT_EQ (GST_BUFFER_DURATION (out), 40 * (GST_SECOND / 8000));
  EXPECT_TRUE (GST_BUFFER_IS_DISCONT (out));
  gst_buffer_unref (out);
  GstBuffer *unstamped = buffer_of (Bytes (stream.begin () + 478, stream.begin () + 638));
  out = gst_harness_push_and_pull (h, unstamped);
  EXPECT_EQ (GST_BUFFER_PTS (out), 5 * GST_SECOND + 40 * (GST_SECOND / 8000));
  EXPECT_EQ (GST_BUFFER_OFFSET (out), 5u * 8000 + 40);
  EXPECT_EQ (GST_BUFFER_DURATION (out), 40 * (GST_SECOND / 8000));
  EXPECT_FALSE (GST_BUFFER_IS_DISCONT (out));
  gst_buffer_unref (out);

  Harness same = tarnwick_harness (16000, 16000);
  h = same;
  GstBuffer *in = stamped (stream, 0, 317, 16000);
  GST_BUFFER_DURATION (in) = 7;
  out = gst_harness_push_and_pull (h, in);
  EXPECT_EQ (GST_BUFFER_PTS (out), 0u);
  EXPECT_EQ (GST_BUFFER_DURATION (out), 7u);
  gst_buffer_unref (out);
}

/* audiorate with no tolerance behind the element adds and drops nothing,
 * whether the buffers in front leave samples pending or not. */
TEST (Timestamps, AudiorateBehindAddsAndDropsNothing)
{
  const struct {
    const char *front;
    RatePair pair;
  } cases[] = {
    { "audiotestsrc num-buffers=60 samplesperbuffer=159", { 16000, 8000 } },
    { "audiotestsrc num-buffers=60 samplesperbuffer=161", { 32000, 8000 } },
    { "audiotestsrc num-buffers=60 samplesperbuffer=159", { 8000, 32000 } },
    { "audiotestsrc num-buffers=40 ! audio/x-raw,rate=44100 ! audioresample", { 32000, 16000 } },
  };
  for (const auto &c : cases) {
    const std::string description = std::string (c.front)
        + " ! " + raw_caps (c.pair.in_rate) + " ! tarnwick ! audio/x-raw,rate="
        + std::to_string (c.pair.out_rate) + " ! audiorate tolerance=0 name=rate ! fakesink";
    SCOPED_TRACE (description);
    const AudiorateCounts counts = audiorate_counts (description);
    EXPECT_GT (counts.in, 0u);
    EXPECT_EQ (counts.added, 0u);
    EXPECT_EQ (counts.dropped, 0u);
    EXPECT_EQ (counts.out, counts.in);
  }
}

/* An output keeps its input's flags but GAP, and the metas the base class
 * keeps for a transform; offsets far into a stream are exact. */
TEST (Timestamps, OutputsKeepFlagsMetasAndExactOffsets)
{
  GstCaps *reference = gst_caps_from_string ("timestamp/x-test");
  for (const RatePair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
    /* A day and a bit into the stream: past 2^32 samples' worth of ns. */
    const GstClockTime pts = 86400 * GST_SECOND + 7 * (GST_SECOND / 8000);
    GstBuffer *in = buffer_of (le_bytes (random_samples (320, 7)));
    GST_BUFFER_PTS (in) = pts;
    GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_RESYNC);
    GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_MARKER);
    GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_GAP);
    gst_buffer_add_reference_timestamp_meta (in, reference, 42, GST_CLOCK_TIME_NONE);
    GstBuffer *out = gst_harness_push_and_pull (h, in);
    ASSERT_NE (out, nullptr);
    EXPECT_TRUE (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_RESYNC));
    EXPECT_TRUE (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_MARKER));
    EXPECT_FALSE (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_GAP));
    GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta (out, NULL);
    ASSERT_NE (meta, nullptr);
    EXPECT_EQ (meta->timestamp, 42u);
    EXPECT_EQ (GST_BUFFER_PTS (out), pts);
    EXPECT_FALSE (GST_BUFFER_DTS_IS_VALID (out));
    EXPECT_EQ (GST_BUFFER_OFFSET (out), pts / (GST_SECOND / pair.out_rate));
    EXPECT_EQ (GST_BUFFER_OFFSET_END (out) - GST_BUFFER_OFFSET (out),
        gst_buffer_get_size (out) / 2);
    gst_buffer_unref (out);
  }
  gst_caps_unref (reference);
}

}  // namespace

namespace {

/* Offsets and flags in the corners: an untimed buffer whose input carries
 * an offset has none (offsets follow the timestamps); a timestamp off the
 * output's sample grid gives the offset of the nearest sample; flags come
 * over without a meta on the input too, whose copy would carry them. */
TEST (Timestamps, OffsetsAndFlagsInTheCorners)
{
  for (const RatePair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    const GstClockTime out_ns = GST_SECOND / static_cast<GstClockTime> (pair.out_rate);
    {
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      GstBuffer *in = buffer_of (le_bytes (random_samples (320, 150)));
      GST_BUFFER_OFFSET (in) = 1234;
      GST_BUFFER_OFFSET_END (in) = 1234 + 320;
      GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_MARKER);
      GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_DELTA_UNIT);
      GstBuffer *out = gst_harness_push_and_pull (h, in);
      ASSERT_NE (out, nullptr);
      EXPECT_EQ (GST_BUFFER_OFFSET (out), GST_BUFFER_OFFSET_NONE);
      EXPECT_EQ (GST_BUFFER_OFFSET_END (out), GST_BUFFER_OFFSET_NONE);
      EXPECT_FALSE (GST_BUFFER_PTS_IS_VALID (out));
      EXPECT_TRUE (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_MARKER));
      EXPECT_TRUE (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_DELTA_UNIT));
      gst_buffer_unref (out);
    }
    /* 0.4 and 0.6 of an output sample past a whole second. */
    for (const GstClockTime part : { 2 * out_ns / 5, 3 * out_ns / 5 }) {
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      GstBuffer *in = buffer_of (le_bytes (random_samples (320, 151)));
      GST_BUFFER_PTS (in) = GST_SECOND + part;
      GstBuffer *out = gst_harness_push_and_pull (h, in);
      ASSERT_NE (out, nullptr);
      const guint64 nearest = pair.out_rate + (part > out_ns / 2 ? 1 : 0);
      EXPECT_EQ (GST_BUFFER_OFFSET (out), nearest) << part << " ns past";
      EXPECT_EQ (GST_BUFFER_PTS (out), GST_SECOND + part);
      gst_buffer_unref (out);
    }
  }
}

/* A pool downstream proposes again after a renegotiation is a new one,
 * inactive: the element activates it, and the stream goes on. */
TEST (Timestamps, PoolOfANewNegotiationIsActivated)
{
  Harness h = harness_on_bus (8000, 16000, "", 4096);
  InstanceModel model;
  const Bytes in = le_bytes (random_samples (160, 152));
  EXPECT_EQ (push_bytes (h, in), le_bytes (model.convert (8000, 16000, in)));
  gst_harness_set_caps_str (h, raw_caps (8000).c_str (), raw_caps (32000).c_str ());
  model.drop_pending ();
  ASSERT_EQ (push_held (h, buffer_of (in)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_try_pull (h);
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (take_bytes (out), le_bytes (model.convert (8000, 32000, in)));
  EXPECT_EQ (posted_error (h.bus ()), "");
}

/* At a rate whose period is no whole number of nanoseconds, equal rates
 * through the copy: a discontinuity that carries on exactly keeps the byte
 * pending, one over half a sample off drops it and, the stream then being
 * on a sample again, reads the next buffer from its first byte. After an
 * untimed stretch, a discontinuity is measured against nothing: it drops
 * what is pending whatever its timestamp. */
TEST (Timestamps, DiscontinuitiesAtARateOfNoWholeNanoseconds)
{
  constexpr int kRate = 11025;
  const Bytes stream = le_bytes (random_samples (400, 153));
  struct Case {
    const char *name;
    bool timed;                 /* the first buffer carries a timestamp */
    double bytes_off;           /* the discontinuity's offset from the count */
    bool keeps;
  };
  const Case cases[] = {
    { "carries on exactly", true, 0.0, true },
    { "over half a sample off", true, -1.0, false },
    { "after an untimed buffer", false, 0.0, false },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    Harness h = harness_on_bus (kRate, kRate, ", layout=(string)interleaved");
    InstanceModel model;
    const Bytes first (stream.begin (), stream.begin () + 161);
    GstBuffer *in = buffer_of (first);
    if (c.timed)
      GST_BUFFER_PTS (in) = 0;
    ASSERT_EQ (gst_harness_push (h, in), GST_FLOW_OK);
    EXPECT_EQ (take_bytes (gst_harness_pull (h)), le_bytes (model.convert (kRate, kRate, first)));
    const std::size_t from = static_cast<std::size_t> (161 + c.bytes_off);
    const Bytes next (stream.begin () + from, stream.begin () + from + 160);
    GstBuffer *second = buffer_of (next);
    /* Where the untimed stretch would have ended, counted from a time of
     * none: the expectation wrapped around. */
    GST_BUFFER_PTS (second) = c.timed
        ? gst_util_uint64_scale_int_round (from, GST_SECOND, 2 * kRate) - (c.keeps ? 0 : 1)
        : gst_util_uint64_scale_int (161, GST_SECOND, 2 * kRate) - 1;
    GST_BUFFER_FLAG_SET (second, GST_BUFFER_FLAG_DISCONT);
    if (!c.keeps)
      model.skip (161 - from);
    ASSERT_EQ (gst_harness_push (h, second), GST_FLOW_OK);
    EXPECT_EQ (take_bytes (gst_harness_pull (h)), le_bytes (model.convert (kRate, kRate, next)));
  }
}

}  // namespace
