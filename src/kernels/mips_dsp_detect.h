/* Whether the processor has the MIPS DSP ASE (revision 1), from what the
 * kernel reports: the hardware capability word, else the "ASEs
 * implemented" lines of /proc/cpuinfo, which kernels before the capability
 * bit already wrote. Never by executing an instruction. Plain functions of
 * their inputs, for the tests; have_mips_dsp () reads the running
 * system's. */
#pragma once

/* The kernel's HWCAP_MIPS_DSP (asm/hwcap.h, Linux 5.5 and later). */
constexpr unsigned long kHwcapMipsDsp = 1ul << 7;

/* True when text (a /proc/cpuinfo, null-terminated) has an "ASEs
 * implemented" line and every such line names the word "dsp". */
bool mips_dsp_in_cpuinfo (const char *text);

/* True when hwcap has the DSP bit, else as mips_dsp_in_cpuinfo (cpuinfo);
 * cpuinfo may be null (unreadable). */
bool mips_dsp_reported (unsigned long hwcap, const char *cpuinfo);

#if defined(__mips__) && defined(__linux__)
/* The running system's answer, read once by the caller. */
bool have_mips_dsp ();
#endif
