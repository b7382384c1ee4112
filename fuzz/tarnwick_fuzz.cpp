/* libFuzzer target: one tarnwick instance, as the registry loads the plugin,
 * driven through GstHarness by a sequence of operations read from the
 * fuzzer's input. A model of the element follows every operation, built
 * from the tests' support: the negotiation (tests/support/
 * negotiation_model.h: which caps are taken, the rate chosen when
 * downstream leaves it open), and the instance (instance_model.h: what a
 * buffer leaves pending for the next, and the plain reference filters of
 * reference_filters.h, in 64-bit words, written from the filters'
 * arithmetic without calling the project's kernels, so that a fault in
 * them shows as a mismatch). After
 * every push the flow return, the element errors, the number of output
 * buffers, their sizes, bytes, offsets and flags are checked against the
 * model, and after every operation the caps the source pad carries.
 *
 * Input, read front to back (a byte past the end reads as 0):
 *   byte, byte          initial input and output rate (index into kRates)
 *   then operations, each an opcode byte (low three bits: the operation,
 *   upper bits: its modifiers) and arguments:
 *   0 caps     sides byte (low 7 bits % 3: 0 both, 1 input only, 2 output only; bit 7:
 *              the output caps also say layout=interleaved), in, out
 *   1 pool     u16 size, byte scale: a downstream pool of buffers of
 *              size * (1 + scale % 8) bytes from the next allocation
 *              query on; size 0 removes it. Scale bit 7: the query also
 *              proposes an allocator whose memory cannot be mapped.
 *   2 raw      byte length, layout byte, then that many content bytes
 *   3 tiny     byte length % 8, layout byte, content bytes
 *   4 large    u16 size, byte scale, pattern byte, u16 seed, layout byte:
 *              size * (1 + scale % 6) bytes (up to 384 KiB) of a pattern
 *   2..4 modifiers: bit 3 DISCONT, bit 4 memory that cannot be mapped,
 *              bits 5-6 offsets (0 none, 1 a running count of input
 *              samples, 2 from 1000, 3 from 0), bit 7 a timestamp, a
 *              duration and the flags RESYNC, GAP, DELTA_UNIT and MARKER.
 *   5 event    kind byte % 8: 0 flush-start and flush-stop (then a new
 *              segment, as a flushing seek gives), 1 segment in time,
 *              2 gap, 3 EOS, 4 the element stops and starts again (then
 *              stream-start, the input caps and a segment again),
 *              5 segment in bytes, 6 as 0 with flush-stop keeping the
 *              running time, 7 as 3. Bit 3 set: a query instead, then a
 *              rate byte (index into kRates) and a kind byte for incomplete
 *              caps: kind % 4: 0 accept-caps on the element's sink pad,
 *              1 on its source pad, 2 and 3 the same with incomplete caps;
 *              bit 2 a caps query on the sink pad filtered by that rate
 *   6 open     downstream caps that leave the rate open: count byte
 *              (bit 7: ANY, bit 6: EMPTY, else 1 + count % 3 structures),
 *              then per structure a form byte and its rates (indexes into
 *              kOpenRates): form % 4: 0 one rate (a byte), 1 a range (two
 *              bytes), 2 a list (a length byte, 1 + length % 4 rate bytes),
 *              3 no rate field; bit 2 layout=interleaved, bit 3 another
 *              format (F32LE), bit 4 no format and channels fields
 *   7 incomplete  input caps that are not mono S16LE with an integer rate:
 *              kind byte % 8, rate byte (index into kRates)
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

/* The shared per-sample loops, as the target's own. */
#define TARNWICK_SAMPLE_LOOP __attribute__ ((no_sanitize ("coverage")))
#include "instance_model.h"
#include "negotiation_model.h"
#include "rate_pairs.h"
#include "test_allocators.h"

namespace {

using namespace negotiation_model;

/* Per-sample code: no coverage instrumentation, which would trace every
 * comparison of every sample and dominate the run time. */
#define TARNWICK_FUZZ_NO_COVERAGE __attribute__ ((no_sanitize ("coverage")))

constexpr int kRates[16] = { 8000, 16000, 32000, 8000, 16000, 32000, 8000,
  16000, 32000, 11025, 22050, 24000, 4000, 64000, 7999, 32001 };
/* Rates downstream caps may name, more than half of them outside what the
 * element converts: ranges and lists reach over and around its template. */
constexpr int kOpenRates[16] = { 8000, 16000, 32000, 4000, 11025, 12000,
  22050, 24000, 48000, 64000, 7999, 32001, 8001, 31999, 16001, 1 };
constexpr std::size_t kMaxOperations = 64;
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


/* What the element must do with each buffer: the last accepted rates, the
 * two slot records and what the last buffer left pending. */
struct Model {
  SrcCaps src;
  SinkCaps sink;
  bool src_waiting = false;     /* the input caps event was refused: resent */
  bool eos = false;
  Negotiated current;           /* the last accepted caps */
  bool have_caps = false;       /* the element's pads carry them */
  /* GstBaseTransform marks the next output buffer DISCONT after a DISCONT
   * input; a buffer that gave none leaves the stream unbroken. */
  bool discont_due = false;
  /* The reference filters in 64-bit words, which never overflow: a wrap in
   * the element's 32-bit arithmetic shows as a difference. */
  BasicInstanceModel<int64_t> instance;

  /* Where the stream goes on: the time just after the last input byte the
   * element saw, or none. */
  GstClockTime next_pts = GST_CLOCK_TIME_NONE;

  void drop_pending () { instance.drop_pending (); }

  /* A break of the stream: what is pending goes, and where the stream went
   * on is no longer known. */
  void stream_break ()
  {
    drop_pending ();
    next_pts = GST_CLOCK_TIME_NONE;
  }

  /* A buffer at pts carries the stream on when it starts within half an
   * input sample of where the last one ended. */
  bool continues (GstClockTime pts) const
  {
    const int rate = current.in_rate;
    if (pts == GST_CLOCK_TIME_NONE || next_pts == GST_CLOCK_TIME_NONE || rate <= 0)
      return false;
    const GstClockTime half = gst_util_uint64_scale_int (1, GST_SECOND, 2 * rate);
    return (pts > next_pts ? pts - next_pts : next_pts - pts) <= half;
  }

  void saw_buffer (GstClockTime pts, std::size_t bytes)
  {
    const int rate = current.in_rate;
    next_pts = pts == GST_CLOCK_TIME_NONE || rate <= 0 ? GST_CLOCK_TIME_NONE
        : pts + gst_util_uint64_scale_int (bytes, GST_SECOND, 2 * rate);
  }

  /* One negotiation with the caps of both sides as they are now. A
   * different rate pair starts another stretch of the stream; the records
   * carry on. */
  bool renegotiate ()
  {
    const Negotiated n = negotiate (src, sink);
    if (!n.accepted)
      return false;
    if (!current.accepted || n.in_rate != current.in_rate || n.out_rate != current.out_rate)
      drop_pending ();
    current = n;
    have_caps = true;
    return true;
  }

  /* Every serialized event pushed on the harness's source pad first sends
   * the caps event the element refused, which may be taken now. */
  void resend_caps ()
  {
    if (src_waiting && renegotiate ())
      src_waiting = false;
  }

  bool passthrough () const { return current.in_rate == current.out_rate; }
  /* Equal caps put GstBaseTransform in passthrough: the buffer itself goes
   * on, no output buffer is allocated and the transform does not run. */
  bool same_caps () const { return passthrough () && !current.out_layout; }

  /* Bytes the conversion of a buffer of in_size bytes writes. */
  std::size_t out_size (std::size_t in_size) const
  {
    const std::size_t n = (in_size + instance.pending_bytes ()) / 2;
    const std::size_t c1 = instance.carried_samples (0), c2 = instance.carried_samples (1);
    const int in = current.in_rate, out = current.out_rate;
    std::size_t samples;
    if (in == out)
      samples = n;
    else if (out == 2 * in)
      samples = 2 * n;
    else if (out == 4 * in)
      samples = 4 * n;
    else if (2 * out == in)
      samples = (n + c1) / 2;
    else
      samples = ((n + c1) / 2 + c2) / 2;
    return 2 * samples;
  }

  Bytes convert (const Bytes &bytes)
  {
    return le_bytes (instance.convert (current.in_rate, current.out_rate, bytes));
  }
};

/* One for the process. */
GstAllocator *unmappable = nullptr;

/* ---- Driving the element. ---- */

struct Run {
  GstHarness *h = nullptr;
  GstBus *bus = nullptr;
  GstPad *srcpad = nullptr;     /* the element's */
  unsigned pool_size = 0;       /* what the next allocation query gets */
  bool pool_unmappable = false;
  unsigned proposed = 0;        /* what the last one got (0: no pool) */
  bool proposed_unmappable = false;
  uint64_t input_samples = 0;   /* a running count for input offsets */
  Model model;
};

/* Answers the element's allocation queries with a pool of pool_size and,
 * when asked, an allocator whose memory cannot be mapped. */
GstPadProbeReturn answer_allocation (GstPad *, GstPadProbeInfo *info, gpointer data)
{
  Run *run = static_cast<Run *> (data);
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY (info);
  if (GST_QUERY_TYPE (query) != GST_QUERY_ALLOCATION)
    return GST_PAD_PROBE_OK;
  run->proposed = run->pool_size;
  run->proposed_unmappable = run->pool_unmappable;
  if (run->pool_size == 0 && !run->pool_unmappable)
    return GST_PAD_PROBE_OK;
  if (run->pool_unmappable)
    gst_query_add_allocation_param (query, unmappable, nullptr);
  if (run->pool_size != 0) {
    GstCaps *caps = nullptr;
    gst_query_parse_allocation (query, &caps, nullptr);
    GstBufferPool *pool = gst_buffer_pool_new ();
    GstStructure *config = gst_buffer_pool_get_config (pool);
    gst_buffer_pool_config_set_params (config, caps, run->pool_size, 0, 0);
    gst_buffer_pool_set_config (pool, config);
    gst_query_add_allocation_pool (query, pool, run->pool_size, 0, 0);
    gst_object_unref (pool);
  }
  return GST_PAD_PROBE_HANDLED;
}

GstBuffer *buffer_with_layout (const Bytes &bytes, uint8_t layout, bool mappable)
{
  const std::size_t n = bytes.size ();
  if (!mappable) {
    GstBuffer *buffer = gst_buffer_new ();
    gst_buffer_append_memory (buffer, gst_allocator_alloc (unmappable, n, nullptr));
    return buffer;
  }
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

/* The element errors posted since the last call, by their messages. */
std::vector<std::string> element_errors (GstBus *bus)
{
  std::vector<std::string> errors;
  while (GstMessage *message = gst_bus_pop (bus)) {
    if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR) {
      GError *error = nullptr;
      gst_message_parse_error (message, &error, nullptr);
      errors.push_back (error != nullptr ? error->message : "");
      if (error != nullptr)
        g_error_free (error);
    }
    gst_message_unref (message);
  }
  return errors;
}

/* Events the harness queued on either side; only a gap is looked for. */
bool drain_events (GstHarness *h)
{
  bool gap = false;
  while (GstEvent *event = gst_harness_try_pull_event (h)) {
    gap = gap || GST_EVENT_TYPE (event) == GST_EVENT_GAP;
    gst_event_unref (event);
  }
  while (GstEvent *event = gst_harness_try_pull_upstream_event (h))
    gst_event_unref (event);
  return gap;
}

GstCaps *parse_caps (const std::string &text)
{
  GstCaps *caps = gst_caps_from_string (text.c_str ());
  if (caps == nullptr) {
    std::fprintf (stderr, "caps that do not parse: %s\n", text.c_str ());
    fail ("the fuzz target wrote caps that do not parse");
  }
  return caps;
}

/* The rate and layout field of the caps the element's source pad carries. */
void check_source_caps (const Run &run)
{
  const Negotiated &n = run.model.current;
  GstCaps *caps = gst_pad_get_current_caps (run.srcpad);
  if (!run.model.have_caps) {
    if (caps != nullptr)
      fail ("output caps without an accepted pair");
    return;
  }
  if (caps == nullptr)
    fail ("no output caps after an accepted pair", n.in_rate, n.out_rate);
  const GstStructure *s = gst_caps_get_structure (caps, 0);
  int rate = 0;
  const bool has_rate = gst_structure_get_int (s, "rate", &rate);
  const bool layout = gst_structure_has_field (s, "layout");
  gst_caps_unref (caps);
  if (!has_rate || rate != n.out_rate)
    fail ("negotiated output rate", rate, n.out_rate);
  if (layout != n.out_layout)
    fail ("negotiated output layout", layout, n.out_layout);
}

/* Input caps. While EOS the harness's source pad stores no events, which
 * gst_harness_set_src_caps takes for a fault of its own: the event is
 * pushed directly and its refusal checked. */
void set_src_caps (Run &run, const SrcCaps &caps)
{
  Model &model = run.model;
  const std::string text = describe (caps);
  if (model.eos) {
    GstCaps *refused = parse_caps (text);
    const bool taken = gst_pad_push_event (run.h->srcpad, gst_event_new_caps (refused));
    gst_caps_unref (refused);
    if (taken)
      fail ("caps taken after EOS");
    return;
  }
  gst_harness_set_src_caps (run.h, parse_caps (text));
  model.src = caps;
  model.src_waiting = !model.renegotiate ();
}

/* Downstream caps take effect when the element renegotiates, at the next
 * buffer. */
void set_sink_caps (Run &run, const SinkCaps &caps)
{
  run.model.sink = caps;
  gst_harness_set_sink_caps (run.h, parse_caps (describe (caps)));
}

void caps_op (Run &run, unsigned sides, int in_rate, int out_rate, bool layout)
{
  if (tracing)
    std::fprintf (stderr, "caps %s %d -> %d%s\n", sides == 0 ? "both" : sides == 1
        ? "input" : "output", in_rate, out_rate, layout && sides != 1 ? " (layout)" : "");
  if (sides != 1)
    set_sink_caps (run, fixed_sink_caps (out_rate, layout));
  if (sides != 2) {
    SrcCaps src;
    src.rate = in_rate;
    set_src_caps (run, src);
  }
  check_source_caps (run);
}

/* The rate of the element's output caps, 0 without caps; for the trace. */
int source_rate (const Run &run)
{
  int rate = 0;
  if (GstCaps *caps = gst_pad_get_current_caps (run.srcpad)) {
    gst_structure_get_int (gst_caps_get_structure (caps, 0), "rate", &rate);
    gst_caps_unref (caps);
  }
  return rate;
}

void expect_error (const std::vector<std::string> &errors, const char *word,
    GstFlowReturn flow, GstBuffer *out)
{
  if (flow != GST_FLOW_ERROR || out != nullptr || errors.size () != 1)
    fail (word, flow, static_cast<long> (errors.size ()));
  if (errors[0].find (word) == std::string::npos) {
    std::fprintf (stderr, "element error: %s\n", errors[0].c_str ());
    fail ("element error does not say what failed");
  }
}

void mismatch (const Model &model, const Bytes &in, const Bytes &got, const Bytes &expected)
{
  const auto at = std::mismatch (got.begin (), got.end (), expected.begin ()).first - got.begin ();
  std::fprintf (stderr, "check failed: %d -> %d, %zu bytes in: byte %ld is %u, "
      "expected %u\n", model.current.in_rate, model.current.out_rate, in.size (),
      static_cast<long> (at), got[at], expected[at]);
  fail ("output differs from the reference");
}

struct Push {
  Bytes content;
  uint8_t layout = 0;
  bool discont = false;
  bool mappable = true;
  unsigned offsets = 0;
  bool extras = false;
};

constexpr GstBufferFlags kCopiedFlags = static_cast<GstBufferFlags> (
    GST_BUFFER_FLAG_RESYNC | GST_BUFFER_FLAG_DELTA_UNIT | GST_BUFFER_FLAG_MARKER);

/* The input's flags go on; GAP only in passthrough, since the element does
 * not say it handles gaps; DISCONT when one is due. */
void check_flags (Model &model, const Push &p, GstBuffer *out, bool passthrough)
{
  const bool discont = GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_DISCONT);
  if (discont != model.discont_due)
    fail ("output DISCONT flag", discont, model.discont_due);
  model.discont_due = false;
  const guint copied = GST_BUFFER_FLAGS (out) & kCopiedFlags;
  if (copied != (p.extras ? static_cast<guint> (kCopiedFlags) : 0u))
    fail ("output flags", static_cast<long> (GST_BUFFER_FLAGS (out)), p.extras);
  if (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_GAP) != (passthrough && p.extras))
    fail ("output GAP flag", GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_GAP), passthrough);
}

void push_and_check (Run &run, const Push &p)
{
  Model &model = run.model;
  const Bytes &in = p.content;
  GstBuffer *buffer = buffer_with_layout (in, p.layout, p.mappable);
  const uint64_t samples = in.size () / 2;
  switch (p.offsets) {
    case 1:
      GST_BUFFER_OFFSET (buffer) = run.input_samples;
      GST_BUFFER_OFFSET_END (buffer) = run.input_samples + samples;
      break;
    case 2:
      GST_BUFFER_OFFSET (buffer) = 1000;
      GST_BUFFER_OFFSET_END (buffer) = 1000 + samples;
      break;
    case 3:
      GST_BUFFER_OFFSET (buffer) = 0;
      GST_BUFFER_OFFSET_END (buffer) = samples;
      break;
    default:
      break;
  }
  run.input_samples += samples;
  const guint64 offset = GST_BUFFER_OFFSET (buffer), offset_end = GST_BUFFER_OFFSET_END (buffer);
  if (p.discont)
    GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
  if (p.extras) {
    GST_BUFFER_PTS (buffer) = run.input_samples * GST_MSECOND;
    GST_BUFFER_DURATION (buffer) = samples * GST_MSECOND;
    GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_RESYNC | GST_BUFFER_FLAG_GAP
        | GST_BUFFER_FLAG_DELTA_UNIT | GST_BUFFER_FLAG_MARKER);
  }
  const GstBuffer *pushed = buffer;     /* compared, never dereferenced */
  const GstClockTime pts = GST_BUFFER_PTS (buffer);

  const GstFlowReturn flow = gst_harness_push (run.h, buffer);
  GstBuffer *out = gst_harness_try_pull (run.h);
  const std::vector<std::string> errors = element_errors (run.bus);
  drain_events (run.h);
  if (tracing)
    std::fprintf (stderr, "push %zu bytes, layout %u%s%s, offsets %u: %s, %zu error(s)%s%s, "
        "pool %u%s, output rate %d\n", in.size (), p.layout % 3u, p.discont ? ", discont" : "",
        p.mappable ? "" : ", unmappable", p.offsets, gst_flow_get_name (flow),
        errors.size (), errors.empty () ? "" : ": ", errors.empty () ? "" : errors[0].c_str (),
        run.proposed, run.proposed_unmappable ? " (unmappable)" : "", source_rate (run));
  if (out != nullptr && gst_harness_try_pull (run.h) != nullptr)
    fail ("more than one output buffer");

  if (model.eos) {
    if (flow != GST_FLOW_EOS || out != nullptr || !errors.empty ())
      fail ("buffer after EOS was not refused with EOS", flow);
    return;
  }
  /* The caps event the element refused comes first; while it is refused
   * the buffer does not reach the element. */
  model.resend_caps ();
  if (model.src_waiting) {
    if (flow != GST_FLOW_NOT_NEGOTIATED || out != nullptr || !errors.empty ())
      fail ("refused input caps did not fail with not-negotiated", model.src.rate, flow);
    return;
  }
  /* A discontinuity drops what is pending before anything else, unless
   * the buffer's timestamp carries the stream on. */
  if (p.discont) {
    if (!model.continues (pts))
      model.drop_pending ();
    model.discont_due = true;
  }
  model.saw_buffer (pts, in.size ());
  if (!model.renegotiate ()) {
    if (flow != GST_FLOW_NOT_NEGOTIATED || out != nullptr || !errors.empty ())
      fail ("refused pair did not fail with not-negotiated", model.src.rate, flow);
    check_source_caps (run);
    return;
  }
  check_source_caps (run);

  if (model.same_caps ()) {
    if (flow != GST_FLOW_OK || out == nullptr || out != pushed || !errors.empty ())
      fail ("passthrough did not send the buffer itself", flow, static_cast<long> (errors.size ()));
    if (GST_BUFFER_OFFSET (out) != offset || GST_BUFFER_OFFSET_END (out) != offset_end)
      fail ("passthrough changed the offsets");
    check_flags (model, p, out, true);
    if (p.mappable) {
      Bytes got (gst_buffer_get_size (out));
      if (!got.empty ())
        gst_buffer_extract (out, 0, got.data (), got.size ());
      if (got != in)
        fail ("passthrough changed the bytes");
    }
    gst_buffer_unref (out);
    return;
  }

  /* Each failure is refused before any filter ran: nothing changes. */
  if (!p.mappable) {
    expect_error (errors, "input", flow, out);
    return;
  }
  const std::size_t size = model.out_size (in.size ());
  if (run.proposed != 0 && run.proposed < size) {
    expect_error (errors, "too small", flow, out);
    return;
  }
  if (run.proposed_unmappable && size > 0) {
    expect_error (errors, "output", flow, out);
    return;
  }
  if (flow != GST_FLOW_OK || !errors.empty ())
    fail ("accepted pair did not convert", flow, static_cast<long> (errors.size ()));

  const Bytes expected = model.convert (in);
  if (expected.size () != size)
    fail ("the model's size and its conversion differ", static_cast<long> (size),
        static_cast<long> (expected.size ()));
  if (size == 0) {
    if (out != nullptr)
      fail ("a buffer that completes no sample gave an output buffer",
          static_cast<long> (gst_buffer_get_size (out)));
    return;
  }
  if (out == nullptr)
    fail ("no output buffer", static_cast<long> (size));
  const std::size_t got_size = gst_buffer_get_size (out);
  if (got_size % 2 != 0)
    fail ("output buffer that ends inside a sample", static_cast<long> (got_size));
  if (got_size != size)
    fail ("output size", static_cast<long> (got_size), static_cast<long> (size));
  /* Offsets count samples at the output rate from the output's timestamp. */
  const GstClockTime out_pts = GST_BUFFER_PTS (out);
  const int out_rate = model.current.out_rate;
  guint64 offset_want = GST_BUFFER_OFFSET_NONE, end_want = GST_BUFFER_OFFSET_NONE;
  if (out_pts != GST_CLOCK_TIME_NONE) {
    offset_want = GST_SECOND % out_rate == 0 ? out_pts / (GST_SECOND / out_rate)
        : gst_util_uint64_scale_int_round (out_pts, out_rate, GST_SECOND);
    end_want = offset_want + got_size / 2;
  }
  if (GST_BUFFER_OFFSET (out) != offset_want || GST_BUFFER_OFFSET_END (out) != end_want)
    fail ("output offsets", static_cast<long> (GST_BUFFER_OFFSET (out)),
        static_cast<long> (offset_want));
  check_flags (model, p, out, false);
  Bytes got (got_size);
  gst_buffer_extract (out, 0, got.data (), got_size);
  gst_buffer_unref (out);
  if (got != expected)
    mismatch (model, in, got, expected);
}

void push_segment (Run &run, GstFormat format)
{
  GstSegment segment;
  gst_segment_init (&segment, format);
  gst_harness_push_event (run.h, gst_event_new_segment (&segment));
}

void flush (Run &run, bool reset_time)
{
  Model &model = run.model;
  /* A flushing seek: what is pending belongs to the stretch before it. */
  if (!gst_harness_push_event (run.h, gst_event_new_flush_start ())
      || !gst_harness_push_event (run.h, gst_event_new_flush_stop (reset_time)))
    fail ("flush refused");
  model.eos = false;
  model.discont_due = false;
  model.stream_break ();
  push_segment (run, GST_FORMAT_TIME);
  model.resend_caps ();
}

/* Stopping ends the stream: what is pending goes, the records and the
 * last accepted rates stay. The pads lose their events, which a source
 * sends again; stream-start also ends the harness's EOS. */
void restart (Run &run)
{
  Model &model = run.model;
  if (gst_element_set_state (run.h->element, GST_STATE_READY) != GST_STATE_CHANGE_SUCCESS
      || gst_element_set_state (run.h->element, GST_STATE_PLAYING) != GST_STATE_CHANGE_SUCCESS)
    fail ("state change");
  model.stream_break ();
  model.have_caps = false;
  model.eos = false;
  model.discont_due = false;
  gst_harness_push_event (run.h, gst_event_new_stream_start ("tarnwick-fuzz"));
  gst_harness_set_src_caps (run.h, parse_caps (describe (model.src)));
  model.src_waiting = !model.renegotiate ();
}

/* Queries from either side: accept-caps takes complete caps at a rate of
 * the template on both pads, whatever is negotiated, and a caps query
 * answers within the template and its filter. */
void query_op (Run &run, uint8_t kind, int rate, uint8_t incomplete)
{
  SrcCaps caps;
  caps.rate = rate;
  if (kind & 2)
    caps.incomplete = incomplete % 8;
  const std::string text = describe (caps);
  GstPad *peer = kind & 1 ? run.h->sinkpad : run.h->srcpad;
  if (tracing)
    std::fprintf (stderr, "accept-caps on the %s pad: %s\n", kind & 1 ? "source" : "sink",
        text.c_str ());
  GstCaps *offered = parse_caps (text);
  const bool accepted = gst_pad_peer_query_accept_caps (peer, offered);
  gst_caps_unref (offered);
  if (accepted != (caps.incomplete < 0 && in_template (rate)))
    fail ("accept-caps", accepted, rate);
  if (!(kind & 4))
    return;

  GstCaps *filter = parse_caps (caps_of (rate));
  GstCaps *answer = gst_pad_peer_query_caps (run.h->srcpad, filter);
  GstCaps *templ = parse_caps ("audio/x-raw, format=(string)S16LE, channels=(int)1, "
      "rate=(int)[ 8000, 32000 ]");
  GstCaps *bound = gst_caps_intersect (templ, filter);
  const bool within = gst_caps_is_subset (answer, bound);
  const bool empty = gst_caps_is_empty (answer);
  if (tracing) {
    gchar *got = gst_caps_to_string (answer);
    std::fprintf (stderr, "caps query filtered by %d: %s\n", rate, got);
    g_free (got);
  }
  gst_caps_unref (bound);
  gst_caps_unref (templ);
  gst_caps_unref (answer);
  gst_caps_unref (filter);
  if (!within)
    fail ("caps query answered outside the template and the filter", rate);
  /* Downstream that takes anything leaves the whole template open. */
  if (run.model.sink.any && in_template (rate) && empty)
    fail ("caps query empty with downstream caps ANY", rate);
}

void event_op (Run &run, Reader &input)
{
  Model &model = run.model;
  const uint8_t kind = input.byte ();
  if (kind & 8) {
    const int rate = kRates[input.byte () % 16];
    query_op (run, kind, rate, input.byte ());
    return;
  }
  const char *names[] = { "flush", "segment", "gap", "eos", "restart",
    "segment in bytes", "flush keeping the running time", "eos" };
  if (tracing)
    std::fprintf (stderr, "event %s%s\n", names[kind % 8], model.eos ? " (after EOS)" : "");
  switch (kind % 8) {
    case 0:
    case 6:
      flush (run, kind % 8 == 0);
      break;
    case 1:
    case 5:
      push_segment (run, kind % 8 == 5 ? GST_FORMAT_BYTES : GST_FORMAT_TIME);
      if (!model.eos)
        model.resend_caps ();
      break;
    case 2:
      /* After EOS a gap would resend events the EOS did not pass: left out. */
      if (model.eos)
        break;
      gst_harness_push_event (run.h, gst_event_new_gap (0, GST_SECOND));
      model.resend_caps ();
      /* The stream resumes after the gap: nothing pending is joined to it. */
      model.stream_break ();
      if (!drain_events (run.h))
        fail ("gap did not reach downstream");
      break;
    case 4:
      restart (run);
      break;
    default:
      if (!model.eos) {
        gst_harness_push_event (run.h, gst_event_new_eos ());
        model.resend_caps ();
        model.eos = true;
      }
      break;
  }
  drain_events (run.h);
  check_source_caps (run);
}

int open_rate (Reader &input)
{
  return kOpenRates[input.byte () % 16];
}

void open_caps_op (Run &run, Reader &input)
{
  SinkCaps caps;
  const uint8_t count = input.byte ();
  if (count & 0x80) {
    caps.any = true;
  } else if (!(count & 0x40)) {
    for (int i = 0; i < 1 + count % 3; i++) {
      const uint8_t form = input.byte ();
      SinkStructure s;
      s.form = static_cast<SinkStructure::Form> (form % 4);
      s.layout = form & 4;
      s.foreign = form & 8;
      s.bare = (form & 16) && !s.foreign;
      if (s.form == SinkStructure::kOne) {
        s.rates = { open_rate (input) };
      } else if (s.form == SinkStructure::kRange) {
        int a = open_rate (input), b = open_rate (input);
        if (a > b)
          std::swap (a, b);
        if (a == b)
          s.form = SinkStructure::kOne;
        s.rates = { a, b };
      } else if (s.form == SinkStructure::kList) {
        const int n = 1 + input.byte () % 4;
        for (int k = 0; k < n; k++)
          s.rates.push_back (open_rate (input));
      }
      caps.structures.push_back (s);
    }
  }
  if (tracing)
    std::fprintf (stderr, "output caps %s\n", describe (caps).c_str ());
  set_sink_caps (run, caps);
}

void incomplete_caps_op (Run &run, Reader &input)
{
  SrcCaps caps;
  caps.incomplete = input.byte () % 8;
  caps.rate = kRates[input.byte () % 16];
  if (tracing)
    std::fprintf (stderr, "input caps %s\n", describe (caps).c_str ());
  set_src_caps (run, caps);
  check_source_caps (run);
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
  unmappable = unmappable_allocator_new ();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, std::size_t size)
{
  Reader input (data, size);
  Run run;
  run.h = gst_harness_new ("tarnwick");
  run.bus = gst_bus_new ();
  gst_element_set_bus (run.h->element, run.bus);
  run.srcpad = gst_element_get_static_pad (run.h->element, "src");
  gst_pad_add_probe (run.srcpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      answer_allocation, &run, nullptr);

  const int in_rate = kRates[input.byte () % 16];
  caps_op (run, 0, in_rate, kRates[input.byte () % 16], false);

  std::size_t pushed = 0;
  for (std::size_t op = 0; op < kMaxOperations && !input.done (); op++) {
    const uint8_t opcode = input.byte ();
    const uint8_t code = opcode & 7;
    if (code == 0) {
      const uint8_t how = input.byte ();
      const int in = kRates[input.byte () % 16];
      caps_op (run, (how & 0x7f) % 3, in, kRates[input.byte () % 16], how & 0x80);
      continue;
    }
    if (code == 1) {
      const unsigned base = input.u16 ();
      const uint8_t scale = input.byte ();
      run.pool_size = base * (1 + scale % 8);
      run.pool_unmappable = scale & 0x80;
      if (tracing)
        std::fprintf (stderr, "pool %u bytes%s from the next query\n", run.pool_size,
            run.pool_unmappable ? ", memory that cannot be mapped" : "");
      continue;
    }
    if (code == 5) {
      event_op (run, input);
      continue;
    }
    if (code == 6) {
      open_caps_op (run, input);
      continue;
    }
    if (code == 7) {
      incomplete_caps_op (run, input);
      continue;
    }
    Push p;
    p.discont = opcode & 0x08;
    p.mappable = !(opcode & 0x10);
    p.offsets = (opcode >> 5) & 3;
    p.extras = opcode & 0x80;
    std::size_t n;
    if (code == 2) {
      n = input.byte ();
      p.layout = input.byte ();
      p.content = input.bytes (n);
    } else if (code == 3) {
      n = input.byte () % 8;
      p.layout = input.byte ();
      p.content = input.bytes (n);
    } else {
      const unsigned base = input.u16 ();
      n = base * (1 + input.byte () % 6);
      const uint8_t kind = input.byte ();
      const unsigned seed = input.u16 ();
      p.layout = input.byte ();
      p.content = pattern (n, kind, seed);
    }
    if (pushed + n > kMaxPushedBytes)
      break;
    pushed += n;
    push_and_check (run, p);
  }

  gst_object_unref (run.srcpad);
  gst_element_set_bus (run.h->element, nullptr);
  gst_object_unref (run.bus);
  gst_harness_teardown (run.h);
  return 0;
}
