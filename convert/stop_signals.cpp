#include "stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace stop_signals {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t first_signal = 0;

/* Only async-signal-safe calls. The byte is never read, so the read end
 * stays readable. */
void on_signal (int signum)
{
  if (first_signal == 0)
    first_signal = signum;
  const int saved = errno;
  const char byte = 1;
  (void) !write (pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool install ()
{
  if (pipe2 (pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  for (int signum : kSignals) {
    struct sigaction old_action = {};
    sigaction (signum, NULL, &old_action);
    if (old_action.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset (&action.sa_mask);
    /* Calls in other threads carry on; the program's own waits are polls,
     * which the signal ends through the descriptor. */
    action.sa_flags = SA_RESTART;
    sigaction (signum, &action, NULL);
  }
  return true;
}

int fd ()
{
  return pipe_fds[0];
}

int caught ()
{
  return first_signal;
}

const char *name (int signum)
{
  switch (signum) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void end_by (int signum)
{
  std::signal (signum, SIG_DFL);
  sigset_t set;
  sigemptyset (&set);
  sigaddset (&set, signum);
  pthread_sigmask (SIG_UNBLOCK, &set, NULL);
  raise (signum);
  std::_Exit (128 + signum);
}

Wait wait_for (int fd, short events, int timeout_ms, int cancel_fd)
{
  struct pollfd fds[3] = {{pipe_fds[0], POLLIN, 0}, {cancel_fd, POLLIN, 0},
    {fd, events, 0}};
  for (;;) {
    if (first_signal != 0)
      return Wait::kStopped;
    const int got = poll (fds, 3, timeout_ms);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return Wait::kFailed;
    if (fds[0].revents != 0 || fds[1].revents != 0)
      return Wait::kStopped;
    /* Ready, at the end (POLLHUP) or in error: the read or write that
     * follows tells which. */
    return Wait::kReady;
  }
}

}  // namespace stop_signals
