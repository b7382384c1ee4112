/* The steps of the pipeline: making and linking it, starting it, and the
 * run with its bus, its progress line and the reports of how it ended. */
#include "convert_steps.h"

#include "stop_signals.h"

#include <glib-unix.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <unistd.h>

namespace {

int refuse_pair (const WavHeader &header, gint out_rate)
{
  g_printerr ("error: tarnwick cannot convert %u Hz to %d Hz.\n%s\n",
      header.rate, out_rate, kSupportedConversions);
  return kUnsupported;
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

}  // namespace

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
        args.out_rate, kSupportedConversions);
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
