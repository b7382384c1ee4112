/* The builds of the kernels with the decimator's lanes started with no
 * warm-up, so that its recomputation from the true value runs for nearly
 * every lane: for the tests of that path, never chosen by the plugin. */
#pragma once

#include <cstddef>

#include "ratekernels_builds.h"

/* Sets *variants to the cold builds, in the order of kernel_variants (),
 * and returns their number. Where the decimator has no lanes (scalar
 * targets) they are the builds themselves. */
std::size_t kernel_cold_variants (const KernelVariant **variants);
