/* The smallest application around tarnwick: appsrc ! tarnwick ! appsink.
 *   tarnwick-app [IN_RATE OUT_RATE]      (default 16000 8000)
 * pushes one second of a square wave at IN_RATE, pulls what comes out at
 * OUT_RATE and counts it, reading the bus for errors. Exit status 0 when
 * every sample came out converted, 1 on an error (a pair the element does
 * not convert is "not-negotiated"). Uses gstreamer-1.0 and gstreamer-app-1.0. */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  const int in_rate = argc > 2 ? std::atoi (argv[1]) : 16000;
  const int out_rate = argc > 2 ? std::atoi (argv[2]) : 8000;
  gchar *description = g_strdup_printf ("appsrc name=src format=time"
      " caps=audio/x-raw,format=S16LE,channels=1,rate=%d ! tarnwick"
      " ! appsink name=sink sync=false caps=audio/x-raw,format=S16LE,channels=1,rate=%d",
      in_rate, out_rate);
  GError *error = NULL;
  GstElement *pipeline = gst_parse_launch_full (description, NULL,
      GST_PARSE_FLAG_FATAL_ERRORS, &error);
  g_free (description);
  if (pipeline == NULL) {       /* no tarnwick on GST_PLUGIN_PATH, say */
    std::fprintf (stderr, "tarnwick-app: %s\n", error->message);
    g_error_free (error);
    return 1;
  }
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "src");
  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "sink");
  GstBus *bus = gst_element_get_bus (pipeline);
  gst_element_set_state (pipeline, GST_STATE_PLAYING);

  /* 50 buffers of 20 ms, S16LE on any host; appsrc takes and queues them. */
  const int per_buffer = in_rate / 50;
  for (int b = 0; b < 50; b++) {
    GstBuffer *buffer = gst_buffer_new_allocate (NULL, 2 * per_buffer, NULL);
    GstMapInfo map;
    gst_buffer_map (buffer, &map, GST_MAP_WRITE);
    for (int i = 0; i < per_buffer; i++)
      GST_WRITE_UINT16_LE (map.data + 2 * i, (b * per_buffer + i) / 16 % 2 ? 8000 : -8000);
    gst_buffer_unmap (buffer, &map);
    GST_BUFFER_PTS (buffer) = gst_util_uint64_scale (b, GST_SECOND, 50);
    GST_BUFFER_DURATION (buffer) = GST_SECOND / 50;
    if (gst_app_src_push_buffer (GST_APP_SRC (src), buffer) != GST_FLOW_OK)
      break;
  }
  gst_app_src_end_of_stream (GST_APP_SRC (src));

  /* Pull until the end of the stream. An error may stop the stream with
   * or without an end, so the bus is read between pulls and after. */
  long samples = 0;
  int status = 0;
  for (bool ended = false; !ended;) {
    ended = gst_app_sink_is_eos (GST_APP_SINK (sink));
    if (GstSample *sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), GST_SECOND / 20)) {
      samples += gst_buffer_get_size (gst_sample_get_buffer (sample)) / 2;
      gst_sample_unref (sample);
      ended = false;
    } else if (GstMessage *message = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR)) {
      gchar *debug = NULL;
      gst_message_parse_error (message, &error, &debug);
      std::fprintf (stderr, "tarnwick-app: error from %s: %s (%s)\n",
          GST_OBJECT_NAME (GST_MESSAGE_SRC (message)), error->message, debug ? debug : "");
      g_error_free (error);
      g_free (debug);
      gst_message_unref (message);
      status = 1;
      break;
    }
  }
  const long expected = 50L * per_buffer * out_rate / in_rate;
  if (status == 0 && samples != expected) {
    std::fprintf (stderr, "tarnwick-app: %ld samples out, not %ld\n", samples, expected);
    status = 1;
  } else if (status == 0) {
    std::printf ("%d Hz -> %d Hz: %ld samples out\n", in_rate, out_rate, samples);
  }
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (bus);
  gst_object_unref (sink);
  gst_object_unref (src);
  gst_object_unref (pipeline);
  return status;
}
