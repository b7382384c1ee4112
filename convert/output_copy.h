/* Writing to an output that cannot seek (the standard output, a FIFO, a
 * device): the WAV file is finished in a temporary file first, then copied
 * there. Every wait, for a FIFO's reader or for a slow reader to take more,
 * ends on a signal (stop_signals). */
#pragma once

enum class Outcome { kOk, kStopped, kFailed };

/* Opens PATH, not a regular file, for writing, waiting for a FIFO's reader.
 * kFailed leaves errno set. */
Outcome open_unseekable (const char *path, int *fd);

/* Copies the file FROM, from its start, to TO. kFailed leaves errno set. */
Outcome copy_out (int from, int to);
