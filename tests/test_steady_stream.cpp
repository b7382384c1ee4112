/* A steady factor-of-four stream gives every buffer its whole output, and
 * going down a buffer that only the element holds carries its own output:
 * the element allocates nothing for it. A mark set on the input must be
 * on the output, which a fresh buffer at a recycled address would not
 * carry. */
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "gsttarnwick.h"
#include "harness.h"
#include "samples.h"

namespace {

struct SteadyCase {
  const char *name;
  int in_rate;
  int out_rate;
};

const SteadyCase kCases[] = {
  { "up_8000_to_32000", 8000, 32000 },
  { "down_32000_to_8000", 32000, 8000 },
  { "down_16000_to_8000", 16000, 8000 },
};

std::string caps_for (int rate)
{
  return raw_caps (rate, ", layout=(string)interleaved");
}

GQuark mark_quark ()
{
  return g_quark_from_static_string ("tarnwick-test-mark");
}

/* A 20 ms buffer of non-silent samples. */
GstBuffer *make_buffer (int rate, int index)
{
  const gsize samples = static_cast<gsize> (rate / 50);
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, 2 * samples, NULL);
  GstMapInfo map;
  EXPECT_TRUE (gst_buffer_map (buffer, &map, GST_MAP_WRITE));
  for (gsize i = 0; i < samples; i++)
    GST_WRITE_UINT16_LE (map.data + 2 * i, (i * 7919 + index * 104729) & 0xffff);
  gst_buffer_unmap (buffer, &map);
  return buffer;
}

class SteadyStreamTest : public testing::TestWithParam<SteadyCase> {};

TEST_P (SteadyStreamTest, GivesEachBufferItsWholeOutput)
{
  const SteadyCase &c = GetParam ();
  Harness h (gst_harness_new ("tarnwick"));
  ASSERT_NE (h, nullptr);
  gst_harness_set_caps_str (h, caps_for (c.in_rate).c_str (),
      caps_for (c.out_rate).c_str ());
  const gsize out_size = static_cast<gsize> (2 * c.out_rate / 50);
  const bool down = c.in_rate > c.out_rate;
  for (int i = 0; i <= 200; i++) {
    GstBuffer *in = make_buffer (c.in_rate, i);
    gst_mini_object_set_qdata (GST_MINI_OBJECT_CAST (in), mark_quark (),
        GINT_TO_POINTER (1), NULL);
    ASSERT_EQ (gst_harness_push (h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (gst_buffer_get_size (out), out_size) << "buffer " << i;
    EXPECT_EQ (gst_mini_object_get_qdata (GST_MINI_OBJECT_CAST (out), mark_quark ())
        != nullptr, down) << "buffer " << i;
    gst_buffer_unref (out);
  }
}

INSTANTIATE_TEST_SUITE_P (Element, SteadyStreamTest, testing::ValuesIn (kCases),
    [] (const testing::TestParamInfo<SteadyCase> &info) {
      return std::string (info.param.name);
    });

}  // namespace
