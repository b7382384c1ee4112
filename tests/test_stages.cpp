/* The filter stages on their own, over S16LE bytes as the element maps
 * them: carried samples in front of the buffer's, data and output at even
 * and odd addresses, inputs of only what was carried, and runs longer than
 * the stages' blocks. Each output has guard bytes behind it, so a stage
 * that writes one sample past its output fails here, where in a buffer the
 * next stage or the memory's slack would hide it. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ratefilters.h"
#include "reference_filters.h"
#include "samples.h"

namespace {

enum class Stage { kUp, kDown, kCopy };

constexpr guint8 kGuard = 0x5a;
constexpr std::size_t kGuardBytes = 16;

struct StageCase {
  Stage stage;
  std::size_t head_count;       /* samples carried from earlier buffers */
  std::size_t count;            /* samples of this buffer */
  std::size_t in_offset, out_offset;   /* 1: at an odd address */
};

std::string case_name (const StageCase &c)
{
  const char *stages[] = { "up", "down", "copy" };
  return std::string (stages[static_cast<int> (c.stage)]) + ", "
      + std::to_string (c.head_count) + " carried + " + std::to_string (c.count)
      + " samples, in at +" + std::to_string (c.in_offset) + ", out at +"
      + std::to_string (c.out_offset);
}

std::vector<StageCase> stage_cases ()
{
  std::vector<StageCase> cases;
  for (Stage stage : { Stage::kUp, Stage::kDown, Stage::kCopy }) {
    for (std::size_t head = 0; head <= 2; head++) {
      for (std::size_t count : { 0, 1, 2, 3, 5, 255, 256, 257, 700 }) {
        for (std::size_t in_offset : { 0, 1 }) {
          for (std::size_t out_offset : { 0, 1 })
            cases.push_back ({ stage, head, count, in_offset, out_offset });
        }
      }
    }
  }
  return cases;
}

/* The record a stage left, as the reference's words. */
reference::Record record_of (const FilterState &state)
{
  reference::Record r = {};
  for (int k = 0; k < 5; k++)
    r.h[k] = state.history[k];
  r.feedback = state.feedback;
  return r;
}

TEST (Stages, WriteExactlyTheirOutputFromCarriedAndMappedSamples)
{
  for (const StageCase &c : stage_cases ()) {
    SCOPED_TRACE (case_name (c));
    const Samples all = random_samples (c.head_count + c.count,
        static_cast<uint32_t> (c.head_count * 1000 + c.count));
    const Bytes data = le_bytes (Samples (all.begin () + c.head_count, all.end ()));
    Bytes in_memory (c.in_offset + data.size () + 1);
    std::copy (data.begin (), data.end (), in_memory.begin () + c.in_offset);
    StageInput in = {};
    for (std::size_t i = 0; i < c.head_count; i++)
      in.head[i] = all[i];
    in.head_count = c.head_count;
    in.data = in_memory.data () + c.in_offset;
    in.count = c.count;

    /* What the reference writes, from a record in the same state. */
    reference::Record model = {};
    Samples expected;
    if (c.stage == Stage::kUp) {
      if (!all.empty ())
        reference::upsample_seed (model, all[0]);
      reference::upsample_2x (model, all.data (), all.size (), expected);
    } else if (c.stage == Stage::kDown) {
      if (all.size () >= 2)
        reference::downsample_seed (model, all[0]);
      reference::downsample_2x (model, all.data (), all.size (), expected);
    } else {
      expected = all;
    }

    const std::size_t out_size = 2 * expected.size ();
    Bytes out_memory (c.out_offset + out_size + kGuardBytes, kGuard);
    guint8 *out = out_memory.data () + c.out_offset;
    FilterState state = {};
    if (c.stage == Stage::kUp)
      upsample_2x (&state, in, out, out_size);
    else if (c.stage == Stage::kDown)
      downsample_2x (&state, in, out);
    else
      copy_samples (in, out);

    EXPECT_EQ (Bytes (out, out + out_size), le_bytes (expected));
    for (std::size_t k = 0; k < kGuardBytes; k++)
      ASSERT_EQ (out[out_size + k], kGuard) << "written past the output, byte " << k;
    for (std::size_t k = 0; k < c.out_offset; k++)
      ASSERT_EQ (out_memory[k], kGuard) << "written before the output";
    if (c.stage != Stage::kCopy) {
      EXPECT_EQ (record_of (state), model);
      EXPECT_EQ (static_cast<bool> (state.initialized), c.stage == Stage::kUp
          ? !all.empty () : all.size () >= 2);
    }
  }
}

/* Direct callers of the interpolator stage get a fatal assertion when the
 * output is not exactly twice the input's samples. */
TEST (Stages, UpsampleStageAssertsTheOutputSize)
{
  EXPECT_DEATH ({
        FilterState state = {};
        const guint8 in[8] = {};
        guint8 out[15];
        upsample_2x (&state, StageInput { {}, 0, in, 4 }, out, sizeof out);
      },
      "src/ratefilters\\.cpp:[0-9]+:upsample_2x: assertion failed: "
      "\\(out_size == 4 \\* in\\.size \\(\\)\\)");
}

}  // namespace
