/* The choice of the MIPS DSP ASE build, from what the kernel reports:
 * canned /proc/cpuinfo texts of real cores and capability words. */
#include <gtest/gtest.h>

#include "mips_dsp_detect.h"

namespace {

const char k34K[] =
    "system type\t\t: MIPS Malta\n"
    "machine\t\t\t: Unknown\n"
    "processor\t\t: 0\n"
    "cpu model\t\t: MIPS 34Kc V5.8\n"
    "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n"
    "ASEs implemented\t: mips16 dsp mt\n"
    "Options implemented\t: tlb 4kex 4k_cache prefetch mcheck ejtag llsc\n"
    "\n"
    "processor\t\t: 1\n"
    "cpu model\t\t: MIPS 34Kc V5.8\n"
    "ASEs implemented\t: mips16 dsp mt\n";

const char k74K[] =
    "processor\t\t: 0\n"
    "cpu model\t\t: MIPS 74Kc V4.12\n"
    "ASEs implemented\t: mips16 dsp dsp2\n";

const char k24Kc[] =
    "processor\t\t: 0\n"
    "cpu model\t\t: MIPS 24Kc V7.4\n"
    "ASEs implemented\t: mips16\n";

/* Without a final newline, the ASE last on its line. */
const char kLastWord[] =
    "cpu model\t\t: MIPS 1004Kc V2.12\n"
    "ASEs implemented\t: mips16 mt dsp";

/* A core whose kernel lists a later revision alone. */
const char kDsp2Alone[] = "ASEs implemented\t: mips16 dsp2\n";

/* One processor of two without the ASE: the build could run on either. */
const char kMixed[] =
    "processor\t\t: 0\n"
    "ASEs implemented\t: mips16 dsp\n"
    "processor\t\t: 1\n"
    "ASEs implemented\t: mips16\n";

const char kNoAses[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr dsp\n";

const char kEmptyAses[] = "ASEs implemented\t:\n";

/* The word elsewhere on the line, not among the ASEs. */
const char kDspInLabel[] = "ASEs implemented dsp\t: mips16\n";

TEST (MipsDspDetection, FromCpuinfo)
{
  const struct {
    const char *name;
    const char *text;
    bool dsp;
  } cases[] = {
    { "34K", k34K, true },
    { "74K", k74K, true },
    { "1004K, last word", kLastWord, true },
    { "24Kc", k24Kc, false },
    { "dsp2 alone", kDsp2Alone, false },
    { "one processor without", kMixed, false },
    { "no ASEs line", kNoAses, false },
    { "empty ASEs line", kEmptyAses, false },
    { "dsp before the colon", kDspInLabel, false },
    { "empty text", "", false },
  };
  for (const auto &c : cases)
    EXPECT_EQ (mips_dsp_in_cpuinfo (c.text), c.dsp) << c.name;
}

/* The capability bit decides where it is set; where it is not (kernels
 * before it, or a core without the ASE), /proc/cpuinfo does. */
TEST (MipsDspDetection, CapabilityWordThenCpuinfo)
{
  const unsigned long kMsa = 1ul << 1, kDsp2 = 1ul << 8;
  const struct {
    unsigned long hwcap;
    const char *cpuinfo;
    bool dsp;
  } cases[] = {
    { kHwcapMipsDsp, nullptr, true },
    { kHwcapMipsDsp | kDsp2, k24Kc, true },
    { 0, k34K, true },
    { 0, k24Kc, false },
    { 0, nullptr, false },
    { kMsa | kDsp2, nullptr, false },
    { kMsa, k74K, true },
  };
  for (const auto &c : cases) {
    EXPECT_EQ (mips_dsp_reported (c.hwcap, c.cpuinfo), c.dsp)
        << "hwcap " << c.hwcap << ", cpuinfo "
        << (c.cpuinfo != nullptr ? c.cpuinfo : "(none)");
  }
  EXPECT_EQ (kHwcapMipsDsp, 1ul << 7);
}

}  // namespace
