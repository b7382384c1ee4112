/* The layout of a filter slot record, which the kernels' interface
 * (ratekernels.h) and each build of the kernels share. */
#pragma once

#include <cstddef>

/* Number of history words in a filter slot record. */
constexpr std::size_t kHistoryWords = 5;
