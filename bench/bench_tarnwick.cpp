/* What the element costs, and what it is measured against.
 *
 * Kernels: both filters on 20 ms buffers (160, 320, 640 samples) and on
 * 64 Ki samples, next to memcpy of the same output bytes (the physical
 * reference) and, for the decimator, next to the bare recurrence on its
 * filter value (its latency limit).
 *
 * Element: tarnwick through GstHarness, one pre-made 20 ms buffer pushed and
 * its output pulled per iteration, for each of the six rate pairs, next to
 * audioresample (default quality and quality 0), identity, "floor", a
 * transform that only allocates, maps and unmaps its output, and "copy",
 * which also maps its input and fills its output with copies of it.
 *
 * All of them read the same pseudo-random stream (never silence: GStreamer
 * marks silent buffers as gaps, which resamplers skip). bench/run.sh runs
 * this program and bench/table.py turns its JSON into the table in
 * docs/performance.md. */
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "floor_element.h"
#include "harness_run.h"
#include "decimator_chain.h"
#include "ratekernels.h"
#include "ratekernels_builds.h"
#include "test_stream.h"

namespace {

constexpr std::size_t kLongRun = 64 * 1024;
constexpr std::size_t kBufferSamples[] = { 160, 320, 640 };

/* ---- Kernels ---- */

/* The builds of the kernels this processor runs, the scalar one first. */
std::vector<const KernelBuild *> builds_here ()
{
  const KernelBuild *builds;
  const std::size_t count = kernel_builds (&builds);
  std::vector<const KernelBuild *> here;
  for (std::size_t b = 0; b < count; b++) {
    if (builds[b].supported == nullptr || builds[b].supported ())
      here.push_back (&builds[b]);
  }
  return here;
}

const KernelBuild &scalar_build ()
{
  return *builds_here ().front ();
}

/* The build the plugin runs here: the last one the processor supports. */
const char *chosen_build_name ()
{
  return builds_here ().back ()->name;
}

void bm_upsample_kernel (benchmark::State &state, const KernelBuild *build)
{
  const auto kernel = build != NULL ? build->upsample : upsample_2x_kernel;
  const std::size_t n = static_cast<std::size_t> (state.range (0));
  const std::vector<int16_t> &in = test_stream ();
  std::vector<int16_t> out (2 * n);
  int32_t history[kHistoryWords];
  int32_t feedback;
  upsample_2x_seed (history, &feedback, in[0]);
  for (auto _ : state) {
    kernel (history, in.data (), n, out.data ());
    benchmark::ClobberMemory ();
  }
  state.SetItemsProcessed (state.iterations () * state.range (0));
}

/* The decimator over the first n samples of in. */
void time_downsample (benchmark::State &state, const KernelBuild *build,
    const std::vector<int16_t> &in)
{
  const auto kernel = build != NULL ? build->downsample
      : downsample_2x_kernel;
  const std::size_t n = static_cast<std::size_t> (state.range (0));
  std::vector<int16_t> out (n / 2);
  int32_t history[kHistoryWords];
  int32_t feedback;
  downsample_2x_seed (history, &feedback, in[0]);
  for (auto _ : state) {
    kernel (history, &feedback, in.data (), n, out.data ());
    benchmark::ClobberMemory ();
  }
  state.SetItemsProcessed (state.iterations () * state.range (0));
}

void bm_downsample_kernel (benchmark::State &state,
    const KernelBuild *build)
{
  time_downsample (state, build, test_stream ());
}

/* The decimator's lanes start from a guess and recompute where it was
 * wrong, so their cost depends on the input: besides the noise above, they
 * are timed on silence, a constant, random full-scale extremes, and a
 * square wave at a quarter of the rate with levels that change every 256
 * samples, for which a lane started from a guess can stay one off the true
 * values for good and is recomputed over its whole stretch. */
struct InputKind {
  const char *name;
  int16_t (*sample) (std::size_t i, uint32_t random);
};

const InputKind kInputKinds[] = {
  { "noise", [] (std::size_t, uint32_t r) { return static_cast<int16_t> (r >> 16); } },
  { "silent", [] (std::size_t, uint32_t) { return int16_t {0}; } },
  { "constant", [] (std::size_t, uint32_t) { return int16_t {12345}; } },
  { "full_scale", [] (std::size_t, uint32_t r) {
      return static_cast<int16_t> (r >> 31 ? 32767 : -32768); } },
  { "quarter_rate_levels", [] (std::size_t i, uint32_t r) {
      static int16_t level[2];
      if (i % 256 < 2)
        level[i % 2] = static_cast<int16_t> (r >> 16);
      return level[i / 2 % 2]; } },
};

std::vector<int16_t> input_stream (const InputKind &kind)
{
  std::vector<int16_t> samples (test_stream ().size ());
  uint32_t x = 2463534242u;            /* xorshift32, as test_stream */
  for (std::size_t i = 0; i < samples.size (); i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    samples[i] = kind.sample (i, x);
  }
  return samples;
}

void bm_downsample_input (benchmark::State &state, const KernelBuild *build,
    const InputKind *kind)
{
  time_downsample (state, build, input_stream (*kind));
}

/* memcpy of the bytes a kernel writes for n input samples, in one call, or
 * in calls of at most 2 KiB. Both come from one allocation, the destination
 * 2 KiB past a multiple of 4 KiB from the source. Two vectors of their own
 * would sit back to back on the heap (glibc serves them there once a block
 * of that size has been freed), 16 bytes apart modulo 4096; at that
 * distance glibc 2.36's one-call copy of more than a few KiB ("rep movsb")
 * runs at about a tenth of its speed on the AMD processors measured (4 KiB
 * aliasing between the loads and the stores), while at other distances it
 * is as fast as calls of 2 KiB. The table still takes the faster of the
 * two, so a slow copy path never flatters a kernel. */
void bm_memcpy (benchmark::State &state, std::size_t (*out_bytes) (std::size_t),
    std::size_t chunk)
{
  const std::size_t bytes = out_bytes (static_cast<std::size_t> (state.range (0)));
  const std::size_t page = 4096;
  const std::size_t gap = (bytes + page - 1) / page * page + page / 2;
  std::vector<uint8_t> buffer (gap + bytes, 0x5a);
  uint8_t *const from = buffer.data ();
  uint8_t *const to = from + gap;
  for (auto _ : state) {
    benchmark::DoNotOptimize (from);
    for (std::size_t done = 0; done < bytes; done += chunk) {
      const std::size_t count = bytes - done < chunk ? bytes - done : chunk;
      std::memcpy (to + done, from + done, count);
    }
    benchmark::ClobberMemory ();
  }
  state.SetItemsProcessed (state.iterations () * state.range (0));
}

std::size_t upsample_out_bytes (std::size_t n) { return 2 * 2 * n; }
std::size_t downsample_out_bytes (std::size_t n) { return 2 * (n / 2); }

/* The c = h1 + 2 h2 + a of every output of the decimator over n samples. */
std::vector<int32_t> decimator_inputs (std::size_t n)
{
  const std::vector<int16_t> &in = test_stream ();
  std::vector<int32_t> c (n / 2);
  int32_t h1 = 16 * in[0], h2 = 16 * in[0];
  for (std::size_t k = 0; k < n / 2; k++) {
    const int32_t a = 16 * in[2 * k];
    c[k] = h1 + 2 * h2 + a;
    h1 = a;
    h2 = 16 * in[2 * k + 1];
  }
  return c;
}

/* The decimator's latency limit: its recurrence alone, as the kernel runs it
 * (DecimatorChain), over precomputed inputs, each step waiting for the one
 * before. */
void bm_downsample_chain (benchmark::State &state)
{
  const std::size_t n = static_cast<std::size_t> (state.range (0));
  const std::vector<int32_t> inputs = decimator_inputs (n);
  const std::vector<ChainWord> c (inputs.begin (), inputs.end ());
  int32_t y = 0;
  for (auto _ : state) {
    DecimatorChain chain (y);
    for (std::size_t k = 0; k + 1 < c.size (); k += 2) {
      chain.step<false> (c[k]);
      y = static_cast<int32_t> (chain.step<true> (c[k + 1]));
    }
    benchmark::DoNotOptimize (y);
  }
  state.SetItemsProcessed (state.iterations () * state.range (0));
}

/* The same recurrence written as it reads, y = (c - 2 y) / 6, as the
 * compiler makes it: for comparison with the form above. */
void bm_downsample_chain_plain (benchmark::State &state)
{
  const std::size_t n = static_cast<std::size_t> (state.range (0));
  const std::vector<int32_t> c = decimator_inputs (n);
  int32_t y = 0;
  for (auto _ : state) {
    for (const int32_t ck : c)
      y = (ck - 2 * y) / 6;
    benchmark::DoNotOptimize (y);
  }
  state.SetItemsProcessed (state.iterations () * state.range (0));
}

void register_kernels ()
{
  std::vector<std::size_t> sizes (std::begin (kBufferSamples),
      std::end (kBufferSamples));
  sizes.push_back (kLongRun);
  for (const std::size_t n : sizes) {
    const std::string arg = "/" + std::to_string (n);
    const KernelBuild *chosen = NULL;
    const KernelBuild *scalar = &scalar_build ();
    benchmark::RegisterBenchmark (("kernel/upsample_2x" + arg).c_str (),
        bm_upsample_kernel, chosen)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("scalar/upsample_2x" + arg).c_str (),
        bm_upsample_kernel, scalar)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("memcpy/upsample_2x" + arg).c_str (),
        bm_memcpy, upsample_out_bytes, SIZE_MAX)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("memcpy2k/upsample_2x" + arg).c_str (),
        bm_memcpy, upsample_out_bytes, 2048)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("kernel/downsample_2x" + arg).c_str (),
        bm_downsample_kernel, chosen)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("scalar/downsample_2x" + arg).c_str (),
        bm_downsample_kernel, scalar)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("memcpy/downsample_2x" + arg).c_str (),
        bm_memcpy, downsample_out_bytes, SIZE_MAX)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("memcpy2k/downsample_2x" + arg).c_str (),
        bm_memcpy, downsample_out_bytes, 2048)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("chain/downsample_2x" + arg).c_str (),
        bm_downsample_chain)->Arg (static_cast<int64_t> (n));
    benchmark::RegisterBenchmark (("chainplain/downsample_2x" + arg).c_str (),
        bm_downsample_chain_plain)->Arg (static_cast<int64_t> (n));
  }
  /* Each build this processor runs, for the ratios to the scalar build
   * at 20 ms buffers, and each decimator on each kind of input; a build
   * only with the kernels of its own, not those it takes from the scalar
   * build. */
  const KernelBuild &plain = scalar_build ();
  for (const KernelBuild *build : builds_here ()) {
    const bool own_up = build == &plain || build->upsample != plain.upsample;
    const bool own_down = build == &plain
        || build->downsample != plain.downsample;
    const std::string prefix = std::string ("build/") + build->name;
    for (const std::size_t n : kBufferSamples) {
      const std::string arg = "/" + std::to_string (n);
      if (own_up)
        benchmark::RegisterBenchmark ((prefix + "/upsample_2x" + arg).c_str (),
            bm_upsample_kernel, build)->Arg (static_cast<int64_t> (n));
      if (own_down)
        benchmark::RegisterBenchmark ((prefix + "/downsample_2x" + arg).c_str (),
            bm_downsample_kernel, build)->Arg (static_cast<int64_t> (n));
    }
    if (!own_down)
      continue;
    for (const std::size_t n : { std::size_t {640}, std::size_t {2048}, kLongRun }) {
      for (const InputKind &kind : kInputKinds) {
        const std::string arg = std::string ("/") + kind.name + "/"
            + std::to_string (n);
        benchmark::RegisterBenchmark (("input/" + std::string (build->name)
                + "/downsample_2x" + arg).c_str (),
            bm_downsample_input, build, &kind)->Arg (static_cast<int64_t> (n));
      }
    }
  }
}

/* ---- Elements through GstHarness ---- */

void bm_element (benchmark::State &state, Subject subject, RatePair pair)
{
  HarnessRun run (subject, pair);
  for (auto _ : state) {
    if (!run.step ()) {
      state.SkipWithError ("push failed");
      break;
    }
  }
  if (!run.kept_up ())
    state.SkipWithError ("the element held back its output");
}

void register_elements ()
{
  for (const RatePair &pair : kConvertedPairs) {
    for (const Subject &subject : kSubjects) {
      const std::string name = std::string ("element/") + subject.name + "/"
          + std::to_string (pair.in_rate) + "-" + std::to_string (pair.out_rate);
      benchmark::RegisterBenchmark (name.c_str (), bm_element, subject, pair);
    }
  }
}

/* The benchmark must measure the plugin of this build, not one installed
 * elsewhere on the machine. */
bool built_plugin_loaded ()
{
  GstPlugin *plugin = gst_registry_find_plugin (gst_registry_get (), "tarnwick");
  if (plugin == NULL) {
    std::fprintf (stderr, "tarnwick plugin not found in %s\n",
        TARNWICK_PLUGIN_DIR);
    return false;
  }
  const gchar *file = gst_plugin_get_filename (plugin);
  const bool ours = file != NULL
      && g_str_has_prefix (file, TARNWICK_PLUGIN_DIR G_DIR_SEPARATOR_S);
  if (!ours)
    std::fprintf (stderr, "tarnwick comes from %s, not from %s\n",
        file != NULL ? file : "(unknown)", TARNWICK_PLUGIN_DIR);
  gst_object_unref (plugin);
  return ours;
}

}  // namespace

int main (int argc, char **argv)
{
  g_setenv ("GST_PLUGIN_PATH_1_0", TARNWICK_PLUGIN_DIR, TRUE);
  g_setenv ("GST_REGISTRY_1_0", TARNWICK_BENCH_REGISTRY, TRUE);
  gst_init (NULL, NULL);
  if (!built_plugin_loaded () || !register_floor_element ())
    return 1;
  for (const char *factory : { "audioresample", "identity" }) {
    GstElementFactory *f = gst_element_factory_find (factory);
    if (f == NULL) {
      std::fprintf (stderr, "GStreamer element %s not found\n", factory);
      return 1;
    }
    gst_object_unref (f);
  }

  benchmark::AddCustomContext ("kernel_variant", chosen_build_name ());
  std::string builds;
  for (const KernelBuild *build : builds_here ())
    builds += std::string (builds.empty () ? "" : ",") + build->name;
  benchmark::AddCustomContext ("kernel_builds", builds);
  register_kernels ();
  register_elements ();
  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
