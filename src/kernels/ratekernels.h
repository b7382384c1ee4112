/* Sample kernels of the two rate filters.
 *
 * Plain functions over host-order 16-bit samples, with no GStreamer types,
 * so they can be read, tested and benchmarked on their own. Each kernel
 * carries its whole history in the caller's words, so converting a stream
 * in pieces gives the same samples as converting it at once.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ratekernels_record.h"

/* Interpolator: seeds the history of a fresh record from the first sample. */
void upsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first);

/* Interpolator: writes 2 * n samples to out, a midpoint estimate before each
 * input sample, delayed by two input samples. history holds the five most
 * recent input samples, oldest first; words 0 to 2 may instead hold what the
 * decimator left there (sixteen times a sample), words 3 and 4 are always
 * samples. */
void upsample_2x_kernel (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);

/* Decimator: seeds the history of a fresh record from the first sample. */
void downsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first);

/* Decimator: reads n / 2 pairs (an unpaired last sample is not read) and
 * writes n / 2 samples to out. history[0..2] hold the three most recent input
 * samples scaled by 16, feedback the previous filter value; history[3] and
 * history[4] are not touched. */
void downsample_2x_kernel (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);
