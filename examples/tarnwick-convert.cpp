/* tarnwick-convert: converts a mono S16LE WAV file to another sample rate
 * with the tarnwick element.
 *
 *   tarnwick-convert [-h] IN.wav OUT.wav RATE
 *
 * It reads the input's WAV header itself and builds, element by element,
 * the pipeline
 *
 *   appsrc ! tarnwick ! audio/x-raw,rate=RATE ! appsink
 *
 * which it feeds exactly the bytes of the data chunk, as many as the
 * header says (the ds64 chunk for an RF64 file), and whose samples it
 * writes to OUT behind a header with their real size: RIFF, or RF64 when
 * the output can pass RIFF's 4 GiB. It shows progress on a terminal and
 * tells apart the errors an application meets: the plugin is not
 * installed, the rate pair is not one tarnwick converts, the input cannot
 * be read or is not a WAV file, the output cannot be written.
 *
 * Everything the header can refuse is refused before OUT is opened. It
 * never writes to its input: an OUT that is IN under any name (the same
 * path, a hard link, a symlink) is refused. A failed run deletes OUT only
 * if the run created it. IN may be '-' or a pipe, read as a stream. OUT
 * '-' (the standard output), a FIFO or a device gets the WAV file once it
 * is complete, from an unlinked temporary file. SIGINT, SIGTERM and SIGHUP
 * end it whenever they come, also while it waits for a FIFO or a reader:
 * an OUT the run created is deleted, and the program ends by that signal
 * (status 130, 143 or 129 in the shell). A signal ignored when the program
 * starts (SIGHUP under nohup) stays ignored.
 *
 * Exit status:
 *   0  done (an empty data chunk gives a valid empty WAV file), or the
 *      usage asked for with -h or --help
 *   1  usage: wrong arguments, OUT is the input file, or OUT is '-' and
 *      the standard output is a terminal or the input
 *   2  an element is missing
 *   3  tarnwick cannot convert this input to RATE: it is not mono S16LE, or
 *      the rate pair is not one tarnwick converts
 *   4  the input cannot be read or is not a WAV file
 *   5  the output cannot be written
 *   6  any other pipeline error
 *   7  the input ends before its data chunk does: OUT holds the
 *      conversion of the samples that were there; a warning gives the counts
 */
#include "input_stream.h"
#include "output_copy.h"
#include "sample_flow.h"
#include "stop_signals.h"
#include "wav_header.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  kTruncated = 7,
};

constexpr const char *kSupported =
    "tarnwick converts mono S16LE audio between 8000, 16000 and 32000 Hz:\n"
    "  8000 -> 16000, 8000 -> 32000, 16000 -> 32000,\n"
    "  32000 -> 16000, 32000 -> 8000, 16000 -> 8000,\n"
    "and passes audio through unchanged when both rates are equal.";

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

/* Reads a rate in Hz: digits only, within a gint. */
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

int refuse_pair (const WavHeader &header, gint out_rate)
{
  g_printerr ("error: tarnwick cannot convert %u Hz to %d Hz.\n%s\n",
      header.rate, out_rate, kSupported);
  return kUnsupported;
}

/* OUT '-' writes the standard output, which must be able to take a WAV
 * file: not a terminal. */
int check_stdout ()
{
  if (isatty (STDOUT_FILENO)) {
    g_printerr ("error: not writing a WAV file to a terminal; redirect the "
        "standard output or name an output file.\n");
    return kUsage;
  }
  return kDone;
}

/* Refuses an output that is the input under any name (the same path, a
 * hard link, a symlink to it, the standard output appending to it). */
bool is_input (const struct stat &out, int in_fd)
{
  struct stat in;
  return fstat (in_fd, &in) == 0 && out.st_dev == in.st_dev
      && out.st_ino == in.st_ino;
}

/* True when an error message is GStreamer's "streaming stopped, reason
 * not-negotiated": the flow return travels in the message details. */
bool is_not_negotiated (GstMessage *message)
{
  const GstStructure *details = NULL;
  gst_message_parse_error_details (message, &details);
  gint flow = 0;
  return details != NULL
      && gst_structure_get_int (details, "flow-return", &flow)
      && flow == GST_FLOW_NOT_NEGOTIATED;
}

/* What the streaming threads recorded says more than the error they
 * caused, which comes from appsrc whichever side failed. */
int report_error (Run *run, GstMessage *message)
{
  if (run->write_errno != 0) {
    g_printerr ("error: cannot write %s: %s\n", run->out_name,
        g_strerror (run->write_errno));
    return kOutputError;
  }
  if (run->too_large) {
    g_printerr ("error: the output passes the 4 GiB a WAV file can hold; "
        "the input's size was not known in advance to write RF64.\n");
    return kOutputError;
  }
  if (run->wrong_caps) {
    g_printerr ("error: tarnwick did not give mono S16LE at %d Hz.\n",
        run->out_rate);
    return kPipelineError;
  }
  if (is_not_negotiated (message))
    return refuse_pair (*run->header, run->out_rate);
  GError *error = NULL;
  gchar *debug = NULL;
  gst_message_parse_error (message, &error, &debug);
  g_printerr ("error: %s: %s\n", GST_OBJECT_NAME (GST_MESSAGE_SRC (message)),
      error->message);
  if (debug != NULL)
    g_printerr ("(GStreamer: %s)\n", debug);
  g_clear_error (&error);
  g_free (debug);
  return kPipelineError;
}

/* The stream ended: all of the data chunk went in, or the input ended
 * first, or could not be read. */
int report_end (Run *run)
{
  if (run->read_errno != 0) {
    g_printerr ("error: cannot read %s: %s\n", run->in_name,
        g_strerror (run->read_errno));
    return kInputError;
  }
  const std::uint64_t bytes_in = run->bytes_in;
  GstPad *src = gst_element_get_static_pad (run->tarnwick, "src");
  const bool negotiated = gst_pad_has_current_caps (src);
  gst_object_unref (src);
  if (bytes_in >= 2 && !negotiated)
    return refuse_pair (*run->header, run->out_rate);
  if (bytes_in >= 2 && run->bytes_out == 0) {
    g_printerr ("error: the %" G_GUINT64_FORMAT " input samples of %s are "
        "too few to make one at %d Hz.\n", bytes_in / 2, run->in_name,
        run->out_rate);
    return kInputError;
  }
  return kDone;
}

gboolean on_bus_message (GstBus *bus, GstMessage *message, gpointer data)
{
  (void) bus;
  auto *run = static_cast<Run *> (data);
  if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR)
    run->status = report_error (run, message);
  else if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_EOS)
    run->status = report_end (run);
  else
    return G_SOURCE_CONTINUE;
  g_main_loop_quit (run->loop);
  return G_SOURCE_CONTINUE;
}

gboolean on_stop_signal (gint fd, GIOCondition condition, gpointer data)
{
  (void) fd;
  (void) condition;
  auto *run = static_cast<Run *> (data);
  run->stopped = true;
  g_main_loop_quit (run->loop);
  return G_SOURCE_REMOVE;
}

/* Rewrites the progress line on the terminal: the share of the input's
 * data that has gone into tarnwick. */
void show_progress (Run *run)
{
  const WavHeader &header = *run->header;
  const std::uint64_t done = run->bytes_in;
  if (header.size_known && header.data_bytes > 0) {
    g_printerr ("\rprogress: %3d%% of %s (%.1f s of %.1f s)",
        static_cast<int> (100 * MIN (done, header.data_bytes)
            / header.data_bytes), run->in_name, done / 2.0 / header.rate,
        header.data_bytes / 2.0 / header.rate);
  } else {
    g_printerr ("\rprogress: %.1f s of %s", done / 2.0 / header.rate,
        run->in_name);
  }
  run->progress_shown = true;
}

gboolean on_progress (gpointer data)
{
  show_progress (static_cast<Run *> (data));
  return G_SOURCE_CONTINUE;
}

/* Prints the usage; false if it could not be written. */
bool print_usage (FILE *stream, const char *program)
{
  std::fprintf (stream,
      "usage: %s [-h] IN.wav OUT.wav RATE\n"
      "Converts a mono S16LE WAV or RF64 file to RATE Hz with the tarnwick "
      "element.\n"
      "IN '-' reads the standard input; OUT '-' writes the WAV file to the "
      "standard\n"
      "output once it is complete.\n"
      "  -h, --help  print this help and exit\n"
      "%s\n"
      "Exit status: 0 done, 1 usage, 2 an element is missing, 3 unsupported "
      "conversion,\n"
      "4 bad input, 5 output not writable, 6 other pipeline error, 7 input "
      "shorter than\n"
      "its header says (the output holds what was there). Interrupted by "
      "SIGINT,\n"
      "SIGTERM or SIGHUP, it deletes the output it created and ends by that "
      "signal.\n", program, kSupported);
  return std::fflush (stream) == 0 && !std::ferror (stream);
}

/* What a signal left of the output. */
enum class Left { kNothing, kDeleted, kUnfinished, kPart };

/* Ends a run that a signal stopped, saying what became of the output. */
[[noreturn]] void end_interrupted (const char *out_name, Left left)
{
  const int signum = stop_signals::caught ();
  g_printerr ("interrupted by %s", stop_signals::name (signum));
  switch (left) {
    case Left::kNothing:
      g_printerr ("; nothing was written to %s.\n", out_name);
      break;
    case Left::kDeleted:
      g_printerr ("; deleted the unfinished %s.\n", out_name);
      break;
    case Left::kUnfinished:
      g_printerr ("; %s, which was there before, is left unfinished.\n",
          out_name);
      break;
    case Left::kPart:
      g_printerr ("; %s got only the first part of the WAV file, whose "
          "header claims all of it.\n", out_name);
      break;
  }
  stop_signals::end_by (signum);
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
      if (print_usage (stdout, program))
        return kDone;
      g_printerr ("error: cannot write the usage: %s\n", g_strerror (errno));
      return kOutputError;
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
  const char *in_name = std::strcmp (in_path, "-") == 0
      ? "the standard input" : in_path;
  const char *out_name = to_stdout ? "the standard output" : out_path;

  /* From here on a signal ends every wait. */
  if (!stop_signals::install ()) {
    g_printerr ("error: cannot watch for signals: %s\n", g_strerror (errno));
    return kPipelineError;
  }

  /* The header first: everything it can refuse is refused before the
   * output is opened. */
  InputStream in;
  if (!in.open (in_path)) {
    g_printerr ("error: cannot read %s: %s\n", in_name, g_strerror (errno));
    return kInputError;
  }
  WavHeader header;
  std::string problem;
  switch (read_wav_header (in, &header, &problem)) {
    case HeaderRead::kOk:
      break;
    case HeaderRead::kNotWav:
      g_printerr ("error: %s %s.\n", in_name, problem.c_str ());
      return kInputError;
    case HeaderRead::kStopped:
      end_interrupted (out_name, Left::kNothing);
    case HeaderRead::kFailed:
      g_printerr ("error: cannot read %s: %s\n", in_name, g_strerror (errno));
      return kInputError;
  }
  if (header.tag != kTagPcm || header.bits != 16 || header.channels != 1) {
    g_printerr ("error: %s holds %s audio with %d channel(s); tarnwick "
        "takes mono S16LE only.\n%s\n", in_name,
        header_format (header).c_str (), header.channels, kSupported);
    return kUnsupported;
  }
  if (header.rate == 0 || header.rate > G_MAXINT) {
    g_printerr ("error: %s has a sample rate of %u Hz in its fmt chunk.\n",
        in_name, header.rate);
    return kInputError;
  }
  /* A size not known in advance is known for a file: up to its end. */
  if (!header.size_known && in.is_file ()) {
    header.data_bytes = in.file_size () - in.position ();
    header.size_known = true;
  }

  /* Where the samples go. A regular file (or a new one) is written in
   * place; anything else, which cannot seek back to the header's sizes,
   * gets a temporary file first. */
  struct stat out_stat;
  bool out_existed = false;
  bool to_temp = to_stdout;
  if (to_stdout) {
    const int status = check_stdout ();
    if (status != kDone)
      return status;
    if (fstat (STDOUT_FILENO, &out_stat) != 0) {
      g_printerr ("error: cannot write the standard output: %s\n",
          g_strerror (errno));
      return kOutputError;
    }
  } else if (stat (out_path, &out_stat) == 0) {
    out_existed = true;
    to_temp = !S_ISREG (out_stat.st_mode);
  }
  if ((to_stdout || out_existed) && is_input (out_stat, in.fd ())) {
    g_printerr ("error: %s is the input file %s; the output must be "
        "another file.\n", out_name, in_name);
    return kUsage;
  }

  /* tarnwick first: it is the one most likely to be missing. */
  GstElement *tarnwick = make ("tarnwick",
      "Install libgsttarnwick.so into GStreamer's plugin folder\n"
      "(pkg-config --variable=pluginsdir gstreamer-1.0), or point\n"
      "GST_PLUGIN_PATH at the folder that holds it; check with\n"
      "gst-inspect-1.0 --exists --atleast-version=1.0 tarnwick.");
  if (tarnwick == NULL)
    return kMissingElement;
  const char *core = "It comes with GStreamer's core plugins (coreelements).";
  const char *base = "It comes with GStreamer's base plugins "
      "(gstreamer1.0-plugins-base).";
  GstElement *pipeline = gst_pipeline_new ("tarnwick-convert");
  gst_bin_add (GST_BIN (pipeline), tarnwick);
  GstElement *appsrc = make ("appsrc", base);
  GstElement *capsfilter = make ("capsfilter", core);
  GstElement *appsink = make ("appsink", base);
  for (GstElement *element : {appsrc, capsfilter, appsink})
    if (element != NULL)
      gst_bin_add (GST_BIN (pipeline), element);
  if (appsrc == NULL || capsfilter == NULL || appsink == NULL) {
    gst_object_unref (pipeline);
    return kMissingElement;
  }

  GstCaps *in_caps = gst_caps_new_simple ("audio/x-raw",
      "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
      "rate", G_TYPE_INT, static_cast<gint> (header.rate),
      "channels", G_TYPE_INT, 1, NULL);
  g_object_set (appsrc, "caps", in_caps, "format", GST_FORMAT_TIME, NULL);
  GstCaps *out_caps = gst_caps_new_simple ("audio/x-raw",
      "rate", G_TYPE_INT, out_rate, NULL);
  g_object_set (capsfilter, "caps", out_caps, NULL);
  g_object_set (appsink, "sync", FALSE, NULL);
  /* Linking checks the caps of the pads: an output rate outside the range
   * of tarnwick's source pad fails here. */
  if (!gst_element_link (tarnwick, capsfilter)) {
    g_printerr ("error: tarnwick cannot convert to %d Hz.\n%s\n", out_rate,
        kSupported);
    gst_caps_unref (in_caps);
    gst_caps_unref (out_caps);
    gst_object_unref (pipeline);
    return kUnsupported;
  }
  if (!gst_element_link (appsrc, tarnwick)
      || !gst_element_link (capsfilter, appsink)) {
    g_printerr ("error: cannot link the pipeline elements.\n");
    gst_caps_unref (in_caps);
    gst_caps_unref (out_caps);
    gst_object_unref (pipeline);
    return kPipelineError;
  }
  gst_caps_unref (in_caps);
  gst_caps_unref (out_caps);

  /* RF64 when the output can pass RIFF's sizes: at most one sample more
   * than the rate ratio gives, and one for the rounding. */
  Run run;
  if (header.size_known) {
    const std::uint64_t samples = header.data_bytes / 2;
    const std::uint64_t bound = (samples / header.rate * out_rate)
        + (samples % header.rate * out_rate + header.rate - 1) / header.rate
        + 2;
    run.rf64 = 2 * bound > kRiffLargestData;
  }

  run.status = kPipelineError;
  run.loop = g_main_loop_new (NULL, FALSE);
  run.tarnwick = tarnwick;
  run.in = &in;
  run.header = &header;
  run.in_name = in_name;
  run.out_name = out_name;
  run.out_rate = out_rate;
  run.out_path = out_path;
  run.to_temp = to_temp;
  GstAppSrcCallbacks src_callbacks = {};
  src_callbacks.need_data = on_need_data;
  gst_app_src_set_callbacks (GST_APP_SRC (appsrc), &src_callbacks, &run,
      NULL);
  GstAppSinkCallbacks sink_callbacks = {};
  sink_callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks (GST_APP_SINK (appsink), &sink_callbacks, &run,
      NULL);
  GstBus *bus = gst_element_get_bus (pipeline);
  gst_bus_add_watch (bus, on_bus_message, &run);
  const guint stop_source = g_unix_fd_add (stop_signals::fd (), G_IO_IN,
      on_stop_signal, &run);
  const guint progress_source = isatty (STDERR_FILENO)
      ? g_timeout_add (250, on_progress, &run) : 0;

  g_printerr ("converting %s to %s at %d Hz\n", in_name, out_name,
      out_rate);
  /* A failed state change also posts an error on the bus, which the loop
   * reports. */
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
  if (stop_signals::caught () != 0)
    run.stopped = true;

  if (run.progress_shown) {
    if (!run.stopped && run.status == kDone)
      show_progress (&run);
    g_printerr ("\n");
  }
  if (progress_source != 0)
    g_source_remove (progress_source);
  if (!run.stopped)
    g_source_remove (stop_source);
  gst_bus_remove_watch (bus);
  gst_object_unref (bus);
  /* A read waiting for a slow pipe would hold the stop of appsrc's
   * streaming thread. */
  in.cancel ();
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  g_main_loop_unref (run.loop);

  const std::uint64_t bytes_in = run.bytes_in;
  const std::uint64_t bytes_out = run.bytes_out;
  /* The stream ended before the data chunk did. */
  const bool truncated = run.status == kDone && run.input_ended
      && header.size_known;
  /* An input with no sample still gets its (empty) file. */
  if (run.status == kDone && !run.stopped && !open_output (&run)) {
    g_printerr ("error: cannot write %s: %s\n", out_name,
        g_strerror (run.write_errno));
    run.status = kOutputError;
  }
  const int out_fd = run.out_fd;
  if (run.status == kDone && !run.stopped) {
    const std::vector<unsigned char> final_header = wav_output_header (
        static_cast<std::uint32_t> (out_rate), bytes_out, run.rf64);
    if (pwrite (out_fd, final_header.data (), final_header.size (), 0)
        != static_cast<ssize_t> (final_header.size ())) {
      g_printerr ("error: cannot write %s: %s\n", out_name,
          g_strerror (errno));
      run.status = kOutputError;
    }
  }
  bool copy_started = false;
  if (to_temp && run.status == kDone && !run.stopped) {
    /* The complete file, copied where it cannot be rewritten. */
    int to_fd = STDOUT_FILENO;
    Outcome outcome = Outcome::kOk;
    if (!to_stdout)
      outcome = open_unseekable (out_path, &to_fd);
    if (outcome == Outcome::kOk) {
      copy_started = true;
      outcome = copy_out (out_fd, to_fd);
    }
    const int copy_errno = errno;
    if (!to_stdout && to_fd >= 0)
      close (to_fd);
    if (outcome == Outcome::kStopped)
      run.stopped = true;
    if (outcome == Outcome::kFailed) {
      g_printerr ("error: cannot write %s: %s\n", out_name,
          g_strerror (copy_errno));
      run.status = kOutputError;
    }
  }
  /* A file system may report a failed write only when the file closes. */
  if (out_fd >= 0 && close (out_fd) != 0 && !to_temp && run.status == kDone) {
    g_printerr ("error: cannot write %s: %s\n", out_name, g_strerror (errno));
    run.status = kOutputError;
  }

  /* A conversion that failed leaves no partial output behind, but a file
   * that was there before the run is not the run's to delete. */
  const bool created = out_fd >= 0 && !to_temp && !out_existed;
  if ((run.stopped || run.status != kDone) && created)
    g_remove (out_path);
  if (run.stopped)
    end_interrupted (out_name, copy_started ? Left::kPart
        : out_fd < 0 || to_temp ? Left::kNothing
        : out_existed ? Left::kUnfinished : Left::kDeleted);
  if (run.status != kDone)
    return run.status;

  const std::uint64_t samples_out = bytes_out / 2;
  if (truncated) {
    g_printerr ("warning: %s ends after %" G_GUINT64_FORMAT " of the %"
        G_GUINT64_FORMAT " bytes its data chunk declares; %s holds the "
        "%" G_GUINT64_FORMAT " samples converted from those %"
        G_GUINT64_FORMAT " input samples.\n", in_name, bytes_in,
        header.data_bytes, out_name, samples_out, bytes_in / 2);
    return kTruncated;
  }
  g_printerr ("done: %s holds %" G_GUINT64_FORMAT " samples at %d Hz "
      "(%.3f s), made from %" G_GUINT64_FORMAT " input samples\n",
      out_name, samples_out, out_rate,
      static_cast<double> (samples_out) / out_rate, bytes_in / 2);
  return kDone;
}
