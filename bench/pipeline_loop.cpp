/* Runs one element in a push-mode pipeline, for an instruction count of the
 * whole run (bench/mips_counts.py counts two runs of different lengths, so
 * that start-up and set-up cancel):
 *   tarnwick-pipeline-loop write FILE SAMPLES
 *   tarnwick-pipeline-loop SUBJECT IN_RATE OUT_RATE SAMPLES BUFFERS FILE
 * The first writes SAMPLES samples of the benchmark stream, S16LE, into
 * FILE. The second runs
 *   filesrc location=FILE blocksize=2*SAMPLES num-buffers=BUFFERS
 *     ! audio/x-raw,format=S16LE,rate=IN_RATE,channels=1,layout=interleaved
 *     ! SUBJECT ! audio/x-raw,rate=OUT_RATE ! fakesink sync=false
 * to its end, with OUT_RATE = IN_RATE behind identity. SUBJECT is one of
 * tarnwick, identity, floor and copy (bench/floor_element.h). BUFFERS 0 only
 * loads the registry, which a first run scans. */
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_element.h"
#include "test_stream.h"

namespace {

int write_stream (const char *path, long samples)
{
  FILE *f = std::fopen (path, "wb");
  if (f == NULL) {
    std::perror (path);
    return 1;
  }
  const std::vector<int16_t> &stream = test_stream ();
  for (long i = 0; i < samples; i++) {
    const uint16_t v = static_cast<uint16_t> (stream[i % stream.size ()]);
    const unsigned char bytes[2] = { static_cast<unsigned char> (v & 0xff),
      static_cast<unsigned char> (v >> 8) };
    std::fwrite (bytes, 1, 2, f);
  }
  return std::fclose (f) == 0 ? 0 : 1;
}

}  // namespace

int main (int argc, char **argv)
{
  if (argc == 4 && std::strcmp (argv[1], "write") == 0)
    return write_stream (argv[2], std::strtol (argv[3], NULL, 10));
  if (argc != 7) {
    std::fprintf (stderr, "usage: %s write FILE SAMPLES\n"
        "       %s SUBJECT IN_RATE OUT_RATE SAMPLES BUFFERS FILE\n",
        argv[0], argv[0]);
    return 2;
  }
  const char *subject = argv[1];
  const char *factory = std::strcmp (subject, "floor") == 0
      ? kFloorElementName
      : std::strcmp (subject, "copy") == 0 ? kCopyElementName : subject;
  const int in_rate = std::atoi (argv[2]);
  const int out_rate = std::strcmp (subject, "identity") == 0 ? in_rate
      : std::atoi (argv[3]);
  const long samples = std::strtol (argv[4], NULL, 10);
  const long buffers = std::strtol (argv[5], NULL, 10);
  if (in_rate <= 0 || out_rate <= 0 || samples <= 0 || buffers < 0) {
    std::fprintf (stderr, "bad rates, size or count\n");
    return 2;
  }

  /* This build's plugin, through a registry of its own; the rest of
   * GStreamer's plugins from the system path the caller gives. */
  g_setenv ("GST_PLUGIN_PATH_1_0", TARNWICK_PLUGIN_DIR, TRUE);
  g_setenv ("GST_REGISTRY_1_0", TARNWICK_PIPELINE_REGISTRY, TRUE);
  gst_init (NULL, NULL);
  if (!register_floor_element ())
    return 1;
  if (buffers == 0)
    return 0;

  gchar *description = g_strdup_printf ("filesrc location=\"%s\" "
      "blocksize=%ld num-buffers=%ld ! audio/x-raw,format=S16LE,rate=%d,"
      "channels=1,layout=interleaved ! %s ! audio/x-raw,rate=%d "
      "! fakesink sync=false", argv[6], 2 * samples, buffers, in_rate,
      factory, out_rate);
  GError *error = NULL;
  GstElement *pipeline = gst_parse_launch (description, &error);
  g_free (description);
  if (pipeline == NULL) {
    std::fprintf (stderr, "pipeline: %s\n", error->message);
    g_error_free (error);
    return 1;
  }
  int status = 1;
  if (gst_element_set_state (pipeline, GST_STATE_PLAYING)
      != GST_STATE_CHANGE_FAILURE) {
    GstBus *bus = gst_element_get_bus (pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered (bus,
        GST_CLOCK_TIME_NONE,
        static_cast<GstMessageType> (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_EOS) {
      status = 0;
    } else {
      GError *e = NULL;
      gst_message_parse_error (message, &e, NULL);
      std::fprintf (stderr, "error: %s\n", e->message);
      g_error_free (e);
    }
    gst_message_unref (message);
    gst_object_unref (bus);
  }
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  return status;
}
