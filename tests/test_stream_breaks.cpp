/* What a buffer leaves pending (a byte, a carried sample) belongs to the
 * stream only while it goes on: every break of the stream ends it, however
 * the break is told (a late buffer dropped by QoS, a GAP event, a
 * discontinuity that jumps), and a discontinuity flag on a buffer that
 * carries the stream on exactly ends nothing. After a break no sample is
 * read a byte off: where the bytes went on, the count tells whether the
 * next buffer starts inside a sample, where they were lost its timestamp
 * does. The filter records carry on across all of them. */
#include "tarnwick_test.h"

namespace {

GstClockTime byte_ns (int rate)
{
  return GST_SECOND / (2 * static_cast<GstClockTime> (rate));
}

GstBuffer *stamped_buffer (const Bytes &bytes, GstClockTime pts, int rate)
{
  GstBuffer *buffer = buffer_of (bytes);
  GST_BUFFER_PTS (buffer) = pts;
  GST_BUFFER_DTS (buffer) = pts;
  GST_BUFFER_DURATION (buffer) = bytes.size () * byte_ns (rate);
  return buffer;
}

enum class Break { kQosDrop, kGapEvent, kJump, kNoTimestamp, kContiguous, kNearlyContiguous, kHalfASampleOff };

struct BreakCase {
  Break what;
  const char *name;
  bool ends_pending;
};

const BreakCase kBreaks[] = {
  { Break::kQosDrop, "a buffer dropped by QoS", true },
  { Break::kGapEvent, "a GAP event", true },
  { Break::kJump, "a discontinuity that jumps", true },
  { Break::kNoTimestamp, "a discontinuity without a timestamp", true },
  { Break::kContiguous, "a discontinuity flag on a contiguous buffer", false },
  { Break::kNearlyContiguous, "a discontinuity within a fifth of a sample", false },
  { Break::kHalfASampleOff, "a discontinuity over half a sample off", true },
};

struct PairCase {
  RatePair pair;
  const char *out_extra;        /* unequal caps send equal rates through the copy */
};

const PairCase kPairs[] = {
  { { 16000, 8000 }, "" }, { { 32000, 8000 }, "" }, { { 8000, 16000 }, "" },
  { { 8000, 32000 }, "" }, { { 16000, 16000 }, ", layout=(string)interleaved" },
};

TEST (StreamBreaks, PendingPiecesEndWithTheStreamAndOnlyThen)
{
  for (const PairCase &p : kPairs) {
    for (const BreakCase &b : kBreaks) {
      const int in_rate = p.pair.in_rate, out_rate = p.pair.out_rate;
      SCOPED_TRACE (pair_name (p.pair) + p.out_extra + " after " + b.name);
      Harness h = harness_on_bus (in_rate, out_rate, p.out_extra);
      g_object_set (h->element, "qos", TRUE, NULL);
      InstanceModel model;
      /* One stream of bytes, of which the buffers are pieces where their
       * timestamps say. 15 bytes first: going down a carried sample and a
       * byte stay pending, and the stream is inside a sample. */
      const GstClockTime later = 2 * GST_SECOND;
      const Bytes stream = le_bytes (random_samples (
          static_cast<std::size_t> (in_rate) * 2 + 400, 120));
      auto piece = [&stream] (std::size_t from, std::size_t n) {
        return Bytes (stream.begin () + from, stream.begin () + from + n);
      };
      const Bytes before = piece (0, 15);
      ASSERT_EQ (gst_harness_push (h, stamped_buffer (before, 0, in_rate)), GST_FLOW_OK);
      Bytes expected = le_bytes (model.convert (in_rate, out_rate, before));
      EXPECT_EQ (take_bytes (gst_harness_pull (h)), expected);

      const GstClockTime end = before.size () * byte_ns (in_rate);
      GstClockTime pts = end;
      std::size_t from = before.size ();     /* where the next buffer is in the stream */
      switch (b.what) {
        case Break::kQosDrop: {
          /* Downstream says that everything up to 1.5 s is late: the 40
           * bytes after the first go, counted, and the next buffer starts
           * inside a sample. */
          gst_harness_push_upstream_event (h, gst_event_new_qos (GST_QOS_TYPE_UNDERFLOW,
                  1.0, 0, 3 * GST_SECOND / 2));
          ASSERT_EQ (gst_harness_push (h, stamped_buffer (piece (from, 40), end, in_rate)),
              GST_FLOW_OK);
          EXPECT_EQ (gst_harness_try_pull (h), nullptr);
          from += 40;
          pts = later;
          break;
        }
        case Break::kGapEvent:
          gst_harness_push_event (h, gst_event_new_gap (end, GST_SECOND));
          pts = end + GST_SECOND;
          from += 2 * static_cast<std::size_t> (in_rate);
          break;
        case Break::kJump:
          pts = later;
          from = static_cast<std::size_t> (4 * in_rate);
          break;
        case Break::kNoTimestamp:
          pts = GST_CLOCK_TIME_NONE;
          break;
        case Break::kContiguous:
          break;
        case Break::kNearlyContiguous:
          pts = end + 2 * byte_ns (in_rate) / 5;
          break;
        case Break::kHalfASampleOff:
          pts = end - byte_ns (in_rate) - 1;
          from--;
          break;
      }
      const Bytes next = piece (from, 80);
      GstBuffer *buffer = stamped_buffer (next, pts, in_rate);
      if (b.what != Break::kQosDrop && b.what != Break::kGapEvent)
        GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
      if (b.ends_pending) {
        const std::size_t skipped = from > before.size () ? from - before.size ()
            : before.size () - from;
        model.skip (skipped);
      }
      ASSERT_EQ (gst_harness_push (h, buffer), GST_FLOW_OK);
      GstBuffer *out = gst_harness_pull (h);
      ASSERT_NE (out, nullptr);
      EXPECT_TRUE (GST_BUFFER_IS_DISCONT (out));
      if (b.ends_pending && pts != GST_CLOCK_TIME_NONE) {
        /* Nothing from before the break is put in front: the output
         * starts where the input does (its first whole sample), not inside
         * the gap. */
        const GstClockTime dropped = model.mid_sample () ? byte_ns (in_rate) : 0;
        EXPECT_EQ (GST_BUFFER_PTS (out), pts + dropped);
      }
      EXPECT_EQ (take_bytes (out), le_bytes (model.convert (in_rate, out_rate, next)));
      EXPECT_EQ (gst_bus_pop_filtered (h.bus (), GST_MESSAGE_ERROR), nullptr);
    }
  }
}

/* Buffers of one or two samples resampled in front are flagged as
 * discontinuities nearly every time, though their timestamps are
 * contiguous: audiorate with no tolerance behind adds and drops nothing. */
TEST (StreamBreaks, ContiguousDiscontinuitiesFromAResamplerInFront)
{
  for (const char *samples : { "1", "2" }) {
    const std::string description = std::string ("audiotestsrc num-buffers=3000 samplesperbuffer=")
        + samples + " ! audio/x-raw,rate=48000,channels=1 ! audioresample ! "
        + raw_caps (16000) + " ! tarnwick ! audio/x-raw,rate=8000 ! "
        "audiorate tolerance=0 name=rate ! fakesink";
    SCOPED_TRACE (description);
    const AudiorateCounts c = audiorate_counts (description);
    EXPECT_GT (c.in, 0u);
    EXPECT_EQ (c.added, 0u);
    EXPECT_EQ (c.dropped, 0u);
  }
}

}  // namespace

namespace {

/* A new segment (a non-flushing seek) starts the count again: the first
 * output after it says so, flagged or not its input, as validators of a
 * stream expect; what is pending stays when the next buffer carries on,
 * and goes when its timestamp jumps. */
TEST (StreamBreaks, ANewSegmentMarksTheNextOutput)
{
  for (const RatePair &pair : kConvertedPairs) {
    for (const bool jumps : { false, true }) {
      SCOPED_TRACE (pair_name (pair) + (jumps ? ", jumping" : ", carrying on"));
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      InstanceModel model;
      const Bytes first = le_bytes (random_samples (161, 160));
      const Bytes next = le_bytes (random_samples (160, 161));
      ASSERT_EQ (gst_harness_push (h, stamped_buffer (first, 0, pair.in_rate)), GST_FLOW_OK);
      EXPECT_EQ (take_bytes (gst_harness_pull (h)),
          le_bytes (model.convert (pair.in_rate, pair.out_rate, first)));
      GstSegment segment;
      gst_segment_init (&segment, GST_FORMAT_TIME);
      segment.base = GST_SECOND;
      ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_segment (&segment)));
      const GstClockTime pts = jumps ? 3 * GST_SECOND : first.size () * byte_ns (pair.in_rate);
      if (jumps)
        model.skip (static_cast<std::size_t> (6 * pair.in_rate) - first.size ());
      ASSERT_EQ (gst_harness_push (h, stamped_buffer (next, pts, pair.in_rate)), GST_FLOW_OK);
      GstBuffer *out = gst_harness_pull (h);
      ASSERT_NE (out, nullptr);
      EXPECT_TRUE (GST_BUFFER_IS_DISCONT (out));
      EXPECT_EQ (take_bytes (out), le_bytes (model.convert (pair.in_rate, pair.out_rate, next)));
      ASSERT_EQ (gst_harness_push (h, stamped_buffer (next, pts + next.size () * byte_ns (pair.in_rate),
          pair.in_rate)), GST_FLOW_OK);
      out = gst_harness_pull (h);
      EXPECT_FALSE (GST_BUFFER_IS_DISCONT (out));
      gst_buffer_unref (out);
    }
  }
}

}  // namespace
