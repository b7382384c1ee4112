/* tarnwick-convert: converts a mono S16LE WAV file to another sample rate
 * with the tarnwick element.
 *
 *   tarnwick-convert [-h] IN.wav OUT.wav RATE
 *
 * It builds, element by element, the pipeline
 *
 *   filesrc ! wavparse ! tarnwick ! audio/x-raw,rate=RATE ! wavenc ! filesink
 *
 * runs it to the end of the file, shows progress while it runs and tells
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
 * IN may be an RF64 file (a WAV file over 4 GiB). OUT may be '-', the
 * standard output: the WAV header there comes before the data and must
 * hold its sizes, so wavenc writes (through fdsink) an unnamed temporary
 * file, which is copied out once complete. SIGINT, SIGTERM and SIGHUP stop
 * the conversion the same way: the pipeline is stopped, an OUT the run
 * created is deleted, and the program then ends by that signal (status 130,
 * 143 or 129 in the shell). A signal ignored when the program starts (SIGINT
 * in a background job of a script, SIGHUP under nohup) stays ignored.
 *
 * Status lines go to stderr. While it runs, and only when stderr is a
 * terminal, a progress line gives the share of the input converted.
 *
 * Exit status:
 *   0  done (an input with an empty data chunk gives an empty output), or
 *      the usage asked for with -h or --help
 *   1  usage: wrong arguments, OUT is the input file, or OUT is '-' and
 *      the standard output is a terminal or the input
 *   2  an element is missing
 *   3  tarnwick cannot convert this input to RATE: it is not mono S16LE, or
 *      the rate pair is not one tarnwick converts
 *   4  the input cannot be read or parsed, or gives no sample although its
 *      data chunk is not empty, or fewer samples than its data chunk holds
 *   5  the output cannot be written
 *   6  any other pipeline error
 */
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

/* wavparse (1.22 at least) clips a data chunk to 2^31 - 1 bytes, the RF64
 * ones too, and then reads what follows as chunks. For a larger one it is
 * told to ignore the sizes and read to the end of the file, and the probe
 * ends the stream at the data chunk's size instead (0: no limit). Set
 * before the pipeline runs. */
constexpr guint64 kWavparseLargest = G_MAXINT32;
guint64 data_limit = 0;

GstPadProbeReturn on_tarnwick_sink (GstPad *pad, GstPadProbeInfo *info,
    gpointer user_data)
{
  (void) pad;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER (info);
    gsize size = gst_buffer_get_size (buffer);
    const guint64 before = bytes_in;
    if (data_limit != 0 && before + size > data_limit) {
      if (before >= data_limit)
        return GST_PAD_PROBE_DROP;
      size = data_limit - before;
      buffer = gst_buffer_make_writable (buffer);
      gst_buffer_resize (buffer, 0, size);
      GST_PAD_PROBE_INFO_DATA (info) = buffer;
    }
    bytes_in += size;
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

guint64 read_le (const unsigned char *bytes, int count)
{
  guint64 value = 0;
  for (int i = count - 1; i >= 0; i--)
    value = value << 8 | bytes[i];
  return value;
}

/* An RF64 file keeps its RIFF and data sizes in the ds64 chunk that comes
 * first, and writes this in their 32-bit fields. */
constexpr guint32 kRf64Size = 0xffffffff;

/* Walks the chunks after the RIFF header up to the data chunk, keeping the
 * "fmt " fields and the data size (from ds64 in an RF64 file). A damaged
 * header just leaves fields unset: wavparse is the judge of what can be
 * read. */
void read_chunks (FILE *file, bool rf64, WavHeader *header)
{
  fseeko (file, 0, SEEK_END);
  const gint64 file_size = ftello (file);
  gint64 offset = 12;
  guint64 ds64_data_bytes = 0;
  bool has_ds64 = false;
  unsigned char chunk[8];
  while (fseeko (file, offset, SEEK_SET) == 0
      && std::fread (chunk, 1, sizeof chunk, file) == sizeof chunk) {
    guint64 size = read_le (chunk + 4, 4);
    if (std::memcmp (chunk, "data", 4) == 0) {
      if (has_ds64 && size == kRf64Size)
        size = ds64_data_bytes;
      const gint64 left = file_size - offset - 8;
      header->data_bytes = MIN (size, static_cast<guint64> (MAX (left, 0)));
      return;
    }
    unsigned char fields[40] = {0};
    const std::size_t got = std::fread (fields, 1, MIN (size, sizeof fields),
        file);
    if (rf64 && offset == 12 && std::memcmp (chunk, "ds64", 4) == 0
        && got >= 16) {
      has_ds64 = true;
      ds64_data_bytes = read_le (fields + 8, 8);
    }
    if (std::memcmp (chunk, "fmt ", 4) == 0 && got >= 16) {
      header->has_fmt = true;
      header->tag = read_le (fields, 2);
      header->channels = read_le (fields + 2, 2);
      header->rate = read_le (fields + 4, 4);
      header->bits = read_le (fields + 14, 2);
      if (header->tag == kTagExtensible && got >= 26)
        header->tag = read_le (fields + 24, 2);
    }
    offset += 8 + static_cast<gint64> (size) + (size & 1);
  }
}

/* Checks that the input can be opened and starts like a WAV file (RIFF, or
 * RF64 for one over 4 GiB), so that the common mistakes get a plain message
 * before any pipeline exists, and reads its header. Whatever else is wrong
 * with the file, wavparse reports on the bus. */
int check_input (const char *path, WavHeader *header)
{
  FILE *file = std::fopen (path, "rb");
  if (file == NULL) {
    g_printerr ("error: cannot read %s: %s\n", path, g_strerror (errno));
    return kInputError;
  }
  unsigned char riff[12] = {0};
  const std::size_t got = std::fread (riff, 1, sizeof riff, file);
  const bool rf64 = got == sizeof riff && std::memcmp (riff, "RF64", 4) == 0;
  if (got != sizeof riff
      || (std::memcmp (riff, "RIFF", 4) != 0 && !rf64)
      || std::memcmp (riff + 8, "WAVE", 4) != 0) {
    std::fclose (file);
    g_printerr ("error: %s is not a WAV file (no RIFF/WAVE or RF64/WAVE "
        "header).\n", path);
    return kInputError;
  }
  read_chunks (file, rf64, header);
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
    const WavHeader &header, const char *in_path, gint out_rate)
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
  /* A conversion of part of the input is not a success. */
  const guint64 whole_samples = header.data_bytes / 2 * 2;
  if (bytes_in < whole_samples) {
    g_printerr ("error: wavparse gave only %" G_GUINT64_FORMAT " of the %"
        G_GUINT64_FORMAT " bytes of %s's data chunk.\n", bytes_in.load (),
        whole_samples, in_path);
    return kInputError;
  }
  return kDone;
}

/* OUT '-' writes the standard output, which must be able to take a WAV
 * file: not a terminal, and not the input itself (as after a shell's
 * ">> IN.wav"). */
int check_stdout (const char *in_path)
{
  if (isatty (STDOUT_FILENO)) {
    g_printerr ("error: not writing a WAV file to a terminal; redirect the "
        "standard output or name an output file.\n");
    return kUsage;
  }
  GStatBuf out_stat;
  GStatBuf in_stat;
  if (fstat (STDOUT_FILENO, &out_stat) != 0) {
    g_printerr ("error: cannot write the standard output: %s\n",
        g_strerror (errno));
    return kOutputError;
  }
  if (g_stat (in_path, &in_stat) == 0 && out_stat.st_dev == in_stat.st_dev
      && out_stat.st_ino == in_stat.st_ino) {
    g_printerr ("error: the standard output is the input file %s; the "
        "output must be another file.\n", in_path);
    return kUsage;
  }
  return kDone;
}

/* Copies the finished temporary file to the standard output. A reader that
 * goes away ends the program by SIGPIPE, as it ends any writer to a pipe. */
bool copy_to_stdout (int fd)
{
  if (lseek (fd, 0, SEEK_SET) != 0)
    return false;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = read (fd, block, sizeof block);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write (STDOUT_FILENO, block + done, got - done);
      if (put < 0 && errno == EINTR)
        continue;
      if (put < 0)
        return false;
      done += put;
    }
  }
}

/* One conversion: the elements the bus messages are told apart by, what
 * is known of the input, and how the run ended. */
struct Run {
  GMainLoop *loop = NULL;
  GstElement *filesrc = NULL;
  GstElement *wavparse = NULL;
  GstElement *tarnwick = NULL;
  GstElement *sink = NULL;
  InputFormat *input = NULL;
  const WavHeader *header = NULL;
  const char *in_path = NULL;
  const char *out_name = NULL;  /* OUT, or what stands for the stdout */
  gint out_rate = 0;
  int status = kPipelineError;
  int signal = 0;           /* the signal that stopped the run */
  bool progress_shown = false;
};

gboolean on_bus_message (GstBus *bus, GstMessage *message, gpointer data)
{
  (void) bus;
  auto *run = static_cast<Run *> (data);
  if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
    run->status = report_error (message, run->filesrc, run->wavparse,
        run->sink, run->input, *run->header, run->in_path, run->out_name,
        run->out_rate);
  } else if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_EOS) {
    run->status = report_end (run->tarnwick, run->input, *run->header,
        run->in_path, run->out_rate);
  } else {
    return G_SOURCE_CONTINUE;
  }
  g_main_loop_quit (run->loop);
  return G_SOURCE_CONTINUE;
}

/* The signals that end a run, each with its GLib source. */
struct Stopper {
  int signum;
  const char *name;
  Run *run;
  guint source;
};

/* GLib's signal sources run this in the main loop, not in the signal
 * handler, so it may stop the loop. */
gboolean on_signal (gpointer data)
{
  auto *stopper = static_cast<Stopper *> (data);
  Run *run = stopper->run;
  if (run->signal == 0)
    run->signal = stopper->signum;
  g_main_loop_quit (run->loop);
  return G_SOURCE_CONTINUE;
}

/* Rewrites the progress line on the terminal: the share of the input's
 * data that has gone into tarnwick. */
void show_progress (Run *run)
{
  const WavHeader &header = *run->header;
  if (header.data_bytes == 0)
    return;
  const guint64 done = MIN (bytes_in.load (), header.data_bytes);
  g_printerr ("\rprogress: %3d%% of %s", static_cast<int> (
          100 * done / header.data_bytes), run->in_path);
  if (header.rate > 0 && header.bits == 16 && header.channels == 1)
    g_printerr (" (%.1f s of %.1f s)", done / 2.0 / header.rate,
        header.data_bytes / 2.0 / header.rate);
  run->progress_shown = true;
}

gboolean on_progress (gpointer data)
{
  show_progress (static_cast<Run *> (data));
  return G_SOURCE_CONTINUE;
}

void print_usage (FILE *stream, const char *program)
{
  std::fprintf (stream,
      "usage: %s [-h] IN.wav OUT.wav RATE\n"
      "Converts a mono S16LE WAV or RF64 file to RATE Hz with the tarnwick "
      "element.\n"
      "OUT '-' writes the WAV file to the standard output once it is "
      "complete.\n"
      "  -h, --help  print this help and exit\n"
      "%s\n"
      "Exit status: 0 done, 1 usage, 2 an element is missing, 3 unsupported "
      "conversion,\n"
      "4 bad input, 5 output not writable, 6 other pipeline error. "
      "Interrupted by SIGINT,\n"
      "SIGTERM or SIGHUP, it deletes the output it created and ends by that "
      "signal.\n", program, kSupported);
}

}  // namespace

int main (int argc, char **argv)
{
  gst_init (&argc, &argv);

  /* Options come before the operands; "--" ends them, so that a file whose
   * name starts with '-' can be given. A lone '-' is an operand. */
  const char *program = argc > 0 ? argv[0] : "tarnwick-convert";
  const char *operands[3] = {NULL, NULL, NULL};
  int count = 0;
  bool options = true;
  bool usage_error = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (options && std::strcmp (arg, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp (arg, "-h") == 0
            || std::strcmp (arg, "--help") == 0)) {
      print_usage (stdout, program);
      return kDone;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      g_printerr ("error: unknown option %s\n", arg);
      usage_error = true;
    } else if (count < 3) {
      operands[count++] = arg;
    } else {
      usage_error = true;
    }
  }
  gint out_rate = 0;
  if (usage_error || count != 3 || !parse_rate (operands[2], &out_rate)) {
    print_usage (stderr, program);
    return kUsage;
  }
  const char *in_path = operands[0];
  const char *out_path = operands[1];
  const bool to_stdout = std::strcmp (out_path, "-") == 0;
  if (std::strcmp (in_path, "-") == 0) {
    g_printerr ("error: the input must be a file; reading a WAV file from "
        "the standard input is not supported (name the file, or ./- for a "
        "file named '-').\n");
    return kUsage;
  }
  WavHeader header;
  const int input_status = check_input (in_path, &header);
  if (input_status != kDone)
    return input_status;
  bool out_existed = false;
  const int output_status = to_stdout ? check_stdout (in_path)
      : check_output (in_path, out_path, &out_existed);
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
  GstElement *sink = make (to_stdout ? "fdsink" : "filesink", core);
  if (filesrc == NULL || wavparse == NULL || capsfilter == NULL
      || wavenc == NULL || sink == NULL)
    return kMissingElement;

  /* wavenc seeks back to write the sizes into the header at the end, which
   * a pipe cannot do. For the standard output it writes a temporary file,
   * unlinked at once so that no way of ending leaves it behind. */
  int temp_fd = -1;
  if (to_stdout) {
    gchar *temp_path = NULL;
    GError *error = NULL;
    temp_fd = g_file_open_tmp ("tarnwick-convert-XXXXXX.wav", &temp_path,
        &error);
    if (temp_fd < 0) {
      g_printerr ("error: cannot make a temporary file for the standard "
          "output: %s\n", error->message);
      g_clear_error (&error);
      return kOutputError;
    }
    g_unlink (temp_path);
    g_free (temp_path);
    g_object_set (sink, "fd", temp_fd, NULL);
  } else {
    g_object_set (sink, "location", out_path, NULL);
  }
  const char *out_name = to_stdout
      ? "the temporary file of the standard output" : out_path;
  g_object_set (filesrc, "location", in_path, NULL);
  if (header.data_bytes > kWavparseLargest) {
    data_limit = header.data_bytes / 2 * 2;
    g_object_set (wavparse, "ignore-length", TRUE, NULL);
  }
  GstCaps *out_caps = gst_caps_new_simple ("audio/x-raw",
      "rate", G_TYPE_INT, out_rate, NULL);
  g_object_set (capsfilter, "caps", out_caps, NULL);
  gst_caps_unref (out_caps);

  GstElement *pipeline = gst_pipeline_new ("tarnwick-convert");
  gst_bin_add_many (GST_BIN (pipeline), filesrc, wavparse, tarnwick,
      capsfilter, wavenc, sink, NULL);
  /* Linking checks the caps of the pads: an output rate outside the range
   * of tarnwick's source pad fails here, before any data flows. */
  if (!gst_element_link (tarnwick, capsfilter)) {
    g_printerr ("error: tarnwick cannot convert to %d Hz.\n%s\n", out_rate,
        kSupported);
    gst_object_unref (pipeline);
    return kUnsupported;
  }
  if (!gst_element_link_many (filesrc, wavparse, tarnwick, NULL)
      || !gst_element_link_many (capsfilter, wavenc, sink, NULL)) {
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

  Run run;
  run.loop = g_main_loop_new (NULL, FALSE);
  run.filesrc = filesrc;
  run.wavparse = wavparse;
  run.tarnwick = tarnwick;
  run.sink = sink;
  run.input = &input;
  run.header = &header;
  run.in_path = in_path;
  run.out_name = out_name;
  run.out_rate = out_rate;
  GstBus *bus = gst_element_get_bus (pipeline);
  gst_bus_add_watch (bus, on_bus_message, &run);

  /* The signal sources take the signals from here on, before the output
   * is created, and until it is final. A signal that the program was
   * started with ignored is left ignored. */
  Stopper stoppers[] = {
    {SIGINT, "SIGINT", &run, 0},
    {SIGTERM, "SIGTERM", &run, 0},
    {SIGHUP, "SIGHUP", &run, 0},
  };
  for (Stopper &stopper : stoppers) {
    struct sigaction old_action;
    sigaction (stopper.signum, NULL, &old_action);
    if (old_action.sa_handler != SIG_IGN)
      stopper.source = g_unix_signal_add (stopper.signum, on_signal,
          &stopper);
  }
  const guint progress_source = isatty (STDERR_FILENO)
      ? g_timeout_add (250, on_progress, &run) : 0;

  g_printerr ("converting %s to %s at %d Hz\n", in_path,
      to_stdout ? "the standard output" : out_path, out_rate);
  /* A failed state change also posts an error on the bus, which the loop
   * reports. Without one, the pipeline could not start for a reason of its
   * own. */
  if (gst_element_set_state (pipeline, GST_STATE_PLAYING)
      == GST_STATE_CHANGE_FAILURE) {
    GstMessage *message = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
    if (message != NULL) {
      on_bus_message (bus, message, &run);
      gst_message_unref (message);
    } else {
      g_printerr ("error: the pipeline could not be started.\n");
    }
  } else {
    /* On a terminal the progress line is there from the start, so that
     * even a short run shows it. */
    if (progress_source != 0)
      show_progress (&run);
    g_main_loop_run (run.loop);
  }

  if (run.progress_shown) {
    if (run.signal == 0 && run.status == kDone)
      show_progress (&run);
    g_printerr ("\n");
  }
  if (progress_source != 0)
    g_source_remove (progress_source);
  gst_bus_remove_watch (bus);
  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  /* A signal that came while the pipeline stopped is still pending in its
   * source. */
  while (g_main_context_iteration (NULL, FALSE)) {
  }
  /* A conversion that failed leaves no partial output behind, but a file
   * that was there before the run is not the run's to delete. */
  const int status = run.signal != 0 ? kPipelineError : run.status;
  if (status != kDone && !to_stdout && !out_existed)
    g_remove (out_path);
  /* The output is final or gone: from here on the signals act as by
   * default. */
  const char *signal_name = NULL;
  for (Stopper &stopper : stoppers) {
    if (stopper.source != 0)
      g_source_remove (stopper.source);
    if (stopper.signum == run.signal)
      signal_name = stopper.name;
  }
  g_main_loop_unref (run.loop);
  g_mutex_clear (&input.lock);

  if (run.signal != 0) {
    g_printerr ("interrupted by %s", signal_name);
    if (to_stdout)
      g_printerr ("; nothing was written to the standard output.\n");
    else if (!out_existed)
      g_printerr ("; deleted the unfinished %s.\n", out_path);
    else
      g_printerr ("; %s, which was there before, is left unfinished.\n",
          out_path);
    /* Ending by the signal itself tells a calling shell that the run was
     * interrupted, so that a loop over files stops too. */
    std::signal (run.signal, SIG_DFL);
    raise (run.signal);
    return 128 + run.signal;
  }
  if (status != kDone)
    return status;

  if (to_stdout && !copy_to_stdout (temp_fd)) {
    g_printerr ("error: cannot write the standard output: %s\n",
        g_strerror (errno));
    return kOutputError;
  }
  if (temp_fd >= 0)
    close (temp_fd);
  const guint64 samples_out = bytes_out / 2;
  g_printerr ("done: %s holds %" G_GUINT64_FORMAT " samples at %d Hz "
      "(%.3f s), made from %" G_GUINT64_FORMAT " input samples\n",
      to_stdout ? "the standard output" : out_path, samples_out, out_rate,
      static_cast<double> (samples_out) / out_rate, bytes_in / 2);
  return kDone;
}
