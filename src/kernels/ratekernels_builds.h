/* The builds of the kernels, one per instruction set, and the table the
 * dispatch (ratekernels.cpp) chooses from. For the kernels' own files, their
 * tests and the benchmark, which run each build; the plugin calls only
 * ratekernels.h.
 *
 * ratekernels_scalar.cpp is the plain form, built on every target: each
 * other build is checked against it, and runs only where the benchmark
 * shows it faster (docs/kernels.md). A build joins with its declarations
 * here (and TARNWICK_KERNELS_RUN_TIME_CHOICE, where the processor decides)
 * and one entry in the table. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ratekernels_record.h"

using UpsampleKernel = void (*) (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out);
using DownsampleKernel = void (*) (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out);

struct KernelBuild {
  const char *name;
  /* Whether this processor runs it; null where every processor the
   * library is built for does. */
  bool (*supported) ();
  UpsampleKernel upsample;
  DownsampleKernel downsample;
};

/* Sets *builds to the table, the scalar build first, and returns its size.
 * upsample_2x_kernel and downsample_2x_kernel run the last build the
 * processor supports. */
std::size_t kernel_builds (const KernelBuild **builds);

/* How many times the dispatch has asked which build this processor runs:
 * once, on the first call, where a build of the table is chosen at run
 * time (once per thread that races on that call), never elsewhere. The
 * answer is kept because asking costs more than a call, not for the
 * samples, which are the same whichever build runs: the tests see the
 * keeping only in this count. */
unsigned long kernel_build_choices ();

/* ratekernels_scalar.cpp: every target. */
void upsample_2x_scalar (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_scalar (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);

/* ratekernels_vector.cpp: the interpolator for x86-64's baseline (SSE2),
 * AArch64's NEON and AVX2, the decimator for AVX2 only; AVX2 is chosen
 * where the processor has it. */
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TARNWICK_KERNELS_SSE2 1
#define TARNWICK_KERNELS_AVX2 1
#define TARNWICK_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define TARNWICK_KERNELS_SSE2 0
#define TARNWICK_KERNELS_AVX2 0
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__) \
    && defined(__ARM_NEON)
#define TARNWICK_KERNELS_NEON 1
#else
#define TARNWICK_KERNELS_NEON 0
#endif
#define TARNWICK_VECTOR_KERNELS \
  (TARNWICK_KERNELS_SSE2 || TARNWICK_KERNELS_AVX2 || TARNWICK_KERNELS_NEON)

#if TARNWICK_KERNELS_SSE2
void upsample_2x_sse2 (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
#endif
#if TARNWICK_KERNELS_AVX2
void upsample_2x_avx2 (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_avx2 (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);
bool have_avx2 ();
#endif
#if TARNWICK_KERNELS_NEON
void upsample_2x_neon (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
#endif

/* On little-endian MIPS32r2, the same for the DSP ASE (ratekernels_dsp.cpp,
 * with the meson option dsp): the target's baseline where its flags
 * include the ASE (__mips_dsp), otherwise chosen at run time. */
#if defined(TARNWICK_BUILD_DSP)
#define TARNWICK_KERNELS_DSP 1
#if defined(__mips_dsp)
#define TARNWICK_KERNELS_DSP_AT_RUN_TIME 0
#else
#define TARNWICK_KERNELS_DSP_AT_RUN_TIME 1
#endif
#include "mips_dsp_detect.h"
void upsample_2x_dsp (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out);
void downsample_2x_dsp (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out);
#else
#define TARNWICK_KERNELS_DSP 0
#define TARNWICK_KERNELS_DSP_AT_RUN_TIME 0
#endif

/* Whether a build of the table is chosen by the processor it runs on (its
 * entry's supported is not null): then the dispatch asks once. */
#define TARNWICK_KERNELS_RUN_TIME_CHOICE \
  (TARNWICK_KERNELS_AVX2 || TARNWICK_KERNELS_DSP_AT_RUN_TIME)
