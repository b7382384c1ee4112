/* SIGINT, SIGTERM and SIGHUP as a file descriptor that becomes readable for
 * good once one of them comes, so that every wait of the program (reading a
 * pipe, opening a FIFO, writing to a slow reader, the main loop) ends on a
 * signal whichever thread the signal was delivered to. */
#pragma once

namespace stop_signals {

/* Catches the three signals, except one ignored when the program started
 * (SIGINT in a background job of a script, SIGHUP under nohup), which
 * stays ignored. False when the descriptor cannot be made. */
bool install ();

/* Readable once a signal came; never read from. */
int fd ();

/* The first signal that came, or 0. */
int caught ();

const char *name (int signum);

/* Ends the program by SIGNUM with its default action, so that a calling
 * shell sees it was interrupted (status 128 + SIGNUM). */
[[noreturn]] void end_by (int signum);

enum class Wait { kReady, kStopped, kFailed };

/* Waits until FD is ready for EVENTS (POLLIN, POLLOUT) or a signal came,
 * or CANCEL_FD (when not -1) became readable. A TIMEOUT_MS of -1 waits for
 * ever; a timeout counts as ready. kFailed leaves errno set. */
Wait wait_for (int fd, short events, int timeout_ms = -1,
    int cancel_fd = -1);

}  // namespace stop_signals
