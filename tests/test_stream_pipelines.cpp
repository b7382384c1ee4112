/* The stream as real pipelines hand it over: buffers that split samples
 * (321 bytes) through elements that drop some of them, a rate changed
 * behind the element and back, two streams one after another, and the
 * timestamps of a live source with capture jitter and lost buffers. No
 * sample is read a byte off after any break, nothing of one stream joins
 * the next, and the output's timestamps and offsets are perfect where
 * GStreamer's own resampler makes them perfect. */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <functional>
#include <random>
#include <utility>

#include "tarnwick_test.h"

namespace {

constexpr int kRate = 16000;
constexpr std::size_t kBlock = 321;         /* bytes: splits every other sample */
constexpr gint16 kLevel = 1000;

GstClockTime byte_ns (int rate)
{
  return GST_SECOND / (2 * static_cast<GstClockTime> (rate));
}

/* appsrc ! MIDDLE ! tarnwick ! capsfilter ! appsink, fed from a byte
 * stream in blocks stamped where they lie in it. */
class SplitRun {
public:
  SplitRun (const std::string &middle, int in_rate, int out_rate)
  {
    const std::string description = "appsrc name=src format=time block=true max-bytes=4096 caps=\""
        + raw_caps (in_rate) + "\" ! " + middle + " tarnwick name=t ! capsfilter name=filter caps=\""
        + raw_caps (out_rate) + "\" ! appsink name=sink sync=false";
    pipeline_ = gst_parse_launch (description.c_str (), NULL);
    EXPECT_NE (pipeline_, nullptr) << description;
    src_ = gst_bin_get_by_name (GST_BIN (pipeline_), "src");
    filter_ = gst_bin_get_by_name (GST_BIN (pipeline_), "filter");
    sink_ = gst_bin_get_by_name (GST_BIN (pipeline_), "sink");
    gst_element_set_state (pipeline_, GST_STATE_PLAYING);
  }

  ~SplitRun ()
  {
    gst_element_set_state (pipeline_, GST_STATE_NULL);
    gst_object_unref (src_);
    gst_object_unref (filter_);
    gst_object_unref (sink_);
    gst_object_unref (pipeline_);
  }

  GstElement *element (const char *name) const
  {
    return gst_bin_get_by_name (GST_BIN (pipeline_), name);
  }

  void set_output_rate (int rate)
  {
    GstCaps *caps = gst_caps_from_string (raw_caps (rate).c_str ());
    g_object_set (filter_, "caps", caps, NULL);
    gst_caps_unref (caps);
  }

  void push (const Bytes &bytes, GstClockTime pts, bool discont = false)
  {
    GstBuffer *buffer = buffer_of (bytes);
    GST_BUFFER_PTS (buffer) = pts;
    if (discont)
      GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
    EXPECT_EQ (gst_app_src_push_buffer (GST_APP_SRC (src_), buffer), GST_FLOW_OK);
  }

  /* Ends the stream; the output samples, and where output buffers that
   * start a stretch of the stream (DISCONT) begin among them. */
  void finish (Samples *samples, std::vector<std::size_t> *starts)
  {
    gst_app_src_end_of_stream (GST_APP_SRC (src_));
    while (GstSample *sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink_),
               10 * GST_SECOND)) {
      GstBuffer *buffer = gst_sample_get_buffer (sample);
      /* Buffers passed through are the input's, split as it is: only the
       * converted ones, whole samples each, are read. */
      if (gst_buffer_get_size (buffer) % 2 == 0) {
        if (GST_BUFFER_IS_DISCONT (buffer))
          starts->push_back (samples->size ());
        const Samples got = le_samples (take_bytes (gst_buffer_ref (buffer)));
        samples->insert (samples->end (), got.begin (), got.end ());
      }
      gst_sample_unref (sample);
    }
    EXPECT_TRUE (gst_app_sink_is_eos (GST_APP_SINK (sink_)));
  }

private:
  GstElement *pipeline_, *src_, *filter_, *sink_;
};

/* A constant level comes out at the level, but for the filters' settling
 * after each start of a stretch (the records carry on, and after a rate
 * change a filter takes what another left): a sample read a byte off
 * gives loud noise instead, for the rest of the stream. */
void expect_level (const Samples &out, const std::vector<std::size_t> &starts)
{
  constexpr std::size_t kSettling = 12;
  std::size_t settled = kSettling;
  std::size_t wrong = 0;
  for (std::size_t i = 0, s = 0; i < out.size (); i++) {
    while (s < starts.size () && starts[s] <= i)
      settled = starts[s++] + kSettling;
    if (i >= settled && std::abs (out[i] - kLevel) > 2)
      wrong++;
  }
  EXPECT_EQ (wrong, 0u) << "of " << out.size () << " samples";
  EXPECT_GT (out.size (), 1000u);
}

struct BreakCase {
  const char *name;
  const char *middle;
  int in_rate, out_rate;
  /* Before block k is pushed. */
  std::function<void (SplitRun &, std::size_t k)> before;
};

/* A tenth of the blocks lost in front of the element, as identity's
 * drop-probability loses them, but the first (where a stream's first
 * buffer lies in its samples nothing tells: a live source's timestamps are
 * anywhere) and the same ones every run. */
GstPadProbeReturn lose_a_tenth (GstPad *, GstPadProbeInfo *, gpointer data)
{
  auto *state = static_cast<std::pair<std::mt19937, std::size_t> *> (data);
  const bool lose = state->second++ > 0
      && std::uniform_int_distribution<int> (0, 9) (state->first) == 0;
  return lose ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void drop_a_tenth (SplitRun &run, std::size_t k)
{
  if (k == 0) {
    GstElement *identity = run.element ("i");
    GstPad *pad = gst_element_get_static_pad (identity, "src");
    gst_pad_add_probe (pad, GST_PAD_PROBE_TYPE_BUFFER, lose_a_tenth,
        new std::pair<std::mt19937, std::size_t> (std::mt19937 (11), 0),
        [] (gpointer data) { delete static_cast<std::pair<std::mt19937, std::size_t> *> (data); });
    gst_object_unref (pad);
    gst_object_unref (identity);
  }
}

const BreakCase kBreakCases[] = {
  { "a valve toggled to drop", "valve name=v !", 16000, 8000,
    [] (SplitRun &run, std::size_t k) {
      GstElement *valve = run.element ("v");
      g_object_set (valve, "drop", k % 40 >= 30, NULL);
      gst_object_unref (valve);
    } },
  { "identity dropping a tenth", "identity name=i !", 16000, 8000, drop_a_tenth },
  { "identity dropping a tenth, going up", "identity name=i !", 16000, 32000, drop_a_tenth },
  { "identity dropping a tenth, down by four", "identity name=i !", 32000, 8000, drop_a_tenth },
  { "identity dropping a tenth, up by four", "identity name=i !", 8000, 32000, drop_a_tenth },
  { "passed through for a while and back", "", 16000, 8000,
    [] (SplitRun &run, std::size_t k) {
      if (k % 50 == 20)
        run.set_output_rate (16000);
      else if (k % 50 == 33)
        run.set_output_rate (8000);
    } },
  { "the rate behind changed and back", "", 16000, 8000,
    [] (SplitRun &run, std::size_t k) {
      if (k % 50 == 20)
        run.set_output_rate (32000);
      else if (k % 50 == 40)
        run.set_output_rate (8000);
    } },
};

TEST (StreamPipelines, NoSampleIsReadAByteOffAfterABreak)
{
  for (const BreakCase &c : kBreakCases) {
    SCOPED_TRACE (c.name);
    const Bytes stream = le_bytes (Samples (static_cast<std::size_t> (c.in_rate) * 3, kLevel));
    SplitRun run (c.middle, c.in_rate, c.out_rate);
    std::size_t k = 0;
    for (std::size_t at = 0; at + kBlock <= stream.size (); at += kBlock, k++) {
      if (c.before)
        c.before (run, k);
      run.push (Bytes (stream.begin () + at, stream.begin () + at + kBlock),
          at * byte_ns (c.in_rate));
    }
    Samples out;
    std::vector<std::size_t> starts;
    run.finish (&out, &starts);
    expect_level (out, starts);
  }
}

/* Two streams through one element, the first ending inside a sample and,
 * going down, with a sample unpaired: the second, at time 0 again, is
 * converted as if it came first, whether its first buffer is flagged or
 * not; the records carry on. */
TEST (StreamPipelines, NothingOfOneStreamJoinsTheNext)
{
  const Bytes first = le_bytes (random_samples (1601, 130));
  const Bytes second = le_bytes (random_samples (1600, 131));
  for (const int out_rate : { 8000, 32000 }) {
    for (const bool flagged : { false, true }) {
      SCOPED_TRACE (std::to_string (out_rate) + (flagged ? ", flagged" : ", unflagged"));
      const std::string description = "concat name=c ! tarnwick ! capsfilter caps=\""
          + raw_caps (out_rate) + "\" ! appsink name=sink sync=false "
          "appsrc name=a format=time caps=\"" + raw_caps (kRate) + "\" ! c. "
          "appsrc name=b format=time caps=\"" + raw_caps (kRate) + "\" ! c.";
      GstElement *pipeline = gst_parse_launch (description.c_str (), NULL);
      ASSERT_NE (pipeline, nullptr);
      GstElement *a = gst_bin_get_by_name (GST_BIN (pipeline), "a");
      GstElement *b = gst_bin_get_by_name (GST_BIN (pipeline), "b");
      GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "sink");
      gst_element_set_state (pipeline, GST_STATE_PLAYING);
      InstanceModel model;
      Bytes expected;
      auto feed = [&] (GstElement *src, const Bytes &stream, bool discont) {
        for (std::size_t at = 0; at < stream.size (); at += kBlock) {
          const std::size_t n = std::min (kBlock, stream.size () - at);
          const Bytes piece (stream.begin () + at, stream.begin () + at + n);
          GstBuffer *buffer = buffer_of (piece);
          GST_BUFFER_PTS (buffer) = at * byte_ns (kRate);
          if (at == 0 && discont)
            GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
          gst_app_src_push_buffer (GST_APP_SRC (src), buffer);
          const Bytes out = le_bytes (model.convert (kRate, out_rate, piece));
          expected.insert (expected.end (), out.begin (), out.end ());
        }
        gst_app_src_end_of_stream (GST_APP_SRC (src));
      };
      /* 3201 bytes: a byte left pending and, going down, a sample. */
      feed (a, Bytes (first.begin (), first.end () - 1), false);
      model.new_stream ();
      feed (b, second, flagged);
      Bytes got;
      while (GstSample *sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink),
                 10 * GST_SECOND)) {
        const Bytes out = take_bytes (gst_buffer_ref (gst_sample_get_buffer (sample)));
        got.insert (got.end (), out.begin (), out.end ());
        gst_sample_unref (sample);
      }
      EXPECT_EQ (got, expected);
      gst_element_set_state (pipeline, GST_STATE_NULL);
      for (GstElement *e : { a, b, sink, pipeline })
        gst_object_unref (e);
    }
  }
}

/* The same through a harness, as an application that reuses its element
 * hands it over: after EOS, the next stream's stream-start, caps and
 * segment, and its first buffer at time 0 not flagged. */
TEST (StreamPipelines, ANewStreamAfterEndOfStreamStartsAfresh)
{
  const Bytes first = le_bytes (random_samples (1601, 133));
  const Bytes second = le_bytes (random_samples (1600, 134));
  for (const int out_rate : { 8000, 32000 }) {
    SCOPED_TRACE (out_rate);
    Harness h = tarnwick_harness (kRate, out_rate);
    InstanceModel model;
    const Bytes head (first.begin (), first.end () - 1);
    Bytes expected = le_bytes (model.convert (kRate, out_rate, head));
    Bytes got = push_bytes (h, head);
    ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_eos ()));
    ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_stream_start ("second")));
    GstCaps *caps = gst_caps_from_string (raw_caps (kRate).c_str ());
    ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_caps (caps)));
    gst_caps_unref (caps);
    GstSegment segment;
    gst_segment_init (&segment, GST_FORMAT_TIME);
    ASSERT_TRUE (gst_harness_push_event (h, gst_event_new_segment (&segment)));
    model.new_stream ();
    for (std::size_t at = 0; at < second.size (); at += kBlock) {
      const Bytes piece (second.begin () + at,
          second.begin () + at + std::min (kBlock, second.size () - at));
      GstBuffer *in = buffer_of (piece);
      GST_BUFFER_PTS (in) = at * byte_ns (kRate);
      ASSERT_EQ (gst_harness_push (h, in), GST_FLOW_OK);
      const Bytes out = le_bytes (model.convert (kRate, out_rate, piece));
      expected.insert (expected.end (), out.begin (), out.end ());
    }
    while (GstBuffer *out = gst_harness_try_pull (h)) {
      const Bytes bytes = take_bytes (out);
      got.insert (got.end (), bytes.begin (), bytes.end ());
    }
    EXPECT_EQ (got, expected);
  }
}

/* Element messages of identity's checks, by name. */
struct Imperfections {
  guint timestamps = 0, offsets = 0;
};

GstBusSyncReply count_imperfections (GstBus *, GstMessage *message, gpointer data)
{
  auto *counts = static_cast<Imperfections *> (data);
  if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ELEMENT) {
    const GstStructure *s = gst_message_get_structure (message);
    if (gst_structure_has_name (s, "imperfect-timestamp"))
      counts->timestamps++;
    else if (gst_structure_has_name (s, "imperfect-offset"))
      counts->offsets++;
  }
  return GST_BUS_PASS;
}

struct JitterCase {
  const char *name;
  GstClockTime jitter;          /* each timestamp off by up to this, either way */
  std::size_t lose_every;       /* a buffer lost, unflagged, every so many; 0 none */
  GstClockTime jump;            /* a jump forward at buffer 75 */
};

const JitterCase kJitterCases[] = {
  { "capture jitter", 200 * GST_USECOND, 0, 0 },
  { "capture jitter and a lost buffer in twenty", 200 * GST_USECOND, 20, 0 },
  { "a jump of 40 ms", 0, 0, 40 * GST_MSECOND },
};

/* What identity's checks and audiorate with no tolerance found behind the
 * resampler. */
struct Behind {
  guint imperfect_timestamps = 0, imperfect_offsets = 0;
  guint64 added = 0, dropped = 0;
};

Behind run_behind (const char *resampler, const JitterCase &c)
{
  Behind behind;
  const std::string description = "appsrc name=src format=time caps=\""
      + raw_caps (kRate, ", layout=(string)interleaved") + "\" ! " + resampler + " ! "
      + raw_caps (8000) + " ! identity check-imperfect-timestamp=true check-imperfect-offset=true"
      " ! audiorate tolerance=0 skip-to-first=true name=rate ! fakesink sync=false";
  GstElement *pipeline = gst_parse_launch (description.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr) << description;
  if (pipeline == NULL)
    return behind;
  Imperfections imperfect;
  GstBus *bus = gst_element_get_bus (pipeline);
  gst_bus_set_sync_handler (bus, count_imperfections, &imperfect, NULL);
  gst_object_unref (bus);
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "src");
  std::mt19937 generator (7);
  std::uniform_int_distribution<gint64> jitter (-static_cast<gint64> (c.jitter),
      static_cast<gint64> (c.jitter));
  const Bytes block = le_bytes (random_samples (320, 132));
  for (std::size_t k = 0; k < 150; k++) {
    const gint64 off = c.jitter != 0 ? jitter (generator) : 0;
    const GstClockTime pts = GST_SECOND + k * 20 * GST_MSECOND + (k >= 75 ? c.jump : 0) + off;
    if (c.lose_every != 0 && k % c.lose_every == c.lose_every / 2)
      continue;
    GstBuffer *buffer = buffer_of (block);
    GST_BUFFER_PTS (buffer) = pts;
    GST_BUFFER_DURATION (buffer) = 20 * GST_MSECOND;
    gst_app_src_push_buffer (GST_APP_SRC (src), buffer);
  }
  gst_app_src_end_of_stream (GST_APP_SRC (src));
  gst_object_unref (src);
  EXPECT_EQ (play_to_end (pipeline), "");
  GstElement *rate = gst_bin_get_by_name (GST_BIN (pipeline), "rate");
  g_object_get (rate, "add", &behind.added, "drop", &behind.dropped, NULL);
  gst_object_unref (rate);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  behind.imperfect_timestamps = imperfect.timestamps;
  behind.imperfect_offsets = imperfect.offsets;
  return behind;
}

/* 20 ms buffers stamped as a live source or a network receiver stamps
 * them: behind the element, as behind GStreamer's resampler, identity
 * finds every timestamp and offset perfect and audiorate with no
 * tolerance adds and drops nothing, within the tolerance; a jump beyond it
 * (a jump, or lost buffers that add up) starts the count again at the
 * jump, where audiorate fills the gap. */
TEST (StreamPipelines, JitterDoesNotPassOn)
{
  for (const JitterCase &c : kJitterCases) {
    SCOPED_TRACE (c.name);
    const Behind ours = run_behind ("tarnwick", c);
    const Behind theirs = run_behind ("audioresample", c);
    /* Both start again where the count strays too far, and audiorate
     * fills the same gaps, give or take a sample of rounding each; the
     * offsets start again with the timestamps (GStreamer's resampler
     * gives none for input without them). */
    EXPECT_EQ (ours.imperfect_timestamps, theirs.imperfect_timestamps);
    EXPECT_EQ (ours.imperfect_offsets, ours.imperfect_timestamps);
    EXPECT_LE (ours.added > theirs.added ? ours.added - theirs.added
        : theirs.added - ours.added, ours.imperfect_timestamps);
    EXPECT_EQ (ours.dropped, 0u);
    EXPECT_EQ (theirs.dropped, 0u);
    if (c.lose_every == 0) {
      const guint jumps = c.jump != 0 ? 1 : 0;
      EXPECT_EQ (ours.imperfect_timestamps, jumps);
      EXPECT_EQ (ours.imperfect_offsets, jumps);
      EXPECT_EQ (ours.added, c.jump != 0 ? 320u : 0u);
      EXPECT_EQ (ours.dropped, 0u);
    }
  }
}

}  // namespace
