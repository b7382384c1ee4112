/* The builds of the kernels in this library and the table the dispatch
 * (ratekernels.cpp) picks from, for the tests and the benchmark to run each
 * of them; the plugin's interface is ratekernels.h. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ratekernels.h"

struct KernelVariant {
  const char *name;
  bool (*supported) ();          /* whether this processor runs it */
  void (*upsample) (int32_t *history, const int16_t *in, std::size_t n,
      int16_t *out);
  void (*downsample) (int32_t *history, int32_t *feedback, const int16_t *in,
      std::size_t n, int16_t *out);
};

/* Sets *variants to the builds, the portable one first, and returns their
 * number. upsample_2x_kernel and downsample_2x_kernel run the last one the
 * processor supports. */
std::size_t kernel_variants (const KernelVariant **variants);

/* The build for the target's baseline: ratekernels_vector.cpp where the
 * target has a vector unit, ratekernels_scalar.cpp elsewhere. */
void upsample_2x_portable (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_portable (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out);

/* On x86-64, the same for AVX2, which holds twice the lanes. */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_KERNELS_AVX2 1
#define TARNWICK_TARGET_AVX2 __attribute__ ((target ("avx2")))
void upsample_2x_avx2 (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_avx2 (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);
bool have_avx2 ();
#else
#define TARNWICK_KERNELS_AVX2 0
#endif

/* On little-endian MIPS32r2, the same for the DSP ASE (ratekernels_dsp.cpp,
 * with the meson option dsp): the target's baseline where its flags
 * include the ASE (__mips_dsp), otherwise chosen at run time. */
#if defined(TARNWICK_BUILD_DSP)
#define TARNWICK_KERNELS_DSP 1
#include "mips_dsp_detect.h"
void upsample_2x_dsp (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_dsp (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);
#else
#define TARNWICK_KERNELS_DSP 0
#endif
