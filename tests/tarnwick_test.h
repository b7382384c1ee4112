/* Helpers of the element tests: harnesses around the plugin as the registry
 * loads it, on top of the shared test support. */
#pragma once

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gsttarnwick.h"
#include "harness.h"
#include "instance_model.h"
#include "pool_probe.h"
#include "rate_pairs.h"
#include "samples.h"

/* A harness around a fresh tarnwick negotiated from in_rate to out_rate. */
inline Harness tarnwick_harness (int in_rate, int out_rate)
{
  Harness h (gst_harness_new ("tarnwick"));
  gst_harness_set_caps_str (h, raw_caps (in_rate).c_str (),
      raw_caps (out_rate).c_str ());
  return h;
}

inline GstTarnwick *tarnwick_of (GstHarness *h)
{
  return reinterpret_cast<GstTarnwick *> (h->element);
}

/* Pushes one buffer and returns the bytes of the one buffer it produced. */
inline Bytes push_bytes (GstHarness *h, const Bytes &in)
{
  EXPECT_EQ (gst_harness_push (h, buffer_of (in)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_try_pull (h);
  EXPECT_NE (out, nullptr);
  return out ? take_bytes (out) : Bytes ();
}

/* A buffer that the test holds too: going down, the element cannot
 * convert it in place, so its output comes from downstream. */
inline GstFlowReturn push_held (GstHarness *h, GstBuffer *buffer)
{
  gst_buffer_ref (buffer);
  const GstFlowReturn ret = gst_harness_push (h, buffer);
  gst_buffer_unref (buffer);
  return ret;
}

inline Samples push_samples (GstHarness *h, const Samples &in)
{
  return le_samples (push_bytes (h, le_bytes (in)));
}

/* Pushes the stream in pieces of the given sample counts (cycled) and
 * returns all output samples. */
inline Samples push_split (GstHarness *h, const Samples &in,
    const std::vector<std::size_t> &pieces)
{
  Samples out;
  std::size_t at = 0;
  for (std::size_t k = 0; at < in.size (); k++) {
    const std::size_t count = std::min (pieces[k % pieces.size ()], in.size () - at);
    const Samples piece (in.begin () + at, in.begin () + at + count);
    const Samples converted = push_samples (h, piece);
    out.insert (out.end (), converted.begin (), converted.end ());
    at += count;
  }
  return out;
}

/* A harness whose element posts on a bus of the test's (Harness::bus),
 * optionally with a downstream pool of pool_size bytes (added before the
 * caps, so that the first allocation query sees it). */
inline Harness harness_on_bus (int in_rate, int out_rate, const char *out_extra,
    guint pool_size = 0)
{
  Harness h (gst_harness_new ("tarnwick"), gst_bus_new ());
  if (pool_size != 0)
    add_pool_probe (h->element, pool_size);
  gst_element_set_bus (h->element, h.bus ());
  gst_harness_set_caps_str (h, raw_caps (in_rate).c_str (),
      raw_caps (out_rate, out_extra).c_str ());
  return h;
}

/* The error the element posted on the harness's bus, or "". */
inline std::string posted_error (GstBus *bus)
{
  GstMessage *message = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
  if (message == NULL)
    return "";
  GError *error = NULL;
  gst_message_parse_error (message, &error, NULL);
  const std::string text = error->message;
  g_error_free (error);
  gst_message_unref (message);
  return text;
}

/* A weak-reference notify that counts releases into an int. */
inline void count_release (gpointer count, GstMiniObject *)
{
  ++*static_cast<int *> (count);
}

/* Plays a pipeline to EOS or its first error; "" at EOS, else the error's
 * message. The pipeline stays the caller's, in PLAYING. */
inline std::string play_to_end (GstElement *pipeline)
{
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *message = gst_bus_timed_pop_filtered (bus, 30 * GST_SECOND,
      static_cast<GstMessageType> (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref (bus);
  if (message == NULL)
    return "no EOS within 30 s";
  std::string result;
  if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
    GError *error = NULL;
    gst_message_parse_error (message, &error, NULL);
    result = error->message;
    g_error_free (error);
  }
  gst_message_unref (message);
  return result;
}

/* What the audiorate named "rate" in a pipeline counted. */
struct AudiorateCounts {
  guint64 in = 0, out = 0, added = 0, dropped = 0;
};

/* Plays the pipeline of the description, which has an audiorate named
 * "rate", to its end (a failure is the test's); returns its counts. */
inline AudiorateCounts audiorate_counts (const std::string &description)
{
  AudiorateCounts c;
  GstElement *pipeline = gst_parse_launch (description.c_str (), NULL);
  EXPECT_NE (pipeline, nullptr) << description;
  if (pipeline == NULL)
    return c;
  EXPECT_EQ (play_to_end (pipeline), "") << description;
  GstElement *rate = gst_bin_get_by_name (GST_BIN (pipeline), "rate");
  g_object_get (rate, "in", &c.in, "out", &c.out, "add", &c.added, "drop", &c.dropped, NULL);
  gst_object_unref (rate);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  return c;
}
