/* The tarnwick element: plugin entry, element type and class, negotiation
 * and the dispatch of each buffer to the rate filters.
 *
 * Example:
 *   gst-launch-1.0 audiotestsrc ! audio/x-raw,rate=16000,channels=1 !
 *       tarnwick ! audio/x-raw,rate=32000 ! autoaudiosink
 */
#include "gsttarnwick.h"

#include "ratefilters.h"
#include "sourcepath.h"

namespace {

constexpr gint kRateMin = 8000;
constexpr gint kRateMax = 32000;

/* The element's own descriptor fields, also used in its metadata. */
#define TARNWICK_ORIGIN "https://tarnwick.example.org/"
#define TARNWICK_AUTHOR "The Tarnwick developers <" TARNWICK_ORIGIN ">"

GstPadTemplate *src_template;
GstPadTemplate *sink_template;
GstBaseTransformClass *parent_class;

/* kCopy: equal rates that still reach the transform (see copy_samples). */
enum class Conversion { kNone, kCopy, kUp2, kUp4, kDown2, kDown4 };

Conversion conversion_for (gint in_rate, gint out_rate)
{
  if (in_rate > 0 && in_rate == out_rate)
    return Conversion::kCopy;
  if (in_rate == 8000 && out_rate == 16000)
    return Conversion::kUp2;
  if (in_rate == 16000 && out_rate == 32000)
    return Conversion::kUp2;
  if (in_rate == 8000 && out_rate == 32000)
    return Conversion::kUp4;
  if (in_rate == 16000 && out_rate == 8000)
    return Conversion::kDown2;
  if (in_rate == 32000 && out_rate == 16000)
    return Conversion::kDown2;
  if (in_rate == 32000 && out_rate == 8000)
    return Conversion::kDown4;
  return Conversion::kNone;
}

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
static void warn_invalid_property (GObject *object, guint prop_id,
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

static void gst_tarnwick_finalize (GObject *object)
{
  GstTarnwick *self = GST_TARNWICK (object);
  if (self->intermediate != NULL) {
    gst_mini_object_unref (GST_MINI_OBJECT_CAST (self->intermediate));
    self->intermediate = NULL;
  }
  G_OBJECT_CLASS (parent_class)->finalize (object);
}

/* Either pad may carry any rate of the range; all else stays as it is. */
static GstCaps *gst_tarnwick_transform_caps (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, GstCaps *filter)
{
  (void) trans;
  (void) direction;
  GstCaps *result = GST_CAPS (gst_mini_object_copy (GST_MINI_OBJECT_CAST (caps)));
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

/* Accepts equal rates (passthrough) and the six converted pairs, and
 * records the rates of an accepted pair. A refused pair leaves the element
 * as the last accepted caps set it up: when those caps come back,
 * GstBaseTransform finds them equal to the pads' current caps and does not
 * call set_caps again, so their rates, and the passthrough the base class
 * has just cleared for the refused pair, must still be in place. The pads
 * still carry those caps here, so passthrough is what they give. */
static gboolean gst_tarnwick_set_caps (GstBaseTransform *trans,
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

  if (conversion_for (in_rate, out_rate) == Conversion::kNone) {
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
  self->in_rate = in_rate;
  self->out_rate = out_rate;
  return TRUE;
}

static gboolean gst_tarnwick_transform_size (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *caps, gsize size, GstCaps *othercaps,
    gsize *othersize)
{
  (void) caps;
  (void) othercaps;
  GstTarnwick *self = GST_TARNWICK (trans);
  if (direction == GST_PAD_SINK)
    return scale_size (size, self->out_rate, self->in_rate, othersize);
  return scale_size (size, self->in_rate, self->out_rate, othersize);
}

static gboolean gst_tarnwick_get_unit_size (GstBaseTransform *trans,
    GstCaps *caps, gsize *size)
{
  (void) trans;
  (void) caps;
  *size = 512;
  return TRUE;
}

/* A downstream buffer pool hands out buffers of its own size: a larger one
 * is trimmed to what the conversion writes, a smaller one is refused before
 * any filter could run past its end. */
static gboolean fit_output (GstTarnwick *self, gsize insize,
    GstBuffer *outbuf)
{
  gsize needed = 0;
  if (!scale_size (insize, self->out_rate, self->in_rate, &needed))
    return FALSE;
  const gsize available = gst_buffer_get_size (outbuf);
  if (available > needed) {
    gst_buffer_set_size (outbuf, static_cast<gssize> (needed));
  } else if (available < needed) {
    GST_ELEMENT_ERROR (self, STREAM, FAILED,
        ("Output buffer too small for the converted samples."),
        ("Output buffer holds %" G_GSIZE_FORMAT " bytes, the conversion "
            "writes %" G_GSIZE_FORMAT ".", available, needed));
    return FALSE;
  }
  return TRUE;
}

using Stage = GstFlowReturn (*) (FilterState *, GstBuffer *, GstBuffer *);

/* The factor-of-four conversions: stage on stage1 into the intermediate
 * buffer, then on stage2 into the output. The intermediate buffer is kept
 * while its size fits, so a steady stream allocates nothing here. */
static GstFlowReturn run_two_stages (GstTarnwick *self, Stage stage,
    gsize intermediate_size, GstBuffer *inbuf, GstBuffer *outbuf)
{
  if (self->intermediate == NULL
      || gst_buffer_get_size (self->intermediate) != intermediate_size) {
    if (self->intermediate != NULL)
      gst_mini_object_unref (GST_MINI_OBJECT_CAST (self->intermediate));
    self->intermediate = gst_buffer_new_allocate (NULL, intermediate_size, NULL);
    if (self->intermediate == NULL) {
      GST_ELEMENT_ERROR (self, RESOURCE, NO_SPACE_LEFT,
          ("Cannot allocate the buffer between the two filter stages."),
          ("%" G_GSIZE_FORMAT " bytes", intermediate_size));
      return GST_FLOW_ERROR;
    }
  }
  const GstFlowReturn first = stage (&self->stage1, inbuf, self->intermediate);
  const GstFlowReturn second = stage (&self->stage2, self->intermediate, outbuf);
  return first == GST_FLOW_OK && second == GST_FLOW_OK ? GST_FLOW_OK
      : GST_FLOW_ERROR;
}

/* Equal rates whose caps differ in another field (a downstream that wants
 * layout=interleaved after a source that does not say it) keep the base
 * class out of passthrough: the samples go over unchanged. */
static GstFlowReturn copy_samples (GstBuffer *inbuf, GstBuffer *outbuf)
{
  GstMapInfo map_info_out;
  if (!gst_buffer_map (outbuf, &map_info_out, GST_MAP_WRITE))
    return GST_FLOW_ERROR;
  if (map_info_out.size > 0)
    gst_buffer_extract (inbuf, 0, map_info_out.data, map_info_out.size);
  gst_buffer_unmap (outbuf, &map_info_out);
  return GST_FLOW_OK;
}

static GstFlowReturn gst_tarnwick_transform (GstBaseTransform *trans,
    GstBuffer *inbuf, GstBuffer *outbuf)
{
  GstTarnwick *self = GST_TARNWICK (trans);
  const Conversion conversion = conversion_for (self->in_rate, self->out_rate);
  if (conversion == Conversion::kNone)
    return GST_FLOW_ERROR;
  const gsize insize = gst_buffer_get_size (inbuf);
  if (!fit_output (self, insize, outbuf))
    return GST_FLOW_ERROR;

  switch (conversion) {
    case Conversion::kCopy:
      return copy_samples (inbuf, outbuf);
    case Conversion::kUp2:
      return upsample_2x (&self->stage1, inbuf, outbuf);
    case Conversion::kUp4:
      /* fit_output has checked that four times insize fits a gsize. */
      return run_two_stages (self, upsample_2x, 2 * insize, inbuf, outbuf);
    case Conversion::kDown2:
      return downsample_2x (&self->stage1, inbuf, outbuf);
    case Conversion::kDown4:
      return run_two_stages (self, downsample_2x, insize / 2, inbuf, outbuf);
    case Conversion::kNone:
      break;
  }
  return GST_FLOW_ERROR;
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
  base_class->set_caps = gst_tarnwick_set_caps;
  base_class->transform_size = gst_tarnwick_transform_size;
  base_class->get_unit_size = gst_tarnwick_get_unit_size;
  base_class->transform = gst_tarnwick_transform;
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
  "1.0.0.1",
  "Proprietary",
  "gst-plugins-tarnwick",
  "Integer based audio resampler",
  TARNWICK_ORIGIN,
  NULL,
  { NULL, },
};
