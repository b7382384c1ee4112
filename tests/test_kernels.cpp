/* The kernels on their own, where the record they leave shows a fault more
 * clearly than the samples do. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ratekernels.h"
#include "ratekernels_builds.h"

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

/* The dispatch asks the processor once, on the first call of either
 * kernel, where a build of the table depends on it (its supported is
 * set), and never where the target decides; every call after that runs
 * the build it kept. */
TEST (Kernels, DispatchChoosesTheBuildOnce)
{
  const KernelBuild *builds;
  const std::size_t count = kernel_builds (&builds);
  bool processor_decides = false;
  for (std::size_t b = 0; b < count; b++)
    processor_decides |= builds[b].supported != nullptr;
  Record r = {};
  const int16_t in[40] = { 1, -2, 3 };
  int16_t out[80];
  for (int call = 0; call < 4; call++) {
    upsample_2x_kernel (r.history, in, 40, out);
    downsample_2x_kernel (r.history, &r.feedback, in, 40, out);
    EXPECT_EQ (kernel_build_choices (), processor_decides ? 1u : 0u)
        << "after call " << call;
  }
}

/* A slot's record carries on from one filter to the other when the rate
 * pair changes, so any interleaving of the two kernels and their seeds may
 * run on it. The decimator leaves sixteen times a sample in words 0 to 2,
 * but never writes words 3 and 4, and the interpolator writes only samples:
 * words 3 and 4, the only ones the interpolator copies to its output, stay
 * within 16 bits, which is why that copy needs no clamp. */
TEST (Kernels, RecordWordsThreeAndFourStaySamplesUnderAnyInterleaving)
{
  std::mt19937 rng (3);
  std::uniform_int_distribution<int> sample (-32768, 32767);
  std::uniform_int_distribution<std::size_t> size (0, 40);
  std::uniform_int_distribution<int> action (0, 9);
  std::vector<int16_t> in, out;
  long scaled_low_words = 0;
  for (int stream = 0; stream < 2000; stream++) {
    Record r = {};      /* a new instance's record */
    for (int call = 0; call < 60; call++) {
      in.resize (size (rng));
      for (int16_t &x : in)
        x = static_cast<int16_t> (sample (rng));
      out.assign (2 * in.size (), 0);
      const int a = action (rng);
      if (a == 0 && !in.empty ())
        upsample_2x_seed (r.history, &r.feedback, in[0]);
      else if (a == 1 && !in.empty ())
        downsample_2x_seed (r.history, &r.feedback, in[0]);
      else if (a < 6)
        upsample_2x_kernel (r.history, in.data (), in.size (), out.data ());
      else
        downsample_2x_kernel (r.history, &r.feedback, in.data (), in.size (),
            out.data ());
      for (std::size_t k = 3; k < kHistoryWords; k++) {
        ASSERT_EQ (r.history[k], static_cast<int16_t> (r.history[k]))
            << "word " << k << ", stream " << stream << ", call " << call;
      }
      for (std::size_t k = 0; k < 3; k++)
        scaled_low_words += r.history[k] != static_cast<int16_t> (r.history[k]);
    }
  }
  /* The interleavings do reach records the decimator left scaled. */
  EXPECT_GT (scaled_low_words, 1000);
}

}  // namespace
