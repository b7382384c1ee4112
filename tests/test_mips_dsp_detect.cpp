/* The choice of the MIPS DSP ASE build, from what the kernel reports:
 * canned /proc/cpuinfo texts of real cores and capability words, as text
 * and as files read by the code that reads the running system's. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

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

/* A board of processors of a multithreaded core (1004K: two cores of two
 * VPEs a processor, several KiB in all), where those in without_dsp lack
 * the ASE. */
std::string long_cpuinfo (int processors, std::vector<int> without_dsp = {})
{
  std::string text = "system type\t\t: MIPS Malta\nmachine\t\t\t: Unknown\n";
  for (int p = 0; p < processors; p++) {
    bool dsp = true;
    for (int q : without_dsp)
      dsp = dsp && q != p;
    text += "processor\t\t: " + std::to_string (p) + "\n"
        "cpu model\t\t: MIPS 1004Kc V2.12\n"
        "BogoMIPS\t\t: 530.84\n"
        "wait instruction\t: yes\n"
        "microsecond timers\t: yes\n"
        "tlb_entries\t\t: 32\n"
        "extra interrupt vector\t: yes\n"
        "hardware watchpoint\t: yes, count: 4, address/irw mask: "
        "[0x0ffc, 0x0ffc, 0x0ffb, 0x0ffb]\n"
        "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n"
        "ASEs implemented\t: mips16 " + std::string (dsp ? "dsp " : "") + "mt\n"
        "Options implemented\t: tlb 4kex 4k_cache prefetch mcheck ejtag llsc "
        "pindexed_dcache userlocal vint perf_cntr_intr_bit perf\n"
        "shadow register sets\t: 1\n"
        "kscratch registers\t: 0\n"
        "package\t\t\t: 0\n"
        "core\t\t\t: " + std::to_string (p / 2) + "\n"
        "VPE\t\t\t: " + std::to_string (p % 2) + "\n"
        "VCED exceptions\t\t: not available\n"
        "VCEI exceptions\t\t: not available\n\n";
  }
  return text;
}

struct LongCase {
  const char *name;
  std::string text;
  bool dsp;
};

std::vector<LongCase> long_cases ()
{
  return {
    { "4 processors", long_cpuinfo (4), true },
    { "16 processors", long_cpuinfo (16), true },
    { "16, the first without", long_cpuinfo (16, { 0 }), false },
    { "16, the last without", long_cpuinfo (16, { 15 }), false },
  };
}

TEST (MipsDspDetection, LongCpuinfoText)
{
  /* Longer than a page, as a reader's buffer might be. */
  ASSERT_GT (long_cpuinfo (16).size (), 8192u);
  for (const LongCase &c : long_cases ())
    EXPECT_EQ (mips_dsp_in_cpuinfo (c.text.c_str ()), c.dsp) << c.name;
}

#if defined(__linux__)

/* Files the tests write, in a folder of their own. */
class CpuinfoFiles : public testing::Test {
protected:
  void SetUp () override
  {
    std::string pattern = testing::TempDir () + "tarnwick-cpuinfo-XXXXXX";
    ASSERT_NE (mkdtemp (pattern.data ()), nullptr) << pattern;
    folder_ = pattern;
  }

  void TearDown () override
  {
    for (const std::string &path : written_)
      unlink (path.c_str ());
    if (!folder_.empty ())
      rmdir (folder_.c_str ());
  }

  /* The path of a new file holding text. */
  std::string write (const std::string &text)
  {
    const std::string path = folder_ + "/cpuinfo-"
        + std::to_string (written_.size ());
    const int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_NE (fd, -1) << path;
    EXPECT_EQ (::write (fd, text.data (), text.size ()),
        static_cast<ssize_t> (text.size ()));
    close (fd);
    written_.push_back (path);
    return path;
  }

  std::string folder_;
  std::vector<std::string> written_;
};

/* The file at path read through a buffer of size bytes with guard bytes
 * behind it, which must stay as they were. */
bool read_through (const std::string &path, std::size_t size)
{
  constexpr std::size_t kGuard = 16;
  constexpr char kGuardByte = 0x5a;
  std::vector<char> buffer (size + kGuard, kGuardByte);
  const int fd = open (path.c_str (), O_RDONLY);
  EXPECT_NE (fd, -1) << path;
  const bool dsp = mips_dsp_in_cpuinfo_fd (fd, buffer.data (), size);
  close (fd);
  for (std::size_t k = size; k < buffer.size (); k++)
    EXPECT_EQ (buffer[k], kGuardByte) << "written past a buffer of " << size
        << " bytes, byte " << k;
  return dsp;
}

/* Texts longer than the buffer, read in pieces cut anywhere: through
 * buffers of 1 to 17 bytes every line is cut at every offset, and
 * kCpuinfoBuffer is the running system's. */
TEST_F (CpuinfoFiles, ReadWholeThroughBuffersOfAnySize)
{
  std::vector<std::size_t> sizes = { 64, kCpuinfoBuffer, 1 << 16 };
  for (std::size_t size = 1; size <= 17; size++)
    sizes.push_back (size);
  for (const LongCase &c : long_cases ()) {
    const std::string path = write (c.text);
    for (std::size_t size : sizes)
      EXPECT_EQ (read_through (path, size), c.dsp) << c.name << ", "
          << size << " bytes a read";
  }
  const std::string short_text = write (k34K);
  for (std::size_t size : sizes)
    EXPECT_TRUE (read_through (short_text, size)) << size << " bytes a read";
}

/* The running system's reading, with the buffer's end at every byte of an
 * ASEs line: the long text shifted by a first line of 0 to 40 more
 * bytes. */
TEST_F (CpuinfoFiles, ReportedWithTheBufferEndAtEveryByteOfALine)
{
  for (const LongCase &c : long_cases ()) {
    for (std::size_t pad = 0; pad <= 40; pad++) {
      const std::string path = write ("x" + std::string (pad, ' ') + "\n"
          + c.text);
      EXPECT_EQ (mips_dsp_reported (0, path.c_str ()), c.dsp) << c.name
          << ", shifted by " << pad;
    }
  }
}

/* The capability bit decides where it is set; where it is not (kernels
 * before it, or a core without the ASE), /proc/cpuinfo does, and a system
 * without it (no /proc mounted) or whose reading fails gets no ASE. */
TEST_F (CpuinfoFiles, CapabilityWordThenCpuinfo)
{
  const unsigned long kMsa = 1ul << 1, kDsp2 = 1ul << 8;
  const std::string missing = folder_ + "/no-proc/cpuinfo";
  const struct {
    unsigned long hwcap;
    const char *cpuinfo;    /* none: no such file */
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
    const std::string path = c.cpuinfo != nullptr ? write (c.cpuinfo) : missing;
    EXPECT_EQ (mips_dsp_reported (c.hwcap, path.c_str ()), c.dsp)
        << "hwcap " << c.hwcap << ", cpuinfo "
        << (c.cpuinfo != nullptr ? c.cpuinfo : "(none)");
  }
  /* A folder opens but does not read. */
  EXPECT_FALSE (mips_dsp_reported (0, folder_.c_str ()));
  EXPECT_EQ (kHwcapMipsDsp, 1ul << 7);
}

/* With standard input closed, the file opens as descriptor 0. */
TEST_F (CpuinfoFiles, ReadAsDescriptorZero)
{
  const std::string path = write (k34K);
  const int saved = dup (0);
  close (0);
  const int probe = open ("/dev/null", O_RDONLY);
  const bool opens_as_zero = probe == 0;
  if (probe != -1)
    close (probe);
  const bool dsp = mips_dsp_reported (0, path.c_str ());
  if (saved != -1) {
    dup2 (saved, 0);
    close (saved);
  }
  ASSERT_TRUE (opens_as_zero) << "descriptor 0 did not come free";
  EXPECT_TRUE (dsp);
}

#endif  // __linux__

}  // namespace
