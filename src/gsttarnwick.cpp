/* The tarnwick element: its type and class, negotiation, and the way of
 * each buffer from the sink pad to the source pad. The conversion itself
 * is the converter's (rateconverter.h); the element keeps negotiation,
 * allocation, mapping, timestamps and the stream's events.
 *
 * Example:
 *   gst-launch-1.0 audiotestsrc ! audio/x-raw,rate=16000,channels=1 !
 *       tarnwick ! audio/x-raw,rate=32000 ! autoaudiosink
 */
#include "gsttarnwick.h"

#include <cstring>

#include "scoped_map.h"
#include "sourcepath.h"
#include "tarnwick_origin.h"

/* The error reports that the per-buffer path calls are kept out of its
 * way, and the negotiation functions that come out smaller built for size
 * are so built; bench/mips-counts.sh counts what each costs. */
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_COLD __attribute__ ((cold))
#else
#define TARNWICK_COLD
#endif

namespace {

constexpr gint kRateMin = lowest_converted_rate ();
constexpr gint kRateMax = highest_converted_rate ();

/* How far an input timestamp may stray from the count before the stream
 * resynchronises: the jitter of live capture and of arrival times on a
 * network, a few milliseconds, stays within it, and it is what GStreamer's
 * own resampler tolerates, so that the two behave alike in one pipeline. */
constexpr GstClockTime kTimestampTolerance = GST_SECOND / 32;

GstBaseTransformClass *parent_class;

int trailing_zeros (gint v)
{
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctz (static_cast<guint> (v));
#else
  return g_bit_nth_lsf (static_cast<gulong> (v), -1);
#endif
}

/* size * num / den, truncated, in 64 bits; FALSE when a rate is not set yet
 * or the result does not fit a gsize. For the size of an output buffer,
 * which GStreamer 1.x's base class never asks: only direct callers of
 * transform_size do. The rates of every pair the element takes are equal
 * or a factor of two or four apart, so the quotient is a shift. */
gboolean scale_size (gsize size, gint num, gint den, gsize *result)
{
  if (num <= 0 || den <= 0)
    return FALSE;
  guint64 product = 0;
  if (!g_uint64_checked_mul (&product, size, static_cast<guint64> (num)))
    return FALSE;
  guint64 scaled = 0;
  const int num_twos = trailing_zeros (num);
  const int den_twos = trailing_zeros (den);
  if ((num >> num_twos) == (den >> den_twos)) {
    scaled = num_twos >= den_twos
        ? static_cast<guint64> (size) << (num_twos - den_twos)
        : static_cast<guint64> (size) >> (den_twos - num_twos);
  } else {
    /* GStreamer's division, not the compiler's: on 32-bit targets that
     * would be a libgcc helper linked into the plugin. */
    scaled = gst_util_uint64_scale_int (size, num, den);
  }
  if (scaled > G_MAXSIZE)
    return FALSE;
  *result = static_cast<gsize> (scaled);
  return TRUE;
}

/* A second / parts in nanoseconds when that is a whole number, else 0. In
 * 32 bits: a 64-bit division would bring a libgcc helper into the plugin on
 * 32-bit targets. */
guint32 whole_ns (gint parts)
{
  constexpr guint32 kSecond = 1000000000u;
  const auto divisor = static_cast<guint32> (parts);
  return divisor != 0 && kSecond % divisor == 0 ? kSecond / divisor : 0;
}

/* Time of count periods: count * period, or count * span / parts rounded
 * when the period is not whole; 0 before the rates are known (a buffer
 * before caps, which the base class then refuses). */
TARNWICK_COLD G_GNUC_NO_INLINE GstClockTime rounded_periods (guint64 count, gint parts)
{
  return parts > 0 ? gst_util_uint64_scale_int_round (count, GST_SECOND, parts) : 0;
}

inline GstClockTime periods (guint64 count, guint32 period, gint parts)
{
  return G_LIKELY (period != 0) ? count * period : rounded_periods (count, parts);
}

}  // namespace

static void gst_tarnwick_class_init (gpointer klass, gpointer class_data);
static void gst_tarnwick_init (GTypeInstance *instance, gpointer klass);

GType gst_tarnwick_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    const GType type = g_type_register_static_simple (
        GST_TYPE_BASE_TRANSFORM, g_intern_static_string ("GstTarnwick"),
        sizeof (GstTarnwickClass),
        gst_tarnwick_class_init, sizeof (GstTarnwick), gst_tarnwick_init,
        static_cast<GTypeFlags> (0));
    g_once_init_leave (&type_id, type);
  }
  return type_id;
}

/* GObject zero-fills the instance: rates 0, no conversion, records
 * unseeded, no allocation; the stream is untimed and its first output
 * starts it. */
static void gst_tarnwick_init (GTypeInstance *instance, gpointer klass)
{
  (void) klass;
  GstTarnwick *self = GST_TARNWICK_CAST (instance);
  self->t0 = GST_CLOCK_TIME_NONE;
  self->discont = TRUE;
}

/* The class installs no properties, so every id is unknown and no
 * pipeline calls these: they are GObject's contract. This is GObject's
 * invalid-property warning, with the location given from the project
 * root. */
TARNWICK_COLD static void warn_invalid_property (GObject *object, guint prop_id,
    GParamSpec *pspec, int line)
{
  gchar location[256];
  g_snprintf (location, sizeof location, "%s:%d",
      tarnwick_source_path (__FILE__), line);
  g_log (NULL, G_LOG_LEVEL_WARNING,
      "%s: invalid %s id %u for \"%s\" of type `%s' in `%s'", location,
      "property", prop_id, pspec->name, G_PARAM_SPEC_TYPE_NAME (pspec),
      G_OBJECT_TYPE_NAME (object));
}

TARNWICK_COLD static void gst_tarnwick_set_property (GObject *object, guint prop_id,
    const GValue *value, GParamSpec *pspec)
{
  (void) value;
  warn_invalid_property (object, prop_id, pspec, __LINE__);
}

TARNWICK_COLD static void gst_tarnwick_get_property (GObject *object, guint prop_id,
    GValue *value, GParamSpec *pspec)
{
  (void) value;
  warn_invalid_property (object, prop_id, pspec, __LINE__);
}

/* The element's own references to the negotiated pool and allocator. The
 * base class deactivates the pool when it lets go of it. */
TARNWICK_COLD static void release_allocation (GstTarnwick *self)
{
  if (self->pool != NULL)
    gst_object_unref (self->pool);
  if (self->allocator != NULL)
    gst_object_unref (self->allocator);
  self->pool = NULL;
  self->pool_active = FALSE;
  self->allocator = NULL;
  gst_allocation_params_init (&self->params);
}

TARNWICK_COLD static void gst_tarnwick_finalize (GObject *object)
{
  GstTarnwick *self = GST_TARNWICK (object);
  release_allocation (self);
  G_OBJECT_CLASS (parent_class)->finalize (object);
}

/* Whether the field of a structure may hold the value; a structure
 * without the field may hold any. */
static bool field_allows (const GstStructure *structure, const char *name,
    const GValue *value)
{
  const GValue *field = gst_structure_get_value (structure, name);
  return field == NULL || gst_value_intersect (NULL, field, value);
}

/* Whether a structure of the other pad's caps may carry the rate. */
static bool allows_rate (const GstStructure *structure, gint rate)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_INT);
  g_value_set_int (&value, rate);
  const bool allowed = field_allows (structure, "rate", &value);
  g_value_unset (&value);
  return allowed;
}

/* The samples are read and written as one run, and the output buffers carry
 * no audio meta: a non-interleaved buffer is not what its caps say. */
TARNWICK_COLD static bool allows_interleaved (const GstStructure *structure)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_STRING);
  g_value_set_static_string (&value, "interleaved");
  const bool allowed = field_allows (structure, "layout", &value);
  g_value_unset (&value);
  return allowed;
}

/* Structures that name a layout keep only the interleaved one (the others
 * go); then either pad may carry any rate of the range; all else stays as
 * it is. */
TARNWICK_COLD static GstCaps *gst_tarnwick_transform_caps (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, GstCaps *filter)
{
  (void) trans;
  (void) direction;
  GstCaps *result = GST_CAPS (gst_mini_object_copy (GST_MINI_OBJECT_CAST (caps)));
  for (guint i = gst_caps_get_size (result); i-- > 0;) {
    GstStructure *structure = gst_caps_get_structure (result, i);
    if (!allows_interleaved (structure))
      gst_caps_remove_structure (result, i);
    else if (gst_structure_has_field (structure, "layout"))
      gst_structure_set (structure, "layout", G_TYPE_STRING, "interleaved", NULL);
  }
  if (gst_caps_get_size (result) > 0) {
    gst_structure_set (gst_caps_get_structure (result, 0), "rate",
        GST_TYPE_INT_RANGE, kRateMin, kRateMax, NULL);
  }
  if (filter != NULL) {
    GstCaps *intersection =
        gst_caps_intersect_full (filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref (result);
    return intersection;
  }
  return result;
}

/* When the other pad leaves the rate open, the fixed side's own rate comes
 * first (passthrough), then the rates it converts to or from, the nearest
 * first; only when the other pad allows none of them does the base class
 * choose. */
TARNWICK_COLD static GstCaps *gst_tarnwick_fixate_caps (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, GstCaps *othercaps)
{
  gint rate = 0;
  if (gst_caps_is_empty (caps) || gst_caps_is_any (othercaps)
      || !gst_structure_get_int (gst_caps_get_structure (caps, 0), "rate", &rate))
    return parent_class->fixate_caps (trans, direction, caps, othercaps);

  /* The rate itself, then the rates it converts to (or from), nearest
   * first. */
  gint candidates[1 + G_N_ELEMENTS (kConversions)] = { rate };
  std::size_t count = 1;
  for (const ConvertedPair &p : kConversions) {
    const gint other = direction == GST_PAD_SINK ? p.out_rate : p.in_rate;
    if ((direction == GST_PAD_SINK ? p.in_rate : p.out_rate) == rate)
      candidates[count++] = other;
  }
  /* Insertion sort: the plugin links no C++ runtime for std::stable_sort. */
  for (std::size_t i = 2; i < count; i++) {
    const gint other = candidates[i];
    std::size_t j = i;
    for (; j > 1 && ABS (candidates[j - 1] - rate) > ABS (other - rate); j--)
      candidates[j] = candidates[j - 1];
    candidates[j] = other;
  }

  const guint structures = gst_caps_get_size (othercaps);
  for (std::size_t c = 0; c < count; c++) {
    for (guint i = 0; i < structures; i++) {
      if (!allows_rate (gst_caps_get_structure (othercaps, i), candidates[c]))
        continue;
      GstCaps *chosen = gst_caps_copy_nth (othercaps, i);
      gst_caps_set_simple (chosen, "rate", G_TYPE_INT, candidates[c], NULL);
      gst_caps_unref (othercaps);
      return parent_class->fixate_caps (trans, direction, caps, chosen);
    }
  }
  return parent_class->fixate_caps (trans, direction, caps, othercaps);
}

/* Mono interleaved S16LE with an integer rate in every structure. The base
 * class only asks that caps meet the templates somewhere, which caps that
 * leave a field out, or name a layout the templates do not, do: they would
 * reach set_caps without a rate, or be taken for what they are not. */
static bool caps_are_complete (GstCaps *caps)
{
  if (gst_caps_is_any (caps) || gst_caps_is_empty (caps))
    return false;
  for (guint i = 0; i < gst_caps_get_size (caps); i++) {
    const GstStructure *s = gst_caps_get_structure (caps, i);
    const gchar *format = gst_structure_get_string (s, "format");
    const GValue *rate = gst_structure_get_value (s, "rate");
    gint channels = 0;
    if (!gst_structure_has_name (s, "audio/x-raw") || format == NULL
        || std::strcmp (format, "S16LE") != 0
        || !gst_structure_get_int (s, "channels", &channels) || channels != 1
        || rate == NULL || !G_VALUE_HOLDS_INT (rate) || !allows_interleaved (s))
      return false;
  }
  return true;
}

TARNWICK_COLD static gboolean gst_tarnwick_accept_caps (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps)
{
  return caps_are_complete (caps)
      && parent_class->accept_caps (trans, direction, caps);
}

/* The time of a byte of the input counted since the last
 * resynchronisation (-1: the byte before the first). */
G_GNUC_NO_INLINE static GstClockTime input_time (const GstTarnwick *self, gint64 bytes)
{
  if (bytes >= 0)
    return self->t0 + periods (static_cast<guint64> (bytes), self->in_byte_ns, 2 * self->in_rate);
  const GstClockTime back = periods (static_cast<guint64> (-bytes), self->in_byte_ns,
      2 * self->in_rate);
  return self->t0 > back ? self->t0 - back : 0;
}

/* The index at the output rate of the sample at time t, rounded. Only
 * where the count starts again, so GStreamer's scaling will do. */
static guint64 output_offset (const GstTarnwick *self, GstClockTime t)
{
  return gst_util_uint64_scale_int_round (t, self->out_rate, GST_SECOND);
}

/* The count starts again here, at time at (GST_CLOCK_TIME_NONE: untimed),
 * with what is pending in front; the next output buffer says so when the
 * stream was broken or resynchronised. */
TARNWICK_COLD G_GNUC_NO_INLINE static void start_count (GstTarnwick *self, GstClockTime at, bool discont)
{
  RateConverter &c = self->converter;
  c.resync ();
  if (at != GST_CLOCK_TIME_NONE) {
    self->t0 = at;
    self->t0 = input_time (self, -c.in_bytes);
    self->offset0 = output_offset (self, self->t0);
    /* at, but where t0 would have been before 0 and stays at 0. */
    self->expected = input_time (self, c.in_bytes);
  } else {
    self->t0 = GST_CLOCK_TIME_NONE;
  }
  self->discont |= discont;
}

/* Every break of the stream: what is pending goes (the records carry on),
 * and the next buffer's timestamp is checked as next says. A new stream
 * begins untimed, on a sample. */
TARNWICK_COLD static void break_stream (GstTarnwick *self, StreamBreak kind, NextBuffer next,
    guint64 skipped_bytes = 0)
{
  self->converter.on_break (kind, skipped_bytes);
  if (kind == StreamBreak::kNewStream) {
    self->t0 = GST_CLOCK_TIME_NONE;
    self->converter.resync ();
  }
  if (next > self->next)
    self->next = next;
  self->discont = TRUE;
}

/* Accepts equal rates (passthrough) and the six converted pairs, and
 * records the rates of an accepted pair. A refused pair leaves the element
 * as the last accepted caps set it up: when those caps come back,
 * GstBaseTransform finds them equal to the pads' current caps and does not
 * call set_caps again, so their rates, and the passthrough the base class
 * has just cleared for the refused pair, must still be in place. The pads
 * still carry those caps here, so passthrough is what they give. */
TARNWICK_COLD static gboolean gst_tarnwick_set_caps (GstBaseTransform *trans,
    GstCaps *incaps, GstCaps *outcaps)
{
  GstTarnwick *self = GST_TARNWICK (trans);
  const GstStructure *in_struct = gst_caps_get_structure (incaps, 0);
  const GstStructure *out_struct = gst_caps_get_structure (outcaps, 0);
  gint rate = 0;

  TARNWICK_ASSERT (gst_structure_get_int (in_struct, "rate", &rate));
  const gint in_rate = rate;
  TARNWICK_ASSERT (gst_structure_get_int (out_struct, "rate", &rate));
  const gint out_rate = rate;

  const Conversion conversion = conversion_for (in_rate, out_rate);
  if (conversion == Conversion::kNone) {
    GstCaps *accepted_in = gst_pad_get_current_caps (trans->sinkpad);
    GstCaps *accepted_out = gst_pad_get_current_caps (trans->srcpad);
    gst_base_transform_set_passthrough (trans, accepted_in != NULL
        && accepted_out != NULL && gst_caps_is_equal (accepted_in, accepted_out));
    if (accepted_in != NULL)
      gst_caps_unref (accepted_in);
    if (accepted_out != NULL)
      gst_caps_unref (accepted_out);
    return FALSE;
  }
  /* Another pair breaks the stream where it is: the bytes go on, what is
   * pending belongs to the last pair, and the count starts again at the
   * next byte's time. The records carry on. */
  const bool another_pair = in_rate != self->in_rate || out_rate != self->out_rate;
  const GstClockTime at = self->t0 == GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE
      : self->expected;
  self->in_rate = in_rate;
  self->out_rate = out_rate;
  self->converter.conversion = conversion;
  self->in_byte_ns = whole_ns (2 * in_rate);
  self->out_ns = whole_ns (out_rate);
  if (another_pair) {
    break_stream (self, StreamBreak::kGoesOn, NextBuffer::kResync);
    start_count (self, at, true);
  }
  self->passthrough = gst_base_transform_is_passthrough (trans);
  return TRUE;
}

/* Posts an element error. One function for all of them: each error costs
 * a call instead of GST_ELEMENT_ERROR's expansion. Takes the debug text. */
TARNWICK_COLD static void post_error (GstTarnwick *self, GQuark domain, gint code,
    const char *text, gchar *debug, const char *function, int line)
{
  gst_element_message_full (GST_ELEMENT (self), GST_MESSAGE_ERROR, domain,
      code, g_strdup (text), debug, tarnwick_source_path (__FILE__), function,
      line);
}

#define TARNWICK_STREAM_ERROR(self, text, ...)                         \
  post_error ((self), GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, (text), \
      g_strdup_printf (__VA_ARGS__), __func__, __LINE__)

TARNWICK_COLD static void post_too_large (GstTarnwick *self, gsize insize)
{
  TARNWICK_STREAM_ERROR (self, "Input buffer too large to convert.",
      "%" G_GSIZE_FORMAT " bytes at %d Hz give more than %" G_GSIZE_FORMAT
      " bytes at %d Hz.", insize, self->in_rate, G_MAXSIZE, self->out_rate);
}


/* Whether a difference of timestamps is a whole number of input bytes,
 * to the nanosecond of rounding: a loss in front of a stream stamped from
 * its byte count, not the jitter of a clock. */
TARNWICK_COLD G_GNUC_NO_INLINE static bool whole_bytes (const GstTarnwick *self,
    GstClockTime drift)
{
  const guint64 bytes = gst_util_uint64_scale_int_round (drift, 2 * self->in_rate, GST_SECOND);
  const GstClockTime whole = periods (bytes, self->in_byte_ns, 2 * self->in_rate);
  return bytes > 0 && (drift > whole ? drift - whole : whole - drift) <= 1;
}

/* Where the count starts again at a buffer of timestamp pts (see
 * gst_tarnwick_before_transform): what it keeps of what is pending, and
 * where in a sample it starts. */
TARNWICK_COLD G_GNUC_NO_INLINE static void resynchronise (GstTarnwick *self, NextBuffer next,
    GstClockTime pts)
{
  RateConverter &c = self->converter;
  const GstClockTime counted = self->t0 == GST_CLOCK_TIME_NONE
      ? GST_CLOCK_TIME_NONE : self->expected;
  const bool measured = pts != GST_CLOCK_TIME_NONE && counted != GST_CLOCK_TIME_NONE;
  const GstClockTime drift = !measured ? 0 : pts > counted ? pts - counted : counted - pts;
  self->next = NextBuffer::kCounted;
  const GstClockTime byte = periods (1, self->in_byte_ns, 2 * self->in_rate);
  const bool carries_on = measured ? drift <= byte : next == NextBuffer::kCheckSegment;
  if ((next == NextBuffer::kCheckSegment || next == NextBuffer::kCheckDiscont) && carries_on) {
    /* Carries the stream on: what is pending stays. */
  } else if (next != NextBuffer::kResync) {
    /* A stream of whole samples loses whole samples, whatever the jitter
     * of its timestamps says. */
    const guint64 skipped = measured && c.split
        ? gst_util_uint64_scale_int_round (drift, 2 * self->in_rate, GST_SECOND) : 0;
    c.on_break (StreamBreak::kSkips, skipped);
  }
  start_count (self, pts != GST_CLOCK_TIME_NONE ? pts : counted, true);
}

/* The size of the buffer before_transform saw last, which the base class
 * hands on unchanged, or of another. */
static inline gsize input_size (const GstTarnwick *self, GstBuffer *buffer)
{
  return G_LIKELY (buffer == self->sized) ? self->sized_bytes : gst_buffer_get_size (buffer);
}

/* The converter has taken bytes more of the input (converted, passed
 * through or dropped): where the count puts the next buffer moves on. */
static inline void count_bytes (GstTarnwick *self, gsize bytes)
{
  if (G_LIKELY (self->in_byte_ns != 0))
    self->expected += static_cast<guint64> (bytes) * self->in_byte_ns;
  else if (self->t0 != GST_CLOCK_TIME_NONE)
    self->expected = input_time (self, self->converter.in_bytes);
}

/* Output timestamps are counted, not taken from each input buffer: the
 * count starts at a resynchronisation, from the buffer's timestamp less
 * what was pending, and the input's timestamps only tell where it must
 * start again: a discontinuity, a break, or a timestamp that strays from
 * the count by more than the tolerance. A discontinuity that carries the
 * stream on within a byte keeps what is pending: elements in front flag
 * tiny buffers that continue the stream exactly. Where bytes were lost,
 * the timestamp says whether the buffer starts inside a sample. A buffer
 * without a timestamp takes the count's. This runs before the buffer is
 * submitted, and before a renegotiation that the buffer brings: the count
 * moves on only as the converter takes the bytes. */
static void gst_tarnwick_before_transform (GstBaseTransform *trans,
    GstBuffer *buffer)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  RateConverter &c = self->converter;
  self->sized = buffer;
  self->sized_bytes = gst_buffer_get_size (buffer);
  const GstClockTime pts = GST_BUFFER_PTS (buffer);
  NextBuffer next = self->next;
  if (G_UNLIKELY (GST_BUFFER_IS_DISCONT (buffer)) && next < NextBuffer::kCheckDiscont)
    next = NextBuffer::kCheckDiscont;
  if (G_LIKELY (next == NextBuffer::kCounted)) {
    /* A buffer in a counted stream: untimed, it takes the count's time;
     * the first timestamp starts the count. */
    if (pts == GST_CLOCK_TIME_NONE) {
    } else if (self->t0 == GST_CLOCK_TIME_NONE) {
      start_count (self, pts, false);
    } else {
      const GstClockTime drift = pts > self->expected ? pts - self->expected
          : self->expected - pts;
      if (drift > kTimestampTolerance
          || (G_UNLIKELY (c.split) && drift != 0 && whole_bytes (self, drift)))
        resynchronise (self, NextBuffer::kMeasureLoss, pts);
    }
  } else {
    resynchronise (self, next, pts);
  }
}

/* Stopping ends the stream, and the negotiated allocation, which the next
 * stream sets up again. The records carry on. */
TARNWICK_COLD static gboolean gst_tarnwick_stop (GstBaseTransform *trans)
{
  GstTarnwick *self = GST_TARNWICK (trans);
  break_stream (self, StreamBreak::kNewStream, NextBuffer::kResync);
  release_allocation (self);
  return TRUE;
}

/* After a flush the next buffer starts at another place in the stream,
 * and after a gap the stream resumes later: what is pending would shift
 * every later sample, or fill the gap, and the next buffer's timestamp
 * tells where in a sample it starts. After EOS or at a stream's start
 * nothing of the last stream is joined to the next. After a new segment
 * the count starts again at the next buffer, which keeps what is pending
 * unless its timestamp jumps. */
TARNWICK_COLD static gboolean gst_tarnwick_sink_event (GstBaseTransform *trans,
    GstEvent *event)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_GAP:
      break_stream (self, StreamBreak::kGoesOn, NextBuffer::kMeasureLoss);
      break;
    case GST_EVENT_EOS:
    case GST_EVENT_STREAM_START:
      break_stream (self, StreamBreak::kNewStream, NextBuffer::kResync);
      break;
    case GST_EVENT_SEGMENT:
      if (self->next < NextBuffer::kCheckSegment)
        self->next = NextBuffer::kCheckSegment;
      break;
    default:
      break;
  }
  return parent_class->sink_event (trans, event);
}

/* The buffer is released by now: its size is what before_transform, which
 * the base class runs on every buffer just before, read. */
TARNWICK_COLD static void dropped_late (GstTarnwick *self)
{
  const gsize size = self->sized_bytes;
  self->converter.in_bytes += static_cast<gint64> (size);
  count_bytes (self, size);
  break_stream (self, StreamBreak::kSkips, NextBuffer::kResync, size);
}

/* A buffer that the base class drops as late (QoS) leaves a hole in the
 * stream, though nothing marks it: its bytes are counted as gone by, and
 * the count starts again at the next buffer. */
static GstFlowReturn gst_tarnwick_submit_input_buffer (GstBaseTransform *trans,
    gboolean is_discont, GstBuffer *input)
{
  const GstFlowReturn ret =
      parent_class->submit_input_buffer (trans, is_discont, input);
  if (G_UNLIKELY (ret == GST_BASE_TRANSFORM_FLOW_DROPPED))
    dropped_late (GST_TARNWICK_CAST (trans));
  return ret;
}

/* Keeps the pool or allocator that the allocation query settled, for the
 * element's own output path; the base class keeps its own references for
 * the equal-rate copy. */
TARNWICK_COLD static gboolean gst_tarnwick_decide_allocation (GstBaseTransform *trans,
    GstQuery *query)
{
  if (!parent_class->decide_allocation (trans, query))
    return FALSE;
  GstTarnwick *self = GST_TARNWICK (trans);
  release_allocation (self);
  if (gst_query_get_n_allocation_params (query) > 0)
    gst_query_parse_nth_allocation_param (query, 0, &self->allocator, &self->params);
  if (gst_query_get_n_allocation_pools (query) > 0)
    gst_query_parse_nth_allocation_pool (query, 0, &self->pool, NULL, NULL, NULL);
  return TRUE;
}

TARNWICK_COLD static GstFlowReturn map_failed (GstTarnwick *self, const char *which,
    GstBuffer *buffer)
{
  gchar *text = g_strdup_printf ("Cannot map the %s buffer.", which);
  TARNWICK_STREAM_ERROR (self, text, "The %s buffer of %" G_GSIZE_FORMAT
      " bytes could not be mapped; nothing was converted.", which,
      gst_buffer_get_size (buffer));
  g_free (text);
  return GST_FLOW_ERROR;
}

TARNWICK_COLD static GstFlowReturn allocation_failed (GstTarnwick *self,
    const char *what, gsize size)
{
  post_error (self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, what,
      g_strdup_printf ("%" G_GSIZE_FORMAT " bytes", size), __func__, __LINE__);
  return GST_FLOW_ERROR;
}

/* A buffer of converted samples lasts as long as its samples, whatever
 * its input said; its timestamps and offsets follow from the count: the
 * output samples since the last resynchronisation before it. The
 * decoding time, where the input has one, moves with it. */
static inline void stamp_output (GstTarnwick *self, GstBuffer *outbuf,
    guint64 before, gsize samples, bool has_dts)
{
  /* With a period that is not whole, the duration is the difference of
   * two rounded times, so that each buffer ends where the next begins. */
  const GstClockTime start = periods (before, self->out_ns, self->out_rate);
  const GstClockTime end = periods (before + samples, self->out_ns, self->out_rate);
  GST_BUFFER_DURATION (outbuf) = end - start;
  const bool timed = self->t0 != GST_CLOCK_TIME_NONE;
  const GstClockTime pts = timed ? self->t0 + start : GST_CLOCK_TIME_NONE;
  GST_BUFFER_PTS (outbuf) = pts;
  GST_BUFFER_DTS (outbuf) = has_dts ? pts : GST_CLOCK_TIME_NONE;
  GST_BUFFER_OFFSET (outbuf) = timed ? self->offset0 + before : GST_BUFFER_OFFSET_NONE;
  GST_BUFFER_OFFSET_END (outbuf) = timed ? self->offset0 + before + samples
      : GST_BUFFER_OFFSET_NONE;
  GST_MINI_OBJECT_FLAGS (outbuf) = (GST_MINI_OBJECT_FLAGS (outbuf) & ~GST_BUFFER_FLAG_DISCONT)
      | (self->discont ? GST_BUFFER_FLAG_DISCONT : 0);
  self->discont = FALSE;
}

/* A downstream buffer pool hands out buffers of its own size, and an
 * allocator may give less memory than asked: a larger buffer is trimmed
 * to what the conversion writes, a smaller one is refused before any
 * filter could run past its end. */
static gboolean fit_output (GstTarnwick *self, gsize needed, GstBuffer *outbuf)
{
  const gsize available = gst_buffer_get_size (outbuf);
  if (G_UNLIKELY (available < needed)) {
    TARNWICK_STREAM_ERROR (self, "Output buffer too small for the converted samples.",
        "Output buffer holds %" G_GSIZE_FORMAT " bytes, the conversion "
        "writes %" G_GSIZE_FORMAT ".", available, needed);
    return FALSE;
  }
  if (available > needed)
    gst_buffer_set_size (outbuf, static_cast<gssize> (needed));
  return TRUE;
}

/* The buffer flags an output takes from its input, as the base class's
 * metadata copy takes them: all but the memory tag, and GAP, which a buffer
 * of converted samples is not. DISCONT is the count's (stamp_output). */
constexpr guint kCopiedFlags = (GST_BUFFER_FLAG_LAST - 1)
    & ~(GST_MINI_OBJECT_FLAG_LAST - 1)
    & ~(GST_BUFFER_FLAG_TAG_MEMORY | GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_DISCONT);

/* The pool of a new negotiation, once, before its first buffer. */
TARNWICK_COLD static bool activate_pool (GstTarnwick *self)
{
  if (!gst_buffer_pool_set_active (self->pool, TRUE)) {
    post_error (self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS,
        "Cannot activate the downstream buffer pool.", NULL, __func__, __LINE__);
    return false;
  }
  self->pool_active = TRUE;
  return true;
}

/* A new output buffer of exactly size bytes from downstream's pool or the
 * negotiated allocator, with the input's flags; the base class's metadata
 * copy runs only where the input carries metas for it to transform. */
static GstFlowReturn allocate_output (GstTarnwick *self, GstBuffer *inbuf,
    gsize size, GstBuffer **outbuf)
{
  GstBuffer *buffer = NULL;
  if (self->pool != NULL) {
    if (G_UNLIKELY (!self->pool_active) && !activate_pool (self))
      return GST_FLOW_ERROR;
    const GstFlowReturn ret = gst_buffer_pool_acquire_buffer (self->pool, &buffer, NULL);
    if (ret != GST_FLOW_OK)
      return ret;
  } else {
    buffer = gst_buffer_new_allocate (self->allocator, size, &self->params);
    if (buffer == NULL)
      return allocation_failed (self, "Cannot allocate the output buffer.", size);
  }
  if (!fit_output (self, size, buffer)) {
    gst_buffer_unref (buffer);
    return GST_FLOW_ERROR;
  }
  GST_MINI_OBJECT_FLAGS (buffer) |= GST_MINI_OBJECT_FLAGS (inbuf) & kCopiedFlags;
  gpointer metas = NULL;
  if (G_UNLIKELY (gst_buffer_iterate_meta (inbuf, &metas) != NULL))
    parent_class->copy_metadata (GST_BASE_TRANSFORM (self), inbuf, buffer);
  *outbuf = buffer;
  return GST_FLOW_OK;
}

/* Going down the output is smaller than the input, so a buffer that only
 * the element holds, in one memory that may be written, takes the output
 * itself: no allocation and one map. */
static bool converts_in_place (const GstTarnwick *self, GstBuffer *inbuf)
{
  const Conversion conversion = self->converter.conversion;
  if (conversion != Conversion::kDown2 && conversion != Conversion::kDown4)
    return false;
  if (!gst_buffer_is_writable (inbuf) || gst_buffer_n_memory (inbuf) != 1)
    return false;
  GstMemory *memory = gst_buffer_peek_memory (inbuf, 0);
  return gst_memory_is_writable (memory) && !GST_MEMORY_IS_READONLY (memory);
}

/* Converts inbuf into a buffer of exactly the planned output, mapped once
 * each: in place, inbuf itself, shrunk to the output, its metas and flags
 * kept as for an in-place transform but GAP; else a new buffer (none for a
 * buffer that completes no output sample), or given, the caller's, fitted
 * to it. A failure leaves the records, what is pending and the count as
 * they were. */
static GstFlowReturn convert_into (GstTarnwick *self, GstBuffer *inbuf,
    const Plan &plan, GstBuffer *given, GstBuffer **outbuf, bool in_place = false)
{
  const bool has_dts = GST_BUFFER_DTS_IS_VALID (inbuf);
  ScopedMap in_map;
  if (!in_map.map (inbuf, in_place ? GST_MAP_READWRITE : GST_MAP_READ))
    return map_failed (self, "input", inbuf);
  GstBuffer *out = in_place ? inbuf : given;
  ScopedMap out_map;
  if (given != NULL && !fit_output (self, 2 * plan.out, given))
    return GST_FLOW_ERROR;
  if (out == NULL && plan.out > 0) {
    const GstFlowReturn ret = allocate_output (self, inbuf, 2 * plan.out, &out);
    if (ret != GST_FLOW_OK)
      return ret;
  }
  if (!in_place && out != NULL && !out_map.map (out, GST_MAP_WRITE)) {
    map_failed (self, "output", out);
    if (given == NULL)
      gst_buffer_unref (out);
    return GST_FLOW_ERROR;
  }
  const guint64 before = self->converter.out_samples;
  self->converter.convert (in_map.data, in_map.size, plan,
      in_place ? in_map.data : out_map.data);
  count_bytes (self, in_map.size);
  in_map.unmap ();
  out_map.unmap ();
  if (in_place) {
    gst_buffer_set_size (out, static_cast<gssize> (2 * plan.out));
    GST_BUFFER_FLAG_UNSET (out, GST_BUFFER_FLAG_GAP);
    gst_buffer_ref (out);
  }
  if (out != NULL)
    stamp_output (self, out, before, plan.out, has_dts);
  *outbuf = out;
  return GST_FLOW_OK;
}

/* Going from the sink pad, the size the next buffer's conversion writes,
 * which depends on what the last buffer left pending; for whole units
 * (whole samples going up, pairs going down, quadruples for 32000 -> 8000)
 * with nothing pending it is the size times the rate ratio. The other way
 * it is the size times the inverse ratio. The element's own output path
 * plans each buffer itself: this is the vfunc's contract, for the base
 * class's path, which only a pair that converts nothing takes, and for
 * direct callers. */
TARNWICK_COLD static gboolean gst_tarnwick_transform_size (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, gsize size, GstCaps *othercaps,
    gsize *othersize)
{
  (void) caps;
  (void) othercaps;
  const GstTarnwick *self = GST_TARNWICK_CAST (trans);
  if (direction != GST_PAD_SINK)
    return scale_size (size, self->in_rate, self->out_rate, othersize);

  Plan plan;
  if (!self->converter.plan (size, &plan))
    return FALSE;
  *othersize = 2 * plan.out;
  return TRUE;
}

/* The vfunc's contract: the base class asks it only of elements that
 * convert in place or of sizes it cannot transform, neither of which
 * this element's output path does. */
static gboolean gst_tarnwick_get_unit_size (GstBaseTransform *trans,
    GstCaps *caps, gsize *size)
{
  (void) trans;
  (void) caps;
  *size = 512;
  return TRUE;
}

/* The vfunc's contract, for direct callers: converts inbuf into outbuf,
 * as the element's own path does. Every buffer of a pipeline takes that
 * path (gst_tarnwick_generate_output). */
TARNWICK_COLD static GstFlowReturn gst_tarnwick_transform (GstBaseTransform *trans,
    GstBuffer *inbuf, GstBuffer *outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  Plan plan;
  if (!self->converter.plan (gst_buffer_get_size (inbuf), &plan)) {
    if (self->converter.conversion != Conversion::kNone)
      post_too_large (self, gst_buffer_get_size (inbuf));
    return GST_FLOW_ERROR;
  }
  GstBuffer *converted = NULL;
  return convert_into (self, inbuf, plan, outbuf, &converted);
}

/* The way of every buffer that the element converts, equal-rate copies
 * included: planned once, the output allocated (or, going down, the input
 * taken for it), mapped once, converted, stamped. A buffer that completes
 * no output sample only adds to what is pending and gives no buffer.
 * Dropped by the transform instead, it would make the base class mark the
 * next output buffer as a discontinuity, though the stream goes on
 * unbroken. Passthrough and a pair that converts nothing go the base
 * class's way. */
static GstFlowReturn gst_tarnwick_generate_output (GstBaseTransform *trans,
    GstBuffer **outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  GstBuffer *inbuf = trans->queued_buf;
  const Conversion conversion = self->converter.conversion;
  if (inbuf == NULL || conversion == Conversion::kNone)
    return parent_class->generate_output (trans, outbuf);
  if (conversion == Conversion::kCopy && self->passthrough) {
    /* The buffer goes on as it is, but the stream goes on with it: where a
     * sample starts moves with its bytes, and the count starts again where
     * it ends (before_transform put it there). */
    const gsize size = input_size (self, inbuf);
    self->converter.pass_by (size);
    count_bytes (self, size);
    start_count (self, self->t0 == GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE
        : self->expected, false);
    return parent_class->generate_output (trans, outbuf);
  }

  trans->queued_buf = NULL;
  *outbuf = NULL;
  self->sized = NULL;
  Plan plan;
  GstFlowReturn ret = GST_FLOW_OK;
  const gsize size = input_size (self, inbuf);
  if (!self->converter.plan (size, &plan)) {
    post_too_large (self, size);
    ret = GST_FLOW_ERROR;
  } else if (plan.out > 0 && converts_in_place (self, inbuf)) {
    ret = convert_into (self, inbuf, plan, NULL, outbuf, true);
  } else {
    ret = convert_into (self, inbuf, plan, NULL, outbuf);
  }
  gst_buffer_unref (inbuf);
  return ret;
}

TARNWICK_COLD static void gst_tarnwick_class_init (gpointer klass, gpointer class_data)
{
  (void) class_data;
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstBaseTransformClass *base_class = GST_BASE_TRANSFORM_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);

  parent_class =
      static_cast<GstBaseTransformClass *> (g_type_class_peek_parent (klass));

  gobject_class->set_property = gst_tarnwick_set_property;
  gobject_class->get_property = gst_tarnwick_get_property;
  gobject_class->finalize = gst_tarnwick_finalize;

  base_class->transform_caps = gst_tarnwick_transform_caps;
  base_class->fixate_caps = gst_tarnwick_fixate_caps;
  base_class->accept_caps = gst_tarnwick_accept_caps;
  base_class->set_caps = gst_tarnwick_set_caps;
  base_class->transform_size = gst_tarnwick_transform_size;
  base_class->get_unit_size = gst_tarnwick_get_unit_size;
  base_class->stop = gst_tarnwick_stop;
  base_class->sink_event = gst_tarnwick_sink_event;
  base_class->before_transform = gst_tarnwick_before_transform;
  base_class->submit_input_buffer = gst_tarnwick_submit_input_buffer;
  base_class->decide_allocation = gst_tarnwick_decide_allocation;
  base_class->transform = gst_tarnwick_transform;
  base_class->generate_output = gst_tarnwick_generate_output;
  base_class->passthrough_on_same_caps = TRUE;

  gst_element_class_set_metadata (element_class, "Tarnwick",
      "Filter/Converter/Audio",
      "Integer based audio resample with a bi-quadratic low-pass filter",
      TARNWICK_AUTHOR);

  gst_element_class_add_pad_template (element_class, gst_tarnwick_src_template);
  gst_element_class_add_pad_template (element_class, gst_tarnwick_sink_template);
}
