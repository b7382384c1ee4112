/* What a buffer leaves pending (a byte, a carried sample) belongs to the
 * stream only while it goes on: every break of the stream ends it, however
 * the break is told (a late buffer dropped by QoS, a GAP event, a
 * discontinuity that jumps), and a discontinuity flag on a buffer that
 * carries the stream on exactly ends nothing. The filter records carry on
 * across all of them. */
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
      /* 15 bytes: going down a carried sample and a byte stay pending. */
      const Bytes first = le_bytes (random_samples (8, 120));
      const Bytes before (first.begin (), first.end () - 1);
      const Bytes next = le_bytes (random_samples (40, 121));
      ASSERT_EQ (gst_harness_push (h, stamped_buffer (before, 0, in_rate)), GST_FLOW_OK);
      Bytes expected = le_bytes (model.convert (in_rate, out_rate, before));
      EXPECT_EQ (take_bytes (gst_harness_pull (h)), expected);

      const GstClockTime end = before.size () * byte_ns (in_rate);
      const GstClockTime later = 10 * GST_SECOND;
      GstClockTime pts = end;
      switch (b.what) {
        case Break::kQosDrop: {
          /* Downstream says that everything up to 5 s is late. */
          gst_harness_push_upstream_event (h, gst_event_new_qos (GST_QOS_TYPE_UNDERFLOW,
                  1.0, 0, 5 * GST_SECOND));
          const Bytes late = le_bytes (random_samples (20, 122));
          ASSERT_EQ (gst_harness_push (h, stamped_buffer (late, GST_SECOND, in_rate)),
              GST_FLOW_OK);
          EXPECT_EQ (gst_harness_try_pull (h), nullptr);
          pts = later;
          break;
        }
        case Break::kGapEvent:
          gst_harness_push_event (h, gst_event_new_gap (end, GST_SECOND));
          pts = end + GST_SECOND;
          break;
        case Break::kJump:
          pts = later;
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
          break;
      }
      GstBuffer *buffer = stamped_buffer (next, pts, in_rate);
      if (b.what != Break::kQosDrop && b.what != Break::kGapEvent)
        GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
      if (b.ends_pending)
        model.drop_pending ();
      ASSERT_EQ (gst_harness_push (h, buffer), GST_FLOW_OK);
      GstBuffer *out = gst_harness_pull (h);
      ASSERT_NE (out, nullptr);
      if (b.ends_pending && pts != GST_CLOCK_TIME_NONE) {
        /* Nothing from before the break is put in front: the output
         * starts where the input does, not inside the gap. */
        EXPECT_EQ (GST_BUFFER_PTS (out), pts);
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
