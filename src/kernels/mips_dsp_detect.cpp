/* Detection of the MIPS DSP ASE; compiled without -mdsp, since it runs
 * on every processor. */
#include "mips_dsp_detect.h"

#include <cstring>

#if defined(__linux__)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__mips__) && defined(__linux__)
#include <sys/auxv.h>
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
constexpr std::size_t kAsesLabelLength = sizeof kAsesLabel - 1;
constexpr char kDsp[] = "dsp";
constexpr std::size_t kDspLength = sizeof kDsp - 1;

bool is_space (char c)
{
  return c == ' ' || c == '\t';
}

/* The lines of a cpuinfo judged as its bytes arrive, in pieces cut
 * anywhere: it keeps only where it is in the current line, so neither a
 * long text nor a line cut between two reads changes the answer. A line
 * that starts with kAsesLabel names the ASE when a word after its colon is
 * "dsp" ("dsp2" and "dsp3" are other words: a core with either lists
 * "dsp" too). */
class CpuinfoScan {
public:
  /* Takes the next n bytes; false once a line has refused the ASE, when
   * the rest cannot change the answer. */
  bool take (const char *p, std::size_t n)
  {
    for (std::size_t i = 0; i < n && !refused_; i++)
      take (p[i]);
    return !refused_;
  }

  /* The answer for the text taken, its last line ended by its end. */
  bool finish ()
  {
    end_line ();
    return seen_ && !refused_;
  }

private:
  enum class State {
    kLabel,     /* the line's start matches the label so far */
    kColon,     /* after the label, before the colon */
    kWords,     /* the ASEs after the colon */
    kOther,     /* another line */
  };

  void take (char c)
  {
    if (c == '\n') {
      end_line ();
      return;
    }
    switch (state_) {
      case State::kLabel:
        if (c != kAsesLabel[count_])
          state_ = State::kOther;
        else if (++count_ == kAsesLabelLength)
          state_ = State::kColon;
        break;
      case State::kColon:
        if (c == ':') {
          state_ = State::kWords;
          start_word ();
        }
        break;
      case State::kWords:
        if (is_space (c)) {
          end_word ();
        } else {
          word_is_dsp_ = word_is_dsp_ && count_ < kDspLength
              && c == kDsp[count_];
          count_++;
        }
        break;
      case State::kOther:
        break;
    }
  }

  void start_word ()
  {
    count_ = 0;
    word_is_dsp_ = true;
  }

  void end_word ()
  {
    line_names_dsp_ |= word_is_dsp_ && count_ == kDspLength;
    start_word ();
  }

  void end_line ()
  {
    if (state_ == State::kColon) {
      refused_ = true;    /* a label with no list */
    } else if (state_ == State::kWords) {
      end_word ();
      if (line_names_dsp_)
        seen_ = true;
      else
        refused_ = true;
    }
    state_ = State::kLabel;
    count_ = 0;
    line_names_dsp_ = false;
  }

  State state_ = State::kLabel;
  std::size_t count_ = 0;   /* of the label matched, or of the word */
  bool word_is_dsp_ = false;
  bool line_names_dsp_ = false;
  bool seen_ = false;       /* an ASEs line, every one naming the ASE */
  bool refused_ = false;    /* an ASEs line without it */
};

}  // namespace

bool mips_dsp_in_cpuinfo (const char *text)
{
  CpuinfoScan scan;
  scan.take (text, std::strlen (text));
  return scan.finish ();
}

#if defined(__linux__)
bool mips_dsp_in_cpuinfo_fd (int fd, char *buffer, std::size_t size)
{
  CpuinfoScan scan;
  for (;;) {
    const ssize_t got = read (fd, buffer, size);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (!scan.take (buffer, static_cast<std::size_t> (got)))
      break;
  }
  return scan.finish ();
}

bool mips_dsp_reported (unsigned long hwcap, const char *cpuinfo_path)
{
  if ((hwcap & kHwcapMipsDsp) != 0)
    return true;
  /* Any descriptor but -1 is the file's: with standard input closed, it
   * is 0. */
  const int fd = open (cpuinfo_path, O_RDONLY | O_CLOEXEC);
  if (fd == -1)
    return false;
  char buffer[kCpuinfoBuffer];
  const bool dsp = mips_dsp_in_cpuinfo_fd (fd, buffer, sizeof buffer);
  close (fd);
  return dsp;
}
#endif

#if defined(__mips__) && defined(__linux__)
bool have_mips_dsp ()
{
#if defined(__mips_dsp)
  return true;   /* the target's baseline: the build would not run without */
#else
  return mips_dsp_reported (getauxval (AT_HWCAP), "/proc/cpuinfo");
#endif
}
#endif
