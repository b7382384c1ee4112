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

/* Built for size, so that the per-buffer path can be built for speed
 * within the plugin's size: only those functions of negotiation and errors
 * that make the stripped mipsel plugin smaller so (default, release and
 * LTO builds alike, with no per-buffer instruction changed); the others
 * come out as small or smaller without it. */
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_COLD __attribute__ ((cold))
#else
#define TARNWICK_COLD
#endif

namespace {

constexpr gint kRateMin = 8000;
constexpr gint kRateMax = 32000;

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
 * or the result does not fit a gsize. The rates of every pair the element
 * takes are equal or a factor of two or four apart, so the quotient is a
 * shift: this runs twice per buffer, and a 64-bit division would cost more
 * than the rest of it. */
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
 * intermediate buffer. */
static void gst_tarnwick_init (GTypeInstance *instance, gpointer klass)
{
  (void) instance;
  (void) klass;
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

static void drop_pending (GstTarnwick *self)
{
  self->pending = PendingInput ();
  self->planned = FALSE;
}

/* A buffer's plan: once per buffer and pending state. */
static gboolean plan_buffer (GstTarnwick *self, gsize insize, Plan *plan)
{
  if (self->planned && self->planned_size == insize) {
    *plan = self->plan;
    return TRUE;
  }
  if (!plan_conversion (self->conversion, self->pending, insize, plan))
    return FALSE;
  self->plan = *plan;
  self->planned_size = insize;
  self->planned = TRUE;
  return TRUE;
}

static void gst_tarnwick_finalize (GObject *object)
{
  GstTarnwick *self = GST_TARNWICK (object);
  release_intermediate (self);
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

  /* The rate itself, then its partners nearest first: half, a quarter,
   * twice and four times the rate are 0.5, 0.75, 1 and 3 times it away. */
  const gint tried[] = { rate, rate / 2, rate / 4, 2 * rate, 4 * rate };
  gint candidates[G_N_ELEMENTS (tried)];
  std::size_t count = 0;
  for (gint other : tried) {
    const bool converted = direction == GST_PAD_SINK
        ? conversion_for (rate, other) != Conversion::kNone
        : conversion_for (other, rate) != Conversion::kNone;
    if (other == rate || converted)
      candidates[count++] = other;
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
  self->planned = FALSE;
  self->half_in_ns = whole_ns (2 * in_rate);
  self->out_ns = whole_ns (out_rate);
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

static void post_too_large (GstTarnwick *self, gsize insize)
{
  TARNWICK_STREAM_ERROR (self, "Input buffer too large to convert.",
      "%" G_GSIZE_FORMAT " bytes at %d Hz give more than %" G_GSIZE_FORMAT
      " bytes at %d Hz.", insize, self->in_rate, G_MAXSIZE, self->out_rate);
}

/* Going from the sink pad, the size the next transform writes, which
 * depends on what the last buffer left pending; for whole units (whole
 * samples going up, pairs going down, quadruples for 32000 -> 8000) with
 * nothing pending it is the size times the rate ratio. The other way it is
 * the size times the inverse ratio. */
static gboolean gst_tarnwick_transform_size (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, gsize size, GstCaps *othercaps,
    gsize *othersize)
{
  (void) caps;
  (void) othercaps;
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  if (direction != GST_PAD_SINK)
    return scale_size (size, self->in_rate, self->out_rate, othersize);

  if (self->conversion == Conversion::kNone)
    return FALSE;
  Plan plan;
  if (!plan_buffer (self, size, &plan)) {
    post_too_large (self, size);
    return FALSE;
  }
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

/* Stopping ends the stream: what is pending goes, and so does the buffer
 * between the stages, which the next stream allocates again. The records
 * carry on. */
static gboolean gst_tarnwick_stop (GstBaseTransform *trans)
{
  GstTarnwick *self = GST_TARNWICK (trans);
  drop_pending (self);
  release_intermediate (self);
  return TRUE;
}

/* After a flush the next buffer starts at another place in the stream: a
 * pending byte put in front of it would shift every later sample. */
static gboolean gst_tarnwick_sink_event (GstBaseTransform *trans,
    GstEvent *event)
{
  if (GST_EVENT_TYPE (event) == GST_EVENT_FLUSH_STOP)
    drop_pending (GST_TARNWICK_CAST (trans));
  return parent_class->sink_event (trans, event);
}

/* The same for a discontinuity; this runs before the output buffer is sized. */
static void gst_tarnwick_before_transform (GstBaseTransform *trans,
    GstBuffer *buffer)
{
  if (GST_BUFFER_IS_DISCONT (buffer))
    drop_pending (GST_TARNWICK_CAST (trans));
}

/* A downstream buffer pool hands out buffers of its own size: a larger one
 * is trimmed to what the conversion writes, a smaller one is refused before
 * any filter could run past its end. */
static gboolean fit_output (GstTarnwick *self, gsize needed,
    GstBuffer *outbuf)
{
  const gsize available = gst_buffer_get_size (outbuf);
  if (available > needed) {
    gst_buffer_set_size (outbuf, static_cast<gssize> (needed));
  } else if (available < needed) {
    TARNWICK_STREAM_ERROR (self, "Output buffer too small for the converted samples.",
        "Output buffer holds %" G_GSIZE_FORMAT " bytes, the conversion "
        "writes %" G_GSIZE_FORMAT ".", available, needed);
    return FALSE;
  }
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

/* A new buffer between the stages, of the size needed, mapped for as long
 * as the element holds it. */
static gboolean replace_intermediate (GstTarnwick *self,
    gsize needed)
{
  release_intermediate (self);
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, needed, NULL);
  if (buffer == NULL) {
    post_error (self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT,
        "Cannot allocate the buffer between the two filter stages.",
        g_strdup_printf ("%" G_GSIZE_FORMAT " bytes", needed), __func__, __LINE__);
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

/* Timestamps that follow the samples: the output's first sample began
 * before the input's first byte by what was pending, and the output lasts
 * as long as the samples it holds, whatever the input's duration said. */
static void stamp_output (const GstTarnwick *self, GstBuffer *outbuf,
    gsize halves_back, gsize samples)
{
  if (halves_back > 0 && GST_BUFFER_PTS_IS_VALID (outbuf)) {
    const GstClockTime back = periods (halves_back, self->half_in_ns,
        GST_SECOND, 2 * self->in_rate);
    const GstClockTime pts = GST_BUFFER_PTS (outbuf);
    GST_BUFFER_PTS (outbuf) = pts > back ? pts - back : 0;
  }
  GST_BUFFER_DURATION (outbuf) = periods (samples, self->out_ns, GST_SECOND,
      self->out_rate);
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
  self->planned = FALSE;
}

/* Maps the input and plans its conversion, with the intermediate buffer it
 * needs, so that a failure leaves the records, the pending samples and the
 * intermediate buffer's contents as they were. */
static GstFlowReturn prepare_input (GstTarnwick *self, GstBuffer *inbuf,
    ScopedMap *in_map, Plan *plan)
{
  if (!in_map->map (inbuf, GST_MAP_READ))
    return map_failed (self, "input", inbuf);
  if (!plan_buffer (self, in_map->size, plan)) {
    post_too_large (self, in_map->size);
    return GST_FLOW_ERROR;
  }
  if (plan->between > 0 && !fit_intermediate (self, 2 * plan->between))
    return GST_FLOW_ERROR;
  return GST_FLOW_OK;
}

static GstFlowReturn gst_tarnwick_transform (GstBaseTransform *trans,
    GstBuffer *inbuf, GstBuffer *outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  if (self->conversion == Conversion::kNone)
    return GST_FLOW_ERROR;

  ScopedMap map_info_in, map_info_out;
  Plan plan;
  const GstFlowReturn ret = prepare_input (self, inbuf, &map_info_in, &plan);
  if (ret != GST_FLOW_OK)
    return ret;
  /* The base class allocates what transform_size said, so the mapping
   * tells the size; only a pool's buffer of another size is fitted. */
  const gsize needed = 2 * plan.out;
  if (needed > 0 && !map_info_out.map (outbuf, GST_MAP_WRITE)) {
    /* A buffer too small says so first, whether or not it maps. */
    if (!fit_output (self, needed, outbuf))
      return GST_FLOW_ERROR;
    return map_failed (self, "output", outbuf);
  }
  if (map_info_out.size != needed) {
    map_info_out.unmap ();
    if (!fit_output (self, needed, outbuf))
      return GST_FLOW_ERROR;
    if (needed > 0 && !map_info_out.map (outbuf, GST_MAP_WRITE))
      return map_failed (self, "output", outbuf);
  }

  const gsize halves_back = pending_halves (self->pending);
  convert_mapped (self, plan, map_info_in, map_info_out.data);

  /* Offsets count samples at the input's rate; the output's are not known. */
  GST_BUFFER_OFFSET (outbuf) = GST_BUFFER_OFFSET_NONE;
  GST_BUFFER_OFFSET_END (outbuf) = GST_BUFFER_OFFSET_NONE;
  stamp_output (self, outbuf, halves_back, plan.out);
  return plan.out > 0 ? GST_FLOW_OK : GST_BASE_TRANSFORM_FLOW_DROPPED;
}

/* A buffer that completes no output sample only adds to what is pending.
 * Dropped by the transform, it would make the base class mark the next
 * output buffer as a discontinuity, though the stream goes on unbroken; so
 * it is taken here, before an output buffer is made for it. */
static GstFlowReturn gst_tarnwick_generate_output (GstBaseTransform *trans,
    GstBuffer **outbuf)
{
  GstTarnwick *self = GST_TARNWICK_CAST (trans);
  GstBuffer *inbuf = trans->queued_buf;
  Plan plan;
  /* The passthrough test takes the object lock: only for the rare buffer
   * that would give nothing. */
  if (inbuf == NULL || self->conversion == Conversion::kNone
      || !plan_buffer (self, gst_buffer_get_size (inbuf), &plan)
      || plan.out > 0 || gst_base_transform_is_passthrough (trans))
    return parent_class->generate_output (trans, outbuf);

  trans->queued_buf = NULL;
  *outbuf = NULL;
  ScopedMap map_info_in;
  const GstFlowReturn ret = prepare_input (self, inbuf, &map_info_in, &plan);
  if (ret == GST_FLOW_OK)
    convert_mapped (self, plan, map_info_in, NULL);
  map_info_in.unmap ();
  gst_buffer_unref (inbuf);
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
