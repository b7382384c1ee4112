/* The tarnwick element: plugin entry, element type and class, negotiation
 * and the dispatch of each buffer to the rate filters.
 *
 * Example:
 *   gst-launch-1.0 audiotestsrc ! audio/x-raw,rate=16000,channels=1 !
 *       tarnwick ! audio/x-raw,rate=32000 ! autoaudiosink
 */
#include "gsttarnwick.h"

#include <cstring>

#include "ratefilters.h"
#include "scoped_map.h"
#include "sourcepath.h"

/* Where it pays, in counted instructions or in the stripped mipsel plugin:
 * the error reports that the per-buffer path calls, kept out of its way
 * (35 instructions a 20 ms buffer), and the negotiation functions that
 * come out smaller built for size (about 460 bytes); the others come out
 * as small or smaller without it. */
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_COLD __attribute__ ((cold))
#else
#define TARNWICK_COLD
#endif

namespace {

constexpr gint kRateMin = lowest_converted_rate ();
constexpr gint kRateMax = highest_converted_rate ();

/* The element's own descriptor fields, also used in its metadata. */
#define TARNWICK_ORIGIN "https://tarnwick.example.org/"
#define TARNWICK_AUTHOR "The Tarnwick developers <" TARNWICK_ORIGIN ">"

GstPadTemplate *src_template;
GstPadTemplate *sink_template;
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
 * or the result does not fit a gsize. Only size queries from the source
 * side ask it. The rates of every pair the element takes are equal or a
 * factor of two or four apart, so the quotient is a shift. */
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

/* Time of count periods: count * period, or count * span / parts when the
 * period is not whole. */
GstClockTime periods (gsize count, guint32 period, GstClockTime span, gint parts)
{
  return period != 0 ? static_cast<GstClockTime> (count) * period
      : gst_util_uint64_scale_int (count, static_cast<gint> (span), parts);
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

/* GObject zero-fills the instance: rates 0, records unseeded, no
 * intermediate buffer, no allocation; where the stream goes on is not
 * known yet. */
static void gst_tarnwick_init (GTypeInstance *instance, gpointer klass)
{
  (void) klass;
  GST_TARNWICK_CAST (instance)->next_pts = GST_CLOCK_TIME_NONE;
}

/* The class installs no properties, so every id is unknown. This is
 * GObject's invalid-property warning, with the location given from the
 * project root. */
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

static void gst_tarnwick_set_property (GObject *object, guint prop_id,
    const GValue *value, GParamSpec *pspec)
{
  (void) value;
  warn_invalid_property (object, prop_id, pspec, __LINE__);
}

static void gst_tarnwick_get_property (GObject *object, guint prop_id,
    GValue *value, GParamSpec *pspec)
{
  (void) value;
  warn_invalid_property (object, prop_id, pspec, __LINE__);
}

TARNWICK_COLD static void release_intermediate (GstTarnwick *self)
{
  if (self->intermediate != NULL) {
    gst_buffer_unmap (self->intermediate, &self->intermediate_map);
    gst_mini_object_unref (GST_MINI_OBJECT_CAST (self->intermediate));
    self->intermediate = NULL;
  }
}

/* What is pending belongs to the stretch of stream that left it; the
 * records carry on across every break. */
static void drop_pending (GstTarnwick *self)
{
  self->pending = PendingInput ();
}

/* The element's own references to the negotiated pool and allocator. The
 * base class deactivates the pool when it lets go of it. */
static void release_allocation (GstTarnwick *self)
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

static void gst_tarnwick_finalize (GObject *object)
{
  GstTarnwick *self = GST_TARNWICK (object);
  release_intermediate (self);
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
  /* What is pending belongs to the last pair's stream; the records carry
   * on. */
  if (in_rate != self->in_rate || out_rate != self->out_rate)
    drop_pending (self);
  if (!is_two_stage (conversion))
    release_intermediate (self);
  self->in_rate = in_rate;
  self->out_rate = out_rate;
  self->conversion = conversion;
  self->half_in_ns = whole_ns (2 * in_rate);
  self->out_ns = whole_ns (out_rate);
  self->offset_shift = self->out_ns != 0 ? trailing_zeros (self->out_ns) : 0;
  self->offset_divisor = self->out_ns >> self->offset_shift;
  if (self->offset_divisor >= 1u << 16)
    self->offset_divisor = 0;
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

/* Going from the sink pad, the size the next buffer's conversion writes,
 * which depends on what the last buffer left pending; for whole units
 * (whole samples going up, pairs going down, quadruples for 32000 -> 8000)
 * with nothing pending it is the size times the rate ratio. The other way
 * it is the size times the inverse ratio. */
static gboolean gst_tarnwick_transform_size (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, gsize size, GstCaps *othercaps,
    gsize *othersize)
{
  (void) caps;
  (void) othercaps;
  const GstTarnwick *self = GST_TARNWICK_CAST (trans);
  if (direction != GST_PAD_SINK)
    return scale_size (size, self->in_rate, self->out_rate, othersize);

  Plan plan;
  if (!plan_conversion (self->conversion, self->pending, size, &plan))
    return FALSE;
  *othersize = 2 * plan.out;
  return TRUE;
}

static gboolean gst_tarnwick_get_unit_size (GstBaseTransform *trans,
    GstCaps *caps, gsize *size)
{
  (void) trans;
  (void) caps;
  *size = 512;
  return TRUE;
}

/* Stopping ends the stream: what is pending goes, and so do the buffer
 * between the stages and the negotiated allocation, which the next stream
 * sets up again. The records carry on. */
static gboolean gst_tarnwick_stop (GstBaseTransform *trans)
{
  GstTarnwick *self = GST_TARNWICK (trans);
  drop_pending (self);
  self->next_pts = GST_CLOCK_TIME_NONE;
  release_intermediate (self);
  release_allocation (self);
  return TRUE;
}

/* After a flush the next buffer starts at another place in the stream, and
 * after a gap the stream resumes later: a pending piece put in front of the
 * next buffer would shift every later sample, or fill the gap. */
static gboolean gst_tarnwick_sink_event (GstBaseTransform *trans,
    GstEvent *event)
{
  const GstEventType type = GST_EVENT_TYPE (event);
  if (type == GST_EVENT_FLUSH_STOP || type == GST_EVENT_GAP) {
    GstTarnwick *self = GST_TARNWICK_CAST (trans);
    drop_pending (self);
    self->next_pts = GST_CLOCK_TIME_NONE;
  }
  return parent_class->sink_event (trans, event);
}

/* A discontinuity drops what is pending, unless the buffer's timestamp
 * carries on from the last one within half an input sample: elements in
 * front flag buffers that continue the stream exactly (audioresample does
 * for tiny ones). This runs before the buffer is submitted. */
static void gst_tarnwick_before_transform (GstBaseTransform *trans,
    GstBuffer *buffer)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  const GstClockTime pts = GST_BUFFER_PTS (buffer);
  if (G_UNLIKELY (GST_BUFFER_IS_DISCONT (buffer))) {
    const GstClockTime expected = self->next_pts;
    const GstClockTime tolerance = self->half_in_ns != 0 ? self->half_in_ns
        : periods (1, 0, GST_SECOND, 2 * self->in_rate);
    if (pts == GST_CLOCK_TIME_NONE || expected == GST_CLOCK_TIME_NONE
        || (pts > expected ? pts - expected : expected - pts) > tolerance)
      drop_pending (self);
  }
  self->next_pts = pts == GST_CLOCK_TIME_NONE || self->in_rate <= 0
      ? GST_CLOCK_TIME_NONE
      : pts + periods (gst_buffer_get_size (buffer), self->half_in_ns,
          GST_SECOND, 2 * self->in_rate);
}

/* A buffer that the base class drops as late (QoS) leaves a hole in the
 * stream, though nothing marks it: what was pending before it must not be
 * joined to what comes after. */
static GstFlowReturn gst_tarnwick_submit_input_buffer (GstBaseTransform *trans,
    gboolean is_discont, GstBuffer *input)
{
  const GstFlowReturn ret =
      parent_class->submit_input_buffer (trans, is_discont, input);
  if (G_UNLIKELY (ret == GST_BASE_TRANSFORM_FLOW_DROPPED)) {
    GstTarnwick *self = GST_TARNWICK_CAST (trans);
    drop_pending (self);
    self->next_pts = GST_CLOCK_TIME_NONE;
  }
  return ret;
}

/* Keeps the pool or allocator that the allocation query settled, for the
 * element's own output path; the base class keeps its own references for
 * the equal-rate copy. */
static gboolean gst_tarnwick_decide_allocation (GstBaseTransform *trans,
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

/* A downstream buffer pool hands out buffers of its own size: a larger one
 * is trimmed to what the conversion writes, a smaller one is refused before
 * any filter could run past its end. */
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

/* A new buffer between the stages, of the size needed, mapped for as long
 * as the element holds it. */
static gboolean replace_intermediate (GstTarnwick *self, gsize needed)
{
  release_intermediate (self);
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, needed, NULL);
  if (buffer == NULL) {
    allocation_failed (self,
        "Cannot allocate the buffer between the two filter stages.", needed);
    return FALSE;
  }
  if (!gst_buffer_map (buffer, &self->intermediate_map, GST_MAP_READWRITE)) {
    map_failed (self, "intermediate", buffer);
    gst_mini_object_unref (GST_MINI_OBJECT_CAST (buffer));
    return FALSE;
  }
  self->intermediate = buffer;
  return TRUE;
}

/* The buffer between the two stages of the factor-of-four conversions. It
 * is kept while it holds the samples and is less than twice their size, so
 * a steady stream allocates nothing here, nor one whose buffers differ by a
 * sample. */
static gboolean fit_intermediate (GstTarnwick *self, gsize needed)
{
  const gsize size = self->intermediate_map.size;
  return (self->intermediate != NULL && size >= needed && size / 2 < needed)
      || replace_intermediate (self, needed);
}

/* The index at the output rate of the sample at time t. */
static guint64 output_offset (const GstTarnwick *self, GstClockTime t)
{
  if (self->offset_divisor != 0)
    return divide_by_small (t >> self->offset_shift, self->offset_divisor);
  return gst_util_uint64_scale_int_round (t, self->out_rate, GST_SECOND);
}

/* Timestamps that follow the samples: the output's first sample began
 * before the input's first byte by what was pending (the decoding time
 * moves with it), the output lasts as long as the samples it holds,
 * whatever the input's duration said, and its offsets count samples at the
 * output rate, as sources of raw audio count them. */
static void stamp_output (const GstTarnwick *self, GstBuffer *inbuf,
    GstBuffer *outbuf, gsize halves_back, gsize samples)
{
  const GstClockTime back = halves_back == 0 ? 0
      : periods (halves_back, self->half_in_ns, GST_SECOND, 2 * self->in_rate);
  const GstClockTime pts = GST_BUFFER_PTS (inbuf);
  const GstClockTime dts = GST_BUFFER_DTS (inbuf);
  GST_BUFFER_PTS (outbuf) = pts == GST_CLOCK_TIME_NONE ? pts : pts > back ? pts - back : 0;
  GST_BUFFER_DTS (outbuf) = dts == GST_CLOCK_TIME_NONE ? dts : dts > back ? dts - back : 0;
  GST_BUFFER_DURATION (outbuf) = periods (samples, self->out_ns, GST_SECOND,
      self->out_rate);
  if (pts == GST_CLOCK_TIME_NONE) {
    GST_BUFFER_OFFSET (outbuf) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END (outbuf) = GST_BUFFER_OFFSET_NONE;
  } else {
    const guint64 offset = output_offset (self, GST_BUFFER_PTS (outbuf));
    GST_BUFFER_OFFSET (outbuf) = offset;
    GST_BUFFER_OFFSET_END (outbuf) = offset + samples;
  }
}

/* The buffer flags an output takes from its input, as the base class's
 * metadata copy takes them: all but the memory tag, and GAP, which a buffer
 * of converted samples is not. */
constexpr guint kCopiedFlags = (GST_BUFFER_FLAG_LAST - 1)
    & ~(GST_MINI_OBJECT_FLAG_LAST - 1)
    & ~(GST_BUFFER_FLAG_TAG_MEMORY | GST_BUFFER_FLAG_GAP);

/* The element's own output path for converted buffers: a buffer of exactly
 * the planned size from downstream's pool or the negotiated allocator, with
 * the input's flags; the base class's metadata copy runs only where the
 * input carries metas for it to transform. Timestamps come with the
 * samples (stamp_output). */
static GstFlowReturn prepare_output_buffer (GstTarnwick *self, GstBuffer *inbuf,
    gsize size, GstBuffer **outbuf)
{
  GstBuffer *buffer = NULL;
  if (self->pool != NULL) {
    if (G_UNLIKELY (!self->pool_active)) {
      if (!gst_buffer_pool_set_active (self->pool, TRUE)) {
        post_error (self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS,
            "Cannot activate the downstream buffer pool.", NULL, __func__, __LINE__);
        return GST_FLOW_ERROR;
      }
      self->pool_active = TRUE;
    }
    const GstFlowReturn ret = gst_buffer_pool_acquire_buffer (self->pool, &buffer, NULL);
    if (ret != GST_FLOW_OK)
      return ret;
    if (!fit_output (self, size, buffer)) {
      gst_buffer_unref (buffer);
      return GST_FLOW_ERROR;
    }
  } else {
    buffer = gst_buffer_new_allocate (self->allocator, size, &self->params);
    if (buffer == NULL)
      return allocation_failed (self, "Cannot allocate the output buffer.", size);
  }
  GST_MINI_OBJECT_FLAGS (buffer) |= GST_MINI_OBJECT_FLAGS (inbuf) & kCopiedFlags;
  gpointer metas = NULL;
  if (G_UNLIKELY (gst_buffer_iterate_meta (inbuf, &metas) != NULL))
    parent_class->copy_metadata (GST_BASE_TRANSFORM (self), inbuf, buffer);
  *outbuf = buffer;
  return GST_FLOW_OK;
}

/* Runs one stage, or two through the intermediate buffer, over the mapped
 * input, and keeps for the next buffer what this one leaves incomplete. out
 * holds plan.out samples (none for a buffer that completes nothing). */
static void convert_mapped (GstTarnwick *self, const Plan &plan,
    const GstMapInfo &in_map, guint8 *out)
{
  PendingInput &pending = self->pending;
  const StageInput in = first_stage_input (pending, in_map.data, in_map.size);
  guint8 *between_data = self->intermediate_map.data;
  const StageInput between = { {}, 0, between_data, plan.between };
  switch (self->conversion) {
    case Conversion::kCopy:
      copy_samples (in, out);
      break;
    case Conversion::kUp2:
      upsample_2x (&self->stage1, in, out, 2 * plan.out);
      break;
    case Conversion::kUp4:
      upsample_2x (&self->stage1, in, between_data, 2 * plan.between);
      upsample_2x (&self->stage2, between, out, 2 * plan.out);
      break;
    case Conversion::kDown2: {
      const StageInput first = with_carried (in, pending, 0);
      downsample_2x (&self->stage1, first, out);
      carry_unpaired (&pending, 0, first);
      break;
    }
    case Conversion::kDown4: {
      const StageInput first = with_carried (in, pending, 0);
      downsample_2x (&self->stage1, first, between_data);
      carry_unpaired (&pending, 0, first);
      const StageInput second = with_carried (between, pending, 1);
      downsample_2x (&self->stage2, second, out);
      carry_unpaired (&pending, 1, second);
      break;
    }
    case Conversion::kNone:
      break;
  }
  keep_odd_byte (&pending, in_map.data, in_map.size);
}

/* Plans the buffer's conversion, then maps it, with the intermediate buffer
 * the plan needs, so that a failure leaves the records, the pending samples
 * and the intermediate buffer's contents as they were. */
static GstFlowReturn prepare_input (GstTarnwick *self, GstBuffer *inbuf,
    ScopedMap *in_map, Plan *plan)
{
  const gsize size = gst_buffer_get_size (inbuf);
  if (!plan_conversion (self->conversion, self->pending, size, plan)) {
    post_too_large (self, size);
    return GST_FLOW_ERROR;
  }
  if (!in_map->map (inbuf, GST_MAP_READ))
    return map_failed (self, "input", inbuf);
  if (plan->between > 0 && !fit_intermediate (self, 2 * plan->between))
    return GST_FLOW_ERROR;
  return GST_FLOW_OK;
}

/* Converts the mapped input into outbuf, which holds exactly the planned
 * output (NULL for a buffer that completes nothing), and stamps it. */
static GstFlowReturn write_output (GstTarnwick *self, const Plan &plan,
    GstBuffer *inbuf, const GstMapInfo &in_map, GstBuffer *outbuf)
{
  ScopedMap out_map;
  if (outbuf != NULL && !out_map.map (outbuf, GST_MAP_WRITE))
    return map_failed (self, "output", outbuf);
  const gsize halves_back = pending_halves (self->pending);
  convert_mapped (self, plan, in_map, out_map.data);
  if (outbuf != NULL)
    stamp_output (self, inbuf, outbuf, halves_back, plan.out);
  return GST_FLOW_OK;
}

/* The equal-rate copy, whose output buffer the base class prepares. */
static GstFlowReturn gst_tarnwick_transform (GstBaseTransform *trans,
    GstBuffer *inbuf, GstBuffer *outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  if (self->conversion == Conversion::kNone)
    return GST_FLOW_ERROR;
  ScopedMap in_map;
  Plan plan;
  const GstFlowReturn ret = prepare_input (self, inbuf, &in_map, &plan);
  if (ret != GST_FLOW_OK)
    return ret;
  if (!fit_output (self, 2 * plan.out, outbuf))
    return GST_FLOW_ERROR;
  return write_output (self, plan, inbuf, in_map, outbuf);
}

/* Each converted buffer takes the element's own path, planned once: the
 * plan sizes the output buffer, which is allocated and mapped once. A
 * buffer that completes no output sample only adds to what is pending and
 * gives no buffer; so does the equal-rate copy's, which otherwise goes the
 * base class's way. Dropped by the transform instead, it would make the
 * base class mark the next output buffer as a discontinuity, though the
 * stream goes on unbroken. */
static GstFlowReturn gst_tarnwick_generate_output (GstBaseTransform *trans,
    GstBuffer **outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  GstBuffer *inbuf = trans->queued_buf;
  if (inbuf == NULL || self->conversion == Conversion::kNone)
    return parent_class->generate_output (trans, outbuf);
  Plan plan;
  if (self->conversion == Conversion::kCopy) {
    /* The passthrough test takes the object lock: only for the rare buffer
     * that would give nothing. */
    if (!plan_conversion (self->conversion, self->pending,
            gst_buffer_get_size (inbuf), &plan)
        || plan.out > 0 || gst_base_transform_is_passthrough (trans))
      return parent_class->generate_output (trans, outbuf);
  }

  trans->queued_buf = NULL;
  *outbuf = NULL;
  ScopedMap in_map;
  GstBuffer *out = NULL;
  GstFlowReturn ret = prepare_input (self, inbuf, &in_map, &plan);
  if (ret == GST_FLOW_OK && plan.out > 0)
    ret = prepare_output_buffer (self, inbuf, 2 * plan.out, &out);
  if (ret == GST_FLOW_OK)
    ret = write_output (self, plan, inbuf, in_map, out);
  in_map.unmap ();
  gst_buffer_unref (inbuf);
  if (ret == GST_FLOW_OK)
    *outbuf = out;
  else if (out != NULL)
    gst_buffer_unref (out);
  return ret;
}

static void gst_tarnwick_class_init (gpointer klass, gpointer class_data)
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

  gst_element_class_add_pad_template (element_class, src_template);
  gst_element_class_add_pad_template (element_class, sink_template);
}

static GstCaps *template_caps (void)
{
  return gst_caps_new_simple ("audio/x-raw",
      "format", G_TYPE_STRING, "S16LE",
      "rate", GST_TYPE_INT_RANGE, kRateMin, kRateMax,
      "channels", G_TYPE_INT, 1, NULL);
}

/* The class initialiser installs the templates, so they exist before the
 * element is registered; they live for the rest of the process. */
static gboolean plugin_init (GstPlugin *plugin)
{
  GstCaps *src_caps = template_caps ();
  GstCaps *sink_caps = template_caps ();

  src_template = GST_PAD_TEMPLATE (gst_object_ref_sink (
          gst_pad_template_new ("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps)));
  sink_template = GST_PAD_TEMPLATE (gst_object_ref_sink (
          gst_pad_template_new ("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
              sink_caps)));
  gst_caps_unref (src_caps);
  gst_caps_unref (sink_caps);

  return gst_element_register (plugin, "tarnwick", GST_RANK_NONE,
      gst_tarnwick_get_type ());
}

/* The descriptor the plugin loader reads, exported as a data symbol under
 * its classic name. */
extern "C" GST_PLUGIN_EXPORT const GstPluginDesc gst_plugin_desc = {
  1,
  2,
  "tarnwick",
  "Integer based audio resampler.",
  plugin_init,
  TARNWICK_VERSION,
  "Proprietary",
  "gst-plugins-tarnwick",
  "Integer based audio resampler",
  TARNWICK_ORIGIN,
  NULL,
  { NULL, },
};
