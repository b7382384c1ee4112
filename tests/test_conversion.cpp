/* Conversion through the element as the registry loads it: exact samples,
 * history across buffers, the two-stage path, odd and empty buffers, and
 * output buffers from a downstream pool. */
#include <cstring>

#include "golden_examples.h"
#include "tarnwick_test.h"
#include "test_allocators.h"

namespace {

using Pair = RatePair;


TEST (Conversion, ExactSamples)
{
  for (const GoldenExample &example : golden_examples ()) {
    Harness h = tarnwick_harness (example.pair.in_rate, example.pair.out_rate);
    EXPECT_EQ (push_samples (h, example.input), example.expected) << example.name;
  }
}

/* Any split of a stream gives the same samples as one buffer; going down,
 * pieces keep whole pairs through every stage. */
TEST (Conversion, HistoryCarriesAcrossAnySplit)
{
  const Samples stream = random_samples (4000, 4);
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    const std::size_t quantum =
        pair.in_rate > pair.out_rate ? pair.in_rate / pair.out_rate : 1;
    Harness whole = tarnwick_harness (pair.in_rate, pair.out_rate);
    const Samples expected = push_samples (whole, stream);
    whole.teardown ();
    ASSERT_EQ (expected.size (), stream.size () * pair.out_rate / pair.in_rate);

    const std::vector<std::vector<std::size_t>> splits = {
      { 1 }, { 3, 1, 160, 7, 320, 2 }, { 640 }, { 5, 1000, 11 } };
    for (const auto &pieces : splits) {
      std::vector<std::size_t> scaled;
      for (std::size_t p : pieces)
        scaled.push_back (p * quantum);
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      EXPECT_EQ (push_split (h, stream, scaled), expected)
          << "in pieces of " << scaled[0] << "...";
    }
  }
}

/* The factor of four is the factor of two twice, the first on stage1, the
 * second on stage2, each carrying its own history, whether a buffer is
 * shorter than the block between the stages or spans several of them. */
TEST (Conversion, FourTimesIsTwoStagesOnTheirSlots)
{
  const Samples stream = random_samples (12000, 5);
  const std::vector<std::size_t> pieces = { 160, 4, 320, 8, 640, 2501, 1024, 3 };
  const struct {
    Pair four, two;
  } cases[] = { { { 8000, 32000 }, { 16000, 32000 } }, { { 32000, 8000 }, { 16000, 8000 } } };
  for (const auto &c : cases) {
    SCOPED_TRACE (pair_name (c.four));
    Harness first = tarnwick_harness (c.two.in_rate, c.two.out_rate);
    Harness second = tarnwick_harness (c.two.in_rate, c.two.out_rate);
    Harness four = tarnwick_harness (c.four.in_rate, c.four.out_rate);
    Samples expected, got;
    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size (); k++) {
      const std::size_t count = std::min (pieces[k % pieces.size ()], stream.size () - at);
      const Samples piece (stream.begin () + at, stream.begin () + at + count);
      at += piece.size ();
      const Samples staged = push_samples (second, push_samples (first, piece));
      expected.insert (expected.end (), staged.begin (), staged.end ());
      const Samples direct = push_samples (four, piece);
      got.insert (got.end (), direct.begin (), direct.end ());
    }
    EXPECT_EQ (got, expected);
    EXPECT_TRUE (tarnwick_of (four)->converter.stage2.initialized);
  }
}

/* Each slot's record goes on through renegotiation, whichever filter takes
 * the slot, without reseeding. */
TEST (Conversion, RenegotiationCarriesRecordsOn)
{
  const struct {
    Pair pair;
    std::size_t samples;
  } steps[] = { { { 16000, 32000 }, 64 }, { { 16000, 8000 }, 64 },
    { { 8000, 32000 }, 32 }, { { 32000, 8000 }, 128 }, { { 16000, 16000 }, 16 },
    { { 8000, 16000 }, 48 }, { { 32000, 8000 }, 64 } };
  Harness h = tarnwick_harness (steps[0].pair.in_rate, steps[0].pair.out_rate);
  InstanceModel model;
  uint32_t seed = 7;
  for (const auto &step : steps) {
    SCOPED_TRACE (pair_name (step.pair));
    gst_harness_set_caps_str (h, raw_caps (step.pair.in_rate).c_str (),
        raw_caps (step.pair.out_rate).c_str ());
    const Samples in = random_samples (step.samples, seed++);
    const int in_rate = step.pair.in_rate, out_rate = step.pair.out_rate;
    const Samples expected = model.convert (in_rate, out_rate, in);
    EXPECT_EQ (push_samples (h, in), expected);
  }
}

gsize transform_size_from_sink (GstHarness *h, gsize size)
{
  GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS (h->element);
  gsize other = 0;
  EXPECT_TRUE (klass->transform_size (GST_BASE_TRANSFORM (h->element),
          GST_PAD_SINK, NULL, size, NULL, &other));
  return other;
}

/* Buffers that end inside a sample, or going down inside a pair: what they
 * leave incomplete waits for the next buffer, every output buffer holds
 * whole samples, all written (the allocator poisons the rest), and
 * transform_size foretells each output's size. A buffer that completes no
 * output sample sends nothing on, and the next output is no discontinuity. */
TEST (Conversion, IncompleteSamplesWaitForTheNextBuffer)
{
  const std::size_t sizes[] = { 7, 1, 1, 3, 6, 2, 5, 12, 1, 9, 10, 4, 14, 3 };
  GstAllocator *poison =
      poison_allocator_new ();
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness h (gst_harness_new ("tarnwick"));
    gst_harness_set_propose_allocator (h, GST_ALLOCATOR (gst_object_ref (poison)), NULL);
    gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
        raw_caps (pair.out_rate).c_str ());
    InstanceModel model;
    uint32_t seed = 80;
    bool first_output = true;
    for (std::size_t size : sizes) {
      const std::string what = std::to_string (size) + " bytes";
      Bytes in = le_bytes (random_samples ((size + 1) / 2, seed++));
      in.resize (size);
      const Bytes expected = le_bytes (model.convert (pair.in_rate, pair.out_rate, in));
      EXPECT_EQ (transform_size_from_sink (h, size), expected.size ()) << what;
      ASSERT_EQ (gst_harness_push (h, buffer_of (in)), GST_FLOW_OK) << what;
      GstBuffer *out = gst_harness_try_pull (h);
      if (expected.empty ()) {
        EXPECT_EQ (out, nullptr) << what;
        if (out != NULL)
          gst_buffer_unref (out);
      } else {
        ASSERT_NE (out, nullptr) << what;
        /* The stream goes on unbroken after a buffer that gave nothing;
         * only the stream's first output starts it. */
        EXPECT_EQ (GST_BUFFER_IS_DISCONT (out), first_output) << what;
        first_output = false;
        EXPECT_EQ (take_bytes (out), expected) << what;
      }
    }
  }
  gst_object_unref (poison);
}

/* An empty buffer never seeds a record, changes nothing once seeded and
 * sends nothing on. */
TEST (Conversion, EmptyBuffersChangeNothing)
{
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
    GstTarnwick *self = tarnwick_of (h);
    EXPECT_EQ (gst_harness_push (h, buffer_of (Bytes ())), GST_FLOW_OK);
    EXPECT_EQ (gst_harness_try_pull (h), nullptr);
    EXPECT_FALSE (self->converter.stage1.initialized);
    EXPECT_FALSE (self->converter.stage2.initialized);

    push_bytes (h, le_bytes (random_samples (65, 9)));
    const GstTarnwick before = *self;
    EXPECT_EQ (gst_harness_push (h, buffer_of (Bytes ())), GST_FLOW_OK);
    EXPECT_EQ (gst_harness_try_pull (h), nullptr);
    EXPECT_EQ (memcmp (&before.converter.stage1, &self->converter.stage1, sizeof before.converter.stage1), 0);
    EXPECT_EQ (memcmp (&before.converter.stage2, &self->converter.stage2, sizeof before.converter.stage2), 0);
    EXPECT_EQ (memcmp (&before.converter.pending, &self->converter.pending, sizeof before.converter.pending), 0);
  }
}

/* Going down, a fresh element's first lone sample is not a pair: it seeds
 * nothing and waits, and then seeds the decimator as the stream's first
 * sample. A first byte alone waits in the same way. */
TEST (Conversion, FirstSamplesSeedWhereverTheBuffersEnd)
{
  const struct {
    Pair pair;
    std::vector<Bytes> pieces;
  } cases[] = {
    { { 16000, 8000 }, { le_bytes ({ 1234 }), le_bytes (Samples (16, 1000)) } },
    { { 16000, 8000 }, { {}, { 0xd2 }, {}, { 0x04, 0xe8, 0x03 } } },
    { { 32000, 8000 }, { le_bytes ({ 1234, 1000 }), le_bytes (Samples (15, 1000)) } },
    { { 8000, 16000 }, { {}, { 0xd2 }, {}, { 0x04, 0xe8, 0x03 } } },
    { { 8000, 32000 }, { { 0xd2 }, { 0x04 }, le_bytes (Samples (3, -7)) } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (pair_name (c.pair));
    Harness h = tarnwick_harness (c.pair.in_rate, c.pair.out_rate);
    Bytes whole;
    Samples got;
    for (const Bytes &piece : c.pieces) {
      whole.insert (whole.end (), piece.begin (), piece.end ());
      ASSERT_EQ (gst_harness_push (h, buffer_of (piece)), GST_FLOW_OK);
      while (GstBuffer *out = gst_harness_try_pull (h)) {
        const Samples part = le_samples (take_bytes (out));
        got.insert (got.end (), part.begin (), part.end ());
      }
      if (piece.size () < 2 && whole.size () < 2) {
        EXPECT_FALSE (tarnwick_of (h)->converter.stage1.initialized);
      }
    }
    Harness one = tarnwick_harness (c.pair.in_rate, c.pair.out_rate);
    EXPECT_EQ (got, le_samples (push_bytes (one, whole)));
    EXPECT_EQ (got, InstanceModel ().convert (c.pair.in_rate, c.pair.out_rate, whole));
  }
  /* The stream's first sample, 1234, seeds the decimator. */
  Harness h = tarnwick_harness (16000, 8000);
  EXPECT_EQ (gst_harness_push (h, buffer_of (le_bytes ({ 1234 }))), GST_FLOW_OK);
  EXPECT_EQ (gst_harness_try_pull (h), nullptr);
  EXPECT_EQ (push_samples (h, { 1000 }), Samples ({ 1234 * 4 / 3 }));
}

/* What is pending belongs to a stretch of the stream: a flush, a
 * discontinuity, a stop or another rate pair starts a new one and drops it.
 * Where the bytes go on (untimed, nothing tells what was lost), the rest of
 * the sample whose first byte went is dropped too, so that no later sample
 * is read a byte off; a stop starts a new stream on a sample. The records
 * carry on; the same pair again keeps what is pending. */
TEST (Conversion, PendingPiecesEndWithTheirStretchOfStream)
{
  enum class Break { kFlush, kDiscont, kStop, kOtherPair, kSamePairAgain };
  const struct {
    Break what;
    const char *name;
  } breaks[] = { { Break::kFlush, "flush" }, { Break::kDiscont, "discontinuity" },
    { Break::kStop, "stop" }, { Break::kOtherPair, "another pair" },
    { Break::kSamePairAgain, "the same pair again" } };
  const Pair pairs[] = { { 16000, 8000 }, { 32000, 8000 }, { 8000, 16000 } };
  for (const Pair &pair : pairs) {
    for (const auto &b : breaks) {
      SCOPED_TRACE (pair_name (pair) + " after " + b.name);
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      InstanceModel model;
      Bytes first = le_bytes (random_samples (7, 110));
      first.pop_back ();                       /* 13 bytes: 6 samples and a byte */
      const Bytes next = le_bytes (random_samples (40, 111));
      EXPECT_EQ (push_bytes (h, first), le_bytes (model.convert (pair.in_rate, pair.out_rate, first)));
      GstBuffer *buffer = buffer_of (next);
      Pair now = pair;
      switch (b.what) {
        case Break::kFlush:
          gst_harness_push_event (h, gst_event_new_flush_start ());
          gst_harness_push_event (h, gst_event_new_flush_stop (FALSE));
          break;
        case Break::kDiscont:
          GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
          break;
        case Break::kStop:
          gst_element_set_state (h->element, GST_STATE_NULL);
          gst_harness_play (h);
          gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
              raw_caps (pair.out_rate).c_str ());
          break;
        case Break::kOtherPair:
          now = { pair.in_rate, pair.in_rate == 8000 ? 32000 : 16000 };
          if (now.in_rate == 16000)
            now.out_rate = 32000;
          gst_harness_set_caps_str (h, raw_caps (now.in_rate).c_str (),
              raw_caps (now.out_rate).c_str ());
          break;
        case Break::kSamePairAgain:
          gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
              (raw_caps (pair.out_rate) + ", layout=(string)interleaved").c_str ());
          break;
      }
      if (b.what == Break::kStop)
        model.new_stream ();
      else if (b.what != Break::kSamePairAgain)
        model.drop_pending ();
      ASSERT_EQ (gst_harness_push (h, buffer), GST_FLOW_OK);
      GstBuffer *out = gst_harness_try_pull (h);
      ASSERT_NE (out, nullptr);
      EXPECT_EQ (take_bytes (out), le_bytes (model.convert (now.in_rate, now.out_rate, next)));
    }
  }
}

/* Pool buffers larger than the conversion writes are trimmed to it; smaller
 * ones are refused with an element error, for every pair. */
TEST (Conversion, DownstreamPoolBuffersOfAnotherSize)
{
  const Samples stream = random_samples (320, 10);
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness plain = tarnwick_harness (pair.in_rate, pair.out_rate);
    const Samples expected = push_samples (plain, stream);
    plain.teardown ();
    const guint needed = static_cast<guint> (2 * expected.size ());

    Harness larger = harness_on_bus (pair.in_rate, pair.out_rate, "", needed + 4096);
    EXPECT_EQ (push_samples (larger, stream), expected);
    EXPECT_EQ (gst_bus_pop_filtered (larger.bus (), GST_MESSAGE_ERROR), nullptr);
    larger.teardown ();

    Harness smaller = harness_on_bus (pair.in_rate, pair.out_rate, "", needed / 2);
    EXPECT_EQ (push_held (smaller, buffer_of (stream)), GST_FLOW_ERROR);
    GstMessage *message = gst_bus_pop_filtered (smaller.bus (), GST_MESSAGE_ERROR);
    ASSERT_NE (message, nullptr);
    GError *error = NULL;
    gst_message_parse_error (message, &error, NULL);
    EXPECT_TRUE (g_error_matches (error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED));
    EXPECT_NE (std::string (error->message).find ("too small"), std::string::npos)
        << error->message;
    g_error_free (error);
    gst_message_unref (message);
    EXPECT_FALSE (tarnwick_of (smaller)->converter.stage1.initialized);
  }
}

}  // namespace
