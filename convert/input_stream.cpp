/*
 * Reads bytes front to back from the descriptor that open sets up, counting them in position_.
 * read_exact and the pipe branch of skip loop over read_some, which waits before each read so that
 * a signal or cancel can end it. In a regular file skip seeks instead.
 */
#include "input_stream.h"

#include "stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool InputStream::open (const char *path)
{
  if (std::strcmp (path, "-") == 0) {
    fd_ = STDIN_FILENO;
  } else {
    /* O_NONBLOCK: opening a FIFO would otherwise wait for a writer where
     * no signal ends the wait. Every read waits in a poll first. */
    fd_ = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
      return false;
    owned_ = true;
  }
  if (pipe2 (cancel_fds_, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct stat st;
  if (fstat (fd_, &st) != 0)
    return false;
  // Opening a directory for reading succeeds, so it is refused here with the errno a read would
  // give.
  if (S_ISDIR (st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  is_file_ = S_ISREG (st.st_mode);
  file_size_ = is_file_ ? static_cast<std::uint64_t> (st.st_size) : 0;
  return true;
}

InputStream::~InputStream ()
{
  if (owned_)
    close (fd_);
  for (int fd : cancel_fds_)
    if (fd >= 0)
      close (fd);
}

void InputStream::cancel ()
{
  // This class does not read the byte back, so the pipe stays readable for later waits too.
  const char byte = 1;
  (void) !write (cancel_fds_[1], &byte, 1);
}

InputStream::Read InputStream::read_some (void *bytes, std::size_t count,
    std::size_t *got)
{
  *got = 0;
  for (;;) {
    switch (stop_signals::wait_for (fd_, POLLIN, -1, cancel_fds_[0])) {
      case stop_signals::Wait::kStopped: return Read::kStopped;
      case stop_signals::Wait::kFailed: return Read::kFailed;
      case stop_signals::Wait::kReady: break;
    }
    const ssize_t done = read (fd_, bytes, count);
    // A read can still find nothing after the wait, so it waits again instead of failing.
    if (done < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (done < 0)
      return Read::kFailed;
    *got = static_cast<std::size_t> (done);
    position_ += *got;
    return done == 0 ? Read::kEnd : Read::kOk;
  }
}

InputStream::Read InputStream::read_exact (void *bytes, std::size_t count)
{
  auto *next = static_cast<unsigned char *> (bytes);
  while (count > 0) {
    std::size_t got = 0;
    const Read result = read_some (next, count, &got);
    // Bytes read before a kEnd stay consumed and counted in position_.
    if (result != Read::kOk)
      return result;
    next += got;
    count -= got;
  }
  return Read::kOk;
}

InputStream::Read InputStream::skip (std::uint64_t count)
{
  if (is_file_) {
    // lseek accepts an offset past the end, so a short file is caught here, its position
    // unchanged.
    if (position_ + count > file_size_)
      return Read::kEnd;
    if (lseek (fd_, static_cast<off_t> (position_ + count), SEEK_SET) < 0)
      return Read::kFailed;
    position_ += count;
    return Read::kOk;
  }
  unsigned char block[4096];
  while (count > 0) {
    // A count of 10000 is read as 4096, 4096 and 1808.
    const std::size_t part = static_cast<std::size_t> (
        std::min<std::uint64_t> (count, sizeof block));
    const Read result = read_exact (block, part);
    if (result != Read::kOk)
      return result;
    count -= part;
  }
  return Read::kOk;
}
