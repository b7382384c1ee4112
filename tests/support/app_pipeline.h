/* The element as applications run it: appsrc ! tarnwick ! capsfilter !
 * appsink, with the caps of both ends set after linking, so that rates the
 * element refuses reach it at negotiation instead of failing the link. */
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <string>
#include <vector>

#include "samples.h"

class AppPipeline {
public:
  AppPipeline (int in_rate, int out_rate);
  ~AppPipeline ();
  AppPipeline (const AppPipeline &) = delete;
  AppPipeline &operator= (const AppPipeline &) = delete;

  static void set_caps (GstElement *element, const std::string &caps);
  void set_input_rate (int rate) { set_caps (src, raw_caps (rate)); }
  void set_output_rate (int rate) { set_caps (filter, raw_caps (rate)); }

  void play ();
  GstFlowReturn push (const Bytes &bytes);
  /* The next buffer the sink got, waiting up to timeout (times
   * TARNWICK_TIMEOUT_MULTIPLIER, wait_bound.h); false if none. */
  bool pull (Bytes *bytes, GstClockTime timeout);
  /* Ends the stream, waits for EOS or the first error (a minute, scaled as
   * in wait_bound.h; ended says whether one came), and returns every
   * buffer the sink holds by then, one by one. */
  std::vector<Bytes> finish ();
  /* Whether an error has been posted (the stream has stopped); the bus
   * keeps the message for finish (). */
  bool stopped () const { return error_posted.load (); }

  GstElement *pipeline, *src, *tarnwick, *filter, *sink;
  GstBus *bus;
  /* After finish: the error that stopped the stream (NULL at EOS, owned
   * here), its flow return, and whether EOS or an error came at all. */
  GError *error = NULL;
  gint flow_return = GST_FLOW_OK;
  bool ended = false;

private:
  std::atomic<bool> error_posted { false };
  static GstBusSyncReply note_error (GstBus *, GstMessage *message, gpointer self);
};
