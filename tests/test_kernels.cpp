/* The kernels on their own, where the record they leave shows a fault more
 * clearly than the samples do. */
#include <gtest/gtest.h>

#include <vector>

#include "ratekernels.h"

namespace {

struct Record {
  int32_t history[kHistoryWords];
  int32_t feedback;
};

TEST (Kernels, InterpolatorKeepsTheLastFiveSamples)
{
  const struct {
    std::vector<int16_t> in;
    Record after;
  } cases[] = {
    { {}, { { 1, 2, 3, 4, 5 }, 99 } },
    { { 6, 7 }, { { 3, 4, 5, 6, 7 }, 99 } },
    { { 6, 7, 8, 9, 10, 11, 12 }, { { 8, 9, 10, 11, 12 }, 99 } },
  };
  for (const auto &c : cases) {
    Record r = { { 1, 2, 3, 4, 5 }, 99 };
    std::vector<int16_t> out (2 * c.in.size ());
    upsample_2x_kernel (r.history, c.in.data (), c.in.size (), out.data ());
    EXPECT_EQ (std::vector<int32_t> (r.history, r.history + kHistoryWords),
        std::vector<int32_t> (c.after.history, c.after.history + kHistoryWords));
    EXPECT_EQ (r.feedback, 99);
  }
}

TEST (Kernels, InterpolatorSeedRepeatsTheFirstSample)
{
  Record r = { { 9, 9, 9, 9, 9 }, 9 };
  upsample_2x_seed (r.history, &r.feedback, -5);
  for (int32_t word : r.history)
    EXPECT_EQ (word, -5);
  EXPECT_EQ (r.feedback, 0);
}

/* The decimator keeps scaled inputs in h0..h2 and its filter value in
 * feedback, reads only whole pairs and never touches h3 and h4. */
TEST (Kernels, DecimatorRecord)
{
  const struct {
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    Record after;
  } cases[] = {
    { { 1000, 1000, 1000, 1000 }, { 1333, 888 }, { { 16000, 16000, 16000, 111, 222 }, 7111 } },
    { { 1000, 1000, 1000, 1000, -3000 }, { 1333, 888 },
      { { 16000, 16000, 16000, 111, 222 }, 7111 } },
    { { 1000, 2, 3, 4 }, { 1333, -109 }, { { 32, 48, 64, 111, 222 }, -870 } },
    { { 1000 }, {}, { { 16000, 16000, 16000, 111, 222 }, 0 } },
  };
  for (const auto &c : cases) {
    Record r = { { 0, 0, 0, 111, 222 }, 77 };
    downsample_2x_seed (r.history, &r.feedback, c.in[0]);
    EXPECT_EQ (r.history[3], 111);
    EXPECT_EQ (r.history[4], 222);
    std::vector<int16_t> out (c.in.size () / 2);
    downsample_2x_kernel (r.history, &r.feedback, c.in.data (), c.in.size (), out.data ());
    EXPECT_EQ (out, c.out);
    EXPECT_EQ (std::vector<int32_t> (r.history, r.history + kHistoryWords),
        std::vector<int32_t> (c.after.history, c.after.history + kHistoryWords));
    EXPECT_EQ (r.feedback, c.after.feedback);
  }
}

}  // namespace
