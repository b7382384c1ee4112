/* Awkward input as applications produce it: buffers whose memory is not
 * aligned or not contiguous, empty, 1-byte and odd-sized buffers, refused
 * rate pairs and caps changes to them mid-stream, and downstream pools of
 * the wrong size, through GstHarness and through real pipelines. Each gives
 * a GStreamer error or correct output; every output byte is checked to be
 * initialised (a memcheck run turns that check on). */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstring>

#include "app_pipeline.h"
#include "tarnwick_test.h"
#include "test_allocators.h"

#ifdef TARNWICK_HAVE_MEMCHECK
#include <valgrind/memcheck.h>
#endif

namespace {

using Pair = RatePair;

/* Under memcheck, fails on the first byte no one wrote; elsewhere a no-op. */
void expect_initialised (const Bytes &bytes, const std::string &what)
{
#ifdef TARNWICK_HAVE_MEMCHECK
  if (!bytes.empty ()) {
    const auto first_bad = VALGRIND_CHECK_MEM_IS_DEFINED (bytes.data (), bytes.size ());
    EXPECT_EQ (first_bad, 0u) << what << ": uninitialised byte at offset "
        << (first_bad ? static_cast<std::size_t> (first_bad
                - reinterpret_cast<uintptr_t> (bytes.data ())) : 0);
  }
#else
  (void) bytes;
  (void) what;
#endif
}

/* What the element writes for one buffer of raw bytes. */
Bytes expected_bytes (const Pair &p, InstanceModel &model, const Bytes &in)
{
  return le_bytes (model.convert (p.in_rate, p.out_rate, in));
}

/* The same bytes in memory at an odd address, and split over two memories
 * at an odd offset, convert exactly as in one aligned memory. */
GstBuffer *at_odd_address (const Bytes &bytes)
{
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, bytes.size () + 1, NULL);
  gst_buffer_resize (buffer, 1, static_cast<gssize> (bytes.size ()));
  gst_buffer_fill (buffer, 0, bytes.data (), bytes.size ());
  return buffer;
}

GstBuffer *in_two_memories (const Bytes &bytes)
{
  const std::size_t first = bytes.size () / 3 | 1;
  GstBuffer *buffer = gst_buffer_new ();
  gst_buffer_append_memory (buffer, gst_allocator_alloc (NULL, first, NULL));
  gst_buffer_append_memory (buffer,
      gst_allocator_alloc (NULL, bytes.size () - first, NULL));
  gst_buffer_fill (buffer, 0, bytes.data (), bytes.size ());
  return buffer;
}

TEST (BadInput, UnalignedAndScatteredMemoryConvertsTheSame)
{
  const Bytes stream = le_bytes (random_samples (1200, 21));
  const struct {
    const char *what;
    GstBuffer *(*make) (const Bytes &);
  } layouts[] = { { "odd address", at_odd_address }, { "two memories", in_two_memories } };
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness aligned = tarnwick_harness (pair.in_rate, pair.out_rate);
    const Bytes expected = push_bytes (aligned, stream);
    aligned.teardown ();
    for (const auto &layout : layouts) {
      Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
      ASSERT_EQ (gst_harness_push (h, layout.make (stream)), GST_FLOW_OK);
      GstBuffer *out = gst_harness_try_pull (h);
      ASSERT_NE (out, nullptr);
      EXPECT_EQ (take_bytes (out), expected) << layout.what;
    }
  }
}

/* After a refused pair, caps equal to the last accepted ones convert again
 * (or pass through) with the records carried on. GstBaseTransform does not
 * call set_caps for caps equal to the pads' current ones, so a refusal must
 * not leave the element set up for the refused pair. */
TEST (BadInput, BackToTheAcceptedCapsAfterARefusedPair)
{
  const struct {
    Pair accepted, refused;
    const char *out_extra;      /* appended to the accepted output caps */
  } cases[] = {
    { { 16000, 32000 }, { 11025, 32000 }, "" },   /* the input side changes */
    { { 32000, 8000 }, { 32000, 11025 }, "" },    /* the output side changes */
    { { 8000, 32000 }, { 4000, 32000 }, "" },     /* outside the templates */
    { { 16000, 16000 }, { 11025, 16000 }, "" },   /* from passthrough */
    { { 8000, 8000 }, { 8000, 24000 }, "" },
    /* Equal rates, caps unequal: not passthrough before, nor after. */
    { { 16000, 16000 }, { 11025, 16000 }, ", layout=(string)interleaved" },
  };
  for (const auto &c : cases) {
    const std::string what = pair_name (c.accepted) + c.out_extra + " after "
        + pair_name (c.refused);
    SCOPED_TRACE (what);
    const std::string out_caps = raw_caps (c.accepted.out_rate) + c.out_extra;
    Harness h (gst_harness_new ("tarnwick"));
    gst_harness_set_caps_str (h, raw_caps (c.accepted.in_rate).c_str (), out_caps.c_str ());
    InstanceModel model;
    const Bytes before = le_bytes (random_samples (160, 60));
    const Bytes after = le_bytes (random_samples (160, 61));
    const bool same_rate = c.accepted.in_rate == c.accepted.out_rate;
    const bool passthrough = same_rate && *c.out_extra == '\0';
    const Bytes expected_before = expected_bytes (c.accepted, model, before);
    const Bytes expected_after = expected_bytes (c.accepted, model, after);

    EXPECT_EQ (push_bytes (h, before), expected_before);
    gst_harness_set_caps_str (h, raw_caps (c.refused.in_rate).c_str (),
        raw_caps (c.refused.out_rate).c_str ());
    EXPECT_EQ (gst_harness_push (h, buffer_of (before)), GST_FLOW_NOT_NEGOTIATED);
    gst_harness_set_caps_str (h, raw_caps (c.accepted.in_rate).c_str (), out_caps.c_str ());
    EXPECT_EQ (push_bytes (h, after), expected_after);
    /* Passthrough is as the accepted caps set it: no copy for equal caps. */
    EXPECT_EQ (gst_base_transform_is_passthrough (GST_BASE_TRANSFORM (h->element)),
        passthrough);
  }
}

/* ---- Real pipelines: appsrc ! tarnwick ! capsfilter ! appsink. ---- */

using Pipeline = AppPipeline;

/* Empty, 1-byte and odd-sized buffers among ordinary ones, for every pair:
 * each output buffer holds whole samples, the samples the model gives for
 * that buffer; a buffer that completes no output sample sends nothing. */
TEST (BadInput, TinyAndOddBuffersInAPipeline)
{
  const std::size_t sizes[] = { 0, 1, 640, 1, 3, 0, 7, 641, 2, 5, 320, 0, 9 };
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Pipeline p (pair.in_rate, pair.out_rate);
    p.play ();
    InstanceModel model;
    std::vector<Bytes> expected;
    uint32_t seed = 30;
    for (std::size_t size : sizes) {
      Bytes in = le_bytes (random_samples ((size + 1) / 2, seed++));
      in.resize (size);
      const Bytes out = expected_bytes (pair, model, in);
      if (!out.empty ())
        expected.push_back (out);
      ASSERT_EQ (p.push (in), GST_FLOW_OK);
    }
    const std::vector<Bytes> got = p.finish ();
    EXPECT_EQ (p.error, nullptr) << (p.error ? p.error->message : "");
    ASSERT_EQ (got.size (), expected.size ());
    for (std::size_t i = 0; i < got.size (); i++) {
      expect_initialised (got[i], "output buffer " + std::to_string (i));
      EXPECT_EQ (got[i], expected[i]) << "output buffer " << i;
    }
  }
}

/* A refused pair, from the start or after a caps change on either side,
 * stops the pipeline with a not-negotiated error; what came before the
 * change was converted. */
TEST (BadInput, RefusedPairsStopThePipelineWithNotNegotiated)
{
  const struct {
    const char *what;
    Pair start, change;         /* change.in_rate 0: the output side changes */
  } cases[] = {
    { "refused from the start", { 16000, 24000 }, { 0, 0 } },
    { "outside the templates", { 44100, 8000 }, { 0, 0 } },
    { "no rate in common", { 16000, 48000 }, { 0, 0 } },
    { "input changes to a refused rate", { 16000, 32000 }, { 11025, 32000 } },
    { "input leaves the templates", { 8000, 16000 }, { 48000, 16000 } },
    { "output changes to a refused rate", { 32000, 8000 }, { 0, 11025 } },
  };
  for (const auto &c : cases) {
    Pipeline p (c.start.in_rate, c.start.out_rate);
    p.play ();
    const Bytes first = le_bytes (random_samples (320, 40));
    InstanceModel model;
    const bool changes = c.change.in_rate != 0 || c.change.out_rate != 0;
    Bytes expected_first;
    if (changes)
      expected_first = expected_bytes (c.start, model, first);
    GstFlowReturn flow = p.push (first);
    if (changes) {
      /* Let the first buffer through before the caps change. */
      Bytes got_first;
      ASSERT_TRUE (p.pull (&got_first, 5 * GST_SECOND)) << c.what;
      EXPECT_EQ (got_first, expected_first);
      if (c.change.in_rate != 0)
        p.set_input_rate (c.change.in_rate);
      else
        p.set_output_rate (c.change.out_rate);
    }
    for (int k = 0; k < 4 && flow == GST_FLOW_OK; k++)
      flow = p.push (le_bytes (random_samples (320, 41 + k)));
    const std::vector<Bytes> rest = p.finish ();
    ASSERT_NE (p.error, nullptr) << c.what;
    EXPECT_EQ (p.flow_return, GST_FLOW_NOT_NEGOTIATED) << c.what << ": " << p.error->message;
    EXPECT_TRUE (rest.empty ()) << c.what;
  }
}

/* Equal rates whose caps differ in another field (a downstream that wants
 * layout=interleaved, as audio sinks' templates say, after a source that
 * does not set it) keep GstBaseTransform out of passthrough: the element
 * still hands the samples on unchanged, in whole samples for odd sizes
 * too. */
TEST (BadInput, EqualRatesWithOtherCapsFieldsPassTheSamplesOn)
{
  for (int rate : { 8000, 16000, 11025, 32000 }) {
    Pipeline p (rate, rate);
    Pipeline::set_caps (p.filter, raw_caps (rate, ", layout=(string)interleaved"));
    p.play ();
    Bytes sent;
    for (std::size_t size : { 640, 7, 0, 2, 1, 3 }) {
      Bytes in = le_bytes (random_samples ((size + 1) / 2, 70));
      in.resize (size);
      sent.insert (sent.end (), in.begin (), in.end ());
      ASSERT_EQ (p.push (in), GST_FLOW_OK);
    }
    const std::vector<Bytes> got = p.finish ();
    EXPECT_EQ (p.error, nullptr) << rate << ": " << (p.error ? p.error->message : "");
    Bytes joined;
    for (const Bytes &b : got) {
      EXPECT_EQ (b.size () % 2, 0u) << rate;
      joined.insert (joined.end (), b.begin (), b.end ());
    }
    sent.pop_back ();   /* 653 bytes: the last one waits for the rest of its sample */
    EXPECT_EQ (joined, sent) << rate;
    EXPECT_EQ (got.size (), 5u) << rate;   /* the empty buffer sends nothing */
    for (const Bytes &b : got)
      expect_initialised (b, std::to_string (rate));
  }
}

/* A downstream pool of larger buffers gives correct, trimmed output; one of
 * smaller buffers stops the pipeline with the element's own error, but
 * going down, where appsrc's buffers, the element's alone, take their own
 * output and the pool is not needed. */
TEST (BadInput, DownstreamPoolOfTheWrongSizeInAPipeline)
{
  const Bytes in = le_bytes (random_samples (320, 50));
  for (const Pair &pair : kConvertedPairs) {
    const guint needed = static_cast<guint> (in.size () * pair.out_rate / pair.in_rate);
    for (const guint pool_size : { needed + 1, 4 * needed + 4096, needed - 2 }) {
      Pipeline p (pair.in_rate, pair.out_rate);
      add_pool_probe (p.tarnwick, pool_size);
      p.play ();
      InstanceModel model;
      const Bytes expected = expected_bytes (pair, model, in);
      GstFlowReturn flow = GST_FLOW_OK;
      for (int k = 0; k < 3 && flow == GST_FLOW_OK; k++)
        flow = p.push (in);
      const std::vector<Bytes> got = p.finish ();
      const std::string what = pair_name (pair) + ", pool of " + std::to_string (pool_size)
          + " bytes for " + std::to_string (needed);
      SCOPED_TRACE (what);
      if (pool_size >= needed || pair.in_rate > pair.out_rate) {
        EXPECT_EQ (p.error, nullptr) << (p.error ? p.error->message : "");
        ASSERT_EQ (got.size (), 3u);
        expect_initialised (got[0], what);
        EXPECT_EQ (got[0], expected);
      } else {
        ASSERT_NE (p.error, nullptr);
        EXPECT_TRUE (g_error_matches (p.error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED))
            << p.error->message;
        EXPECT_NE (std::string (p.error->message).find ("too small"), std::string::npos)
            << p.error->message;
        EXPECT_TRUE (got.empty ());
      }
    }
  }
}

/* A timed buffer before any caps is refused as not negotiated; the
 * element reads its timestamp with no rate to count in, and complains of
 * nothing (a GLib critical is fatal here). */
TEST (BadInput, ATimedBufferBeforeCapsIsNotNegotiated)
{
  Harness h (gst_harness_new ("tarnwick"));
  GstBuffer *buffer = buffer_of (le_bytes (random_samples (160, 141)));
  GST_BUFFER_PTS (buffer) = GST_SECOND;
  GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
  EXPECT_EQ (gst_harness_push (h, buffer), GST_FLOW_NOT_NEGOTIATED);
}

/* The negotiated allocator's memory is checked as a pool's is: memory
 * shorter than asked (the kernels would write past its end) and no memory
 * at all are element errors that convert nothing and keep what is
 * pending. */
TEST (BadInput, AllocatorMemoryTooShortOrNone)
{
  const Bytes first = le_bytes (random_samples (7, 140));
  const Bytes head (first.begin (), first.end () - 1);         /* a byte pending */
  for (const bool nothing : { false, true }) {
    for (const Pair &pair : kConvertedPairs) {
      SCOPED_TRACE (pair_name (pair) + (nothing ? ", no memory" : ", short memory"));
      Harness h = harness_on_bus (pair.in_rate, pair.out_rate, "");
      GstAllocator *meagre = meagre_allocator_new (nothing);
      gst_harness_set_propose_allocator (h, meagre, NULL);
      gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
          raw_caps (pair.out_rate).c_str ());
      /* Held here too: going down the input would take the output. */
      EXPECT_EQ (push_held (h, buffer_of (head)), GST_FLOW_ERROR);
      const std::string error = posted_error (h.bus ());
      EXPECT_NE (error.find (nothing ? "allocate" : "too small"), std::string::npos) << error;
      const RateConverter &c = tarnwick_of (h)->converter;
      EXPECT_FALSE (c.stage1.initialized);
      EXPECT_FALSE (c.pending.has_byte || c.mid_sample);
      EXPECT_EQ (c.out_samples, 0u);
    }
  }
}

/* Caps that leave out the rate, the format or the channels meet the
 * templates, so the base class alone would let them through: a missing rate
 * reached set_caps (and its assertion, which stopped the host), a missing
 * format or channel count got stereo S32LE announced as mono S16LE. They are
 * refused as an unsupported pair is, with not-negotiated. */
TEST (BadInput, IncompleteCapsAreRefused)
{
  const char *caps[] = {
    "audio/x-raw, format=(string)S16LE, channels=(int)1",
    "audio/x-raw, rate=(int)16000",
    "audio/x-raw, format=(string)S16LE, rate=(int)16000",
    "audio/x-raw, channels=(int)1, rate=(int)16000",
    "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(string)16000",
    "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(int)16000, layout=(string)non-interleaved",
  };
  for (const char *c : caps) {
    Harness h (gst_harness_new ("tarnwick"));
    GstCaps *incomplete = gst_caps_from_string (c);
    EXPECT_FALSE (gst_pad_query_accept_caps (h->sinkpad->peer, incomplete)) << c;
    gst_caps_unref (incomplete);
    h.teardown ();

    Pipeline p (16000, 8000);
    Pipeline::set_caps (p.src, c);
    p.play ();
    p.push (le_bytes (random_samples (320, 95)));
    const std::vector<Bytes> got = p.finish ();
    ASSERT_NE (p.error, nullptr) << c;
    EXPECT_EQ (p.flow_return, GST_FLOW_NOT_NEGOTIATED) << c << ": " << p.error->message;
    EXPECT_TRUE (got.empty ()) << c;
  }
  Harness h (gst_harness_new ("tarnwick"));
  GstCaps *complete = gst_caps_from_string (raw_caps (16000).c_str ());
  EXPECT_TRUE (gst_pad_query_accept_caps (h->sinkpad->peer, complete));
  gst_caps_unref (complete);
}

/* A buffer that cannot be mapped stops the stream with an element error
 * that names it, and changes nothing: the next buffer converts as on an
 * element that never saw the failed one (the copy path once pushed
 * uninitialised bytes). */
TEST (BadInput, BuffersThatCannotBeMappedChangeNothing)
{
  const struct {
    Pair pair;
    const char *out_extra;
    bool output_fails;          /* else the input does */
  } cases[] = {
    { { 8000, 32000 }, "", false }, { { 32000, 8000 }, "", false },
    { { 16000, 8000 }, "", false }, { { 8000, 16000 }, "", false },
    { { 16000, 16000 }, ", layout=(string)interleaved", false },
    { { 8000, 32000 }, "", true }, { { 32000, 8000 }, "", true },
    { { 16000, 16000 }, ", layout=(string)interleaved", true },
  };
  const Bytes first = le_bytes (random_samples (321, 96));
  const Bytes next = le_bytes (random_samples (320, 97));
  for (const auto &c : cases) {
    const std::string what = pair_name (c.pair) + c.out_extra
        + (c.output_fails ? ", output" : ", input");
    SCOPED_TRACE (what);
    Harness h = harness_on_bus (c.pair.in_rate, c.pair.out_rate, c.out_extra);
    GstAllocator *unmappable = NULL;
    if (c.output_fails) {
      unmappable = unmappable_allocator_new ();
      gst_harness_set_propose_allocator (h, unmappable, NULL);
      gst_harness_set_caps_str (h, raw_caps (c.pair.in_rate).c_str (),
          (raw_caps (c.pair.out_rate) + c.out_extra).c_str ());
    }
    EXPECT_EQ (c.output_fails ? push_held (h, buffer_of (first))
        : gst_harness_push (h, unmappable_buffer (first.size ())), GST_FLOW_ERROR);
    const std::string error = posted_error (h.bus ());
    EXPECT_NE (error.find (c.output_fails ? "output" : "input"), std::string::npos)
        << error;
    GstTarnwick *self = tarnwick_of (h);
    EXPECT_FALSE (self->converter.stage1.initialized);
    EXPECT_FALSE (self->converter.stage2.initialized);
    EXPECT_FALSE (self->converter.pending.has_byte || self->converter.pending.has_sample[0]);
    if (!c.output_fails) {
      InstanceModel model;
      EXPECT_EQ (push_bytes (h, next), expected_bytes (c.pair, model, next));
    }
  }
}

/* Offsets count samples at a buffer's own rate: an output buffer does not
 * carry the input's. */
TEST (BadInput, OutputBuffersCarryNoInputOffsets)
{
  for (const Pair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
    GstBuffer *in = buffer_of (le_bytes (random_samples (320, 98)));
    GST_BUFFER_OFFSET (in) = 1000;
    GST_BUFFER_OFFSET_END (in) = 1320;
    ASSERT_EQ (gst_harness_push (h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    EXPECT_EQ (GST_BUFFER_OFFSET (out), GST_BUFFER_OFFSET_NONE);
    EXPECT_EQ (GST_BUFFER_OFFSET_END (out), GST_BUFFER_OFFSET_NONE);
    gst_buffer_unref (out);
  }
}

/* An input whose output would not fit the size type (from 1 GiB on 32-bit
 * targets at 8000 -> 32000) is an element error that says so, before any
 * byte of it is read; transform_size answers FALSE for it and posts
 * nothing, as a size query's answer should. */
TEST (BadInput, BufferTooLargeToConvertIsAnElementError)
{
  Harness h = harness_on_bus (8000, 32000, "");
  const gsize huge = G_MAXSIZE / 4 + 2;
  GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS (h->element);
  gsize other = 0;
  EXPECT_FALSE (klass->transform_size (GST_BASE_TRANSFORM (h->element), GST_PAD_SINK,
          NULL, huge, NULL, &other));
  EXPECT_EQ (gst_bus_pop (h.bus ()), nullptr);

  /* Memory that claims the size it cannot have: never mapped. */
  static guint8 few[4];
  GstBuffer *in = gst_buffer_new ();
  gst_buffer_append_memory (in, gst_memory_new_wrapped (GST_MEMORY_FLAG_READONLY,
          few, huge, 0, huge, NULL, NULL));
  EXPECT_EQ (gst_harness_push (h, in), GST_FLOW_ERROR);
  const std::string error = posted_error (h.bus ());
  EXPECT_NE (error.find ("too large"), std::string::npos) << error;
  EXPECT_FALSE (tarnwick_of (h)->converter.stage1.initialized);
}

}  // namespace
