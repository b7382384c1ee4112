/* The choices tarnwick-convert makes that the script cannot reach with
 * small files: RIFF or RF64 for outputs of gigabytes, what a data size
 * read from a file or a stream means, and a pipeline whose start fails. */
#include "convert_steps.h"
#include "input_stream.h"
#include "wav_header.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Rf64Case {
  const char *name;
  std::uint64_t data_bytes;
  std::uint32_t in_rate;
  std::uint32_t out_rate;
  bool rf64;
};

/* The largest data a RIFF header holds: 4294967259 bytes. Each case is
 * far enough from it that the sample of margin does not decide, but for
 * the pair around the edge. */
const Rf64Case kRf64Cases[] = {
  {"no samples", 0, 8000, 32000, false},
  {"under a second", 2 * 7999, 8000, 32000, false},
  {"one second", 2 * 8000, 8000, 32000, false},
  {"an hour of whole seconds", 2ull * 16000 * 3600, 16000, 32000, false},
  {"3.0 GB out of whole seconds", 2ull * 16000 * 46875, 16000, 32000, false},
  {"3.9 GB out, seconds and a part", 2ull * 487500001, 8000, 32000, false},
  {"4.29 GB out of whole seconds", 2ull * 8000 * 67108, 8000, 32000, false},
  {"4.29 GB out, 3 bytes short of the edge", 2ull * 536870906, 8000, 32000,
    false},
  {"a sample past the margin", 2ull * 536870907, 8000, 32000, true},
  {"4.29 GB past RIFF, whole seconds", 2ull * 8000 * 67109, 8000, 32000,
    true},
  {"4.8 GB out", 1200000000, 8000, 32000, true},
  {"4.0 GB out of 16 GB decimated", 16000000000ull, 32000, 8000, false},
  {"4.3 GB out of 17.2 GB decimated", 17200000000ull, 32000, 8000, true},
  {"passthrough of 4.0 GB", 4000000000ull, 16000, 16000, false},
  {"under a second at 2^31 - 1 Hz, past RIFF", 2ull * 2147483646,
    2147483647, 2147483647, true},
  {"under a second at 2^31 - 1 Hz, within RIFF", 2ull * 2147480000,
    2147483647, 2147483647, false},
  {"2 seconds at 1 Hz to 2^31 - 1 Hz", 4, 1, 2147483647, true},
  {"4.29 GB out of whole seconds at 1 Hz", 2ull * 67000, 1, 32000, false},
  {"a product past 64 bits", 1ull << 62, 1, 2147483647, true},
  {"the largest size", UINT64_MAX, 8000, 32000, true},
  {"the largest size, decimated", UINT64_MAX, 32000, 8000, true},
};

TEST (OutputHeader, Rf64ExactlyWhenRiffCannotHoldTheOutput)
{
  for (const Rf64Case &c : kRf64Cases) {
    EXPECT_EQ (c.rf64, output_needs_rf64 (c.data_bytes, c.in_rate,
        c.out_rate)) << c.name;
    /* The bound holds the output the rate ratio gives, saturated at 64
     * bits. */
    const double exact = std::min (2.0 * static_cast<double> (
        c.data_bytes / 2) * c.out_rate / c.in_rate,
        static_cast<double> (UINT64_MAX));
    EXPECT_GE (static_cast<double> (output_bytes_bound (c.data_bytes,
        c.in_rate, c.out_rate)), exact) << c.name;
  }
}

/* A mono S16LE header whose data chunk declares DATA_SIZE, with BYTES of
 * samples after it, and RIFF_SIZE in the RIFF chunk. */
std::vector<unsigned char> wav_file (std::uint32_t riff_size,
    std::uint32_t data_size, std::size_t bytes)
{
  std::vector<unsigned char> out = wav_output_header (16000, 0, false);
  auto put32 = [&out] (std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++)
      out[at + i] = static_cast<unsigned char> (value >> (8 * i));
  };
  put32 (4, riff_size);
  put32 (40, data_size);
  out.resize (out.size () + bytes, 0x11);
  return out;
}

struct SizeCase {
  const char *name;
  std::uint32_t riff_size;
  std::uint32_t data_size;
  bool from_stream;
  bool size_known;
};

/* What a data size means: the declared one, or up to the end (which for
 * a file the program then takes from the file's size). */
const SizeCase kSizeCases[] = {
  {"a real size in a file", 36 + 1000, 1000, false, true},
  {"a real size in a stream", 36 + 1000, 1000, true, true},
  {"0xFFFFFFFF in a file", 0xffffffff, 0xffffffff, false, false},
  {"0xFFFFFFFF in a stream", 0xffffffff, 0xffffffff, true, false},
  {"0 in a file: an empty data chunk", 36, 0, false, true},
  {"0 in a stream", 36, 0, true, false},
  {"sox's 0x7FFFF000 in a file: a file cut short", 0x7ffff024, 0x7ffff000,
    false, true},
  {"sox's 0x7FFFF000 in a stream", 0x7ffff024, 0x7ffff000, true, false},
  {"a size near sox's in a stream", 0x7ffff026, 0x7ffff002, true, true},
  {"a RIFF size of 0xFFFFFFFF, a real data size, file", 0xffffffff, 1000,
    false, true},
  {"a RIFF size of 0xFFFFFFFF, a real data size, stream", 0xffffffff, 1000,
    true, true},
};

/* Reads the header of BYTES from a temporary file or through a pipe. */
WavHeader read_header (const std::vector<unsigned char> &bytes,
    bool from_stream)
{
  int fds[2] = {-1, -1};
  char path[] = "/tmp/convert-units-XXXXXX";
  std::string name;
  if (from_stream) {
    EXPECT_EQ (0, pipe (fds));
    name = "/dev/fd/" + std::to_string (fds[0]);
  } else {
    fds[1] = mkstemp (path);
    name = path;
  }
  EXPECT_EQ (static_cast<ssize_t> (bytes.size ()),
      write (fds[1], bytes.data (), bytes.size ()));
  close (fds[1]);
  WavHeader header;
  {
    InputStream in;
    EXPECT_TRUE (in.open (name.c_str ()));
    std::string problem;
    EXPECT_EQ (HeaderRead::kOk, read_wav_header (in, &header, &problem))
        << problem;
  }
  if (from_stream)
    close (fds[0]);
  else
    unlink (path);
  return header;
}

TEST (InputHeader, PlaceholderSizesMeanUpToTheEndOfAStreamOnly)
{
  for (const SizeCase &c : kSizeCases) {
    const WavHeader header = read_header (wav_file (c.riff_size,
        c.data_size, 1000), c.from_stream);
    EXPECT_EQ (c.size_known, header.size_known) << c.name;
    if (c.size_known) {
      EXPECT_EQ (c.data_size, header.data_bytes) << c.name;
    }
    EXPECT_FALSE (header.rf64) << c.name;
  }
}

/* An element whose start fails, posting an error first or not. */
struct FailingStart {
  GstElement parent;
};
struct FailingStartClass {
  GstElementClass parent_class;
};
bool post_error = false;

GType failing_start_get_type ();
G_DEFINE_TYPE (FailingStart, failing_start, GST_TYPE_ELEMENT)

GstStateChangeReturn failing_start_change_state (GstElement *element,
    GstStateChange transition)
{
  if (transition != GST_STATE_CHANGE_READY_TO_PAUSED)
    return GST_ELEMENT_CLASS (failing_start_parent_class)->change_state (
        element, transition);
  if (post_error)
    GST_ELEMENT_ERROR (element, RESOURCE, OPEN_READ,
        ("the device is busy"), ("made to fail"));
  return GST_STATE_CHANGE_FAILURE;
}

void failing_start_class_init (FailingStartClass *klass)
{
  GST_ELEMENT_CLASS (klass)->change_state = failing_start_change_state;
  gst_element_class_set_static_metadata (GST_ELEMENT_CLASS (klass),
      "Failing start", "Testing", "Fails to start", "tarnwick");
}

void failing_start_init (FailingStart *self)
{
  (void) self;
}

std::string printed;
void keep_printed (const gchar *text)
{
  printed += text;
}

struct StartCase {
  const char *name;
  bool post_error;
  const char *message;
};

const StartCase kStartCases[] = {
  {"with an error message", true, "error: broken: the device is busy\n"
      "(GStreamer: "},
  {"without one", false, "error: the pipeline could not be started.\n"},
};

TEST (StartPipeline, AFailedStartIsAPipelineErrorSayingWhy)
{
  for (const StartCase &c : kStartCases) {
    post_error = c.post_error;
    GstElement *bin = gst_pipeline_new (NULL);
    GstElement *element = GST_ELEMENT (g_object_new (
        failing_start_get_type (), "name", "broken", NULL));
    gst_bin_add (GST_BIN (bin), element);
    WavHeader header;
    ::Run run;
    run.header = &header;
    printed.clear ();
    GPrintFunc old = g_set_printerr_handler (keep_printed);
    const int status = start_pipeline (bin, &run);
    g_set_printerr_handler (old);
    EXPECT_EQ (kPipelineError, status) << c.name;
    EXPECT_EQ (0u, printed.find (c.message)) << c.name << ": " << printed;
    gst_element_set_state (bin, GST_STATE_NULL);
    gst_object_unref (bin);
  }
}

}  // namespace

int main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  ::testing::InitGoogleTest (&argc, argv);
  return RUN_ALL_TESTS ();
}
