/* Detection of the MIPS DSP ASE; compiled without -mdsp, since it runs
 * on every processor. */
#include "mips_dsp_detect.h"

#include <cstring>

#if defined(__mips__) && defined(__linux__)
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>
#if defined(__has_include)
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif
#if defined(HWCAP_MIPS_DSP)
static_assert (HWCAP_MIPS_DSP == kHwcapMipsDsp, "the kernel's DSP bit");
#endif
#endif

namespace {

constexpr char kAsesLabel[] = "ASEs implemented";

bool is_space (char c)
{
  return c == ' ' || c == '\t';
}

/* Whether the words of line [begin, end) after its colon include "dsp"
 * ("dsp2" and "dsp3" are other words: a core with either lists "dsp"
 * too). */
bool line_names_dsp (const char *begin, const char *end)
{
  const char *p = static_cast<const char *> (std::memchr (begin, ':',
      end - begin));
  if (p == nullptr)
    return false;
  for (p++; p < end;) {
    while (p < end && is_space (*p))
      p++;
    const char *word = p;
    while (p < end && !is_space (*p))
      p++;
    if (p - word == 3 && std::memcmp (word, "dsp", 3) == 0)
      return true;
  }
  return false;
}

}  // namespace

bool mips_dsp_in_cpuinfo (const char *text)
{
  bool seen = false;
  for (const char *line = text; *line != '\0';) {
    const char *end = std::strchr (line, '\n');
    if (end == nullptr)
      end = line + std::strlen (line);
    if (std::strncmp (line, kAsesLabel, sizeof kAsesLabel - 1) == 0) {
      if (!line_names_dsp (line, end))
        return false;
      seen = true;
    }
    line = *end == '\n' ? end + 1 : end;
  }
  return seen;
}

bool mips_dsp_reported (unsigned long hwcap, const char *cpuinfo)
{
  if ((hwcap & kHwcapMipsDsp) != 0)
    return true;
  return cpuinfo != nullptr && mips_dsp_in_cpuinfo (cpuinfo);
}

#if defined(__mips__) && defined(__linux__)
bool have_mips_dsp ()
{
#if defined(__mips_dsp)
  return true;   /* the target's baseline: the build would not run without */
#else
  const unsigned long hwcap = getauxval (AT_HWCAP);
  if ((hwcap & kHwcapMipsDsp) != 0)
    return true;
  /* A few processors' worth of /proc/cpuinfo; a longer one is cut at a
   * line, and the lines read decide. */
  char text[8192];
  const int fd = open ("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::size_t size = 0;
  while (size < sizeof text - 1) {
    const ssize_t got = read (fd, text + size, sizeof text - 1 - size);
    if (got <= 0)
      break;
    size += static_cast<std::size_t> (got);
  }
  close (fd);
  if (size == sizeof text - 1) {
    while (size > 0 && text[size - 1] != '\n')
      size--;
  }
  text[size] = '\0';
  return mips_dsp_reported (hwcap, text);
#endif
}
#endif
