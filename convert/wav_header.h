/* The WAV header: what the input's says, read up to its samples, and the
 * one the output gets. No GStreamer here. */
#pragma once

#include "input_stream.h"

#include <cstdint>
#include <string>
#include <vector>

/* WAV format tags. */
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagAlaw = 0x0006;
constexpr std::uint16_t kTagMulaw = 0x0007;
constexpr std::uint16_t kTagExtensible = 0xfffe;

struct WavHeader {
  std::uint16_t tag = 0;  /* for WAVE_FORMAT_EXTENSIBLE, the subformat's */
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  bool rf64 = false;
  /* The data chunk's size: from ds64 in an RF64 file. A plain RIFF file
   * written by a program that could not seek back holds a placeholder
   * there (is_placeholder_data_size), which means up to the end of the
   * input (size_known false). */
  std::uint64_t data_bytes = 0;
  bool size_known = true;
};

enum class HeaderRead { kOk, kNotWav, kStopped, kFailed };

/* Reads the header, leaving IN at the first byte of the data chunk. For
 * kNotWav, PROBLEM says what is wrong, to follow "IN ". */
HeaderRead read_wav_header (InputStream &in, WavHeader *header,
    std::string *problem);

/* Whether a RIFF data size read from IN means "up to the end of the
 * input": 0xFFFFFFFF anywhere; on a stream, where a file that is still
 * being written comes from, also the sizes that writers which cannot seek
 * back to their header put there: 0, and 0x7FFFF000 (2 GiB less a page, as
 * sox writes to a pipe). In a file those are the real sizes, and a file
 * shorter than its data chunk is cut short. */
bool is_placeholder_data_size (std::uint32_t size, bool stream);

/* RIFF's 32-bit sizes: the RIFF chunk holds 36 bytes of header besides
 * the data. */
constexpr std::uint64_t kRiffLargestData = 0xffffffffu - 36;

/* The most bytes the conversion of DATA_BYTES of samples at IN_RATE to
 * OUT_RATE can give: the rate ratio's share, rounded up, and a sample
 * more for where the stream starts. Exact for any size (no product that
 * can wrap). */
std::uint64_t output_bytes_bound (std::uint64_t data_bytes,
    std::uint32_t in_rate, std::uint32_t out_rate);

/* The output is written as RF64 when it could pass RIFF's sizes. */
bool output_needs_rf64 (std::uint64_t data_bytes, std::uint32_t in_rate,
    std::uint32_t out_rate);

/* The header of a mono S16LE file of DATA_BYTES at RATE: 44 bytes, or with
 * RF64 80 bytes, the sizes in a ds64 chunk and 0xFFFFFFFF in the 32-bit
 * fields, as recorders write files over 4 GiB. */
std::vector<unsigned char> wav_output_header (std::uint32_t rate,
    std::uint64_t data_bytes, bool rf64);
