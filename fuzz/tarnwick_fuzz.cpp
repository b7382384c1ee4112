/* libFuzzer target: one tarnwick instance, as the registry loads the plugin,
 * driven through GstHarness by a sequence of operations read from the
 * fuzzer's input. A model of the element follows every operation, built
 * from the tests' support: the negotiation (tests/support/
 * negotiation_model.h: which caps are taken, the rate chosen when
 * downstream leaves it open), and the instance (instance_model.h: what a
 * buffer leaves pending for the next, where the stream is in its samples
 * across breaks, and the plain reference filters of reference_filters.h,
 * in 64-bit words, written from the filters' arithmetic without calling
 * the project's kernels, so that a fault in them shows as a mismatch). On
 * top of them the model keeps the element's count (the time and offset of
 * the first output sample since the last resynchronisation, the input
 * bytes and output samples since then), what the next buffer's timestamp
 * is checked for, and GstBaseTransform's own part: its DISCONT mark, its
 * segment and the QoS that drops late buffers. It takes the events as a
 * probe on the element's sink pad sees them arrive. After every push the
 * flow return, the element errors, the number of output buffers, their
 * sizes, bytes, timestamps, durations, offsets and flags, and whether the
 * output is the input buffer itself (going down in place, or passthrough)
 * are checked against the model, and after every operation the caps the
 * source pad carries.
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
 *   2 raw      byte length, layout byte, [stamps], then that many content bytes
 *   3 tiny     byte length % 8, layout byte, [stamps], content bytes
 *   4 large    u16 size, byte scale, pattern byte, u16 seed, layout byte,
 *              [stamps]: size * (1 + scale % 6) bytes (up to 384 KiB) of a
 *              pattern
 *   2..4 modifiers: bit 3 DISCONT, bit 4 memory that cannot be mapped,
 *              bits 5-6 offsets (0 none, 1 a running count of input
 *              samples, 2 from 1000, 3 from 0), bit 7 stamped: a timestamp
 *              and a duration, and two stamps bytes after the layout byte:
 *              timing (bits 0-2 the kind, bits 3-7 an amount a: 0 where
 *              the source's clock is, 1 a - 16 ms of jitter, 2 a bytes
 *              lost, 3 a bytes again, 4 a jump of a * 8 ms, 5 no
 *              timestamp, 6 at a * 100 ms, 7 a sixteenths of a byte late),
 *              then bit 0 a decoding time (the timestamp), bit 1 the flags
 *              RESYNC, GAP, DELTA_UNIT and MARKER.
 *   5 event    kind byte % 8: 0 flush-start and flush-stop (then a new
 *              segment, as a flushing seek gives), 1 segment in time,
 *              2 gap, 3 EOS, 4 the element stops and starts again (then
 *              stream-start, the input caps and a segment again),
 *              5 segment in bytes, 6 as 0 with flush-stop keeping the
 *              running time, 7 QoS from downstream: then a byte a, and
 *              buffers up to a * 4 ms after the source's clock are late.
 *              Bit 3 set: a query instead, then a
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
 *   layout: bits 0-1 0 one aligned memory, 1 data at an odd address, 2 two
 *   memories split at bits 2-6, 3 one read-only memory; bit 7 the target
 *   holds a reference to the buffer while it pushes it.
 *   The source's clock starts at 0 and moves on by each buffer's bytes at
 *   the input caps' rate.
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


/* What the next buffer's timestamp is checked for, in the element's order
 * (a later state wins over an earlier one). */
enum class Next { kCounted, kResync, kCheckSegment, kCheckDiscont, kMeasureLoss };

/* How a break leaves the bytes of the stream. */
enum class Break { kGoesOn, kSkips, kNewStream };

/* A second / parts when that is whole nanoseconds, else 0. */
GstClockTime whole_period (int parts)
{
  return parts > 0 && GST_SECOND % parts == 0 ? GST_SECOND / parts : 0;
}

/* The time of count periods at parts per second: whole periods, or the
 * rounded time when the period is not whole. */
GstClockTime periods (uint64_t count, int parts)
{
  const GstClockTime period = whole_period (parts);
  return period != 0 ? count * period
      : gst_util_uint64_scale_int_round (count, GST_SECOND, parts);
}

/* What the element must do with each buffer: the last accepted rates, the
 * two slot records, what the last buffer left pending and where the stream
 * is in its samples (the instance model), the count of input bytes and
 * output samples since the last resynchronisation, from which every output
 * timestamp and offset follows, and what the next buffer's timestamp is
 * checked for. It follows the events as the element receives them (a
 * probe on its sink pad notes them) and each buffer as the element takes
 * it: its timestamp first, then the renegotiation, then QoS, then the
 * conversion. */
struct Model {
  SrcCaps src;
  SinkCaps sink;
  bool src_waiting = false;     /* the input caps event was refused: resent */
  bool eos = false;
  Negotiated current;           /* the last accepted caps */
  bool have_caps = false;       /* the element's pads carry them */
  /* The reference filters in 64-bit words, which never overflow: a wrap in
   * the element's 32-bit arithmetic shows as a difference. */
  BasicInstanceModel<int64_t> instance;

  /* The count: t0 is the time of the first output sample since the last
   * resynchronisation (none: untimed), offset0 its offset at the output
   * rate; input bytes since then start with what was pending. */
  GstClockTime t0 = GST_CLOCK_TIME_NONE;
  uint64_t offset0 = 0;
  int64_t in_bytes = 0;
  uint64_t out_samples = 0;
  Next next = Next::kCounted;
  /* A buffer of this stream ended inside a sample: only such a stream's
   * timestamps tell of half a sample lost, within the tolerance too when a
   * difference is a whole number of bytes. */
  bool split = false;
  /* The element's own DISCONT for its next output buffer: its first
   * output, and after every break or resynchronisation. */
  bool discont = true;

  /* GstBaseTransform's side: it marks the next output buffer DISCONT after
   * a DISCONT input or a buffer it dropped, until a flush or a stop; it
   * drops a buffer as late when its running time in a segment in time is
   * no later than what the last QoS event said. */
  bool base_discont = false;
  GstFormat segment = GST_FORMAT_UNDEFINED;
  GstClockTime qos_earliest = GST_CLOCK_TIME_NONE;

  /* Input bytes from the next output sample's first byte to the next
   * buffer's: a pending byte, a carried sample of the first stage (two)
   * and of the second (four, two input samples), or -1 when the next
   * buffer's first byte is to be dropped. */
  int64_t backlog () const
  {
    if (instance.mid_sample () && instance.pending_bytes () == 0)
      return -1;
    return static_cast<int64_t> (instance.pending_bytes () + 2 * instance.carried_samples (0)
        + 4 * instance.carried_samples (1));
  }

  /* The time of the input byte bytes after the count's start (negative:
   * before it, not before 0). */
  GstClockTime input_time (int64_t bytes) const
  {
    const GstClockTime span = periods (static_cast<uint64_t> (bytes < 0 ? -bytes : bytes),
        2 * current.in_rate);
    return bytes >= 0 ? t0 + span : t0 > span ? t0 - span : 0;
  }

  /* Where the count says the next buffer starts. */
  GstClockTime counted () const
  {
    return t0 == GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE : input_time (in_bytes);
  }

  /* The count starts again at time at (none: untimed), what is pending in
   * front of the next buffer. */
  void start_count (GstClockTime at, bool breaks)
  {
    in_bytes = backlog ();
    out_samples = 0;
    if (at != GST_CLOCK_TIME_NONE) {
      t0 = at;
      t0 = input_time (-in_bytes);
      offset0 = gst_util_uint64_scale_int_round (t0, current.out_rate, GST_SECOND);
    } else {
      t0 = GST_CLOCK_TIME_NONE;
    }
    discont = discont || breaks;
  }

  /* What a break leaves of the bytes pending and of the position in the
   * samples. */
  void lose_pending (Break kind, uint64_t skipped = 0)
  {
    if (kind == Break::kGoesOn)
      instance.drop_pending ();
    else if (kind == Break::kSkips)
      instance.skip (skipped);
    else
      instance.new_stream ();
  }

  void break_stream (Break kind, Next then, uint64_t skipped = 0)
  {
    lose_pending (kind, skipped);
    if (kind == Break::kNewStream) {
      split = false;
      t0 = GST_CLOCK_TIME_NONE;
      in_bytes = 0;
      out_samples = 0;
    }
    next = std::max (next, then);
    discont = true;
  }

  /* Whether a difference is a whole number of input bytes (at least one),
   * to the nanosecond. */
  bool whole_bytes (GstClockTime drift) const
  {
    const uint64_t bytes = gst_util_uint64_scale_int_round (drift, 2 * current.in_rate, GST_SECOND);
    const GstClockTime whole = periods (bytes, 2 * current.in_rate);
    return bytes > 0 && (drift > whole ? drift - whole : whole - drift) <= 1;
  }

  /* The element's check of a buffer's timestamp against the count, before
   * anything else sees the buffer. */
  void check_timestamp (GstClockTime pts, bool is_discont)
  {
    Next state = next;
    if (is_discont)
      state = std::max (state, Next::kCheckDiscont);
    const GstClockTime at = counted ();
    const bool measured = pts != GST_CLOCK_TIME_NONE && at != GST_CLOCK_TIME_NONE;
    const GstClockTime drift = !measured ? 0 : pts > at ? pts - at : at - pts;
    if (state == Next::kCounted) {
      if (pts == GST_CLOCK_TIME_NONE
          || (measured && drift <= GST_SECOND / 32 && !(split && whole_bytes (drift))))
        return;               /* jitter: the count goes on */
      if (!measured) {
        start_count (pts, false);
        return;
      }
      state = Next::kMeasureLoss;
    }
    next = Next::kCounted;
    const GstClockTime byte = periods (1, 2 * current.in_rate);
    const bool carries_on = measured ? drift <= byte : state == Next::kCheckSegment;
    if ((state == Next::kCheckSegment || state == Next::kCheckDiscont) && carries_on) {
      /* what is pending stays */
    } else if (state != Next::kResync) {
      lose_pending (Break::kSkips, measured && split
          ? gst_util_uint64_scale_int_round (drift, 2 * current.in_rate, GST_SECOND) : 0);
    }
    start_count (pts != GST_CLOCK_TIME_NONE ? pts : at, true);
  }

  /* One negotiation with the caps of both sides as they are now. A
   * different rate pair breaks the stream where it is: the bytes go on,
   * the count starts again at the next byte's time. The records carry on. */
  bool renegotiate ()
  {
    const Negotiated n = negotiate (src, sink);
    if (!n.accepted)
      return false;
    const bool another_pair = !current.accepted || n.in_rate != current.in_rate
        || n.out_rate != current.out_rate;
    const GstClockTime at = current.accepted ? counted () : GST_CLOCK_TIME_NONE;
    current = n;
    have_caps = true;
    if (another_pair) {
      break_stream (Break::kGoesOn, Next::kResync);
      start_count (at, true);
    }
    return true;
  }

  /* An event as it reaches the element's sink pad. */
  void receive (GstEventType type, GstFormat format)
  {
    switch (type) {
      case GST_EVENT_CAPS:
        src_waiting = !renegotiate ();
        break;
      case GST_EVENT_FLUSH_STOP:
        base_discont = false;
        qos_earliest = GST_CLOCK_TIME_NONE;
        segment = GST_FORMAT_UNDEFINED;
        break_stream (Break::kGoesOn, Next::kMeasureLoss);
        break;
      case GST_EVENT_GAP:
        break_stream (Break::kGoesOn, Next::kMeasureLoss);
        break;
      case GST_EVENT_EOS:
      case GST_EVENT_STREAM_START:
        break_stream (Break::kNewStream, Next::kResync);
        break;
      case GST_EVENT_SEGMENT:
        segment = format;
        next = std::max (next, Next::kCheckSegment);
        break;
      default:
        break;
    }
  }

  /* The element stops and starts again: a new stream, and the base
   * class's state as it was at the start. */
  void restart ()
  {
    break_stream (Break::kNewStream, Next::kResync);
    base_discont = false;
    qos_earliest = GST_CLOCK_TIME_NONE;
    segment = GST_FORMAT_UNDEFINED;
    have_caps = false;
    eos = false;
  }

  /* Whether GstBaseTransform drops a buffer at pts as late. */
  bool late (GstClockTime pts) const
  {
    return segment == GST_FORMAT_TIME && pts != GST_CLOCK_TIME_NONE
        && qos_earliest != GST_CLOCK_TIME_NONE && pts <= qos_earliest;
  }

  /* A buffer dropped as late: its bytes are counted, as gone by. */
  void dropped (std::size_t bytes)
  {
    in_bytes += static_cast<int64_t> (bytes);
    break_stream (Break::kSkips, Next::kResync, bytes);
    base_discont = true;
  }

  /* A buffer passed through is the stream going on, unconverted: what was
   * pending before it goes and the position in the samples moves by its
   * size, so that a conversion after it (another pair, or equal rates
   * with other caps) starts on the right byte; and the count starts again
   * where it ends, so that the next buffer's timestamp is checked against
   * where the stream is and the next output is stamped from there. */
  void passed (std::size_t bytes)
  {
    split = split || bytes % 2 != 0;
    in_bytes += static_cast<int64_t> (bytes);
    instance.skip (bytes);
    start_count (counted (), false);
  }

  bool passthrough () const { return current.in_rate == current.out_rate; }
  /* Equal caps put GstBaseTransform in passthrough: the buffer itself goes
   * on, no output buffer is allocated and the transform does not run. */
  bool same_caps () const { return passthrough () && !current.out_layout; }
  /* Going down the output fits in the input. */
  bool goes_down () const { return current.in_rate > current.out_rate; }

  /* Bytes the conversion of a buffer of in_size bytes writes. */
  std::size_t out_size (std::size_t in_size) const
  {
    const std::size_t dropped_first =
        instance.mid_sample () && instance.pending_bytes () == 0 && in_size > 0 ? 1 : 0;
    const std::size_t n = (in_size - dropped_first + instance.pending_bytes ()) / 2;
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

  /* The conversion of a buffer; the count goes on by its bytes and its
   * output samples. */
  Bytes convert (const Bytes &bytes)
  {
    const Bytes out = le_bytes (instance.convert (current.in_rate, current.out_rate, bytes));
    split = split || bytes.size () % 2 != 0;
    in_bytes += static_cast<int64_t> (bytes.size ());
    out_samples += out.size () / 2;
    return out;
  }
};

/* One for the process. */
GstAllocator *unmappable = nullptr;

/* ---- Driving the element. ---- */

/* An event that reached the element's sink pad: its type and, for a
 * segment, its format. */
struct SeenEvent {
  GstEventType type;
  GstFormat format;
};

struct Run {
  GstHarness *h = nullptr;
  GstBus *bus = nullptr;
  GstPad *srcpad = nullptr;     /* the element's */
  unsigned pool_size = 0;       /* what the next allocation query gets */
  bool pool_unmappable = false;
  unsigned proposed = 0;        /* what the last one got (0: no pool) */
  bool proposed_unmappable = false;
  uint64_t input_samples = 0;   /* a running count for input offsets */
  /* The source's clock: the time of the next byte it sends, at the rate
   * of the input caps, for the timestamps of the buffers. */
  GstClockTime clock = 0;
  std::vector<SeenEvent> seen;  /* since the model last looked */
  Model model;
};

/* Notes the events that reach the element, in their order. */
GstPadProbeReturn note_event (GstPad *, GstPadProbeInfo *info, gpointer data)
{
  Run *run = static_cast<Run *> (data);
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT (info);
  SeenEvent seen = { GST_EVENT_TYPE (event), GST_FORMAT_UNDEFINED };
  if (seen.type == GST_EVENT_SEGMENT) {
    const GstSegment *segment = nullptr;
    gst_event_parse_segment (event, &segment);
    seen.format = segment->format;
  }
  run->seen.push_back (seen);
  return GST_PAD_PROBE_OK;
}

/* The model takes the events the element received since it last looked. */
void receive_events (Run &run)
{
  for (const SeenEvent &e : run.seen) {
    if (tracing)
      std::fprintf (stderr, "  element receives %s\n", gst_event_type_get_name (e.type));
    run.model.receive (e.type, e.format);
  }
  run.seen.clear ();
}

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

/* Layout byte: bits 0-1 the memory (0 one aligned memory, 1 data at an
 * odd address, 2 two memories split at bits 2-6, 3 one read-only memory),
 * bit 7 the target holds a reference to the buffer while it is pushed. */
enum Layout { kAligned, kOddAddress, kTwoMemories, kReadOnly };

GstBuffer *buffer_with_layout (const Bytes &bytes, uint8_t layout, bool mappable)
{
  const std::size_t n = bytes.size ();
  if (!mappable) {
    GstBuffer *buffer = gst_buffer_new ();
    gst_buffer_append_memory (buffer, gst_allocator_alloc (unmappable, n, nullptr));
    return buffer;
  }
  GstBuffer *buffer = nullptr;
  switch (layout & 3) {
    case kAligned:
      buffer = gst_buffer_new_allocate (nullptr, n, nullptr);
      break;
    case kOddAddress:
      buffer = gst_buffer_new_allocate (nullptr, n + 1, nullptr);
      gst_buffer_resize (buffer, 1, static_cast<gssize> (n));
      break;
    case kTwoMemories: {
      const std::size_t first = n == 0 ? 0 : ((layout & 0x7f) >> 2) % (n + 1);
      buffer = gst_buffer_new ();
      gst_buffer_append_memory (buffer, gst_allocator_alloc (nullptr, first, nullptr));
      gst_buffer_append_memory (buffer, gst_allocator_alloc (nullptr, n - first, nullptr));
      break;
    }
    default: {
      guint8 *data = static_cast<guint8 *> (g_malloc (n + 1));
      if (n > 0)
        std::memcpy (data, bytes.data (), n);
      return gst_buffer_new_wrapped_full (GST_MEMORY_FLAG_READONLY, data, n + 1, 0, n,
          data, g_free);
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
  model.src = caps;
  gst_harness_set_src_caps (run.h, parse_caps (text));
  receive_events (run);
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
  bool stamped = false;         /* a timestamp and a duration */
  uint8_t timing = 0;           /* where the timestamp is (stamped only) */
  bool dts = false;             /* a decoding time, the timestamp's */
  bool flags = false;           /* RESYNC, GAP, DELTA_UNIT and MARKER */
};

constexpr GstBufferFlags kCopiedFlags = static_cast<GstBufferFlags> (
    GST_BUFFER_FLAG_RESYNC | GST_BUFFER_FLAG_DELTA_UNIT | GST_BUFFER_FLAG_MARKER);

/* The input's flags go on; GAP only in passthrough, since the element does
 * not say it handles gaps; DISCONT as given. */
void check_flags (const Push &p, GstBuffer *out, bool passthrough, bool discont_due)
{
  const bool discont = GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_DISCONT);
  if (discont != discont_due)
    fail ("output DISCONT flag", discont, discont_due);
  const guint copied = GST_BUFFER_FLAGS (out) & kCopiedFlags;
  if (copied != (p.flags ? static_cast<guint> (kCopiedFlags) : 0u))
    fail ("output flags", static_cast<long> (GST_BUFFER_FLAGS (out)), p.flags);
  if (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_GAP) != (passthrough && p.flags))
    fail ("output GAP flag", GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_GAP), passthrough);
}

/* The timestamp of a buffer on the source's clock, which then moves past
 * its bytes. Timing byte: bits 0-2 the kind, bits 3-7 an amount a. */
GstClockTime stamp_on_clock (Run &run, const Push &p)
{
  const int byte_parts = 2 * run.model.src.rate;
  const unsigned a = p.timing >> 3;
  GstClockTime &clock = run.clock;
  GstClockTime pts = clock;
  switch (p.timing & 7) {
    case 0:                     /* where the stream goes on */
      break;
    case 1:                     /* jitter of up to 16 ms either way */
      pts = clock + a * GST_MSECOND > 16 * GST_MSECOND ? clock + a * GST_MSECOND - 16 * GST_MSECOND : 0;
      break;
    case 2:                     /* a bytes lost */
      clock += periods (a, byte_parts);
      pts = clock;
      break;
    case 3:                     /* a bytes again */
      clock -= std::min (clock, periods (a, byte_parts));
      pts = clock;
      break;
    case 4:                     /* a jump of a * 8 ms */
      clock += a * 8 * GST_MSECOND;
      pts = clock;
      break;
    case 5:                     /* none */
      pts = GST_CLOCK_TIME_NONE;
      break;
    case 6:                     /* another time: a * 100 ms */
      clock = a * 100 * GST_MSECOND;
      pts = clock;
      break;
    default:                    /* a sixteenths of a byte late */
      pts = clock + periods (a, 16 * byte_parts);
      break;
  }
  if (!p.stamped)
    pts = GST_CLOCK_TIME_NONE;
  clock += periods (p.content.size (), byte_parts);
  return pts;
}

/* The timestamps, duration and offsets of an output buffer of samples
 * after before samples since the last resynchronisation. */
struct Stamps {
  GstClockTime pts, dts, duration;
  uint64_t offset, offset_end;
};

Stamps counted_stamps (const Model &model, uint64_t before, uint64_t samples, bool has_dts)
{
  const int rate = model.current.out_rate;
  /* Untimed too, the difference of the counted times. */
  if (model.t0 == GST_CLOCK_TIME_NONE)
    return { GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
      periods (before + samples, rate) - periods (before, rate),
      GST_BUFFER_OFFSET_NONE, GST_BUFFER_OFFSET_NONE };
  const GstClockTime start = model.t0 + periods (before, rate);
  const GstClockTime end = model.t0 + periods (before + samples, rate);
  return { start, has_dts ? start : GST_CLOCK_TIME_NONE, end - start,
    model.offset0 + before, model.offset0 + before + samples };
}

void check_stamps (GstBuffer *out, const Stamps &want)
{
  if (GST_BUFFER_PTS (out) != want.pts)
    fail ("output PTS", static_cast<long> (GST_BUFFER_PTS (out)), static_cast<long> (want.pts));
  if (GST_BUFFER_DTS (out) != want.dts)
    fail ("output DTS", static_cast<long> (GST_BUFFER_DTS (out)), static_cast<long> (want.dts));
  if (GST_BUFFER_DURATION (out) != want.duration)
    fail ("output duration", static_cast<long> (GST_BUFFER_DURATION (out)),
        static_cast<long> (want.duration));
  if (GST_BUFFER_OFFSET (out) != want.offset || GST_BUFFER_OFFSET_END (out) != want.offset_end)
    fail ("output offsets", static_cast<long> (GST_BUFFER_OFFSET (out)),
        static_cast<long> (want.offset));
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
  const GstClockTime pts = stamp_on_clock (run, p);
  if (p.stamped) {
    GST_BUFFER_PTS (buffer) = pts;
    GST_BUFFER_DTS (buffer) = p.dts ? pts : GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION (buffer) = periods (in.size (), 2 * model.src.rate);
  }
  if (p.flags)
    GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_RESYNC | GST_BUFFER_FLAG_GAP
        | GST_BUFFER_FLAG_DELTA_UNIT | GST_BUFFER_FLAG_MARKER);
  const bool held = p.layout & 0x80;
  if (held)
    gst_buffer_ref (buffer);
  const GstBuffer *pushed = buffer;     /* compared, never dereferenced */
  const bool has_dts = GST_BUFFER_DTS_IS_VALID (buffer);

  const GstFlowReturn flow = gst_harness_push (run.h, buffer);
  GstBuffer *out = gst_harness_try_pull (run.h);
  const std::vector<std::string> errors = element_errors (run.bus);
  drain_events (run.h);
  if (tracing)
    std::fprintf (stderr, "push %zu bytes at %" GST_TIME_FORMAT ", layout %u%s%s%s, offsets %u: "
        "%s, %zu error(s)%s%s, pool %u%s, output rate %d\n", in.size (), GST_TIME_ARGS (pts),
        p.layout & 3u, held ? ", held" : "", p.discont ? ", discont" : "",
        p.mappable ? "" : ", unmappable", p.offsets, gst_flow_get_name (flow),
        errors.size (), errors.empty () ? "" : ": ", errors.empty () ? "" : errors[0].c_str (),
        run.proposed, run.proposed_unmappable ? " (unmappable)" : "", source_rate (run));
  if (tracing && out != nullptr)
    std::fprintf (stderr, "  output of %zu bytes at %" GST_TIME_FORMAT ", offset %"
        G_GUINT64_FORMAT "%s\n", gst_buffer_get_size (out), GST_TIME_ARGS (GST_BUFFER_PTS (out)),
        GST_BUFFER_OFFSET (out), GST_BUFFER_IS_DISCONT (out) ? ", discont" : "");
  if (out != nullptr && gst_harness_try_pull (run.h) != nullptr)
    fail ("more than one output buffer");
  if (held)
    gst_buffer_unref (buffer);

  if (model.eos) {
    run.seen.clear ();
    if (flow != GST_FLOW_EOS || out != nullptr || !errors.empty ())
      fail ("buffer after EOS was not refused with EOS", flow);
    return;
  }
  /* The caps event the element refused comes first; while it is refused
   * the buffer does not reach the element. */
  receive_events (run);
  if (model.src_waiting) {
    if (flow != GST_FLOW_NOT_NEGOTIATED || out != nullptr || !errors.empty ())
      fail ("refused input caps did not fail with not-negotiated", model.src.rate, flow);
    return;
  }
  /* The element checks the timestamp before the base class renegotiates. */
  model.check_timestamp (pts, p.discont);
  model.base_discont = model.base_discont || p.discont;
  if (tracing)
    std::fprintf (stderr, "  count: t0 %" GST_TIME_FORMAT ", offset0 %" G_GUINT64_FORMAT
        ", %" G_GINT64_FORMAT " bytes in, %" G_GUINT64_FORMAT " samples out, backlog %"
        G_GINT64_FORMAT "%s%s\n", GST_TIME_ARGS (model.t0), model.offset0, model.in_bytes,
        model.out_samples, model.backlog (), model.discont ? ", discont" : "",
        model.instance.mid_sample () ? ", mid-sample" : "");
  if (!model.renegotiate ()) {
    if (flow != GST_FLOW_NOT_NEGOTIATED || out != nullptr || !errors.empty ())
      fail ("refused pair did not fail with not-negotiated", model.src.rate, flow);
    check_source_caps (run);
    return;
  }
  check_source_caps (run);

  if (model.late (pts)) {
    if (tracing)
      std::fprintf (stderr, "  dropped as late\n");
    if (flow != GST_FLOW_OK || out != nullptr || !errors.empty ())
      fail ("a late buffer was not dropped", flow);
    model.dropped (in.size ());
    return;
  }

  if (model.same_caps ()) {
    /* The base class marks the buffer itself, or a copy of one the
     * target holds too. */
    const bool discont = p.discont || model.base_discont;
    const bool copied = held && discont && !p.discont;
    if (flow != GST_FLOW_OK || out == nullptr || (out == pushed) == copied || !errors.empty ())
      fail ("passthrough did not send the buffer itself", flow, static_cast<long> (errors.size ()));
    if (GST_BUFFER_OFFSET (out) != offset || GST_BUFFER_OFFSET_END (out) != offset_end
        || GST_BUFFER_PTS (out) != pts)
      fail ("passthrough changed the timestamp or the offsets");
    check_flags (p, out, true, discont);
    model.base_discont = false;
    model.passed (in.size ());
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
  /* Going down, a buffer only the element holds, in one memory it may
   * write, takes its own output: downstream's pool and allocator are not
   * asked. */
  const unsigned kind = p.layout & 3;
  const bool in_place = model.goes_down () && size > 0 && !held
      && (kind == kAligned || kind == kOddAddress);
  if (!in_place && run.proposed != 0 && run.proposed < size) {
    expect_error (errors, "too small", flow, out);
    return;
  }
  if (!in_place && run.proposed_unmappable && size > 0) {
    expect_error (errors, "output", flow, out);
    return;
  }
  if (flow != GST_FLOW_OK || !errors.empty ())
    fail ("accepted pair did not convert", flow, static_cast<long> (errors.size ()));
  if (tracing && in_place)
    std::fprintf (stderr, "  converted in place\n");

  const uint64_t before = model.out_samples;
  const Stamps want = counted_stamps (model, before, size / 2, has_dts);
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
  if ((out == pushed) != in_place)
    fail ("output in the input buffer", out == pushed, in_place);
  const std::size_t got_size = gst_buffer_get_size (out);
  if (got_size % 2 != 0)
    fail ("output buffer that ends inside a sample", static_cast<long> (got_size));
  if (got_size != size)
    fail ("output size", static_cast<long> (got_size), static_cast<long> (size));
  check_stamps (out, want);
  check_flags (p, out, false, model.discont || model.base_discont);
  model.discont = false;
  model.base_discont = false;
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
  push_segment (run, GST_FORMAT_TIME);
  receive_events (run);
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
  run.seen.clear ();
  model.restart ();
  gst_harness_push_event (run.h, gst_event_new_stream_start ("tarnwick-fuzz"));
  gst_harness_set_src_caps (run.h, parse_caps (describe (model.src)));
  receive_events (run);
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
    "segment in bytes", "flush keeping the running time", "QoS" };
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
      receive_events (run);
      break;
    case 2:
      /* After EOS a gap would resend events the EOS did not pass: left out. */
      if (model.eos)
        break;
      gst_harness_push_event (run.h, gst_event_new_gap (0, GST_SECOND));
      receive_events (run);
      if (!drain_events (run.h))
        fail ("gap did not reach downstream");
      break;
    case 4:
      restart (run);
      break;
    case 7: {
      /* Downstream says that buffers up to a * 4 ms after the source's
       * clock are late. */
      const GstClockTime ahead = input.byte () * 4 * GST_MSECOND;
      if (tracing)
        std::fprintf (stderr, "  late up to %" GST_TIME_FORMAT "\n",
            GST_TIME_ARGS (run.clock + ahead));
      if (!gst_harness_push_upstream_event (run.h, gst_event_new_qos (GST_QOS_TYPE_UNDERFLOW,
                  1.0, static_cast<GstClockTimeDiff> (ahead), run.clock)))
        fail ("QoS event refused");
      model.qos_earliest = run.clock + ahead;
      break;
    }
    default:
      if (!model.eos) {
        gst_harness_push_event (run.h, gst_event_new_eos ());
        receive_events (run);
        model.eos = true;
      }
      break;
  }
  run.seen.clear ();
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
  GstPad *sinkpad = gst_element_get_static_pad (run.h->element, "sink");
  gst_pad_add_probe (sinkpad, static_cast<GstPadProbeType> (
          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      note_event, &run, nullptr);
  gst_object_unref (sinkpad);
  g_object_set (run.h->element, "qos", TRUE, nullptr);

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
    p.stamped = opcode & 0x80;
    /* The timing and stamps bytes of a stamped buffer follow its layout
     * byte. */
    auto read_stamps = [&p, &input] {
      if (!p.stamped)
        return;
      p.timing = input.byte ();
      const uint8_t stamps = input.byte ();
      p.dts = stamps & 1;
      p.flags = stamps & 2;
    };
    std::size_t n;
    if (code == 2) {
      n = input.byte ();
      p.layout = input.byte ();
      read_stamps ();
      p.content = input.bytes (n);
    } else if (code == 3) {
      n = input.byte () % 8;
      p.layout = input.byte ();
      read_stamps ();
      p.content = input.bytes (n);
    } else {
      const unsigned base = input.u16 ();
      n = base * (1 + input.byte () % 6);
      const uint8_t kind = input.byte ();
      const unsigned seed = input.u16 ();
      p.layout = input.byte ();
      read_stamps ();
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
