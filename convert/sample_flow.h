/* The samples' way through the pipeline, on its streaming threads:
 * appsrc's need-data reads the next block of the data chunk into tarnwick,
 * appsink's new-sample writes what comes out. What they count and what
 * went wrong is kept in a Run, which the main loop reads once the pipeline
 * stopped. */
#pragma once

#include "input_stream.h"
#include "wav_header.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

/* Bytes read into each buffer pushed into tarnwick: 0.25 s at 16000 Hz. */
constexpr std::size_t kBlockBytes = 8192;

/* One conversion: the input, the output and what the streaming threads
 * count. */
struct Run {
  GMainLoop *loop = NULL;
  GstElement *tarnwick = NULL;
  InputStream *in = NULL;
  const WavHeader *header = NULL;
  const char *in_name = NULL;
  const char *out_name = NULL;   /* OUT, or "the standard output" */
  gint out_rate = 0;
  const char *out_path = NULL;
  bool to_temp = false;          /* OUT cannot seek: a temporary file first */
  bool rf64 = false;
  int out_fd = -1;               /* the file the samples are written to */
  /* Set on the streaming threads, read once the pipeline stopped. */
  std::atomic<std::uint64_t> bytes_in{0};
  std::atomic<std::uint64_t> bytes_out{0};
  std::atomic<bool> input_ended{false};
  std::atomic<int> read_errno{0};
  std::atomic<int> write_errno{0};
  std::atomic<bool> wrong_caps{false};
  std::atomic<bool> too_large{false};
  int status = 0;                /* the exit status, set in the main loop */
  bool stopped = false;
  bool progress_shown = false;
};

/* Opens the file the samples are written to, with the header of an empty
 * file until the sizes are known. False with write_errno set. */
bool open_output (Run *run);

void on_need_data (GstAppSrc *src, guint length, gpointer data);
GstFlowReturn on_new_sample (GstAppSink *sink, gpointer data);
