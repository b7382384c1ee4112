/* One element through GstHarness on the benchmark stream, as the benchmark
 * (bench_tarnwick.cpp) times it and the instruction counts (harness_loop.cpp)
 * count it: pre-made 20 ms buffers pushed round and round with running
 * timestamps and offsets, and the output pulled after each. */
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "floor_element.h"
#include "rate_pairs.h"
#include "test_stream.h"

struct Subject {
  const char *name;      /* in the benchmark's name */
  const char *factory;
  int quality;           /* audioresample's quality, or -1 to leave it */
  bool converts;         /* false: the output caps are the input caps */
  /* Each buffer pushed is a fresh copy, the element's alone: going down
   * tarnwick converts it in place. */
  bool gives_away = false;
};

inline const Subject kSubjects[] = {
  { "tarnwick", "tarnwick", -1, true },
  { "audioresample_q4", "audioresample", 4, true },
  { "audioresample_q0", "audioresample", 0, true },
  { "identity", "identity", -1, false },
  { "floor", kFloorElementName, -1, true },
  { "copy", kCopyElementName, -1, true },
  { "tarnwick_own", "tarnwick", -1, true, true },
  { "identity_own", "identity", -1, false, true },
};

class HarnessRun {
public:
  static constexpr int kBuffersPerSecond = 50;     /* 20 ms buffers */

  HarnessRun (const Subject &subject, const RatePair &pair)
      : h_ (gst_harness_new (subject.factory)), gives_away_ (subject.gives_away),
        samples_ (static_cast<std::size_t> (pair.in_rate / kBuffersPerSecond))
  {
    if (subject.quality >= 0)
      g_object_set (h_->element, "quality", subject.quality, NULL);
    const std::string in_caps = caps_for (pair.in_rate);
    const std::string out_caps =
        subject.converts ? caps_for (pair.out_rate) : in_caps;
    gst_harness_set_caps_str (h_, in_caps.c_str (), out_caps.c_str ());

    /* One second of the stream. We keep a reference to each buffer, so
     * after the element has dropped its own the buffer is ours alone
     * again. */
    const std::vector<int16_t> &stream = test_stream ();
    for (std::size_t b = 0; b < kBuffersPerSecond; b++) {
      GstBuffer *buffer = gst_buffer_new_allocate (NULL, 2 * samples_, NULL);
      GstMapInfo map;
      gst_buffer_map (buffer, &map, GST_MAP_WRITE);
      for (std::size_t i = 0; i < samples_; i++) {
        const uint16_t v = static_cast<uint16_t> (
            stream[(b * samples_ + i) % stream.size ()]);
        GST_WRITE_UINT16_LE (map.data + 2 * i, v);
      }
      gst_buffer_unmap (buffer, &map);
      buffers_.push_back (buffer);
    }
  }

  ~HarnessRun ()
  {
    for (GstBuffer *buffer : buffers_)
      gst_buffer_unref (buffer);
    gst_harness_teardown (h_);
  }

  HarnessRun (const HarnessRun &) = delete;
  HarnessRun &operator= (const HarnessRun &) = delete;

  /* Pushes the next buffer and pulls what came out; false if the push
   * failed. */
  bool step ()
  {
    const GstClockTime duration = GST_SECOND / kBuffersPerSecond;
    GstBuffer *buffer = buffers_[pushed_ % buffers_.size ()];
    GST_BUFFER_PTS (buffer) = pushed_ * duration;
    GST_BUFFER_DURATION (buffer) = duration;
    GST_BUFFER_OFFSET (buffer) = pushed_ * samples_;
    GST_BUFFER_OFFSET_END (buffer) = (pushed_ + 1) * samples_;
    GstBuffer *pushed = gives_away_ ? gst_buffer_copy_deep (buffer) : gst_buffer_ref (buffer);
    if (gst_harness_push (h_, pushed) != GST_FLOW_OK)
      return false;
    pushed_++;
    while (GstBuffer *out = gst_harness_try_pull (h_)) {
      gst_buffer_unref (out);
      pulled_++;
    }
    return true;
  }

  /* Whether the element passed on (about) every buffer. */
  bool kept_up () const { return pulled_ + 2 >= pushed_; }

private:
  static std::string caps_for (int rate)
  {
    return "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate="
        + std::to_string (rate);
  }

  GstHarness *h_;
  bool gives_away_;
  std::size_t samples_;
  std::vector<GstBuffer *> buffers_;
  guint64 pushed_ = 0;
  guint64 pulled_ = 0;
};
