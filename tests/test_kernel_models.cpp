/* The optimised kernels against the plain models in reference_filters.h:
 * sample for sample and word for word of the record, on streams of several
 * kinds cut into pieces of many sizes, from fresh and from inherited
 * records. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "golden_examples.h"
#include "decimator_chain.h"
#include "ratekernels.h"
#include "kernel_cold_builds.h"
#include "ratekernels_builds.h"
#include "reference_filters.h"

namespace {

using reference::Record;
using Samples = std::vector<int16_t>;

enum class Filter { kUp, kDown };

std::size_t output_count (Filter filter, std::size_t n)
{
  return filter == Filter::kUp ? 2 * n : n / 2;
}

void kernel_seed (Filter filter, Record &r, int16_t first)
{
  if (filter == Filter::kUp)
    upsample_2x_seed (r.h, &r.feedback, first);
  else
    downsample_2x_seed (r.h, &r.feedback, first);
}

void reference_seed (Filter filter, Record &r, int16_t first)
{
  if (filter == Filter::kUp)
    reference::upsample_seed (r, first);
  else
    reference::downsample_seed (r, first);
}

void reference_run (Filter filter, Record &r, const Samples &in, Samples &out)
{
  if (filter == Filter::kUp)
    reference::upsample_2x (r, in.data (), in.size (), out);
  else
    reference::downsample_2x (r, in.data (), in.size (), out);
}

/* Runs the kernel over one piece held in a buffer of exactly its size, into
 * an output with guard words behind it; fails if a guard word changed. */
constexpr int16_t kGuard = 0x5a5a;
constexpr std::size_t kGuardWords = 16;

/* Every build of the kernels in the library, so each is checked whichever
 * one this processor would pick, and those with decimator lanes again with
 * the lanes started cold, so that nearly every lane goes through the
 * recomputation from the true value. */
const std::vector<KernelBuild> &all_builds ()
{
  static const std::vector<KernelBuild> result = [] {
    const KernelBuild *builds;
    const std::size_t count = kernel_builds (&builds);
    std::vector<KernelBuild> all (builds, builds + count);
    for (const KernelBuild &cold : kernel_cold_builds ())
      all.push_back (cold);
    return all;
  } ();
  return result;
}

/* Whether the tests run this build: where the processor runs it, or where
 * TARNWICK_TEST_EMULATED_BUILDS names it (comma-separated), for an
 * emulator that runs instructions the system does not report (qemu-user
 * reports no MIPS ASE). */
bool runs_here (const KernelBuild &build)
{
  if (build.supported == nullptr || build.supported ())
    return true;
  const char *names = std::getenv ("TARNWICK_TEST_EMULATED_BUILDS");
  const std::size_t length = std::strlen (build.name);
  for (const char *p = names; p != nullptr && *p != '\0';) {
    const char *end = std::strchr (p, ',');
    const std::size_t size = end != nullptr ? end - p : std::strlen (p);
    if (size == length && std::strncmp (p, build.name, length) == 0)
      return true;
    p = end != nullptr ? end + 1 : p + size;
  }
  return false;
}

/* offset: the input starts that many samples into an aligned buffer, so
 * builds that read words take their path for input at a 2-byte offset. */
void kernel_run (const KernelBuild &build, Filter filter, Record &r,
    const Samples &in, Samples &out, std::size_t offset = 0)
{
  const std::size_t count = output_count (filter, in.size ());
  Samples y (count + kGuardWords, kGuard);
  Samples placed (offset + in.size ());
  std::copy (in.begin (), in.end (), placed.begin () + offset);
  const int16_t *x = in.empty () ? in.data () : placed.data () + offset;
  if (filter == Filter::kUp)
    build.upsample (r.h, x, in.size (), y.data ());
  else
    build.downsample (r.h, &r.feedback, x, in.size (), y.data ());
  for (std::size_t k = count; k < y.size (); k++)
    ASSERT_EQ (y[k], kGuard) << "written past the output, word " << k;
  out.insert (out.end (), y.begin (), y.begin () + count);
}

std::string record_text (const Record &r)
{
  std::string text = "{";
  for (int k = 0; k < 5; k++)
    text += std::to_string (r.h[k]) + (k < 4 ? ", " : "");
  return text + "; " + std::to_string (r.feedback) + "}";
}

/* Feeds the pieces to the kernel and to the model from the same record and
 * compares the output and the record after every piece. */
void expect_same_as_reference (const KernelBuild &build, Filter filter,
    Record start, const Samples &stream,
    const std::vector<std::size_t> &pieces, std::size_t offset)
{
  Record kernel_record = start;
  Record reference_record = start;
  Samples kernel_out, reference_out;
  std::size_t done = 0;
  for (std::size_t p = 0; p < pieces.size (); p++) {
    const Samples piece (stream.begin () + done,
        stream.begin () + done + pieces[p]);
    done += pieces[p];
    const std::size_t from = kernel_out.size ();
    kernel_run (build, filter, kernel_record, piece, kernel_out, offset);
    reference_run (filter, reference_record, piece, reference_out);
    ASSERT_EQ (kernel_out.size (), reference_out.size ());
    for (std::size_t k = from; k < kernel_out.size (); k++) {
      ASSERT_EQ (kernel_out[k], reference_out[k])
          << "output sample " << k << ", piece " << p << " of "
          << pieces[p] << " samples";
    }
    ASSERT_EQ (record_text (kernel_record), record_text (reference_record))
        << "record after piece " << p << " of " << pieces[p] << " samples";
  }
}

/* ---- The documented examples, for the model and the kernel alike ---- */

/* The filter an example runs. */
Filter filter_of (const GoldenExample &example)
{
  return example.pair.out_rate > example.pair.in_rate ? Filter::kUp : Filter::kDown;
}


class ExampleTest : public testing::TestWithParam<GoldenExample> {};

TEST_P (ExampleTest, ModelAndKernelGiveTheDocumentedSamples)
{
  const GoldenExample &example = GetParam ();
  const Filter filter = filter_of (example);
  Record r {};
  reference_seed (filter, r, example.input[0]);
  Samples model_out;
  reference_run (filter, r, example.input, model_out);
  model_out.resize (example.expected.size ());
  EXPECT_EQ (model_out, example.expected) << "model";

  for (const KernelBuild &build : all_builds ()) {
    if (!runs_here (build))
      continue;
    Record k {};
    kernel_seed (filter, k, example.input[0]);
    Samples kernel_out;
    kernel_run (build, filter, k, example.input, kernel_out);
    kernel_out.resize (example.expected.size ());
    EXPECT_EQ (kernel_out, example.expected) << build.name << " kernel";
  }
}

INSTANTIATE_TEST_SUITE_P (Kernels, ExampleTest, testing::ValuesIn (golden_examples ()),
    [] (const testing::TestParamInfo<GoldenExample> &info) {
      return std::string (info.param.name);
    });

/* ---- Random streams, cut at random ---- */

constexpr std::size_t kStreamLength = 6000;

struct StreamKind {
  const char *name;
  int16_t (*sample) (std::mt19937 &rng, std::size_t i);
};

int16_t uniform (std::mt19937 &rng, int lo, int hi)
{
  return static_cast<int16_t> (std::uniform_int_distribution<int> (lo, hi) (rng));
}

const StreamKind kStreams[] = {
  { "random_full_range",
    [] (std::mt19937 &rng, std::size_t) { return uniform (rng, -32768, 32767); } },
  { "alternating_full_scale",
    [] (std::mt19937 &, std::size_t i) {
      return static_cast<int16_t> (i % 2 == 0 ? 32767 : -32768); } },
  { "random_extremes",
    [] (std::mt19937 &rng, std::size_t) {
      return static_cast<int16_t> (uniform (rng, 0, 1) ? 32767 : -32768); } },
  /* Values at the edges of the 16-bit arithmetic's ranges, so windows land
   * on sums just inside and just outside the clamp. */
  { "edge_values",
    [] (std::mt19937 &rng, std::size_t) {
      static const int16_t kEdges[] = { -32768, -32767, -16385, -16384,
        -16383, -512, -1, 0, 1, 511, 16383, 16384, 32766, 32767 };
      return kEdges[uniform (rng, 0, sizeof kEdges / sizeof kEdges[0] - 1)];
    } },
  { "small_around_zero",
    [] (std::mt19937 &rng, std::size_t) { return uniform (rng, -20, 20); } },
  { "full_scale_square",
    [] (std::mt19937 &, std::size_t i) {
      return static_cast<int16_t> (i / 7 % 2 == 0 ? 32767 : -32768); } },
  { "constant_minimum",
    [] (std::mt19937 &, std::size_t) { return static_cast<int16_t> (-32768); } },
  /* A square wave at a quarter of the rate feeds the decimator two
   * alternating inputs. For some pairs of levels two trajectories stay one
   * apart for good (the random levels, changed every 256 samples, find
   * such pairs), and the lanes' recomputation must then run a whole
   * stretch. */
  { "quarter_rate_square",
    [] (std::mt19937 &, std::size_t i) {
      return static_cast<int16_t> (i / 2 % 2 == 0 ? 32767 : -32768); } },
  { "quarter_rate_random_levels",
    [] (std::mt19937 &rng, std::size_t i) {
      static int16_t level[2];
      if (i % 256 == 0) {
        level[0] = uniform (rng, -32768, 32767);
        level[1] = uniform (rng, -32768, 32767);
      }
      return level[i / 2 % 2]; } },
};

/* Where the record comes from: seeded by the stream's first sample, or left
 * by an earlier filter in the slot (plain samples from the interpolator;
 * sixteen times a sample in words 0 to 2 from the decimator, which leaves
 * words 3 and 4 as the interpolator wrote them), with any filter value the
 * decimator can reach (|y| <= 2^19). */
enum class Start { kSeeded, kPlainHistory, kScaledHistory };

Record start_record (Start start, Filter filter, std::mt19937 &rng,
    int16_t first)
{
  Record r {};
  for (int k = 0; k < 5; k++) {
    const int32_t sample = uniform (rng, -32768, 32767);
    r.h[k] = start == Start::kScaledHistory && k < 3 ? 16 * sample : sample;
  }
  r.feedback =
      std::uniform_int_distribution<int32_t> (-(1 << 19), 1 << 19) (rng);
  if (start == Start::kSeeded)
    reference_seed (filter, r, first);
  return r;
}

/* How the stream is cut: whole, tiny pieces (0 to 12 samples), odd pieces,
 * or a mixture of everything including the 20 ms sizes and long runs. */
enum class Split { kWhole, kTiny, kOdd, kMixed };

std::vector<std::size_t> cut (Split split, std::mt19937 &rng)
{
  std::vector<std::size_t> pieces;
  std::size_t left = kStreamLength;
  while (left > 0) {
    std::size_t size = left;
    switch (split) {
      case Split::kWhole:
        break;
      case Split::kTiny:
        size = std::uniform_int_distribution<std::size_t> (0, 12) (rng);
        break;
      case Split::kOdd:
        size = 2 * std::uniform_int_distribution<std::size_t> (0, 49) (rng) + 1;
        break;
      case Split::kMixed: {
        static const std::size_t kFixed[] = { 0, 1, 2, 3, 5, 160, 320, 640 };
        switch (std::uniform_int_distribution<int> (0, 3) (rng)) {
          case 0:
            size = kFixed[std::uniform_int_distribution<int> (0, 7) (rng)];
            break;
          case 1:
            size = std::uniform_int_distribution<std::size_t> (0, 12) (rng);
            break;
          case 2:
            size = std::uniform_int_distribution<std::size_t> (13, 700) (rng);
            break;
          default:
            size = std::uniform_int_distribution<std::size_t> (1, 3000) (rng);
            break;
        }
        break;
      }
    }
    size = size < left ? size : left;
    pieces.push_back (size);
    left -= size;
  }
  return pieces;
}

using StreamParams =
    std::tuple<std::size_t, Filter, int, Start, Split, std::size_t>;

class RandomStreamTest : public testing::TestWithParam<StreamParams> {};

TEST_P (RandomStreamTest, KernelMatchesModel)
{
  const auto [build_index, filter, stream_index, start, split, offset] =
      GetParam ();
  const KernelBuild &build = all_builds ()[build_index];
  if (!runs_here (build))
    GTEST_SKIP () << build.name << " does not run on this processor";
  /* One seed per combination, so a failure replays on its own. */
  std::mt19937 rng (1000 * stream_index + 100 * static_cast<int> (start)
      + 10 * static_cast<int> (split) + static_cast<int> (filter));
  Samples stream (kStreamLength);
  for (std::size_t i = 0; i < stream.size (); i++)
    stream[i] = kStreams[stream_index].sample (rng, i);
  const Record record = start_record (start, filter, rng, stream[0]);
  expect_same_as_reference (build, filter, record, stream, cut (split, rng),
      offset);
}

std::string stream_test_name (const testing::TestParamInfo<StreamParams> &info)
{
  static const char *const kStarts[] = { "seeded", "plain_history",
    "scaled_history" };
  static const char *const kSplits[] = { "whole", "tiny", "odd", "mixed" };
  const auto [build_index, filter, stream_index, start, split, offset] =
      info.param;
  return std::string (all_builds ()[build_index].name) + "_"
      + (filter == Filter::kUp ? "up_" : "down_")
      + kStreams[stream_index].name + "_" + kStarts[static_cast<int> (start)]
      + "_" + kSplits[static_cast<int> (split)]
      + (offset != 0 ? "_offset" : "");
}

INSTANTIATE_TEST_SUITE_P (Kernels, RandomStreamTest,
    testing::Combine (testing::Range (std::size_t {0}, all_builds ().size ()),
        testing::Values (Filter::kUp, Filter::kDown),
        testing::Range (0, static_cast<int> (std::size (kStreams))),
        testing::Values (Start::kSeeded, Start::kPlainHistory,
            Start::kScaledHistory),
        testing::Values (Split::kWhole, Split::kTiny, Split::kOdd,
            Split::kMixed),
        testing::Values (std::size_t {0}, std::size_t {1})),
    stream_test_name);

/* ---- A change from going down to going up ---- */

/* The decimator leaves sixteen times its last three samples in record words
 * 0 to 2, each within 16 bits or not by its own sample (|x| < 2048 or
 * not); the interpolator that takes the slot over must read every word
 * that is not as the 32-bit word it is, whichever of them that is. Each
 * set of the three words outside 16 bits, then the interpolator on calls
 * shorter and longer than the windows over the record, against the
 * models. */
TEST (KernelRecords, InterpolatorAfterDecimatorWhicheverWordsAreScaledOut)
{
  const int16_t kFits = -1500, kLeaves = 20000;
  std::mt19937 rng (11);
  for (unsigned out_of_16_bits = 0; out_of_16_bits < 8; out_of_16_bits++) {
    /* Down from a record the interpolator left, words 3 and 4 its. */
    Record down = { { 700, -800, 900, -1000, 1100 }, 0 };
    Samples down_in (8), ignored;
    for (int16_t &x : down_in)
      x = uniform (rng, -32768, 32767);
    for (int k = 0; k < 3; k++)
      down_in[5 + k] = (out_of_16_bits >> k & 1) != 0 ? kLeaves : kFits;
    reference::downsample_2x (down, down_in.data (), down_in.size (), ignored);
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ (down.h[k] != static_cast<int16_t> (down.h[k]),
          (out_of_16_bits >> k & 1) != 0) << "word " << k;
    }
    for (const KernelBuild &build : all_builds ()) {
      if (!runs_here (build))
        continue;
      for (const std::size_t n : { 1, 4, 5, 15, 16, 40 }) {
        Samples up_in (n);
        for (int16_t &x : up_in)
          x = uniform (rng, -32768, 32767);
        for (const std::size_t offset : { 0, 1 }) {
          SCOPED_TRACE (std::string (build.name) + ", words out of 16 bits "
              + std::to_string (out_of_16_bits) + " (bit k: word k), "
              + std::to_string (n) + " samples up, offset "
              + std::to_string (offset));
          expect_same_as_reference (build, Filter::kUp, down, up_in, { n },
              offset);
        }
      }
    }
  }
}

/* ---- Calls around the decimator's chunk ---- */

/* The AVX2 decimator runs chunks of up to 16 stretches of 128 steps
 * through arrays on its stack sized for that: calls from 3500 to 4100
 * samples take the longest stretches (112 to 128 steps), the one whole
 * chunk (4098 samples) and a chunk with the serial chain behind it, where
 * an off-by-one in the sizes writes past an array (the sanitizer build
 * sees that; here the output does). Every length, one call each from a
 * record the decimator left, against the model. */
/* 4100 samples of full-scale noise and a record the decimator left. */
struct DecimatorCall {
  explicit DecimatorCall (uint32_t seed) : rng (seed), stream (4100)
  {
    for (int16_t &x : stream)
      x = uniform (rng, -32768, 32767);
    record = start_record (Start::kScaledHistory, Filter::kDown, rng, stream[0]);
  }
  std::mt19937 rng;
  Samples stream;
  Record record;
};

TEST (KernelCalls, EveryLengthAroundTheDecimatorsChunk)
{
  const DecimatorCall call (4098);
  const Samples &stream = call.stream;
  const Record &record = call.record;
  for (const KernelBuild &build : all_builds ()) {
    if (!runs_here (build))
      continue;
    for (std::size_t n = 3500; n <= stream.size (); n++) {
      SCOPED_TRACE (std::string (build.name) + ", " + std::to_string (n)
          + " samples");
      const Samples in (stream.begin (), stream.begin () + n);
      expect_same_as_reference (build, Filter::kDown, record, in, { n }, 0);
      if (testing::Test::HasFatalFailure ())
        return;
    }
  }
}

/* Going down in place, the element hands a decimator its output one
 * sample or more before its input, in the same memory: every build reads
 * each input before an output overwrites it (output k reads inputs 2k - 2
 * to 2k + 1). At both word alignments, from a record the decimator left,
 * against the model. */
TEST (KernelCalls, DecimatorInPlaceOneSampleBehindItsInput)
{
  const DecimatorCall call (2025);
  const Samples &stream = call.stream;
  const Record &record = call.record;
  for (const KernelBuild &build : all_builds ()) {
    if (!runs_here (build))
      continue;
    for (std::size_t n : { 2, 3, 4, 5, 6, 9, 16, 33, 160, 320, 641, 4100 }) {
      for (std::size_t behind : { 1, 2, 3 }) {
        SCOPED_TRACE (std::string (build.name) + ", " + std::to_string (n)
            + " samples, output " + std::to_string (behind) + " behind");
        const Samples in (stream.begin (), stream.begin () + n);
        Record expected_record = record;
        Samples expected;
        reference_run (Filter::kDown, expected_record, in, expected);
        Samples memory (behind + n + kGuardWords, kGuard);
        std::copy (in.begin (), in.end (), memory.begin () + behind);
        Record r = record;
        build.downsample (r.h, &r.feedback, memory.data () + behind, n, memory.data ());
        EXPECT_EQ (Samples (memory.begin (), memory.begin () + n / 2), expected);
        EXPECT_EQ (record_text (r), record_text (expected_record));
        if (testing::Test::HasFailure ())
          return;
      }
    }
  }
}

/* ---- The decimator's division by 6 ---- */

/* The filter reaches |c - 2 y'| <= 3 * 2^20 (|c| <= 2^21, |y'| <= 2^19);
 * every value up to 2^23 either way is checked, and the rest of the 32-bit
 * range in steps that land on every residue mod 6. */
TEST (DecimatorDivision, MatchesDivisionRoundingTowardZero)
{
  constexpr int64_t kExhaustive = 1 << 23;
  for (int64_t t = -kExhaustive; t <= kExhaustive; t++) {
    const int32_t v = static_cast<int32_t> (t);
    ASSERT_EQ (downsample_2x_step (v, 0), v / 6) << "t = " << v;
  }
  for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 65537) {
    const int32_t v = static_cast<int32_t> (t);
    ASSERT_EQ (downsample_2x_step (v, 0), v / 6) << "t = " << v;
  }
  for (const int32_t v : { INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX })
    ASSERT_EQ (downsample_2x_step (v, 0), v / 6) << "t = " << v;
}

/* The previous value enters as c - 2 y', for both signs of each. */
TEST (DecimatorDivision, TakesThePreviousValue)
{
  std::mt19937 rng (7);
  std::uniform_int_distribution<int32_t> c (-(1 << 21), 1 << 21);
  std::uniform_int_distribution<int32_t> previous (-(1 << 19), 1 << 19);
  for (int i = 0; i < 200000; i++) {
    const int32_t ci = c (rng), pi = previous (rng);
    ASSERT_EQ (downsample_2x_step (ci, pi), (ci - 2 * pi) / 6)
        << "c = " << ci << ", previous = " << pi;
  }
}

/* ---- The decimator's lanes ---- */

/* Fills a stretch of the stack below the caller's frame, where the next
 * call's frame will lie, with byte. */
__attribute__ ((noinline)) void fill_stack (unsigned char byte)
{
  volatile unsigned char area[256 * 1024];
  for (std::size_t i = 0; i < sizeof area; i++)
    area[i] = byte;
}

/* The lanes start from a guess some steps ahead of their stretch, so that
 * they seldom need the recomputation from the true value (which keeps the
 * output exact in any case, so the samples alone cannot show a poor or an
 * unset guess): on random full-scale input few steps are recomputed, and
 * as many whatever the stack held before the call. */
TEST (DecimatorLanes, WarmUpLeavesLittleToRecomputeWhateverTheStackHeld)
{
  std::mt19937 rng (25);
  Samples in (64 * 1024);
  for (int16_t &x : in)
    x = uniform (rng, -32768, 32767);
  Samples first_out;
  long first = -2;
  for (const unsigned char byte : { 0x00, 0x5a, 0xff, 0x81 }) {
    Samples out (in.size () / 2);
    fill_stack (byte);
    const long recomputed = decimator_lanes_recomputed (in.data (), in.size (),
        out.data ());
    if (recomputed < 0)
      GTEST_SKIP () << "no decimator lanes on this processor";
    if (first == -2) {
      first = recomputed;
      first_out = out;
    }
    EXPECT_EQ (recomputed, first) << "stack filled with " << int {byte};
    EXPECT_EQ (out, first_out) << "stack filled with " << int {byte};
  }
  EXPECT_LT (first, static_cast<long> (in.size () / 2 / 100))
      << "steps recomputed of " << in.size () / 2;
}

}  // namespace
