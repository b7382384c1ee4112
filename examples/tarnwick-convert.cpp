/* tarnwick-convert: converts a mono S16LE WAV file to another sample rate
 * with the tarnwick element.
 *
 *   tarnwick-convert IN.wav OUT.wav RATE
 *
 * It builds, element by element, the pipeline
 *
 *   filesrc ! wavparse ! tarnwick ! audio/x-raw,rate=RATE ! wavenc ! filesink
 *
 * runs it to the end of the file, reports progress while it runs and tells
 * apart the errors an application meets: the plugin is not installed, the
 * rate pair is not one tarnwick converts, the input cannot be read or is not
 * a WAV file, the output cannot be written.
 *
 * Exit status: 0 done, 1 usage, 2 an element is missing, 3 tarnwick cannot
 * convert this input to RATE, 4 the input cannot be read or parsed, 5 the
 * output cannot be written, 6 any other pipeline error.
 */
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum ExitStatus : int {
  kDone = 0,
  kUsage = 1,
  kMissingElement = 2,
  kUnsupported = 3,
  kInputError = 4,
  kOutputError = 5,
  kPipelineError = 6,
};

constexpr const char *kSupported =
    "tarnwick converts mono S16LE audio between 8000, 16000 and 32000 Hz:\n"
    "  8000 -> 16000, 8000 -> 32000, 16000 -> 32000,\n"
    "  32000 -> 16000, 32000 -> 8000, 16000 -> 8000,\n"
    "and passes audio through unchanged when both rates are equal.";

/* What the tarnwick sink pad was offered, recorded by a pad probe so that a
 * negotiation failure can say what the input was. */
struct InputFormat {
  GMutex lock;
  bool known = false;
  std::string format;
  gint rate = 0;
  gint channels = 0;
};

/* Bytes that went into tarnwick and into wavenc, counted by pad probes on
 * the streaming thread. */
std::atomic<guint64> bytes_in{0};
std::atomic<guint64> bytes_out{0};

GstPadProbeReturn on_tarnwick_sink (GstPad *pad, GstPadProbeInfo *info,
    gpointer user_data)
{
  (void) pad;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    bytes_in += gst_buffer_get_size (GST_PAD_PROBE_INFO_BUFFER (info));
    return GST_PAD_PROBE_OK;
  }
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT (info);
  if (GST_EVENT_TYPE (event) != GST_EVENT_CAPS)
    return GST_PAD_PROBE_OK;

  GstCaps *caps = NULL;
  gst_event_parse_caps (event, &caps);
  const GstStructure *s = gst_caps_get_structure (caps, 0);
  auto *input = static_cast<InputFormat *> (user_data);
  g_mutex_lock (&input->lock);
  input->known = true;
  const gchar *format = gst_structure_get_string (s, "format");
  input->format = format != NULL ? format : gst_structure_get_name (s);
  gst_structure_get_int (s, "rate", &input->rate);
  gst_structure_get_int (s, "channels", &input->channels);
  g_mutex_unlock (&input->lock);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_wavenc_sink (GstPad *pad, GstPadProbeInfo *info,
    gpointer user_data)
{
  (void) pad;
  (void) user_data;
  bytes_out += gst_buffer_get_size (GST_PAD_PROBE_INFO_BUFFER (info));
  return GST_PAD_PROBE_OK;
}

/* Makes an element by factory name; NULL with a message when the plugin
 * that provides it is not installed. */
GstElement *make (const char *factory, const char *package)
{
  GstElement *element = gst_element_factory_make (factory, NULL);
  if (element == NULL) {
    g_printerr ("error: the GStreamer element '%s' is not available.\n",
        factory);
    g_printerr ("%s\n", package);
  }
  return element;
}

/* Checks that the input can be opened and starts like a WAV file, so that
 * the common mistakes get a plain message before any pipeline exists.
 * Whatever else is wrong with the file, wavparse reports on the bus. */
int check_input (const char *path)
{
  FILE *file = std::fopen (path, "rb");
  if (file == NULL) {
    g_printerr ("error: cannot read %s: %s\n", path, g_strerror (errno));
    return kInputError;
  }
  unsigned char header[12] = {0};
  const std::size_t got = std::fread (header, 1, sizeof header, file);
  std::fclose (file);
  if (got != sizeof header || std::memcmp (header, "RIFF", 4) != 0
      || std::memcmp (header + 8, "WAVE", 4) != 0) {
    g_printerr ("error: %s is not a WAV file (no RIFF/WAVE header).\n",
        path);
    return kInputError;
  }
  return kDone;
}

bool parse_rate (const char *text, gint *rate)
{
  char *end = NULL;
  errno = 0;
  const long value = std::strtol (text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 0
      || value > G_MAXINT)
    return false;
  *rate = static_cast<gint> (value);
  return true;
}

/* True when an error message is GStreamer's "streaming stopped, reason
 * not-negotiated": the flow return travels in the message details. */
bool is_not_negotiated (GstMessage *message, const gchar *debug)
{
  const GstStructure *details = NULL;
  gst_message_parse_error_details (message, &details);
  gint flow = 0;
  if (details != NULL && gst_structure_get_int (details, "flow-return", &flow))
    return flow == GST_FLOW_NOT_NEGOTIATED;
  return debug != NULL && std::strstr (debug, "not-negotiated") != NULL;
}

int report_error (GstMessage *message, GstElement *filesrc,
    GstElement *wavparse, GstElement *filesink, InputFormat *input,
    const char *in_path, const char *out_path, gint out_rate)
{
  GError *error = NULL;
  gchar *debug = NULL;
  gst_message_parse_error (message, &error, &debug);
  GstObject *origin = GST_MESSAGE_SRC (message);
  int status = kPipelineError;

  if (is_not_negotiated (message, debug)) {
    g_mutex_lock (&input->lock);
    if (!input->known) {
      g_printerr ("error: %s could not be converted to %d Hz.\n", in_path,
          out_rate);
    } else if (input->format != "S16LE" || input->channels != 1) {
      g_printerr ("error: %s holds %s audio with %d channel(s); tarnwick "
          "takes mono S16LE only.\n", in_path, input->format.c_str (),
          input->channels);
    } else {
      g_printerr ("error: tarnwick cannot convert %d Hz to %d Hz.\n",
          input->rate, out_rate);
    }
    g_mutex_unlock (&input->lock);
    g_printerr ("%s\n", kSupported);
    status = kUnsupported;
  } else if (origin == GST_OBJECT (filesrc)) {
    g_printerr ("error: cannot read %s: %s\n", in_path, error->message);
    status = kInputError;
  } else if (origin == GST_OBJECT (wavparse)) {
    g_printerr ("error: %s is not a WAV file that can be read: %s\n",
        in_path, error->message);
    status = kInputError;
  } else if (origin == GST_OBJECT (filesink)) {
    g_printerr ("error: cannot write %s: %s\n", out_path, error->message);
    status = kOutputError;
  } else {
    g_printerr ("error: %s: %s\n", GST_OBJECT_NAME (origin), error->message);
  }
  if (debug != NULL)
    g_printerr ("(GStreamer: %s)\n", debug);

  g_clear_error (&error);
  g_free (debug);
  return status;
}

/* Prints how far the conversion is, from the pipeline's position and
 * duration; silent when either is not known yet. */
void report_progress (GstElement *pipeline, gint64 *last_position)
{
  gint64 position = 0;
  gint64 duration = 0;
  if (!gst_element_query_position (pipeline, GST_FORMAT_TIME, &position)
      || !gst_element_query_duration (pipeline, GST_FORMAT_TIME, &duration)
      || duration <= 0 || position == *last_position)
    return;
  *last_position = position;
  g_print ("progress: %.1f s of %.1f s (%d%%)\n",
      static_cast<double> (position) / GST_SECOND,
      static_cast<double> (duration) / GST_SECOND,
      static_cast<int> (100 * position / duration));
}

}  // namespace

int main (int argc, char **argv)
{
  gst_init (&argc, &argv);

  gint out_rate = 0;
  if (argc != 4 || !parse_rate (argv[3], &out_rate)) {
    g_printerr ("usage: %s IN.wav OUT.wav RATE\n"
        "Converts a mono S16LE WAV file to RATE Hz with the tarnwick "
        "element.\n%s\n", argc > 0 ? argv[0] : "tarnwick-convert",
        kSupported);
    return kUsage;
  }
  const char *in_path = argv[1];
  const char *out_path = argv[2];
  const int input_status = check_input (in_path);
  if (input_status != kDone)
    return input_status;

  /* tarnwick first: it is the one most likely to be missing. */
  GstElement *tarnwick = make ("tarnwick",
      "Install libgsttarnwick.so into GStreamer's plugin folder\n"
      "(pkg-config --variable=pluginsdir gstreamer-1.0), or point\n"
      "GST_PLUGIN_PATH at the folder that holds it; check with\n"
      "gst-inspect-1.0 tarnwick.");
  if (tarnwick == NULL)
    return kMissingElement;

  const char *core = "It comes with GStreamer's core plugins (coreelements).";
  const char *good = "It comes with GStreamer's good plugins "
      "(gstreamer1.0-plugins-good).";
  GstElement *filesrc = make ("filesrc", core);
  GstElement *wavparse = make ("wavparse", good);
  GstElement *capsfilter = make ("capsfilter", core);
  GstElement *wavenc = make ("wavenc", good);
  GstElement *filesink = make ("filesink", core);
  if (filesrc == NULL || wavparse == NULL || capsfilter == NULL
      || wavenc == NULL || filesink == NULL)
    return kMissingElement;

  g_object_set (filesrc, "location", in_path, NULL);
  g_object_set (filesink, "location", out_path, NULL);
  GstCaps *out_caps = gst_caps_new_simple ("audio/x-raw",
      "rate", G_TYPE_INT, out_rate, NULL);
  g_object_set (capsfilter, "caps", out_caps, NULL);
  gst_caps_unref (out_caps);

  GstElement *pipeline = gst_pipeline_new ("tarnwick-convert");
  gst_bin_add_many (GST_BIN (pipeline), filesrc, wavparse, tarnwick,
      capsfilter, wavenc, filesink, NULL);
  /* Linking checks the caps of the pads: an output rate outside the range
   * of tarnwick's source pad fails here, before any data flows. */
  if (!gst_element_link (tarnwick, capsfilter)) {
    g_printerr ("error: tarnwick cannot convert to %d Hz.\n%s\n", out_rate,
        kSupported);
    gst_object_unref (pipeline);
    return kUnsupported;
  }
  if (!gst_element_link_many (filesrc, wavparse, tarnwick, NULL)
      || !gst_element_link_many (capsfilter, wavenc, filesink, NULL)) {
    g_printerr ("error: cannot link the pipeline elements.\n");
    gst_object_unref (pipeline);
    return kPipelineError;
  }

  InputFormat input;
  g_mutex_init (&input.lock);
  GstPad *tarnwick_sink = gst_element_get_static_pad (tarnwick, "sink");
  gst_pad_add_probe (tarnwick_sink, static_cast<GstPadProbeType> (
          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
      on_tarnwick_sink, &input, NULL);
  gst_object_unref (tarnwick_sink);
  GstPad *wavenc_sink = gst_element_get_static_pad (wavenc, "sink");
  gst_pad_add_probe (wavenc_sink, GST_PAD_PROBE_TYPE_BUFFER, on_wavenc_sink,
      NULL, NULL);
  gst_object_unref (wavenc_sink);

  g_print ("converting %s to %s at %d Hz\n", in_path, out_path, out_rate);
  /* A failed state change also posts an error on the bus; the loop reads
   * it. Without one, the pipeline could not start for a reason of its own. */
  const bool started = gst_element_set_state (pipeline, GST_STATE_PLAYING)
      != GST_STATE_CHANGE_FAILURE;

  GstBus *bus = gst_element_get_bus (pipeline);
  int status = kPipelineError;
  gint64 last_position = -1;
  for (;;) {
    GstMessage *message = gst_bus_timed_pop_filtered (bus, GST_SECOND / 2,
        static_cast<GstMessageType> (GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (message == NULL) {
      if (!started) {
        g_printerr ("error: the pipeline could not be started.\n");
        break;
      }
      report_progress (pipeline, &last_position);
      continue;
    }
    if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
      status = report_error (message, filesrc, wavparse, filesink, &input,
          in_path, out_path, out_rate);
    } else {
      const guint64 samples_in = bytes_in / 2;
      const guint64 samples_out = bytes_out / 2;
      g_print ("done: %s holds %" G_GUINT64_FORMAT " samples at %d Hz "
          "(%.3f s), made from %" G_GUINT64_FORMAT " input samples\n",
          out_path, samples_out, out_rate,
          static_cast<double> (samples_out) / out_rate, samples_in);
      status = kDone;
    }
    gst_message_unref (message);
    break;
  }

  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  /* A conversion that failed leaves no partial output behind. */
  if (status != kDone && status != kOutputError)
    g_remove (out_path);
  g_mutex_clear (&input.lock);
  return status;
}
