/*
 * Walks the input's chunks one after another up to its samples, and builds the header the output
 * gets. Reading fills a WavHeader and ends in a status, with a phrase for the user when the format
 * is at fault. For writing, a bound on the converted size decides between RIFF and RF64, and the
 * header bytes are laid out to match. No state is kept between calls except the input's own
 * position.
 */
#include "wav_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::uint64_t read_le (const unsigned char *bytes, int count)
{
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant: 80 3e 00 00 gives 0x3e80, which is 16000.
  for (int i = count - 1; i >= 0; i--)
    value = value << 8 | bytes[i];
  return value;
}

// Appends the low byte first; bits of VALUE above COUNT bytes are dropped, so the caller makes
// sure it fits.
void put_le (std::vector<unsigned char> *out, std::uint64_t value, int count)
{
  for (int i = 0; i < count; i++, value >>= 8)
    out->push_back (static_cast<unsigned char> (value & 0xff));
}

void put_id (std::vector<unsigned char> *out, const char *id)
{
  out->insert (out->end (), id, id + 4);
}

/* A chunk's name as text, its unprintable bytes escaped. */
std::string chunk_name (const unsigned char *id)
{
  std::string name;
  for (int i = 0; i < 4; i++) {
    char text[8];
    if (id[i] >= 0x20 && id[i] < 0x7f)
      std::snprintf (text, sizeof text, "%c", id[i]);
    else
      std::snprintf (text, sizeof text, "\\x%02x", id[i]);
    name += text;
  }
  return "'" + name + "'";
}

constexpr std::uint32_t kUnknownSize = 0xffffffff;

HeaderRead not_wav (std::string *problem, const std::string &text)
{
  *problem = text;
  return HeaderRead::kNotWav;
}

/* A read that came to the end of the input is a header cut short. */
HeaderRead cut_short (InputStream::Read result, std::string *problem,
    const std::string &what)
{
  // Stopped and failed reads keep their own status, since neither says anything about the file's
  // format.
  if (result == InputStream::Read::kStopped)
    return HeaderRead::kStopped;
  if (result == InputStream::Read::kFailed)
    return HeaderRead::kFailed;
  return not_wav (problem, "ends inside its " + what);
}

}  // namespace

HeaderRead read_wav_header (InputStream &in, WavHeader *header,
    std::string *problem)
{
  using Read = InputStream::Read;
  unsigned char riff[12];
  Read result = in.read_exact (riff, sizeof riff);
  // An input under 12 bytes gets the same message as a wrong signature; the bytes are compared
  // only after a full read.
  if (result == Read::kEnd
      || (result == Read::kOk && ((std::memcmp (riff, "RIFF", 4) != 0
                  && std::memcmp (riff, "RF64", 4) != 0)
              || std::memcmp (riff + 8, "WAVE", 4) != 0)))
    return not_wav (problem,
        "is not a WAV file (no RIFF/WAVE or RF64/WAVE header)");
  if (result != Read::kOk)
    return cut_short (result, problem, "header");
  header->rf64 = std::memcmp (riff, "RF64", 4) == 0;

  /* An RF64 file's real sizes are in the ds64 chunk, which comes first. */
  std::uint64_t ds64_data_bytes = 0;
  bool has_fmt = false;
  bool first = true;
  for (;;) {
    unsigned char chunk[8];
    result = in.read_exact (chunk, sizeof chunk);
    if (result == Read::kEnd)
      return not_wav (problem, has_fmt ? "has no data chunk"
          : "has no fmt chunk and no data chunk");
    if (result != Read::kOk)
      return cut_short (result, problem, "chunk header");
    // Held in 64 bits so that adding the position or the padding byte to a size near 0xffffffff
    // cannot wrap.
    const std::uint64_t size = read_le (chunk + 4, 4);
    const std::string name = chunk_name (chunk);
    const bool is_ds64 = std::memcmp (chunk, "ds64", 4) == 0;
    if (header->rf64 && first && (!is_ds64 || size < 24))
      return not_wav (problem, "is an RF64 file without its ds64 chunk");
    first = false;

    // Returns before the file-size check below, so a file cut short within its samples still has
    // its header accepted.
    if (std::memcmp (chunk, "data", 4) == 0) {
      if (!has_fmt)
        return not_wav (problem, "has no fmt chunk before its data");
      header->data_bytes = size;
      // An RF64 size field other than 0xffffffff is taken as it stands. size_known is only ever
      // cleared here, so HEADER must come in with its defaults.
      if (header->rf64 && size == kUnknownSize)
        header->data_bytes = ds64_data_bytes;
      else if (!header->rf64 && is_placeholder_data_size (
                   static_cast<std::uint32_t> (size), !in.is_file ()))
        header->size_known = false;
      return HeaderRead::kOk;
    }
    /* A chunk that runs past the end of a file is damage, not a layout. */
    if (in.is_file () && in.position () + size > in.file_size ())
      return not_wav (problem, "has a " + name + " chunk of "
          + std::to_string (size) + " bytes, more than the file holds");

    const bool is_fmt = std::memcmp (chunk, "fmt ", 4) == 0;
    unsigned char fields[40] = {0};
    // How much of the chunk went into fields; the skip at the end of the loop passes over the
    // rest.
    std::uint64_t read = 0;
    if (is_ds64 && header->rf64) {
      read = 24;
      result = in.read_exact (fields, 24);
      ds64_data_bytes = read_le (fields + 8, 8);
    } else if (is_fmt) {
      if (size < 16)
        return not_wav (problem, "has a fmt chunk of " + std::to_string (size)
            + " bytes, fewer than 16");
      read = size < sizeof fields ? size : sizeof fields;
      result = in.read_exact (fields, read);
      has_fmt = true;
      header->tag = static_cast<std::uint16_t> (read_le (fields, 2));
      header->channels = static_cast<std::uint16_t> (read_le (fields + 2, 2));
      header->rate = static_cast<std::uint32_t> (read_le (fields + 4, 4));
      header->bits = static_cast<std::uint16_t> (read_le (fields + 14, 2));
      // The subformat starts at byte 24 and its first two bytes are the tag, hence the 26; a
      // shorter chunk keeps kTagExtensible.
      if (header->tag == kTagExtensible && read >= 26)
        header->tag = static_cast<std::uint16_t> (read_le (fields + 24, 2));
    }
    if (result != Read::kOk)
      return cut_short (result, problem, name + " chunk");
    /* Chunks are padded to an even size. */
    result = in.skip (size - read + (size & 1));
    if (result == Read::kEnd)
      return not_wav (problem, has_fmt ? "has no data chunk"
          : "has no fmt chunk and no data chunk");
    if (result != Read::kOk)
      return cut_short (result, problem, name + " chunk");
  }
}

bool is_placeholder_data_size (std::uint32_t size, bool stream)
{
  constexpr std::uint32_t kPipeWriterSize = 0x7ffff000;
  return size == kUnknownSize
      || (stream && (size == 0 || size == kPipeWriterSize));
}

std::uint64_t output_bytes_bound (std::uint64_t data_bytes,
    std::uint32_t in_rate, std::uint32_t out_rate)
{
  /* Whole seconds and the rest apart: the rest (under IN_RATE samples)
   * times OUT_RATE fits 64 bits, where all the samples times OUT_RATE
   * would not. A bound past 64 bits is saturated: no RIFF holds it. */
  const std::uint64_t samples = data_bytes / 2;
  // Both rates must be above zero, as each is a divisor here. For 88202 bytes from 44100 to 16000
  // Hz: 44101 samples, 1 second, rest 1, part rounded up to 1, so 2 * (16000 + 1 + 2) = 32006
  // bytes.
  const std::uint64_t seconds = samples / in_rate;
  const std::uint64_t rest = samples % in_rate;
  const std::uint64_t part = (rest * out_rate + in_rate - 1) / in_rate;
  // Leaves room for the 2 extra samples and the doubling. The part is at most OUT_RATE, so
  // subtracting it below cannot go under zero.
  constexpr std::uint64_t kMostSamples = UINT64_MAX / 2 - 2;
  if (seconds > (kMostSamples - part) / out_rate)
    return UINT64_MAX;
  return 2 * (seconds * out_rate + part + 2);
}

bool output_needs_rf64 (std::uint64_t data_bytes, std::uint32_t in_rate,
    std::uint32_t out_rate)
{
  // 536870907 samples from 8000 to 32000 Hz are bounded by 4294967260 bytes, one past the limit,
  // and so need RF64.
  return output_bytes_bound (data_bytes, in_rate, out_rate)
      > kRiffLargestData;
}

std::vector<unsigned char> wav_output_header (std::uint32_t rate,
    std::uint64_t data_bytes, bool rf64)
{
  std::vector<unsigned char> out;
  // Counts what follows the first 8 bytes: 44 - 8 = 36, and 36 more for the ds64 chunk with its
  // own 8-byte header.
  const std::uint64_t riff_size = data_bytes + (rf64 ? 72 : 36);
  put_id (&out, rf64 ? "RF64" : "RIFF");
  put_le (&out, rf64 ? kUnknownSize : riff_size, 4);
  put_id (&out, "WAVE");
  if (rf64) {
    put_id (&out, "ds64");
    put_le (&out, 28, 4);
    put_le (&out, riff_size, 8);
    put_le (&out, data_bytes, 8);
    put_le (&out, data_bytes / 2, 8);  /* samples of the one channel */
    put_le (&out, 0, 4);               /* no table of other chunks' sizes */
  }
  put_id (&out, "fmt ");
  put_le (&out, 16, 4);
  put_le (&out, kTagPcm, 2);
  put_le (&out, 1, 2);         /* channels */
  put_le (&out, rate, 4);
  put_le (&out, 2 * static_cast<std::uint64_t> (rate), 4);  /* bytes/s */
  put_le (&out, 2, 2);         /* bytes per frame */
  put_le (&out, 16, 2);        /* bits */
  put_id (&out, "data");
  put_le (&out, rf64 ? kUnknownSize : data_bytes, 4);
  return out;
}
