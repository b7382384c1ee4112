/* Faults a stream shows only in corners: timestamps at a rate whose period
 * is no whole number of nanoseconds, no memory between the two stages, a
 * downstream pool's memory kept after use, an element
 * that is never started, and a size query that overflows with a byte
 * pending. Through the plugin as the registry loads it. */
#include "tarnwick_test.h"
#include "test_allocators.h"

namespace {

/* Makes an allocator the process's default for as long as it lives; the
 * system allocator is the default again afterwards. */
class DefaultAllocator {
public:
  explicit DefaultAllocator (GstAllocator *allocator)
  {
    gst_allocator_set_default (GST_ALLOCATOR (gst_object_ref (allocator)));
  }
  ~DefaultAllocator () { gst_allocator_set_default (gst_allocator_find (GST_ALLOCATOR_SYSMEM)); }
  DefaultAllocator (const DefaultAllocator &) = delete;
  DefaultAllocator &operator= (const DefaultAllocator &) = delete;
};

/* Equal rates with unequal caps go through the copy. At 11025 Hz a sample
 * lasts 90702.9 ns: a buffer of 80 samples lasts 7256235 ns, and one that
 * starts with the byte the last buffer left starts half a sample (45351.5
 * ns) before it. Whole-nanosecond periods would be 75 ns short each
 * buffer, and audiorate and muxers behind would see gaps: each buffer
 * ends where the next begins. */
TEST (StreamFaults, CopyAtARateOfNoWholeNanosecondsKeepsTime)
{
  constexpr int kRate = 11025;
  Harness h = harness_on_bus (kRate, kRate, ", layout=(string)interleaved");
  ASSERT_FALSE (gst_base_transform_is_passthrough (GST_BASE_TRANSFORM (h->element)));
  const Bytes stream = le_bytes (random_samples (800, 61));
  /* Whole, split and completing buffers, each giving 80 samples. */
  const std::size_t sizes[] = { 160, 161, 159, 160, 161, 159, 161, 159 };
  const GstClockTime duration_80 = gst_util_uint64_scale_int (80, GST_SECOND, kRate);
  ASSERT_EQ (duration_80, 7256235u);
  std::size_t at = 0, out_samples = 0;
  GstClockTime end = 0;
  for (const std::size_t size : sizes) {
    GstBuffer *in = buffer_of (Bytes (stream.begin () + at, stream.begin () + at + size));
    GST_BUFFER_PTS (in) = gst_util_uint64_scale_int (at, GST_SECOND, 2 * kRate);
    GST_BUFFER_DURATION (in) = gst_util_uint64_scale_int (at + size, GST_SECOND, 2 * kRate)
        - GST_BUFFER_PTS (in);
    at += size;
    GstBuffer *out = gst_harness_push_and_pull (h, in);
    ASSERT_NE (out, nullptr);
    SCOPED_TRACE ("output from sample " + std::to_string (out_samples));
    ASSERT_EQ (gst_buffer_get_size (out), 160u);
    /* The input's own stamps are whole nanoseconds: 1 ns of rounding. */
    const GstClockTime start = gst_util_uint64_scale_int (out_samples, GST_SECOND, kRate);
    EXPECT_LE (GST_BUFFER_PTS (out) > start ? GST_BUFFER_PTS (out) - start
        : start - GST_BUFFER_PTS (out), 1u) << GST_BUFFER_PTS (out) << " for " << start;
    EXPECT_LE (GST_BUFFER_DURATION (out) - duration_80, 1u);
    if (out_samples > 0) {
      EXPECT_EQ (GST_BUFFER_PTS (out), end);
    }
    end = GST_BUFFER_PTS (out) + GST_BUFFER_DURATION (out);
    out_samples += 80;
    gst_buffer_unref (out);
  }
  EXPECT_EQ (posted_error (h.bus ()), "");
}

/* The factor-of-four conversions need no memory between their stages:
 * with a default allocator whose memory cannot be mapped, they convert
 * into the output from the allocator downstream proposed all the same. */
TEST (StreamFaults, NothingBetweenTheStagesIsAllocated)
{
  const Bytes first = le_bytes (random_samples (3000, 62));
  for (const RatePair &pair : { RatePair { 8000, 32000 }, RatePair { 32000, 8000 } }) {
    SCOPED_TRACE (pair_name (pair));
    Harness h = harness_on_bus (pair.in_rate, pair.out_rate, "");
    gst_harness_set_propose_allocator (h, gst_allocator_find (GST_ALLOCATOR_SYSMEM), NULL);
    gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
        raw_caps (pair.out_rate).c_str ());
    GstBuffer *in = buffer_of (first);
    InstanceModel model;
    GstBuffer *out = NULL;
    {
      GstAllocator *unmappable = unmappable_allocator_new ();
      DefaultAllocator scope (unmappable);
      gst_object_unref (unmappable);
      out = gst_harness_push_and_pull (h, in);
    }
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (take_bytes (out), le_bytes (model.convert (pair.in_rate, pair.out_rate, first)));
    EXPECT_EQ (posted_error (h.bus ()), "");
  }
}

/* A downstream pool whose buffers are larger than the output gets every
 * buffer back as it gave it: once downstream is done with the output and
 * the pool is gone, none of the pool's memory is alive. A mapping the
 * element kept would hold its memory for the rest of the process. */
TEST (StreamFaults, LargerPoolBuffersAreAllReleased)
{
  struct PoolCase {
    RatePair pair;
    const char *out_extra;
  };
  const PoolCase cases[] = {
    { { 8000, 16000 }, "" }, { { 16000, 32000 }, "" }, { { 8000, 32000 }, "" },
    { { 16000, 8000 }, "" }, { { 32000, 16000 }, "" }, { { 32000, 8000 }, "" },
    { { 16000, 16000 }, ", layout=(string)interleaved" },
  };
  const Bytes in = le_bytes (random_samples (320, 64));
  for (const PoolCase &c : cases) {
    SCOPED_TRACE (pair_name (c.pair) + c.out_extra);
    const guint needed = static_cast<guint> (in.size () * c.pair.out_rate / c.pair.in_rate);
    GstAllocator *counting = counting_allocator_new ();
    Harness h (gst_harness_new ("tarnwick"));
    add_pool_probe (h->element, 2 * needed + 64, counting);
    gst_harness_set_caps_str (h, raw_caps (c.pair.in_rate).c_str (),
        raw_caps (c.pair.out_rate, c.out_extra).c_str ());
    InstanceModel model;
    for (int k = 0; k < 3; k++) {
      /* Held here too, so that going down it is not converted in place. */
      GstBuffer *held = buffer_of (in);
      GstBuffer *out = gst_harness_push_and_pull (h, gst_buffer_ref (held));
      gst_buffer_unref (held);
      ASSERT_NE (out, nullptr);
      /* Downstream may write into what it got. */
      GstMapInfo map;
      ASSERT_TRUE (gst_buffer_map (out, &map, GST_MAP_READWRITE));
      EXPECT_EQ (Bytes (map.data, map.data + map.size),
          le_bytes (model.convert (c.pair.in_rate, c.pair.out_rate, in)));
      gst_buffer_unmap (out, &map);
      gst_buffer_unref (out);
    }
    EXPECT_GT (counting_allocator_alive (counting), 0) << "the pool was not used";
    h.teardown ();
    EXPECT_EQ (counting_allocator_alive (counting), 0);
    gst_object_unref (counting);
  }
}

/* An application or a bin may set caps and convert through the element's
 * virtual methods without ever starting it, so stop never runs: releasing
 * the element releases everything it allocated all the same. */
TEST (StreamFaults, ElementNeverStartedReleasesWhatItAllocated)
{
  const Bytes in = le_bytes (random_samples (320, 65));
  for (const RatePair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    GstAllocator *counting = counting_allocator_new ();
    {
      DefaultAllocator scope (counting);
      GstElement *element = gst_element_factory_make ("tarnwick", NULL);
      ASSERT_NE (element, nullptr);
      GstBaseTransform *trans = GST_BASE_TRANSFORM (element);
      GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS (element);
      GstCaps *incaps = gst_caps_from_string (raw_caps (pair.in_rate).c_str ());
      GstCaps *outcaps = gst_caps_from_string (raw_caps (pair.out_rate).c_str ());
      EXPECT_TRUE (klass->set_caps (trans, incaps, outcaps));
      InstanceModel model;
      for (int k = 0; k < 2; k++) {
        GstBuffer *inbuf = buffer_of (in);
        gsize outsize = 0;
        ASSERT_TRUE (klass->transform_size (trans, GST_PAD_SINK, incaps,
            gst_buffer_get_size (inbuf), outcaps, &outsize));
        GstBuffer *outbuf = gst_buffer_new_allocate (NULL, outsize, NULL);
        EXPECT_EQ (klass->transform (trans, inbuf, outbuf), GST_FLOW_OK);
        EXPECT_EQ (take_bytes (outbuf), le_bytes (model.convert (pair.in_rate, pair.out_rate, in)));
        gst_buffer_unref (inbuf);
      }
      gst_caps_unref (incaps);
      gst_caps_unref (outcaps);
      gst_object_unref (element);
    }
    EXPECT_EQ (counting_allocator_alive (counting), 0);
    gst_object_unref (counting);
  }
}

/* With a byte pending, the output of a buffer near the largest size does
 * not fit the size type: the size query fails, asked once or again (rather
 * than answering from a conversion it could not plan), and the stream goes
 * on as if it had not been asked. */
TEST (StreamFaults, OverflowingSizeQueryWithAPendingByteFails)
{
  const Bytes stream = le_bytes (random_samples (321, 66));
  const std::size_t first = 3;              /* one sample and a byte */
  const gsize sizes[] = { G_MAXSIZE, G_MAXSIZE - 1, G_MAXSIZE / 2 + 1 };
  for (const RatePair &pair : { RatePair { 8000, 16000 }, RatePair { 16000, 32000 },
           RatePair { 8000, 32000 } }) {
    SCOPED_TRACE (pair_name (pair));
    Harness h = tarnwick_harness (pair.in_rate, pair.out_rate);
    InstanceModel model;
    const Bytes head (stream.begin (), stream.begin () + first);
    const Bytes tail (stream.begin () + first, stream.end ());
    EXPECT_EQ (push_bytes (h, head), le_bytes (model.convert (pair.in_rate, pair.out_rate, head)));
    GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS (h->element);
    /* Each size twice: a failed query leaves nothing to answer the next. */
    for (const gsize size : sizes) {
      for (int asked = 0; asked < 2; asked++) {
        gsize other = 0;
        EXPECT_FALSE (klass->transform_size (GST_BASE_TRANSFORM (h->element), GST_PAD_SINK,
            NULL, size, NULL, &other)) << size << " bytes gave " << other;
      }
    }
    EXPECT_EQ (push_bytes (h, tail), le_bytes (model.convert (pair.in_rate, pair.out_rate, tail)));
  }
}

}  // namespace
