/* The input read front to back, from a file or a pipe alike: the WAV
 * header first, then exactly the data chunk's bytes. Every wait for bytes
 * also ends on a signal (stop_signals). */
#pragma once

#include <cstddef>
#include <cstdint>

class InputStream {
 public:
  /* PATH "-" is the standard input. A FIFO is opened without waiting for
   * its writer; the first read waits for it instead, where a signal can end
   * the wait. False with errno set when it cannot be opened. */
  bool open (const char *path);
  ~InputStream ();

  enum class Read { kOk, kEnd, kStopped, kFailed };

  /* Up to COUNT bytes into BYTES; *GOT is 0 at the end of the input. */
  Read read_some (void *bytes, std::size_t count, std::size_t *got);
  /* Exactly COUNT bytes, or kEnd when the input ends before. */
  Read read_exact (void *bytes, std::size_t count);
  /* Passes over COUNT bytes (by seeking in a file). */
  Read skip (std::uint64_t count);

  /* Ends the wait of a read in another thread, and every later one, as a
   * signal would: for stopping the pipeline that reads. */
  void cancel ();

  int fd () const { return fd_; }
  /* A regular file knows its size; a pipe does not. */
  bool is_file () const { return is_file_; }
  std::uint64_t file_size () const { return file_size_; }
  std::uint64_t position () const { return position_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  int cancel_fds_[2] = {-1, -1};
  bool is_file_ = false;
  std::uint64_t file_size_ = 0;
  std::uint64_t position_ = 0;
};
