/* The steps around the pipeline: the arguments, the input and its header,
 * the choice of the output, and finishing it. */
#include "convert_steps.h"

#include "output_copy.h"
#include "stop_signals.h"

#include <glib/gstdio.h>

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
      "signal.\n", program, kSupportedConversions);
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

/* Refuses an output that is the input under any name (the same path, a
 * hard link, a symlink to it, the standard output appending to it). */
bool is_input (const struct stat &out, int in_fd)
{
  struct stat in;
  return fstat (in_fd, &in) == 0 && out.st_dev == in.st_dev
      && out.st_ino == in.st_ino;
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
        header_format (*header).c_str (), header->channels, kSupportedConversions);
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
