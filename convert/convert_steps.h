/* The steps of a conversion, in the order main takes them: the arguments,
 * the input and its header, the choice of the output, the pipeline, its
 * run, and finishing the output (the pipeline's in pipeline_steps.cpp).
 * Each returns kGoOn when the next step follows, kInterrupted when a
 * signal stopped it, or the exit status. */
#pragma once

#include "input_stream.h"
#include "sample_flow.h"
#include "wav_header.h"

#include <gst/gst.h>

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

constexpr const char *kSupportedConversions =
    "tarnwick converts mono S16LE audio between 8000, 16000 and 32000 Hz:\n"
    "  8000 -> 16000, 8000 -> 32000, 16000 -> 32000,\n"
    "  32000 -> 16000, 32000 -> 8000, 16000 -> 8000,\n"
    "and passes audio through unchanged when both rates are equal.";

/* Not exit statuses: the step went well, or a signal stopped it. */
constexpr int kGoOn = -1;
constexpr int kInterrupted = -2;

struct Arguments {
  const char *in_path = NULL;
  const char *out_path = NULL;
  gint out_rate = 0;
  bool to_stdout = false;
  const char *in_name = NULL;   /* IN, or "the standard input" */
  const char *out_name = NULL;  /* OUT, or "the standard output" */
};

/* The options and the three operands. kDone once the help or the version
 * asked for is printed. */
int parse_arguments (int argc, char **argv, Arguments *args);

/* SIGINT, SIGTERM and SIGHUP end every wait from here on. */
int watch_signals ();

/* Opens IN and reads its header: everything the header can refuse is
 * refused here, before the output is opened. A size the header leaves
 * open is, for a file, up to its end. */
int read_input (const Arguments &args, InputStream *in, WavHeader *header);

struct OutputChoice {
  bool existed = false;  /* OUT was there before the run */
  bool to_temp = false;  /* OUT cannot seek: a temporary file first */
  bool rf64 = false;     /* the output could pass RIFF's sizes */
};

/* Where the samples go, and in which header; refuses an OUT that is the
 * input and a standard output that is a terminal. */
int choose_output (const Arguments &args, const InputStream &in,
    const WavHeader &header, OutputChoice *choice);

/* appsrc ! tarnwick ! capsfilter ! appsink, unreferenced with it. */
struct Pipeline {
  GstElement *bin = NULL;
  GstElement *appsrc = NULL;
  GstElement *tarnwick = NULL;
  GstElement *appsink = NULL;
  Pipeline () = default;
  Pipeline (const Pipeline &) = delete;
  Pipeline &operator= (const Pipeline &) = delete;
  ~Pipeline ();
};

/* Makes and links the elements, for the header's caps and the rate asked
 * for: a missing element or a rate out of tarnwick's range fails here. */
int build_pipeline (const Arguments &args, const WavHeader &header,
    Pipeline *pipeline);

/* Sets BIN playing. When that fails, reports the error BIN posted (or
 * that it posted none) and returns the status; kGoOn once it plays. */
int start_pipeline (GstElement *bin, Run *run);

/* Converts to the end of the data chunk, an error or a signal, and stops
 * the pipeline: run->status and run->stopped say how it went. */
void run_pipeline (const Arguments &args, const OutputChoice &output,
    InputStream *in, const WavHeader &header, Pipeline *pipeline, Run *run);

/* What a signal left of the output. */
enum class Left { kNothing, kDeleted, kUnfinished, kPart };

/* Writes the final header, copies the file to an OUT that cannot seek,
 * closes it, deletes an output the failed run created, and reports the
 * end. kInterrupted sets *LEFT. */
int finish_output (const Arguments &args, const OutputChoice &output,
    Run *run, Left *left);

/* Ends a run that a signal stopped, saying what became of the output. */
[[noreturn]] void end_interrupted (const char *out_name, Left left);
