#include "convert_steps.h"

#include "output_copy.h"
#include "stop_signals.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef TARNWICK_CONVERT_VERSION
#define TARNWICK_CONVERT_VERSION "unknown"
#endif

namespace {

constexpr const char *kSupported =
    "tarnwick converts mono S16LE audio between 8000, 16000 and 32000 Hz:\n"
    "  8000 -> 16000, 8000 -> 32000, 16000 -> 32000,\n"
    "  32000 -> 16000, 32000 -> 8000, 16000 -> 8000,\n"
    "and passes audio through unchanged when both rates are equal.";

/* Prints the usage; false if it could not be written. */
bool print_usage (FILE *stream, const char *program)
{
  std::fprintf (stream,
      "usage: %s [-h] [--version] IN.wav OUT.wav RATE\n"
      "Converts a mono S16LE WAV or RF64 file to RATE Hz with the tarnwick "
      "element.\n"
      "IN '-' reads the standard input; OUT '-' writes the WAV file to the "
      "standard\n"
      "output once it is complete.\n"
      "  -h, --help  print this help and exit\n"
      "  --version   print the version and exit\n"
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

bool print_version (FILE *stream)
{
  std::fprintf (stream, "tarnwick-convert %s\n", TARNWICK_CONVERT_VERSION);
  return std::fflush (stream) == 0 && !std::ferror (stream);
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

/* Refuses an output that is the input under any name (the same path, a
 * hard link, a symlink to it, the standard output appending to it). */
bool is_input (const struct stat &out, int in_fd)
{
  struct stat in;
  return fstat (in_fd, &in) == 0 && out.st_dev == in.st_dev
      && out.st_ino == in.st_ino;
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

/* Writes the final header at the start of the output. */
int write_final_header (const Arguments &args, const OutputChoice &output,
    Run *run)
{
  const std::vector<unsigned char> header = wav_output_header (
      static_cast<std::uint32_t> (args.out_rate), run->bytes_out,
      output.rf64);
  if (pwrite (run->out_fd, header.data (), header.size (), 0)
      != static_cast<ssize_t> (header.size ())) {
    g_printerr ("error: cannot write %s: %s\n", args.out_name,
        g_strerror (errno));
    return kOutputError;
  }
  return kGoOn;
}

/* The complete file, copied where it cannot be rewritten. *STARTED says
 * whether any of it may have gone out. */
int copy_to_unseekable (const Arguments &args, Run *run, bool *started)
{
  int to_fd = STDOUT_FILENO;
  Outcome outcome = Outcome::kOk;
  if (!args.to_stdout)
    outcome = open_unseekable (args.out_path, &to_fd);
  if (outcome == Outcome::kOk) {
    *started = true;
    outcome = copy_out (run->out_fd, to_fd);
  }
  const int copy_errno = errno;
  if (!args.to_stdout && to_fd >= 0)
    close (to_fd);
  if (outcome == Outcome::kFailed)
    g_printerr ("error: cannot write %s: %s\n", args.out_name,
        g_strerror (copy_errno));
  return outcome == Outcome::kOk ? kGoOn
      : outcome == Outcome::kStopped ? kInterrupted : kOutputError;
}

/* The last line: what the output holds, or how the input fell short. */
int report_done (const Arguments &args, const WavHeader &header, Run *run)
{
  const std::uint64_t bytes_in = run->bytes_in;
  const std::uint64_t samples_out = run->bytes_out / 2;
  /* The stream ended before the data chunk did. */
  if (run->input_ended && header.size_known) {
    g_printerr ("warning: %s ends after %" G_GUINT64_FORMAT " of the %"
        G_GUINT64_FORMAT " bytes its data chunk declares; %s holds the "
        "%" G_GUINT64_FORMAT " samples converted from those %"
        G_GUINT64_FORMAT " input samples.\n", args.in_name, bytes_in,
        header.data_bytes, args.out_name, samples_out, bytes_in / 2);
    return kTruncated;
  }
  g_printerr ("done: %s holds %" G_GUINT64_FORMAT " samples at %d Hz "
      "(%.3f s), made from %" G_GUINT64_FORMAT " input samples\n",
      args.out_name, samples_out, args.out_rate,
      static_cast<double> (samples_out) / args.out_rate, bytes_in / 2);
  return kDone;
}

}  // namespace

int parse_arguments (int argc, char **argv, Arguments *args)
{
  /* Options come before the operands; "--" ends them, so that a file whose
   * name starts with '-' can be given. A lone '-' is an operand. */
  const char *program = argc > 0 ? argv[0] : "tarnwick-convert";
  const char *operands[3] = {NULL, NULL, NULL};
  int count = 0;
  bool options = true;
  bool usage_error = false;
  enum class Asked { kNothing, kHelp, kVersion } asked = Asked::kNothing;
  for (int i = 1; i < argc && asked == Asked::kNothing; i++) {
    const char *arg = argv[i];
    if (options && std::strcmp (arg, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp (arg, "-h") == 0
            || std::strcmp (arg, "--help") == 0)) {
      asked = Asked::kHelp;
    } else if (options && std::strcmp (arg, "--version") == 0) {
      asked = Asked::kVersion;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      g_printerr ("error: unknown option %s\n", arg);
      usage_error = true;
    } else if (count < 3) {
      operands[count++] = arg;
    } else {
      g_printerr ("error: one operand too many: %s\n", arg);
      usage_error = true;
    }
  }
  int status = kGoOn;
  if (asked != Asked::kNothing) {
    const bool printed = asked == Asked::kHelp
        ? print_usage (stdout, program) : print_version (stdout);
    if (!printed)
      g_printerr ("error: cannot write the %s: %s\n",
          asked == Asked::kHelp ? "usage" : "version", g_strerror (errno));
    status = printed ? kDone : kOutputError;
  } else if (usage_error || count != 3
      || !parse_rate (operands[2], &args->out_rate)) {
    print_usage (stderr, program);
    status = kUsage;
  } else {
    args->in_path = operands[0];
    args->out_path = operands[1];
    args->to_stdout = std::strcmp (args->out_path, "-") == 0;
    args->in_name = std::strcmp (args->in_path, "-") == 0
        ? "the standard input" : args->in_path;
    args->out_name = args->to_stdout ? "the standard output" : args->out_path;
  }
  return status;
}

int watch_signals ()
{
  if (stop_signals::install ())
    return kGoOn;
  g_printerr ("error: cannot watch for signals: %s\n", g_strerror (errno));
  return kPipelineError;
}

int read_input (const Arguments &args, InputStream *in, WavHeader *header)
{
  if (!in->open (args.in_path)) {
    g_printerr ("error: cannot read %s: %s\n", args.in_name,
        g_strerror (errno));
    return kInputError;
  }
  std::string problem;
  switch (read_wav_header (*in, header, &problem)) {
    case HeaderRead::kOk:
      break;
    case HeaderRead::kNotWav:
      g_printerr ("error: %s %s.\n", args.in_name, problem.c_str ());
      return kInputError;
    case HeaderRead::kStopped:
      return kInterrupted;
    case HeaderRead::kFailed:
      g_printerr ("error: cannot read %s: %s\n", args.in_name,
          g_strerror (errno));
      return kInputError;
  }
  if (header->tag != kTagPcm || header->bits != 16 || header->channels != 1) {
    g_printerr ("error: %s holds %s audio with %d channel(s); tarnwick "
        "takes mono S16LE only.\n%s\n", args.in_name,
        header_format (*header).c_str (), header->channels, kSupported);
    return kUnsupported;
  }
  if (header->rate == 0 || header->rate > G_MAXINT) {
    g_printerr ("error: %s has a sample rate of %u Hz in its fmt chunk.\n",
        args.in_name, header->rate);
    return kInputError;
  }
  if (!header->size_known && in->is_file ()) {
    header->data_bytes = in->file_size () - in->position ();
    header->size_known = true;
  }
  return kGoOn;
}

int choose_output (const Arguments &args, const InputStream &in,
    const WavHeader &header, OutputChoice *choice)
{
  /* A regular file (or a new one) is written in place; anything else,
   * which cannot seek back to the header's sizes, gets a temporary file
   * first. */
  struct stat out_stat = {};
  int status = kGoOn;
  choice->to_temp = args.to_stdout;
  if (args.to_stdout && isatty (STDOUT_FILENO)) {
    g_printerr ("error: not writing a WAV file to a terminal; redirect the "
        "standard output or name an output file.\n");
    status = kUsage;
  } else if (args.to_stdout && fstat (STDOUT_FILENO, &out_stat) != 0) {
    g_printerr ("error: cannot write the standard output: %s\n",
        g_strerror (errno));
    status = kOutputError;
  } else if (!args.to_stdout && stat (args.out_path, &out_stat) == 0) {
    choice->existed = true;
    choice->to_temp = !S_ISREG (out_stat.st_mode);
  }
  if (status == kGoOn && (args.to_stdout || choice->existed)
      && is_input (out_stat, in.fd ())) {
    g_printerr ("error: %s is the input file %s; the output must be "
        "another file.\n", args.out_name, args.in_name);
    status = kUsage;
  }
  /* A size not known in advance gives RIFF; should the output pass its
   * 4 GiB, the run stops rather than write a header that lies. */
  choice->rf64 = header.size_known && output_needs_rf64 (header.data_bytes,
      header.rate, static_cast<std::uint32_t> (args.out_rate));
  return status;
}

Pipeline::~Pipeline ()
{
  if (bin != NULL)
    gst_object_unref (bin);
}

int build_pipeline (const Arguments &args, const WavHeader &header,
    Pipeline *pipeline)
{
  /* tarnwick first: it is the one most likely to be missing. */
  pipeline->tarnwick = make ("tarnwick",
      "Install libgsttarnwick.so into GStreamer's plugin folder\n"
      "(pkg-config --variable=pluginsdir gstreamer-1.0), or point\n"
      "GST_PLUGIN_PATH at the folder that holds it; check with\n"
      "gst-inspect-1.0 --exists --atleast-version=1.0 tarnwick.");
  if (pipeline->tarnwick == NULL)
    return kMissingElement;
  const char *core = "It comes with GStreamer's core plugins (coreelements).";
  const char *base = "It comes with GStreamer's base plugins "
      "(gstreamer1.0-plugins-base).";
  pipeline->bin = gst_pipeline_new ("tarnwick-convert");
  gst_bin_add (GST_BIN (pipeline->bin), pipeline->tarnwick);
  pipeline->appsrc = make ("appsrc", base);
  GstElement *capsfilter = make ("capsfilter", core);
  pipeline->appsink = make ("appsink", base);
  for (GstElement *element : {pipeline->appsrc, capsfilter, pipeline->appsink})
    if (element != NULL)
      gst_bin_add (GST_BIN (pipeline->bin), element);
  if (pipeline->appsrc == NULL || capsfilter == NULL
      || pipeline->appsink == NULL)
    return kMissingElement;

  GstCaps *in_caps = gst_caps_new_simple ("audio/x-raw",
      "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
      "rate", G_TYPE_INT, static_cast<gint> (header.rate),
      "channels", G_TYPE_INT, 1, NULL);
  g_object_set (pipeline->appsrc, "caps", in_caps, "format", GST_FORMAT_TIME,
      NULL);
  gst_caps_unref (in_caps);
  GstCaps *out_caps = gst_caps_new_simple ("audio/x-raw",
      "rate", G_TYPE_INT, args.out_rate, NULL);
  g_object_set (capsfilter, "caps", out_caps, NULL);
  gst_caps_unref (out_caps);
  g_object_set (pipeline->appsink, "sync", FALSE, NULL);
  /* Linking checks the caps of the pads: an output rate outside the range
   * of tarnwick's source pad fails here. */
  int status = kGoOn;
  if (!gst_element_link (pipeline->tarnwick, capsfilter)) {
    g_printerr ("error: tarnwick cannot convert to %d Hz.\n%s\n",
        args.out_rate, kSupported);
    status = kUnsupported;
  } else if (!gst_element_link (pipeline->appsrc, pipeline->tarnwick)
      || !gst_element_link (capsfilter, pipeline->appsink)) {
    g_printerr ("error: cannot link the pipeline elements.\n");
    status = kPipelineError;
  }
  return status;
}

int start_pipeline (GstElement *bin, Run *run)
{
  if (gst_element_set_state (bin, GST_STATE_PLAYING)
      != GST_STATE_CHANGE_FAILURE)
    return kGoOn;
  /* A failed state change may have posted why on the bus. */
  GstBus *bus = gst_element_get_bus (bin);
  GstMessage *message = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
  gst_object_unref (bus);
  if (message == NULL) {
    g_printerr ("error: the pipeline could not be started.\n");
    return kPipelineError;
  }
  const int status = report_error (run, message);
  gst_message_unref (message);
  return status;
}

void run_pipeline (const Arguments &args, const OutputChoice &output,
    InputStream *in, const WavHeader &header, Pipeline *pipeline, Run *run)
{
  run->status = kPipelineError;
  run->loop = g_main_loop_new (NULL, FALSE);
  run->tarnwick = pipeline->tarnwick;
  run->in = in;
  run->header = &header;
  run->in_name = args.in_name;
  run->out_name = args.out_name;
  run->out_rate = args.out_rate;
  run->out_path = args.out_path;
  run->to_temp = output.to_temp;
  run->rf64 = output.rf64;
  GstAppSrcCallbacks src_callbacks = {};
  src_callbacks.need_data = on_need_data;
  gst_app_src_set_callbacks (GST_APP_SRC (pipeline->appsrc), &src_callbacks,
      run, NULL);
  GstAppSinkCallbacks sink_callbacks = {};
  sink_callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks (GST_APP_SINK (pipeline->appsink),
      &sink_callbacks, run, NULL);
  GstBus *bus = gst_element_get_bus (pipeline->bin);
  gst_bus_add_watch (bus, on_bus_message, run);
  const guint stop_source = g_unix_fd_add (stop_signals::fd (), G_IO_IN,
      on_stop_signal, run);
  const guint progress_source = isatty (STDERR_FILENO)
      ? g_timeout_add (250, on_progress, run) : 0;

  g_printerr ("converting %s to %s at %d Hz\n", args.in_name, args.out_name,
      args.out_rate);
  const int started = start_pipeline (pipeline->bin, run);
  if (started != kGoOn) {
    run->status = started;
  } else {
    /* On a terminal the progress line is there from the start, so that
     * even a short run shows it. */
    if (progress_source != 0)
      show_progress (run);
    g_main_loop_run (run->loop);
  }
  if (stop_signals::caught () != 0)
    run->stopped = true;

  /* The closing message goes on a line of its own. */
  if (run->progress_shown) {
    if (!run->stopped && run->status == kDone)
      show_progress (run);
    g_printerr ("\n");
  }
  if (progress_source != 0)
    g_source_remove (progress_source);
  if (!run->stopped)
    g_source_remove (stop_source);
  gst_bus_remove_watch (bus);
  gst_object_unref (bus);
  /* A read waiting for a slow pipe would hold the stop of appsrc's
   * streaming thread. */
  in->cancel ();
  gst_element_set_state (pipeline->bin, GST_STATE_NULL);
  g_main_loop_unref (run->loop);
  run->loop = NULL;
}

int finish_output (const Arguments &args, const OutputChoice &output,
    Run *run, Left *left)
{
  int status = run->stopped ? kInterrupted : run->status;
  /* An input with no sample still gets its (empty) file. */
  if (status == kDone && !open_output (run)) {
    g_printerr ("error: cannot write %s: %s\n", args.out_name,
        g_strerror (run->write_errno));
    status = kOutputError;
  }
  if (status == kDone)
    status = write_final_header (args, output, run);
  bool copy_started = false;
  if (status == kGoOn && output.to_temp)
    status = copy_to_unseekable (args, run, &copy_started);
  /* A file system may report a failed write only when the file closes. */
  if (run->out_fd >= 0 && close (run->out_fd) != 0 && !output.to_temp
      && status == kGoOn) {
    g_printerr ("error: cannot write %s: %s\n", args.out_name,
        g_strerror (errno));
    status = kOutputError;
  }

  /* A conversion that failed leaves no partial output behind, but a file
   * that was there before the run is not the run's to delete. */
  const bool created = run->out_fd >= 0 && !output.to_temp
      && !output.existed;
  if (status != kGoOn && created)
    g_remove (args.out_path);
  if (status == kInterrupted)
    *left = copy_started ? Left::kPart
        : run->out_fd < 0 || output.to_temp ? Left::kNothing
        : output.existed ? Left::kUnfinished : Left::kDeleted;
  run->out_fd = -1;
  return status == kGoOn ? report_done (args, *run->header, run) : status;
}

void end_interrupted (const char *out_name, Left left)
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
