/* The builds of the kernels whose decimator runs lanes, once more with the
 * lanes started with no warm-up, so that their recomputation from the true
 * value runs for nearly every lane: for the tests of that path, never
 * chosen by the plugin. */
#pragma once

#include <vector>

#include "ratekernels_builds.h"

/* The cold builds, named after their builds with "_cold"; none where no
 * build's decimator has lanes. */
std::vector<KernelBuild> kernel_cold_builds ();
