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
 * It never writes to its input: an OUT that is IN under any name (the same
 * path, a hard link, a symlink) is refused before anything is opened. A
 * failed run deletes OUT only if the run created it; an OUT that was there
 * is rewritten from the start once the pipeline runs, so a run that fails
 * after that leaves it truncated, but in place.
 *
 * Exit status:
 *   0  done (an input with an empty data chunk gives an empty output)
 *   1  usage: wrong arguments, or OUT is the input file
 *   2  an element is missing
 *   3  tarnwick cannot convert this input to RATE: it is not mono S16LE, or
 *      the rate pair is not one tarnwick converts
 *   4  the input cannot be read or parsed, or gives no sample although its
 *      data chunk is not empty
 *   5  the output cannot be written
 *   6  any other pipeline error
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

/* What the input's WAV header says. It describes the input when no caps
 * reached tarnwick, and its data chunk's size tells an empty input from one
 * that gave no sample. */
struct WavHeader {
  bool has_fmt = false;
  guint16 tag = 0;  /* for WAVE_FORMAT_EXTENSIBLE, the subformat's tag */
  guint16 channels = 0;
  guint32 rate = 0;
  guint16 bits = 0;
  guint64 data_bytes = 0;  /* as declared, clipped to the file's size */
};

/* WAV format tags. */
constexpr guint16 kTagPcm = 0x0001;
constexpr guint16 kTagFloat = 0x0003;
constexpr guint16 kTagAlaw = 0x0006;
constexpr guint16 kTagMulaw = 0x0007;
constexpr guint16 kTagExtensible = 0xfffe;

guint32 read_le (const unsigned char *bytes, int count)
{
  guint32 value = 0;
  for (int i = count - 1; i >= 0; i--)
    value = value << 8 | bytes[i];
  return value;
}

/* Walks the chunks after the RIFF header up to the data chunk, keeping the
 * "fmt " fields and the data size. A damaged header just leaves fields
 * unset: wavparse is the judge of what can be read. */
void read_chunks (FILE *file, WavHeader *header)
{
  std::fseek (file, 0, SEEK_END);
  const long file_size = std::ftell (file);
  long offset = 12;
  unsigned char chunk[8];
  while (std::fseek (file, offset, SEEK_SET) == 0
      && std::fread (chunk, 1, sizeof chunk, file) == sizeof chunk) {
    const guint32 size = read_le (chunk + 4, 4);
    if (std::memcmp (chunk, "data", 4) == 0) {
      const long left = file_size - offset - 8;
      header->data_bytes = MIN (static_cast<guint64> (size),
          static_cast<guint64> (MAX (left, 0L)));
      return;
    }
    unsigned char fmt[40] = {0};
    if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16
        && std::fread (fmt, 1, MIN (size, sizeof fmt), file) >= 16) {
      header->has_fmt = true;
      header->tag = read_le (fmt, 2);
      header->channels = read_le (fmt + 2, 2);
      header->rate = read_le (fmt + 4, 4);
      header->bits = read_le (fmt + 14, 2);
      if (header->tag == kTagExtensible && size >= 26)
        header->tag = read_le (fmt + 24, 2);
    }
    offset += 8 + static_cast<long> (size) + (size & 1);
  }
}

/* Checks that the input can be opened and starts like a WAV file, so that
 * the common mistakes get a plain message before any pipeline exists, and
 * reads its header. Whatever else is wrong with the file, wavparse reports
 * on the bus. */
int check_input (const char *path, WavHeader *header)
{
  FILE *file = std::fopen (path, "rb");
  if (file == NULL) {
    g_printerr ("error: cannot read %s: %s\n", path, g_strerror (errno));
    return kInputError;
  }
  unsigned char riff[12] = {0};
  const std::size_t got = std::fread (riff, 1, sizeof riff, file);
  if (got != sizeof riff || std::memcmp (riff, "RIFF", 4) != 0
      || std::memcmp (riff + 8, "WAVE", 4) != 0) {
    std::fclose (file);
    g_printerr ("error: %s is not a WAV file (no RIFF/WAVE header).\n",
        path);
    return kInputError;
  }
  read_chunks (file, header);
  std::fclose (file);
  return kDone;
}

/* Refuses an output that is the input under any name (the same path, a
 * hard link, a symlink to it): filesink would truncate the input before
 * wavparse reads it, and the failure would then delete it. Also tells
 * whether OUT exists already, so that a failed run deletes only a file that
 * it created. */
int check_output (const char *in_path, const char *out_path,
    bool *out_existed)
{
  GStatBuf out_stat;
  GStatBuf in_stat;
  *out_existed = g_lstat (out_path, &out_stat) == 0;
  if (g_stat (out_path, &out_stat) != 0 || g_stat (in_path, &in_stat) != 0)
    return kDone;
  if (out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) {
    g_printerr ("error: %s is the input file %s; the output must be "
        "another file.\n", out_path, in_path);
    return kUsage;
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

/* Names a WAV header's sample format the way caps name it. */
std::string header_format (const WavHeader &header)
{
  const std::string bits = std::to_string (header.bits);
  switch (header.tag) {
    case kTagPcm:
      return header.bits <= 8 ? "U" + bits : "S" + bits + "LE";
    case kTagFloat:
      return "F" + bits + "LE";
    case kTagAlaw:
      return "audio/x-alaw";
    case kTagMulaw:
      return "audio/x-mulaw";
    default: {
      char tag[32];
      g_snprintf (tag, sizeof tag, "WAV format 0x%04x", header.tag);
      return tag;
    }
  }
}

/* Says why tarnwick refused the input, from the caps the probe recorded or,
 * when none reached tarnwick, from the WAV header. */
int report_refusal (InputFormat *input, const WavHeader &header,
    const char *in_path, gint out_rate)
{
  g_mutex_lock (&input->lock);
  bool known = input->known;
  std::string format = input->format;
  gint rate = input->rate;
  gint channels = input->channels;
  g_mutex_unlock (&input->lock);
  if (!known && header.has_fmt) {
    known = true;
    format = header_format (header);
    rate = static_cast<gint> (header.rate);
    channels = header.channels;
  }

  if (!known) {
    g_printerr ("error: %s could not be converted to %d Hz.\n", in_path,
        out_rate);
  } else if (format != "S16LE" || channels != 1) {
    g_printerr ("error: %s holds %s audio with %d channel(s); tarnwick "
        "takes mono S16LE only.\n", in_path, format.c_str (), channels);
  } else {
    g_printerr ("error: tarnwick cannot convert %d Hz to %d Hz.\n", rate,
        out_rate);
  }
  g_printerr ("%s\n", kSupported);
  return kUnsupported;
}

int report_error (GstMessage *message, GstElement *filesrc,
    GstElement *wavparse, GstElement *filesink, InputFormat *input,
    const WavHeader &header, const char *in_path, const char *out_path,
    gint out_rate)
{
  GError *error = NULL;
  gchar *debug = NULL;
  gst_message_parse_error (message, &error, &debug);
  GstObject *origin = GST_MESSAGE_SRC (message);
  int status = kPipelineError;

  if (is_not_negotiated (message, debug)) {
    status = report_refusal (input, header, in_path, out_rate);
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

/* The stream ended. wavparse (1.22 at least) also ends it without an error
 * when it stops before its first buffer: reading from filesrc, it looks for chunks after
 * the data chunk, and fewer than 8 bytes there (the pad byte after the
 * odd-sized data chunk of a mono 24-bit or A-law file with an odd sample
 * count, or stray bytes) end that search with EOS. It then sends its caps
 * and EOS, no data. If tarnwick refused those caps, no buffer carried the
 * refusal back as a not-negotiated error (fed by a push source, wavparse
 * has it returned to that source, which posts the error). So the end is a
 * success only if tarnwick negotiated and something came out, or the input
 * held nothing to convert. */
int report_end (GstElement *tarnwick, InputFormat *input,
    const WavHeader &header, const char *in_path, const char *out_path,
    gint out_rate)
{
  GstPad *src = gst_element_get_static_pad (tarnwick, "src");
  const bool negotiated = gst_pad_has_current_caps (src);
  gst_object_unref (src);
  if (!negotiated)
    return report_refusal (input, header, in_path, out_rate);

  const guint64 samples_in = bytes_in / 2;
  const guint64 samples_out = bytes_out / 2;
  if (samples_out == 0 && bytes_in == 0 && header.data_bytes > 0) {
    g_printerr ("error: wavparse gave no sample of %s, although its data "
        "chunk holds %" G_GUINT64_FORMAT " bytes; the file may be damaged "
        "(stray bytes after the data chunk?).\n", in_path,
        header.data_bytes);
    return kInputError;
  }
  if (samples_out == 0 && bytes_in > 0) {
    g_printerr ("error: the %" G_GUINT64_FORMAT " input samples of %s are "
        "too few to make one at %d Hz.\n", samples_in, in_path, out_rate);
    return kInputError;
  }
  g_print ("done: %s holds %" G_GUINT64_FORMAT " samples at %d Hz "
      "(%.3f s), made from %" G_GUINT64_FORMAT " input samples\n",
      out_path, samples_out, out_rate,
      static_cast<double> (samples_out) / out_rate, samples_in);
  return kDone;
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
  WavHeader header;
  const int input_status = check_input (in_path, &header);
  if (input_status != kDone)
    return input_status;
  bool out_existed = false;
  const int output_status = check_output (in_path, out_path, &out_existed);
  if (output_status != kDone)
    return output_status;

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
          header, in_path, out_path, out_rate);
    } else {
      status = report_end (tarnwick, &input, header, in_path, out_path,
          out_rate);
    }
    gst_message_unref (message);
    break;
  }

  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  /* A conversion that failed leaves no partial output behind, but a file
   * that was there before the run is not the run's to delete. */
  if (status != kDone && !out_existed)
    g_remove (out_path);
  g_mutex_clear (&input.lock);
  return status;
}
