#include "output_copy.h"

#include "stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

Outcome open_unseekable (const char *path, int *fd)
{
  for (;;) {
    /* A FIFO without a reader fails with ENXIO instead of waiting where no
     * signal ends the wait; it is tried again until the reader comes. */
    *fd = open (path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd >= 0)
      return Outcome::kOk;
    if (errno != ENXIO)
      return Outcome::kFailed;
    if (stop_signals::wait_for (-1, 0, 100) == stop_signals::Wait::kStopped)
      return Outcome::kStopped;
  }
}

Outcome copy_out (int from, int to)
{
  if (lseek (from, 0, SEEK_SET) != 0)
    return Outcome::kFailed;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = read (from, block, sizeof block);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return Outcome::kFailed;
    if (got == 0)
      return Outcome::kOk;
    /* After POLLOUT a pipe has room for a page at least, so a write of up
     * to a page does not wait, even on a descriptor that would block. */
    for (ssize_t done = 0; done < got;) {
      switch (stop_signals::wait_for (to, POLLOUT)) {
        case stop_signals::Wait::kStopped: return Outcome::kStopped;
        case stop_signals::Wait::kFailed: return Outcome::kFailed;
        case stop_signals::Wait::kReady: break;
      }
      const ssize_t part = got - done < 4096 ? got - done : 4096;
      const ssize_t put = write (to, block + done, part);
      if (put < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (put < 0)
        return Outcome::kFailed;
      done += put;
    }
  }
}
