/* The element placed by name in real pipelines, as applications use it. */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "tarnwick_test.h"

namespace {

struct Outcome {
  Samples samples;
  GError *error = NULL;
  gint flow_return = GST_FLOW_OK;
};

/* Runs appsrc ! tarnwick ! capsfilter ! appsink over the stream in pieces
 * of the given sample count, to EOS or the first error. */
Outcome run_pipeline (int in_rate, int out_rate, const Samples &stream,
    std::size_t piece)
{
  const std::string description = "appsrc name=src format=time caps=\""
      + raw_caps (in_rate) + "\" ! tarnwick ! capsfilter caps=\""
      + raw_caps (out_rate) + "\" ! appsink name=sink sync=false wait-on-eos=false";
  GError *parse_error = NULL;
  GstElement *pipeline = gst_parse_launch (description.c_str (), &parse_error);
  EXPECT_EQ (parse_error, nullptr);
  GstElement *src = gst_bin_get_by_name (GST_BIN (pipeline), "src");
  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "sink");
  gst_element_set_state (pipeline, GST_STATE_PLAYING);

  for (std::size_t at = 0; at < stream.size (); at += piece) {
    const Samples part (stream.begin () + at,
        stream.begin () + std::min (at + piece, stream.size ()));
    if (gst_app_src_push_buffer (GST_APP_SRC (src), buffer_of (part)) != GST_FLOW_OK)
      break;
  }
  gst_app_src_end_of_stream (GST_APP_SRC (src));

  Outcome outcome;
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *message = gst_bus_timed_pop_filtered (bus, 10 * GST_SECOND,
      static_cast<GstMessageType> (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE (message, nullptr);
  if (message && GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error (message, &outcome.error, NULL);
    const GstStructure *details = NULL;
    gst_message_parse_error_details (message, &details);
    if (details)
      gst_structure_get_int (details, "flow-return", &outcome.flow_return);
  }
  if (message)
    gst_message_unref (message);
  while (GstSample *sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 0)) {
    const Samples part = le_samples (take_bytes (gst_buffer_ref (gst_sample_get_buffer (sample))));
    outcome.samples.insert (outcome.samples.end (), part.begin (), part.end ());
    gst_sample_unref (sample);
  }
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (bus);
  gst_object_unref (src);
  gst_object_unref (sink);
  gst_object_unref (pipeline);
  return outcome;
}

TEST (Pipeline, ConvertsEveryAcceptedPair)
{
  const Samples stream = random_samples (3200, 11);
  const int pairs[][2] = { { 8000, 16000 }, { 16000, 32000 }, { 8000, 32000 },
    { 16000, 8000 }, { 32000, 16000 }, { 32000, 8000 }, { 16000, 16000 } };
  for (const auto &pair : pairs) {
    const Samples expected = InstanceModel ().convert (pair[0], pair[1], stream);
    const Outcome outcome = run_pipeline (pair[0], pair[1], stream, 320);
    EXPECT_EQ (outcome.error, nullptr) << (outcome.error ? outcome.error->message : "");
    EXPECT_EQ (outcome.samples, expected) << pair[0] << " -> " << pair[1];
  }
}

TEST (Pipeline, RefusedPairIsANotNegotiatedError)
{
  for (const auto &pair : { std::make_pair (16000, 11025), std::make_pair (11025, 22050) }) {
    Outcome outcome = run_pipeline (pair.first, pair.second, random_samples (640, 12), 320);
    ASSERT_NE (outcome.error, nullptr) << pair.first << " -> " << pair.second;
    EXPECT_EQ (outcome.flow_return, GST_FLOW_NOT_NEGOTIATED) << outcome.error->message;
    EXPECT_TRUE (outcome.samples.empty ());
    g_error_free (outcome.error);
  }
}

}  // namespace
