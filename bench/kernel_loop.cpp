/* Runs one kernel over the benchmark stream a given number of times, for
 * valgrind's callgrind or an emulator's instruction count to count the
 * instructions of the kernel alone:
 *   tarnwick-kernel-loop upsample_2x|downsample_2x SAMPLES REPEATS [BUILD]
 * With BUILD (a name of the table of builds, such as "scalar"), that build
 * runs, called directly, instead of the one the plugin picks for this
 * processor; exits with 3 where the library has no such build. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ratekernels.h"
#include "ratekernels_builds.h"
#include "test_stream.h"

int main (int argc, char **argv)
{
  if (argc != 4 && argc != 5) {
    std::fprintf (stderr,
        "usage: %s upsample_2x|downsample_2x SAMPLES REPEATS [BUILD]\n",
        argv[0]);
    return 2;
  }
  UpsampleKernel upsample = upsample_2x_kernel;
  DownsampleKernel downsample = downsample_2x_kernel;
  if (argc == 5) {
    const KernelBuild *builds;
    const std::size_t count = kernel_builds (&builds);
    std::size_t b = 0;
    while (b < count && std::strcmp (builds[b].name, argv[4]) != 0)
      b++;
    if (b == count) {
      std::fprintf (stderr, "no build %s here\n", argv[4]);
      return 3;
    }
    upsample = builds[b].upsample;
    downsample = builds[b].downsample;
  }
  const bool up = std::strcmp (argv[1], "upsample_2x") == 0;
  if (!up && std::strcmp (argv[1], "downsample_2x") != 0) {
    std::fprintf (stderr, "unknown kernel %s\n", argv[1]);
    return 2;
  }
  const std::size_t n = std::strtoul (argv[2], NULL, 10);
  const long repeats = std::strtol (argv[3], NULL, 10);
  const std::vector<int16_t> &in = test_stream ();
  if (n < 2 || n > in.size ()) {
    std::fprintf (stderr, "2 to %zu samples\n", in.size ());
    return 2;
  }
  std::vector<int16_t> out (2 * n);
  int32_t history[kHistoryWords];
  int32_t feedback;
  unsigned sum = 0;
  if (up) {
    upsample_2x_seed (history, &feedback, in[0]);
    for (long r = 0; r < repeats; r++) {
      upsample (history, in.data (), n, out.data ());
      sum += static_cast<uint16_t> (out[r % out.size ()]);
    }
  } else {
    downsample_2x_seed (history, &feedback, in[0]);
    for (long r = 0; r < repeats; r++) {
      downsample (history, &feedback, in.data (), n, out.data ());
      sum += static_cast<uint16_t> (out[r % (n / 2 + 1)]);
    }
  }
  std::printf ("%u\n", sum);
  return 0;
}
