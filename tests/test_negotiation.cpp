/* Rate negotiation and buffer sizing, through the element's base-class
 * operations and through a harness. */
#include "negotiation_model.h"
#include "tarnwick_test.h"

namespace {

// The tests call the element's operations straight through the class structure returned here, so
// one operation can be checked with no pads, state change or data flow. Where the result depends
// on caps events and buffers, they push through a harness or a parsed pipeline instead. Element
// holds the instance for the direct calls and carries the recorded rates from set_caps to
// transform_size and transform.
GstBaseTransformClass *transform_class (GstElement *element)
{
  return GST_BASE_TRANSFORM_GET_CLASS (element);
}

// Owns the one reference gst_element_factory_make hands out and drops it on destruction. Pass it
// by reference: a copy would drop the same reference a second time.
struct Element {
  Element () : element (gst_element_factory_make ("tarnwick", NULL)) {}
  ~Element () { gst_object_unref (element); }
  GstBaseTransform *trans () const { return GST_BASE_TRANSFORM (element); }
  GstTarnwick *self () const { return reinterpret_cast<GstTarnwick *> (element); }
  // Parses both texts and calls the element's own set_caps, bypassing the base class's
  // negotiation, so a pair that negotiation would stop earlier still reaches the check under test.
  // The caps remain ours and are released after the call.
  gboolean set_caps (const std::string &in, const std::string &out) const
  {
    GstCaps *incaps = gst_caps_from_string (in.c_str ());
    GstCaps *outcaps = gst_caps_from_string (out.c_str ());
    const gboolean ok = transform_class (element)->set_caps (trans (), incaps, outcaps);
    gst_caps_unref (incaps);
    gst_caps_unref (outcaps);
    return ok;
  }
  GstElement *element;
};

TEST (Negotiation, SetCapsAcceptsEqualRatesAndTheSixPairs)
{
  // Besides the six converting pairs, equal rates pass even at 11025, which takes part in no
  // conversion. The refused rows include exact ratios at other rates (11025 to 22050), a ratio of
  // three (8000 to 24000) and a rate off by one (32001).
  const struct {
    int in_rate, out_rate;
    bool accepted;
  } cases[] = {
    { 8000, 16000, true }, { 8000, 32000, true }, { 16000, 8000, true },
    { 16000, 32000, true }, { 32000, 16000, true }, { 32000, 8000, true },
    { 16000, 16000, true }, { 11025, 11025, true }, { 8000, 8000, true },
    { 11025, 22050, false }, { 12000, 24000, false }, { 16000, 11025, false },
    { 32000, 32001, false }, { 8000, 24000, false },
  };
  // One element serves every row, and the refused rows come last: after 8000 to 8000 is accepted,
  // five refusals in a row must leave both recorded rates at 8000.
  Element e;
  int in_rate = 0, out_rate = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE (pair_name ({ c.in_rate, c.out_rate }));
    EXPECT_EQ (e.set_caps (raw_caps (c.in_rate), raw_caps (c.out_rate)), c.accepted);
    /* An accepted pair is recorded; a refused one keeps the last accepted. */
    if (c.accepted) {
      in_rate = c.in_rate;
      out_rate = c.out_rate;
    }
    EXPECT_EQ (e.self ()->in_rate, in_rate);
    EXPECT_EQ (e.self ()->out_rate, out_rate);
  }
}

TEST (Negotiation, SetCapsWithoutRateIsAFatalContractBreach)
{
  // The element is built inside each death statement, so the abort happens in the child process.
  // The pattern leaves the source line number open but names in_struct or out_struct, which tells
  // the two assertions apart; in the second statement the input has a rate, so the output's check
  // is the one reached.
  const std::string no_rate = "audio/x-raw, format=(string)S16LE, channels=(int)1";
  EXPECT_DEATH (Element ().set_caps (no_rate, raw_caps (8000)),
      "src/gsttarnwick\\.cpp:[0-9]+:gst_tarnwick_set_caps: assertion failed: "
      "\\(gst_structure_get_int \\(in_struct, \"rate\", &rate\\)\\)");
  EXPECT_DEATH (Element ().set_caps (raw_caps (8000), no_rate),
      "src/gsttarnwick\\.cpp:[0-9]+:gst_tarnwick_set_caps: assertion failed: "
      "\\(gst_structure_get_int \\(out_struct, \"rate\", &rate\\)\\)");
}

// GST_PAD_SINK says that caps describes the input side, so the result is what the output side may
// carry. A null filter_str means no filter. The caller owns the returned caps and must unref them.
GstCaps *transform_caps (const Element &e, const char *caps_str, const char *filter_str)
{
  GstCaps *caps = gst_caps_from_string (caps_str);
  GstCaps *filter = filter_str ? gst_caps_from_string (filter_str) : NULL;
  GstCaps *result = transform_class (e.element)->transform_caps (e.trans (),
      GST_PAD_SINK, caps, filter);
  gst_caps_unref (caps);
  if (filter)
    gst_caps_unref (filter);
  return result;
}

TEST (Negotiation, TransformCapsWidensTheFirstStructuresRate)
{
  // 44100 is replaced by the range although it lies outside it. The 44100 filter meets a range
  // ending at 32000, so nothing is left, while ANY and EMPTY have no structure to widen and come
  // back as they were.
  const struct {
    const char *caps, *filter, *expected;
  } cases[] = {
    { "audio/x-raw, format=S16LE, rate=44100, channels=1", NULL,
      "audio/x-raw, format=S16LE, rate=[8000, 32000], channels=1" },
    /* Only the first structure is widened. */
    { "audio/x-raw, rate=16000; audio/x-raw, rate=44100", NULL,
      "audio/x-raw, rate=[8000, 32000]; audio/x-raw, rate=44100" },
    /* The filter's order of structures is kept. */
    { "audio/x-raw, format=S16LE, rate=16000, channels=1",
      "audio/x-raw, rate=32000; audio/x-raw, rate=8000",
      "audio/x-raw, rate=32000, format=S16LE, channels=1; "
      "audio/x-raw, rate=8000, format=S16LE, channels=1" },
    { "audio/x-raw, rate=16000", "audio/x-raw, rate=44100", "EMPTY" },
    { "ANY", NULL, "ANY" },
    { "EMPTY", NULL, "EMPTY" },
  };
  Element e;
  for (const auto &c : cases) {
    GstCaps *result = transform_caps (e, c.caps, c.filter);
    GstCaps *expected = gst_caps_from_string (c.expected);
    EXPECT_TRUE (gst_caps_is_equal (result, expected))
        << c.caps << " gave " << gst_caps_to_string (result);
    // gst_caps_is_equal compares sets and would accept 8000 listed before 32000. Strict equality
    // also compares the order, which matters as a preference once a filter with several structures
    // is applied.
    if (c.filter != NULL && gst_caps_get_size (expected) > 1) {
      EXPECT_TRUE (gst_caps_is_strictly_equal (result, expected))
          << gst_caps_to_string (result);
    }
    gst_caps_unref (expected);
    gst_caps_unref (result);
  }
}

/* Downstream caps of every form the fuzz target builds, each structure on
 * its own and some together. */
std::vector<negotiation_model::SinkCaps> downstream_caps ()
{
  using negotiation_model::SinkStructure;
  auto one = [] (int rate) {
    SinkStructure s;
    s.rates = { rate };
    return s;
  };
  // For a range, rates holds exactly the two bounds, lowest first; for a list it holds the
  // alternatives in order of preference.
  auto range = [] (int min, int max) {
    SinkStructure s;
    s.form = SinkStructure::kRange;
    s.rates = { min, max };
    return s;
  };
  auto list = [] (std::vector<int> rates) {
    SinkStructure s;
    s.form = SinkStructure::kList;
    s.rates = rates;
    return s;
  };
  SinkStructure no_rate;
  no_rate.form = SinkStructure::kNoRate;
  SinkStructure layout = one (16000);
  layout.layout = true;
  SinkStructure foreign = one (16000);
  foreign.foreign = true;
  SinkStructure bare = range (4000, 20000);
  bare.bare = true;
  // Each inner vector becomes one caps, its structures in order. The ranges are cut around the
  // conversion rates: 8001 to 15999 holds none of 8000, 16000 and 32000 but does hold 11025, one
  // of the input rates tried below.
  const std::vector<std::vector<SinkStructure>> sets = {
    { one (8000) }, { one (16000) }, { one (32000) }, { one (11025) }, { one (4000) },
    { range (4000, 20000) }, { range (9000, 32000) }, { range (17000, 48000) },
    { range (8001, 15999) }, { list ({ 11025, 32000, 8000 }) }, { list ({ 48000, 16000 }) },
    { list ({ 22050 }) }, { no_rate }, { layout }, { foreign, one (8000) }, { bare },
    { one (11025), range (20000, 40000) }, { one (4000), layout, one (8000) },
  };
  std::vector<negotiation_model::SinkCaps> caps;
  for (const auto &structures : sets) {
    negotiation_model::SinkCaps c;
    c.structures = structures;
    caps.push_back (c);
  }
  caps.push_back ({});                  /* EMPTY */
  // ANY has no structures either, so the flag is what distinguishes it from the EMPTY entry before
  // it.
  negotiation_model::SinkCaps any;
  any.any = true;
  caps.push_back (any);
  return caps;
}

/* Through a harness, the element takes the output caps the negotiation
 * model chooses from downstream's, or fails the buffer as not negotiated
 * when it chooses none. */
TEST (Negotiation, OutputCapsAreTheModelsChoice)
{
  // Five input rates against twenty downstream caps make a hundred negotiations, each on a fresh
  // harness so that no earlier choice lingers. 11025 and 22050 belong to no converting pair, so
  // for them just an equal output rate can succeed.
  for (int in_rate : { 8000, 16000, 32000, 11025, 22050 }) {
    for (const negotiation_model::SinkCaps &sink : downstream_caps ()) {
      negotiation_model::SrcCaps src;
      src.rate = in_rate;
      const std::string sink_text = negotiation_model::describe (sink);
      SCOPED_TRACE (std::to_string (in_rate) + " to " + sink_text);
      const negotiation_model::Negotiated chosen = negotiation_model::negotiate (src, sink);

      Harness h (gst_harness_new ("tarnwick"));
      // Downstream's caps go in first, because setting the source caps starts the negotiation,
      // which asks what downstream accepts. Both setters take ownership of the caps passed.
      gst_harness_set_sink_caps (h, gst_caps_from_string (sink_text.c_str ()));
      gst_harness_set_src_caps (h, gst_caps_from_string (negotiation_model::describe (src).c_str ()));
      // Even at 32000 to 8000, 160 samples leave 40, so an accepted pair has output to deliver
      // from this single push.
      const GstFlowReturn flow = gst_harness_push (h, buffer_of (random_samples (160, 3)));
      GstPad *srcpad = gst_element_get_static_pad (h->element, "src");
      GstCaps *caps = gst_pad_get_current_caps (srcpad);
      gst_object_unref (srcpad);
      if (!chosen.accepted) {
        EXPECT_EQ (flow, GST_FLOW_NOT_NEGOTIATED);
        EXPECT_EQ (gst_harness_buffers_received (h), 0u);
      } else {
        EXPECT_EQ (flow, GST_FLOW_OK);
        EXPECT_EQ (gst_harness_buffers_received (h), 1u);
        ASSERT_NE (caps, nullptr);
        const GstStructure *s = gst_caps_get_structure (caps, 0);
        gint rate = 0;
        EXPECT_TRUE (gst_structure_get_int (s, "rate", &rate));
        EXPECT_EQ (rate, chosen.out_rate);
        EXPECT_EQ (static_cast<bool> (gst_structure_has_field (s, "layout")), chosen.out_layout);
      }
      // A refused negotiation may leave the pad without caps, so the release has to allow for
      // null.
      if (caps != NULL)
        gst_caps_unref (caps);
    }
  }
}

TEST (Negotiation, TransformSizeScalesByTheRateRatio)
{
  // direction names the pad that size belongs to: with GST_PAD_SINK other is the output size, with
  // GST_PAD_SRC the input size. Seven bytes at 8000 to 32000 are three whole samples, 6 bytes,
  // times four: 24. For the 64-bit row, 2^28 times 16000 is about 4.3e12, far beyond 32 bits. The
  // last row would need about twice G_MAXSIZE.
  const struct {
    int in_rate, out_rate;
    GstPadDirection direction;
    gsize size;
    gboolean ok;
    gsize other;
  } cases[] = {
    { 32000, 8000, GST_PAD_SINK, 1024, TRUE, 256 },
    { 32000, 8000, GST_PAD_SRC, 256, TRUE, 1024 },
    /* Three samples: the second stage gets one, which waits for its pair. */
    { 32000, 8000, GST_PAD_SINK, 6, TRUE, 0 },
    { 16000, 32000, GST_PAD_SINK, 1024, TRUE, 2048 },
    { 16000, 32000, GST_PAD_SRC, 6, TRUE, 3 },
    /* The odd byte waits for the rest of its sample. */
    { 8000, 32000, GST_PAD_SINK, 7, TRUE, 24 },
    { 16000, 16000, GST_PAD_SINK, 640, TRUE, 640 },
    /* The product is formed in 64 bits, also on 32-bit hosts. */
    { 32000, 16000, GST_PAD_SINK, gsize (1) << 28, TRUE, gsize (1) << 27 },
    /* A result that does not fit a size is refused, not wrapped. */
    { 8000, 32000, GST_PAD_SINK, G_MAXSIZE / 2, FALSE, 0 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (pair_name ({ c.in_rate, c.out_rate }) + ", size " + std::to_string (c.size));
    Element e;
    e.set_caps (raw_caps (c.in_rate), raw_caps (c.out_rate));
    // No row expects 12345, so an operation that answers TRUE without writing the size is caught,
    // even where the right answer is 0.
    gsize other = 12345;
    EXPECT_EQ (transform_class (e.element)->transform_size (e.trans (), c.direction,
            NULL, c.size, NULL, &other), c.ok);
    if (c.ok) {
      EXPECT_EQ (other, c.other);
    }
  }
}

// Without a recorded pair there is no ratio to scale by, so both directions must refuse rather
// than divide by a rate that was never set.
TEST (Negotiation, TransformSizeBeforeCapsAnswersFalse)
{
  Element e;
  for (GstPadDirection direction : { GST_PAD_SINK, GST_PAD_SRC }) {
    gsize other = 0;
    EXPECT_FALSE (transform_class (e.element)->transform_size (e.trans (),
            direction, NULL, 640, NULL, &other));
  }
}

TEST (Negotiation, UnitSizeIsAlways512)
{
  Element e;
  // The answer does not depend on the caps, not even on their being audio. It does not restrict
  // buffer sizes either: transform_size above answers for 6 and 7 bytes.
  for (const char *caps_str : { "audio/x-raw, rate=16000", "video/x-raw", "ANY" }) {
    GstCaps *caps = gst_caps_from_string (caps_str);
    gsize size = 0;
    EXPECT_TRUE (transform_class (e.element)->get_unit_size (e.trans (), caps, &size));
    EXPECT_EQ (size, 512u);
    gst_caps_unref (caps);
  }
}

TEST (Negotiation, RefusedPairsFailWithNotNegotiated)
{
  const int pairs[][2] = { { 16000, 11025 }, { 11025, 22050 }, { 12000, 24000 },
    { 8000, 24000 } };
  // Here the refusal must surface as the flow return of the first push, with nothing delivered
  // downstream, not just as a FALSE from set_caps.
  for (const auto &pair : pairs) {
    SCOPED_TRACE (pair_name ({ pair[0], pair[1] }));
    Harness h = tarnwick_harness (pair[0], pair[1]);
    EXPECT_EQ (gst_harness_push (h, buffer_of (random_samples (160, 1))),
        GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ (gst_harness_buffers_received (h), 0u);
  }
}

TEST (Negotiation, EqualRatesPassBuffersThroughUntouched)
{
  for (int rate : { 8000, 11025, 16000, 32000 }) {
    Harness h = tarnwick_harness (rate, rate);
    GstBuffer *in = buffer_of (random_samples (161, 2));
    // The push gives away one reference. This second one keeps the buffer alive, so that the
    // pointer comparison below proves identity and cannot match a new buffer at a reused address.
    gst_buffer_ref (in);
    ASSERT_EQ (gst_harness_push (h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    EXPECT_EQ (out, in) << rate;
    EXPECT_TRUE (gst_base_transform_is_passthrough (GST_BASE_TRANSFORM (h->element)));
    // The first stage was never set up, so the samples did not pass through the converter at all.
    EXPECT_FALSE (tarnwick_of (h)->converter.stage1.initialized);
    gst_buffer_unref (out);
    gst_buffer_unref (in);
  }
}

/* A pair without a conversion that reaches the transform anyway fails every
 * buffer and changes nothing: a refused pair, or no caps at all. (Equal
 * rates are copied: BadInput.EqualRatesWithOtherCapsFieldsPassTheSamplesOn.) */
TEST (Negotiation, TransformRefusesPairsWithoutAConversion)
{
  // 12000 to 24000 goes through set_caps and is refused there; the zeros mark the run in which
  // set_caps is not called.
  for (const auto &pair : { std::make_pair (12000, 24000), std::make_pair (0, 0) }) {
    Element e;
    if (pair.first != 0)
      e.set_caps (raw_caps (pair.first), raw_caps (pair.second));
    GstBuffer *in = buffer_of (random_samples (160, 3));
    // 640 bytes hold 320 samples, twice the 160 going in, so the error cannot come from an output
    // buffer too small for a doubled rate.
    GstBuffer *out = gst_buffer_new_allocate (NULL, 2 * 320, NULL);
    // Repeated calls show that the error persists and that a failed call does not set up the
    // converter for the next one.
    for (int k = 0; k < 3; k++)
      EXPECT_EQ (transform_class (e.element)->transform (e.trans (), in, out), GST_FLOW_ERROR);
    EXPECT_FALSE (e.self ()->converter.stage1.initialized);
    gst_buffer_unref (in);
    gst_buffer_unref (out);
  }
}

/* The element reads and writes samples as one run and puts no audio meta on
 * its buffers, so a non-interleaved layout is refused: at accept-caps, in
 * what the caps queries offer, and so at linking; before, audioconvert
 * behind it failed with a critical on the first buffer. audioconvert in
 * front gives interleaved samples. */
TEST (Negotiation, NonInterleavedLayoutsAreRefused)
{
  Harness h (gst_harness_new ("tarnwick"));
  for (const char *layout : { "interleaved", "non-interleaved" }) {
    // The peer of the harness's sink pad is the element's source pad, so this asks about the
    // layout on the output side.
    GstCaps *caps = gst_caps_from_string (
        raw_caps (16000, std::string (", layout=(string)") + layout).c_str ());
    EXPECT_EQ (gst_pad_query_accept_caps (h->sinkpad->peer, caps),
        std::string (layout) == "interleaved") << layout;
    gst_caps_unref (caps);
  }

  // This pipeline is never started; it exists so that the caps query on the element's sink pad
  // runs with audioconvert linked behind it.
  GstElement *pipeline = gst_parse_launch ("tarnwick name=t ! audioconvert ! fakesink", NULL);
  ASSERT_NE (pipeline, nullptr);
  GstElement *t = gst_bin_get_by_name (GST_BIN (pipeline), "t");
  GstPad *sink = gst_element_get_static_pad (t, "sink");
  GstCaps *offered = gst_pad_query_caps (sink, NULL);
  GstCaps *non_interleaved = gst_caps_from_string ("audio/x-raw, layout=(string)non-interleaved");
  // Empty caps intersect with nothing, so without this check the next one would also pass for an
  // element that offers no caps.
  EXPECT_FALSE (gst_caps_is_empty (offered));
  EXPECT_FALSE (gst_caps_can_intersect (offered, non_interleaved)) << gst_caps_to_string (offered);
  gst_caps_unref (non_interleaved);
  gst_caps_unref (offered);
  gst_object_unref (sink);
  gst_object_unref (t);
  gst_object_unref (pipeline);

  const std::string source = "audiotestsrc num-buffers=5 ! audio/x-raw,format=S16LE,"
      "rate=16000,channels=1,layout=non-interleaved";
  const std::string back = " ! tarnwick ! audio/x-raw,rate=8000 ! audioconvert ! fakesink";
  GError *error = NULL;
  pipeline = gst_parse_launch ((source + back).c_str (), &error);
  // Must stop the test here if there is no error, since the next check reads its message.
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, GST_PARSE_ERROR, GST_PARSE_ERROR_LINK)) << error->message;
  g_error_free (error);
  // gst_parse_launch can return a partly built pipeline along with an error, so both have to be
  // released.
  if (pipeline != NULL)
    gst_object_unref (pipeline);
  // The same source and the same tail, with audioconvert between them, must link and play all five
  // buffers.
  pipeline = gst_parse_launch ((source + " ! audioconvert" + back).c_str (), NULL);
  ASSERT_NE (pipeline, nullptr);
  EXPECT_EQ (play_to_end (pipeline), "");
  // A pipeline that has run must be back in the NULL state before its last reference goes; the
  // first one above was never started and needs no such step.
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
}

}  // namespace
