/* libFuzzer target: one tarnwick instance, as the registry loads the plugin,
 * driven through GstHarness by a sequence of operations read from the
 * fuzzer's input. After every push the output is checked against the size
 * rule and, for accepted rate pairs, byte for byte against a plain
 * reference of the two filters written here from their arithmetic (it does
 * not call the project's kernels, so a fault in them shows as a mismatch).
 *
 * Input, read front to back (a byte past the end reads as 0):
 *   byte, byte          initial input and output rate (index into kRates)
 *   then operations, each an opcode byte (low three bits) and arguments:
 *   0 caps     sides byte (low 7 bits % 3: 0 both, 1 input only, 2 output only; bit 7:
 *              the output caps also say layout=interleaved), in, out
 *   1 pool     u16 size, byte scale: a downstream pool of buffers of
 *              size * (1 + scale % 8) bytes from the next allocation
 *              query on; size 0 removes it
 *   2 raw      byte length, layout byte, then that many content bytes
 *   3 tiny     byte length % 8, layout byte, content bytes
 *   4 large    u16 size, byte scale, pattern byte, u16 seed, layout byte:
 *              size * (1 + scale % 6) bytes (up to 384 KiB) of a pattern
 *   5..7       as 2, 3, 4
 *   layout: 0 one aligned memory, 1 data at an odd address, 2 two memories
 *   split at the layout byte's upper bits.
 */
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* Per-sample code: no coverage instrumentation, which would trace every
 * comparison of every sample and dominate the run time. */
#define TARNWICK_FUZZ_NO_COVERAGE __attribute__ ((no_sanitize ("coverage")))

constexpr int kRates[16] = { 8000, 16000, 32000, 8000, 16000, 32000, 8000,
  16000, 32000, 11025, 22050, 24000, 4000, 64000, 7999, 32001 };
constexpr std::size_t kMaxOperations = 48;
constexpr std::size_t kMaxPushedBytes = 1 << 20;

/* TARNWICK_FUZZ_TRACE=1 prints each operation, to read a crashing input. */
bool tracing = false;

[[noreturn]] void fail (const char *what, long a = 0, long b = 0)
{
  std::fprintf (stderr, "check failed: %s (%ld, %ld)\n", what, a, b);
  std::abort ();
}

class Reader {
 public:
  Reader (const uint8_t *data, std::size_t size) : data_ (data), size_ (size) {}
  bool done () const { return at_ >= size_; }
  uint8_t byte () { return at_ < size_ ? data_[at_++] : 0; }
  unsigned u16 () { const unsigned lo = byte (); return lo | (byte () << 8); }
  Bytes bytes (std::size_t n)
  {
    Bytes out (n, 0);
    const std::size_t have = std::min (n, size_ - std::min (at_, size_));
    if (have > 0)
      std::memcpy (out.data (), data_ + at_, have);
    at_ += have;
    return out;
  }

 private:
  const uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/* ---- The reference: one filter slot record and the two filters. ----
 * Words are 64 bits wide, so the reference itself never overflows: if the
 * element's 32-bit arithmetic ever did, the results would differ. */
struct Slot {
  bool seeded = false;
  int64_t h[5] = {};
  int64_t feedback = 0;
};

TARNWICK_FUZZ_NO_COVERAGE int16_t clamp16 (int64_t v)
{
  return static_cast<int16_t> (v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

TARNWICK_FUZZ_NO_COVERAGE int64_t sample_at (const Bytes &b, std::size_t i)
{
  return static_cast<int16_t> (b[2 * i] | (b[2 * i + 1] << 8));
}

TARNWICK_FUZZ_NO_COVERAGE void put_sample (Bytes &b, std::size_t i, int16_t v)
{
  if (2 * i + 1 >= b.size ())
    fail ("reference writes past its buffer", static_cast<long> (i), static_cast<long> (b.size ()));
  b[2 * i] = static_cast<uint8_t> (v & 0xff);
  b[2 * i + 1] = static_cast<uint8_t> ((static_cast<uint16_t> (v) >> 8) & 0xff);
}

/* Division by 8 rounding toward minus infinity (an arithmetic shift). */
TARNWICK_FUZZ_NO_COVERAGE int64_t floor_div8 (int64_t v)
{
  return v >= 0 ? v / 8 : -((-v + 7) / 8);
}

/* Six-tap interpolator: two output samples per input sample. out starts
 * zeroed, so bytes no sample fills stay 0. */
TARNWICK_FUZZ_NO_COVERAGE void interpolate (Slot &s, const Bytes &in, Bytes &out)
{
  const std::size_t n = in.size () / 2;
  if (n > 0 && !s.seeded) {
    s.seeded = true;
    for (int64_t &w : s.h)
      w = sample_at (in, 0);
    s.feedback = 0;
  }
  for (std::size_t i = 0; i < n; i++) {
    const int64_t x = sample_at (in, i);
    const int64_t sum = 3 * (s.h[0] + x) - 25 * (s.h[1] + s.h[4])
        + 150 * (s.h[2] + s.h[3]);
    put_sample (out, 2 * i, clamp16 (sum / 256));   /* toward zero */
    put_sample (out, 2 * i + 1, clamp16 (s.h[3]));
    s.h[0] = s.h[1];
    s.h[1] = s.h[2];
    s.h[2] = s.h[3];
    s.h[3] = s.h[4];
    s.h[4] = x;
  }
}

/* Two-pole low-pass decimator: one output sample per input pair; an
 * unpaired last sample is not read, and a lone sample does not seed. */
TARNWICK_FUZZ_NO_COVERAGE void decimate (Slot &s, const Bytes &in, Bytes &out)
{
  const std::size_t pairs = in.size () / 2 / 2;
  if (pairs > 0 && !s.seeded) {
    s.seeded = true;
    s.h[0] = s.h[1] = s.h[2] = 16 * sample_at (in, 0);
    s.feedback = 0;
  }
  for (std::size_t k = 0; k < pairs; k++) {
    const int64_t a = 16 * sample_at (in, 2 * k);
    const int64_t b = 16 * sample_at (in, 2 * k + 1);
    const int64_t y = (s.h[1] + 2 * s.h[2] + a - 2 * s.feedback) / 6;
    put_sample (out, k, clamp16 (floor_div8 (y)));
    s.h[0] = s.h[2];
    s.h[1] = a;
    s.h[2] = b;
    s.feedback = y;
  }
}

bool in_template (int rate)
{
  return rate >= 8000 && rate <= 32000;
}

/* What the element must do with each buffer, from the rates, the two slot
 * records and the buffer size alone. */
struct Model {
  int in_rate = 0, out_rate = 0;
  bool out_layout = false;      /* the output caps have a field the input's lack */
  Slot stage1, stage2;

  bool accepted () const
  {
    if (!in_template (in_rate) || !in_template (out_rate))
      return false;
    if (in_rate == out_rate)
      return true;
    const int pairs[][2] = { { 8000, 16000 }, { 16000, 32000 }, { 8000, 32000 },
      { 16000, 8000 }, { 32000, 16000 }, { 32000, 8000 } };
    for (const auto &p : pairs)
      if (p[0] == in_rate && p[1] == out_rate)
        return true;
    return false;
  }
  bool passthrough () const { return in_rate == out_rate; }
  /* Equal caps put GstBaseTransform in passthrough: no output buffer is
   * allocated, so a downstream pool does not matter. */
  bool same_caps () const { return passthrough () && !out_layout; }

  std::size_t out_size (std::size_t in_size) const
  {
    return static_cast<std::size_t> (static_cast<uint64_t> (in_size) * out_rate / in_rate);
  }

  Bytes convert (const Bytes &in)
  {
    if (passthrough ())
      return in;
    Bytes out (out_size (in.size ()), 0);
    if (out_rate == 2 * in_rate) {
      interpolate (stage1, in, out);
    } else if (out_rate == 4 * in_rate) {
      Bytes between (2 * in.size (), 0);
      interpolate (stage1, in, between);
      interpolate (stage2, between, out);
    } else if (2 * out_rate == in_rate) {
      decimate (stage1, in, out);
    } else {
      Bytes between (in.size () / 2, 0);
      decimate (stage1, in, between);
      decimate (stage2, between, out);
    }
    return out;
  }
};

/* ---- Driving the element. ---- */

std::string caps_of (int rate, bool layout = false)
{
  return "audio/x-raw, format=(string)S16LE, channels=(int)1, rate=(int)"
      + std::to_string (rate) + (layout ? ", layout=(string)interleaved" : "");
}

struct Run {
  GstHarness *h = nullptr;
  GstBus *bus = nullptr;
  unsigned pool_size = 0;       /* what the next allocation query gets */
  unsigned proposed = 0;        /* what the last one got (0: no pool) */
  Model model;
};

/* Answers the element's allocation queries with a pool of pool_size. */
GstPadProbeReturn answer_allocation (GstPad *, GstPadProbeInfo *info, gpointer data)
{
  Run *run = static_cast<Run *> (data);
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY (info);
  if (GST_QUERY_TYPE (query) != GST_QUERY_ALLOCATION)
    return GST_PAD_PROBE_OK;
  run->proposed = run->pool_size;
  if (run->pool_size == 0)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = nullptr;
  gst_query_parse_allocation (query, &caps, nullptr);
  GstBufferPool *pool = gst_buffer_pool_new ();
  GstStructure *config = gst_buffer_pool_get_config (pool);
  gst_buffer_pool_config_set_params (config, caps, run->pool_size, 0, 0);
  gst_buffer_pool_set_config (pool, config);
  gst_query_add_allocation_pool (query, pool, run->pool_size, 0, 0);
  gst_object_unref (pool);
  return GST_PAD_PROBE_HANDLED;
}

GstBuffer *buffer_with_layout (const Bytes &bytes, uint8_t layout)
{
  const std::size_t n = bytes.size ();
  GstBuffer *buffer = nullptr;
  switch (layout % 3) {
    case 0:
      buffer = gst_buffer_new_allocate (nullptr, n, nullptr);
      break;
    case 1:
      buffer = gst_buffer_new_allocate (nullptr, n + 1, nullptr);
      gst_buffer_resize (buffer, 1, static_cast<gssize> (n));
      break;
    default: {
      const std::size_t first = n == 0 ? 0 : (layout >> 2) % (n + 1);
      buffer = gst_buffer_new ();
      gst_buffer_append_memory (buffer, gst_allocator_alloc (nullptr, first, nullptr));
      gst_buffer_append_memory (buffer, gst_allocator_alloc (nullptr, n - first, nullptr));
      break;
    }
  }
  if (n > 0)
    gst_buffer_fill (buffer, 0, bytes.data (), n);
  return buffer;
}

TARNWICK_FUZZ_NO_COVERAGE Bytes pattern (std::size_t n, uint8_t kind, unsigned seed)
{
  Bytes out (n);
  uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; i++) {
    switch (kind % 4) {
      case 0:                   /* noise */
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = static_cast<uint8_t> (state);
        break;
      case 1:                   /* full scale, alternating sign */
        out[i] = (i / 2) % 2 ? (i % 2 ? 0x80 : 0x00) : (i % 2 ? 0x7f : 0xff);
        break;
      case 2:                   /* a constant sample */
        out[i] = static_cast<uint8_t> (i % 2 ? seed >> 8 : seed);
        break;
      default:                  /* a slow ramp */
        out[i] = static_cast<uint8_t> (i % 2 ? (i * seed) >> 12 : (i * seed) >> 4);
        break;
    }
  }
  return out;
}

void set_caps (Run &run, unsigned sides, int in_rate, int out_rate, bool layout)
{
  if (tracing)
    std::fprintf (stderr, "caps %s %d -> %d%s\n", sides == 0 ? "both" : sides == 1
        ? "input" : "output", in_rate, out_rate, layout && sides != 1 ? " (layout)" : "");
  if (sides != 2)
    run.model.in_rate = in_rate;
  if (sides != 1) {
    run.model.out_rate = out_rate;
    run.model.out_layout = layout;
  }
  const std::string in = caps_of (in_rate), out = caps_of (out_rate, layout);
  if (sides == 0)
    gst_harness_set_caps_str (run.h, in.c_str (), out.c_str ());
  else if (sides == 1)
    gst_harness_set_src_caps_str (run.h, in.c_str ());
  else
    gst_harness_set_sink_caps_str (run.h, out.c_str ());
}

int error_messages (GstBus *bus)
{
  int errors = 0;
  while (GstMessage *message = gst_bus_pop (bus)) {
    if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR)
      errors++;
    gst_message_unref (message);
  }
  return errors;
}

void push_and_check (Run &run, const Bytes &in, uint8_t layout)
{
  const GstFlowReturn flow = gst_harness_push (run.h, buffer_with_layout (in, layout));
  GstBuffer *out = gst_harness_try_pull (run.h);
  const int errors = error_messages (run.bus);
  Model &model = run.model;
  if (tracing)
    std::fprintf (stderr, "push %zu bytes, layout %u: %s, %d error(s), pool %u\n",
        in.size (), layout % 3u, gst_flow_get_name (flow), errors, run.proposed);

  if (!model.accepted ()) {
    if (flow != GST_FLOW_NOT_NEGOTIATED || out != nullptr)
      fail ("refused pair did not fail with not-negotiated", model.in_rate, model.out_rate);
    return;
  }
  const bool pool_too_small = !model.same_caps () && run.proposed != 0
      && run.proposed < model.out_size (in.size ());
  if (pool_too_small) {
    if (flow != GST_FLOW_ERROR || out != nullptr || errors != 1)
      fail ("pool buffer too small was not an element error", flow, errors);
    return;                     /* refused before any filter ran */
  }
  if (flow != GST_FLOW_OK || out == nullptr || errors != 0)
    fail ("accepted pair did not convert", flow, errors);
  if (gst_harness_try_pull (run.h) != nullptr)
    fail ("more than one output buffer");

  const Bytes expected = model.convert (in);
  const std::size_t size = gst_buffer_get_size (out);
  if (size != expected.size ())
    fail ("output size", static_cast<long> (size), static_cast<long> (expected.size ()));
  Bytes got (size);
  if (size > 0)
    gst_buffer_extract (out, 0, got.data (), size);
  gst_buffer_unref (out);
  if (got != expected) {
    const auto at = std::mismatch (got.begin (), got.end (), expected.begin ()).first - got.begin ();
    std::fprintf (stderr, "check failed: %d -> %d, %zu bytes in: byte %ld is %u, "
        "expected %u\n", model.in_rate, model.out_rate, in.size (),
        static_cast<long> (at), got[at], expected[at]);
    fail ("output differs from the reference");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
  /* Only the plugin the build made, through a registry of its own, scanned
   * in this process (a scanner process could not load the instrumented
   * plugin). The environment can override each of these. */
  setenv ("GST_PLUGIN_PATH_1_0", TARNWICK_PLUGIN_DIR, 0);
  setenv ("GST_PLUGIN_SYSTEM_PATH_1_0", "", 0);
  setenv ("GST_REGISTRY_1_0", TARNWICK_FUZZ_REGISTRY, 0);
  setenv ("GST_REGISTRY_FORK", "no", 0);
  gst_init (argc, argv);
  tracing = g_getenv ("TARNWICK_FUZZ_TRACE") != nullptr;
  g_log_set_always_fatal (static_cast<GLogLevelFlags> (
          G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
  GstElementFactory *factory = gst_element_factory_find ("tarnwick");
  if (factory == nullptr)
    fail ("no tarnwick element in " TARNWICK_PLUGIN_DIR);
  gst_object_unref (factory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, std::size_t size)
{
  Reader input (data, size);
  Run run;
  run.h = gst_harness_new ("tarnwick");
  run.bus = gst_bus_new ();
  gst_element_set_bus (run.h->element, run.bus);
  GstPad *srcpad = gst_element_get_static_pad (run.h->element, "src");
  gst_pad_add_probe (srcpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      answer_allocation, &run, nullptr);
  gst_object_unref (srcpad);

  const int in_rate = kRates[input.byte () % 16];
  set_caps (run, 0, in_rate, kRates[input.byte () % 16], false);

  std::size_t pushed = 0;
  for (std::size_t op = 0; op < kMaxOperations && !input.done (); op++) {
    const uint8_t code = input.byte () & 7;
    if (code == 0) {
      const uint8_t how = input.byte ();
      const int in = kRates[input.byte () % 16];
      set_caps (run, (how & 0x7f) % 3, in, kRates[input.byte () % 16], how & 0x80);
      continue;
    }
    if (code == 1) {
      const unsigned base = input.u16 ();
      run.pool_size = base * (1 + input.byte () % 8);
      if (tracing)
        std::fprintf (stderr, "pool %u bytes from the next query\n", run.pool_size);
      continue;
    }
    std::size_t n;
    uint8_t layout;
    Bytes content;
    if (code == 2 || code == 5) {
      n = input.byte ();
      layout = input.byte ();
      content = input.bytes (n);
    } else if (code == 3 || code == 6) {
      n = input.byte () % 8;
      layout = input.byte ();
      content = input.bytes (n);
    } else {
      const unsigned base = input.u16 ();
      n = base * (1 + input.byte () % 6);
      const uint8_t kind = input.byte ();
      const unsigned seed = input.u16 ();
      layout = input.byte ();
      content = pattern (n, kind, seed);
    }
    if (pushed + n > kMaxPushedBytes)
      break;
    pushed += n;
    push_and_check (run, content, layout);
  }

  gst_element_set_bus (run.h->element, nullptr);
  gst_object_unref (run.bus);
  gst_harness_teardown (run.h);
  return 0;
}
