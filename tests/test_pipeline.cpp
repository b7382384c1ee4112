/* The element placed by name in real pipelines, as applications use it. */
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>

#include "app_pipeline.h"
#include "tarnwick_test.h"

namespace {

/* Runs appsrc ! tarnwick ! capsfilter ! appsink over the pieces to EOS or
 * the first error; the samples of every output buffer, joined. */
Samples run_pipeline (AppPipeline &p, const std::vector<Bytes> &pieces)
{
  p.play ();
  for (const Bytes &piece : pieces) {
    if (p.push (piece) != GST_FLOW_OK)
      break;
  }
  const std::vector<Bytes> buffers = p.finish ();
  EXPECT_TRUE (p.ended);
  for (const Bytes &b : buffers)
    EXPECT_EQ (b.size () % 2, 0u) << "an output buffer ends inside a sample";
  return le_samples (joined (buffers));
}

std::vector<Bytes> pieces_of (const Samples &stream, std::size_t piece)
{
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < stream.size (); at += piece) {
    pieces.push_back (le_bytes (Samples (stream.begin () + at,
            stream.begin () + std::min (at + piece, stream.size ()))));
  }
  return pieces;
}

TEST (Pipeline, ConvertsEveryAcceptedPair)
{
  const Samples stream = random_samples (3200, 11);
  std::vector<RatePair> pairs (std::begin (kConvertedPairs), std::end (kConvertedPairs));
  pairs.push_back ({ 16000, 16000 });
  for (const RatePair &pair : pairs) {
    SCOPED_TRACE (pair_name (pair));
    const Samples expected = InstanceModel ().convert (pair.in_rate, pair.out_rate, stream);
    AppPipeline p (pair.in_rate, pair.out_rate);
    EXPECT_EQ (run_pipeline (p, pieces_of (stream, 320)), expected);
    EXPECT_EQ (p.error, nullptr) << (p.error ? p.error->message : "");
  }
}

TEST (Pipeline, RefusedPairIsANotNegotiatedError)
{
  for (const RatePair &pair : kRefusedPairs) {
    SCOPED_TRACE (pair_name (pair));
    AppPipeline p (pair.in_rate, pair.out_rate);
    EXPECT_TRUE (run_pipeline (p, pieces_of (random_samples (640, 12), 320)).empty ());
    ASSERT_NE (p.error, nullptr);
    EXPECT_EQ (p.flow_return, GST_FLOW_NOT_NEGOTIATED) << p.error->message;
  }
}


/* Every buffer that crossed a pad, in order: for a pad probe. */
GstPadProbeReturn record_buffer (GstPad *, GstPadProbeInfo *info, gpointer buffers)
{
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER (info);
  static_cast<std::vector<Bytes> *> (buffers)->push_back (
      take_bytes (gst_buffer_ref (buffer)));
  return GST_PAD_PROBE_OK;
}

/* Runs a gst-launch style description holding an element named tarnwick to
 * EOS or the first error, recording what enters and leaves tarnwick. */
struct Launched {
  explicit Launched (const std::string &description)
  {
    GError *parse_error = NULL;
    pipeline = gst_parse_launch (description.c_str (), &parse_error);
    EXPECT_EQ (parse_error, nullptr) << description;
    if (parse_error != NULL)
      g_error_free (parse_error);
    GstElement *tarnwick = gst_bin_get_by_name (GST_BIN (pipeline), "tarnwick");
    for (auto [pad_name, buffers] : { std::make_pair ("sink", &in), std::make_pair ("src", &out) }) {
      GstPad *pad = gst_element_get_static_pad (tarnwick, pad_name);
      gst_pad_add_probe (pad, GST_PAD_PROBE_TYPE_BUFFER, record_buffer, buffers, NULL);
      if (std::string (pad_name) == "src")
        src_pad = pad;
      else
        gst_object_unref (pad);
    }
    gst_object_unref (tarnwick);
    gst_element_set_state (pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus (pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered (bus, 20 * GST_SECOND,
        static_cast<GstMessageType> (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE (message, nullptr) << description;
    if (message && GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
      GError *gerror = NULL;
      gst_message_parse_error (message, &gerror, NULL);
      error = gerror->message;
      g_error_free (gerror);
    }
    if (message)
      gst_message_unref (message);
    gst_object_unref (bus);
    GstCaps *caps = gst_pad_get_current_caps (src_pad);
    if (caps != NULL) {
      gst_structure_get_int (gst_caps_get_structure (caps, 0), "rate", &out_rate);
      gst_caps_unref (caps);
    }
  }
  ~Launched ()
  {
    gst_element_set_state (pipeline, GST_STATE_NULL);
    gst_object_unref (src_pad);
    gst_object_unref (pipeline);
  }

  GstElement *pipeline;
  GstPad *src_pad = NULL;
  std::vector<Bytes> in, out;
  std::string error;
  gint out_rate = 0;
};

/* The payload of the data chunk of a WAV file. */
Bytes wav_data (const std::string &path)
{
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &length, NULL))
    return Bytes ();
  const Bytes file (contents, contents + length);
  g_free (contents);
  for (std::size_t at = 12; at + 8 <= file.size ();) {
    const std::size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16
        | static_cast<std::size_t> (file[at + 7]) << 24;
    if (std::equal (file.begin () + at, file.begin () + at + 4, "data"))
      return Bytes (file.begin () + at + 8,
          file.begin () + at + 8 + std::min (size, file.size () - at - 8));
    at += 8 + size + size % 2;
  }
  return Bytes ();
}

/* Between the elements users put around it: audioresample in front hands
 * over buffers of alternating, odd sample counts, encoders and file writers
 * behind need whole samples. What leaves the element is what went in,
 * converted in one piece, in whole samples; the WAV file holds exactly it. */
TEST (Pipeline, BetweenOrdinaryNeighbours)
{
  const std::string wav = std::string (g_get_tmp_dir ()) + "/tarnwick-neighbours-"
      + std::to_string (getpid ()) + ".wav";
  const struct {
    const char *front;
    int in_rate, out_rate;
    std::string back;
  } cases[] = {
    { "audiotestsrc num-buffers=40 ! audio/x-raw,rate=44100,channels=2 ! audioconvert"
      " ! audioresample", 16000, 8000, "wavenc ! filesink location=" + wav },
    { "audiotestsrc num-buffers=40 ! audio/x-raw,rate=44100,channels=2 ! audioconvert"
      " ! audioresample", 32000, 8000, "wavenc ! filesink location=" + wav },
    { "audiotestsrc num-buffers=40 wave=white-noise ! audio/x-raw,rate=22050 ! audioconvert"
      " ! audioresample", 8000, 32000, "wavenc ! filesink location=" + wav },
    { "audiotestsrc num-buffers=2 samplesperbuffer=615", 16000, 8000, "mulawenc ! fakesink" },
    { "audiotestsrc num-buffers=3 samplesperbuffer=615", 32000, 8000, "alawenc ! fakesink" },
  };
  for (const auto &c : cases) {
    /* A target root may lack the encoders (gst-plugins-good): the element's
     * own output is still checked. */
    const std::string encoder = c.back.substr (0, c.back.find (' '));
    GstElementFactory *factory = gst_element_factory_find (encoder.c_str ());
    std::string back = factory != NULL ? c.back : "fakesink";
    /* mulawenc and alawenc take native-endian S16 only: on a big-endian
     * host audioconvert goes between, so that every host checks the same
     * output of the element. */
    GstCaps *s16le = gst_caps_from_string ("audio/x-raw, format=S16LE");
    if (factory != NULL && !gst_element_factory_can_sink_any_caps (factory, s16le))
      back = "audioconvert ! " + back;
    gst_caps_unref (s16le);
    if (factory != NULL)
      gst_object_unref (factory);
    const std::string description = std::string (c.front)
        + " ! audio/x-raw,format=S16LE,channels=1,rate=" + std::to_string (c.in_rate)
        + " ! tarnwick name=tarnwick ! audio/x-raw,rate=" + std::to_string (c.out_rate)
        + " ! " + back;
    SCOPED_TRACE (description);
    g_remove (wav.c_str ());
    Launched run (description);
    EXPECT_EQ (run.error, "");
    ASSERT_FALSE (run.out.empty ());
    for (const Bytes &b : run.out)
      EXPECT_EQ (b.size () % 2, 0u);
    const Bytes converted = le_bytes (
        InstanceModel ().convert (c.in_rate, c.out_rate, joined (run.in)));
    EXPECT_EQ (joined (run.out), converted);
    if (back.rfind ("wavenc", 0) == 0) {
      EXPECT_EQ (wav_data (wav), converted);
    }
  }
  g_remove (wav.c_str ());
}

/* appsrc hands over buffers of random byte counts, odd, even and empty:
 * every output buffer holds whole samples and together they are the stream
 * converted in one piece. */
TEST (Pipeline, BuffersOfAnySizeGiveTheOnePieceConversion)
{
  std::mt19937 generator (90);
  std::uniform_int_distribution<int> size (0, 3000);
  for (const RatePair &pair : kConvertedPairs) {
    SCOPED_TRACE (pair_name (pair));
    std::vector<Bytes> pieces;
    for (int k = 0; k < 60; k++) {
      Bytes piece = le_bytes (random_samples (1501, static_cast<uint32_t> (k)));
      piece.resize (static_cast<std::size_t> (k < 4 ? std::vector<int> { 0, 1, 0, 3 }[k]
              : size (generator)));
      pieces.push_back (piece);
    }
    AppPipeline p (pair.in_rate, pair.out_rate);
    EXPECT_EQ (run_pipeline (p, pieces),
        InstanceModel ().convert (pair.in_rate, pair.out_rate, joined (pieces)));
    EXPECT_EQ (p.error, nullptr) << (p.error ? p.error->message : "");
  }
}

/* When downstream leaves the rate open the element keeps the input's rate
 * (passthrough) if it may, and otherwise converts to a rate it allows, the
 * nearest first. */
TEST (Pipeline, OpenRatesDownstreamAreFixated)
{
  const struct {
    int in_rate;
    const char *downstream;   /* caps after the element, "" for none */
    int out_rate;
  } cases[] = {
    { 16000, "", 16000 },
    { 22050, "", 22050 },
    { 32000, "", 32000 },
    { 16000, "audio/x-raw,rate=[9000,32000]", 16000 },
    { 16000, "audio/x-raw,rate={11025,32000,8000}", 8000 },
    { 8000, "audio/x-raw,rate={32000,16000}", 16000 },
    { 16000, "audio/x-raw,rate=[17000,48000]", 32000 },
    { 32000, "audio/x-raw,rate=[4000,20000]", 16000 },
  };
  for (const auto &c : cases) {
    const std::string description = "audiotestsrc num-buffers=3 ! audio/x-raw,format=S16LE,"
        "channels=1,rate=" + std::to_string (c.in_rate) + " ! tarnwick name=tarnwick ! "
        + (*c.downstream ? std::string (c.downstream) + " ! " : "") + "fakesink";
    Launched run (description);
    EXPECT_EQ (run.error, "") << description;
    EXPECT_EQ (run.out_rate, c.out_rate) << description;
  }
}

/* The same choice from either pad, as the base class asks for it. */
TEST (Pipeline, FixateCapsChoosesFromEitherSide)
{
  const struct {
    GstPadDirection direction;
    int fixed_rate;
    const char *other;
    int chosen;
  } cases[] = {
    { GST_PAD_SINK, 16000, "audio/x-raw, format=S16LE, channels=1, rate=[8000,32000]", 16000 },
    { GST_PAD_SRC, 8000, "audio/x-raw, format=S16LE, channels=1, rate={44100,32000,16000}", 16000 },
    { GST_PAD_SRC, 8000, "audio/x-raw, format=S16LE, channels=1, rate=[20000,48000]", 32000 },
    { GST_PAD_SINK, 32000, "audio/x-raw, format=S16LE, channels=1, rate=11025;"
      " audio/x-raw, format=S16LE, channels=1, rate=8000", 8000 },
  };
  GstElement *element = gst_element_factory_make ("tarnwick", NULL);
  ASSERT_NE (element, nullptr);
  GstBaseTransformClass *klass = GST_BASE_TRANSFORM_GET_CLASS (element);
  for (const auto &c : cases) {
    GstCaps *fixed = gst_caps_from_string (raw_caps (c.fixed_rate).c_str ());
    GstCaps *result = klass->fixate_caps (GST_BASE_TRANSFORM (element), c.direction,
        fixed, gst_caps_from_string (c.other));
    ASSERT_TRUE (gst_caps_is_fixed (result)) << c.other;
    gint rate = 0;
    gst_structure_get_int (gst_caps_get_structure (result, 0), "rate", &rate);
    EXPECT_EQ (rate, c.chosen) << c.other;
    gst_caps_unref (result);
    gst_caps_unref (fixed);
  }
  gst_object_unref (element);
}

}  // namespace
