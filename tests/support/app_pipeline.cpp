/*
 * Runs the element between an appsrc and an appsink: a test pushes bytes in at one end and pulls
 * buffers out at the other. An error shows up twice, first as a flag raised by a sync handler,
 * later as the queued message that finish reads. Call play before finish, since the pipeline posts
 * EOS only while playing.
 */
#include "app_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "wait_bound.h"

AppPipeline::AppPipeline (int in_rate, int out_rate)
{
  // With wait-on-eos=false the sink lets EOS through while buffers are still queued; otherwise
  // finish, which pulls only after EOS, would wait out its timeout.
  pipeline = gst_parse_launch ("appsrc name=src format=time ! tarnwick name=tarnwick"
      " ! capsfilter name=filter ! appsink name=sink sync=false wait-on-eos=false", NULL);
  src = gst_bin_get_by_name (GST_BIN (pipeline), "src");
  tarnwick = gst_bin_get_by_name (GST_BIN (pipeline), "tarnwick");
  filter = gst_bin_get_by_name (GST_BIN (pipeline), "filter");
  sink = gst_bin_get_by_name (GST_BIN (pipeline), "sink");
  bus = gst_element_get_bus (pipeline);
  // The handler runs in the thread that posts, often a streaming thread, hence the atomic flag.
  gst_bus_set_sync_handler (bus, note_error, this, NULL);
  set_input_rate (in_rate);
  set_output_rate (out_rate);
}

AppPipeline::~AppPipeline ()
{
  // Stops the streaming threads first, so none uses the members released below.
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_bus_set_sync_handler (bus, NULL, NULL, NULL);
  // gst_bin_get_by_name returned a reference for each child, separate from the pipeline's own.
  for (GstElement *e : { src, tarnwick, filter, sink, pipeline })
    gst_object_unref (e);
  gst_object_unref (bus);
  if (error != NULL)
    g_error_free (error);
}

GstBusSyncReply AppPipeline::note_error (GstBus *, GstMessage *message, gpointer self)
{
  if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR)
    static_cast<AppPipeline *> (self)->error_posted = true;
  return GST_BUS_PASS;
}

void AppPipeline::set_caps (GstElement *element, const std::string &caps_string)
{
  GstCaps *caps = gst_caps_from_string (caps_string.c_str ());
  g_object_set (element, "caps", caps, NULL);
  gst_caps_unref (caps);
}

void AppPipeline::play ()
{
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
}

GstFlowReturn AppPipeline::push (const Bytes &bytes)
{
  return gst_app_src_push_buffer (GST_APP_SRC (src), buffer_of (bytes));
}

bool AppPipeline::pull (Bytes *bytes, GstClockTime timeout)
{
  const GstClockTime scaled = static_cast<GstClockTime> (timeout * timeout_multiplier ());
  GstSample *sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), scaled);
  if (sample == NULL)
    return false;
  *bytes = take_bytes (gst_buffer_ref (gst_sample_get_buffer (sample)));
  gst_sample_unref (sample);
  return true;
}

std::vector<Bytes> AppPipeline::finish ()
{
  gst_app_src_end_of_stream (GST_APP_SRC (src));
  GstMessage *message = gst_bus_timed_pop_filtered (bus,
      static_cast<GstClockTime> (wait_seconds (60) * GST_SECOND),
      static_cast<GstMessageType> (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // NULL means the wait timed out.
  ended = message != NULL;
  if (message != NULL && GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error (message, &error, NULL);
    const GstStructure *details = NULL;
    gst_message_parse_error_details (message, &details);
    if (details != NULL)
      gst_structure_get_int (details, "flow-return", &flow_return);
  }
  if (message != NULL)
    gst_message_unref (message);
  std::vector<Bytes> buffers;
  Bytes bytes;
  // Zero stays zero when scaled, so this drains without waiting.
  while (pull (&bytes, 0))
    buffers.push_back (bytes);
  return buffers;
}
