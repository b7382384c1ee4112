/* The builds of the kernels whose decimator runs lanes, once more with the
 * lanes started with no warm-up, so that their recomputation from the true
 * value runs for nearly every lane: for the tests of that path, never
 * chosen by the plugin. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ratekernels_builds.h"

/* The cold builds, named after their builds with "_cold"; none where no
 * build's decimator has lanes. */
std::vector<KernelBuild> kernel_cold_builds ();

/* The AVX2 decimator over in[0 .. n - 1] from a record seeded by in[0],
 * into out (n / 2 samples): the number of steps its lanes got wrong and
 * recomputed, or -1 where this processor or library has no such build. */
long decimator_lanes_recomputed (const int16_t *in, std::size_t n,
    int16_t *out);
