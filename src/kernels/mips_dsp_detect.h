/* Whether the processor has the MIPS DSP ASE (revision 1), from what the
 * kernel reports: the hardware capability word, else the "ASEs
 * implemented" lines of /proc/cpuinfo, which kernels before the capability
 * bit already wrote. Never by executing an instruction. Plain functions of
 * their inputs (a text, a file and the buffer it is read through), for the
 * tests; have_mips_dsp () reads the running system's. */
#pragma once

#include <cstddef>

/* The kernel's HWCAP_MIPS_DSP (asm/hwcap.h, Linux 5.5 and later). */
constexpr unsigned long kHwcapMipsDsp = 1ul << 7;

/* True when text (a /proc/cpuinfo, null-terminated) has an "ASEs
 * implemented" line and every such line names the word "dsp". */
bool mips_dsp_in_cpuinfo (const char *text);

#if defined(__linux__)
/* The buffer have_mips_dsp () reads /proc/cpuinfo through. The text is
 * read in pieces of that size and its lines judged as they arrive, so a
 * cpuinfo of any length (several KiB on boards with many cores) is read
 * whole. */
constexpr std::size_t kCpuinfoBuffer = 512;

/* As mips_dsp_in_cpuinfo for the text read from fd to its end through
 * buffer[0 .. size - 1], which is all it writes; false when a read fails,
 * since the lines not read might refuse the ASE. */
bool mips_dsp_in_cpuinfo_fd (int fd, char *buffer, std::size_t size);

/* True when hwcap has the DSP bit, else as mips_dsp_in_cpuinfo_fd for the
 * file at cpuinfo_path, read through a buffer of kCpuinfoBuffer bytes;
 * false when it cannot be opened (no /proc). */
bool mips_dsp_reported (unsigned long hwcap, const char *cpuinfo_path);
#endif

#if defined(__mips__) && defined(__linux__)
/* The running system's answer, read once by the caller. */
bool have_mips_dsp ();
#endif
