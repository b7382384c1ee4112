/* The benchmark's floor and copy elements; see floor_element.h. */
#include "floor_element.h"

#include <gst/base/gstbasetransform.h>

#include <cstring>

namespace {

// Instance data for both elements. The parent must stay first, since GObject casts between the
// two. GObject zero-fills a new instance, so both rates read 0 until floor_set_caps stores them.
struct BenchFloor {
  GstBaseTransform parent;
  gint in_rate;
  gint out_rate;
};

struct BenchFloorClass {
  GstBaseTransformClass parent_class;
};

GstCaps *template_caps ()
{
  return gst_caps_from_string ("audio/x-raw,format=S16LE,channels=1,"
      "layout=interleaved,rate=[8000,32000]");
}

// Widens the rate of each structure to the full range, whatever the direction, so that one side's
// rate leaves the other's open: rate=16000 becomes rate=[8000,32000], with the other fields kept.
// The caller owns the returned caps.
GstCaps *floor_transform_caps (GstBaseTransform *, GstPadDirection,
    GstCaps *caps, GstCaps *filter)
{
  GstCaps *result = gst_caps_copy (caps);
  for (guint i = 0; i < gst_caps_get_size (result); i++) {
    gst_structure_set (gst_caps_get_structure (result, i), "rate",
        GST_TYPE_INT_RANGE, 8000, 32000, NULL);
  }
  // With the filter as first operand, GST_CAPS_INTERSECT_FIRST keeps the filter's order of
  // preference.
  if (filter != NULL) {
    GstCaps *both = gst_caps_intersect_full (filter, result,
        GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref (result);
    return both;
  }
  return result;
}

// Stores the rates that floor_transform_size scales by; a missing or non-integer rate returns
// FALSE and so refuses the caps.
gboolean floor_set_caps (GstBaseTransform *trans, GstCaps *incaps,
    GstCaps *outcaps)
{
  BenchFloor *self = reinterpret_cast<BenchFloor *> (trans);
  return gst_structure_get_int (gst_caps_get_structure (incaps, 0), "rate",
          &self->in_rate)
      && gst_structure_get_int (gst_caps_get_structure (outcaps, 0), "rate",
          &self->out_rate);
}

// Scales a byte count by the ratio of the rates, multiplying first so that the integer division
// loses nothing early. From 16000 to 8000, 640 bytes at the sink give 320 at the source, and 320
// at the source give 640 back.
gboolean floor_transform_size (GstBaseTransform *trans,
    GstPadDirection direction, GstCaps *, gsize size, GstCaps *,
    gsize *othersize)
{
  BenchFloor *self = reinterpret_cast<BenchFloor *> (trans);
  // Guards the divisions below while no rates have been negotiated.
  if (self->in_rate <= 0 || self->out_rate <= 0)
    return FALSE;
  *othersize = direction == GST_PAD_SINK
      ? size * self->out_rate / self->in_rate
      : size * self->in_rate / self->out_rate;
  return TRUE;
}

// Leaves the output's bytes as allocated: mapping for write is the only access.
GstFlowReturn floor_transform (GstBaseTransform *, GstBuffer *,
    GstBuffer *outbuf)
{
  GstMapInfo map;
  if (!gst_buffer_map (outbuf, &map, GST_MAP_WRITE))
    return GST_FLOW_ERROR;
  gst_buffer_unmap (outbuf, &map);
  return GST_FLOW_OK;
}

/* The output filled with copies of the input, as many as fit. */
GstFlowReturn copy_transform (GstBaseTransform *, GstBuffer *inbuf,
    GstBuffer *outbuf)
{
  GstMapInfo in, out;
  if (!gst_buffer_map (inbuf, &in, GST_MAP_READ))
    return GST_FLOW_ERROR;
  if (!gst_buffer_map (outbuf, &out, GST_MAP_WRITE)) {
    gst_buffer_unmap (inbuf, &in);
    return GST_FLOW_ERROR;
  }
  // The last copy is cut to the room left: 320 bytes into 1280 take four copies, 640 into 320 one
  // of 320. An empty input must skip the loop, as at would never advance.
  for (gsize at = 0; at < out.size && in.size > 0; at += in.size)
    std::memcpy (out.data + at, in.data, MIN (in.size, out.size - at));
  gst_buffer_unmap (outbuf, &out);
  gst_buffer_unmap (inbuf, &in);
  return GST_FLOW_OK;
}

void class_init (gpointer klass, bool copy)
{
  GstBaseTransformClass *base_class = GST_BASE_TRANSFORM_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  base_class->transform_caps = floor_transform_caps;
  base_class->set_caps = floor_set_caps;
  base_class->transform_size = floor_transform_size;
  base_class->transform = copy ? copy_transform : floor_transform;
  // With equal caps on both sides the base class passes buffers through, so neither transform's
  // cost shows.
  base_class->passthrough_on_same_caps = TRUE;
  gst_element_class_set_static_metadata (element_class,
      copy ? "Benchmark copy" : "Benchmark floor", "Filter/Converter/Audio",
      copy ? "Allocates its output and fills it with copies of the input"
      : "Allocates, maps and unmaps its output only",
      "The Tarnwick developers");
  GstCaps *caps = template_caps ();
  gst_element_class_add_pad_template (element_class,
      gst_pad_template_new ("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template (element_class,
      gst_pad_template_new ("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  // The pad templates hold their own references, so the one from template_caps is dropped here.
  gst_caps_unref (caps);
}

void floor_class_init (gpointer klass, gpointer)
{
  class_init (klass, false);
}

void copy_class_init (gpointer klass, gpointer)
{
  class_init (klass, true);
}

}  // namespace

// Call once, after gst_init: GType names are unique within a process. Both types share the struct
// sizes and differ only in class initialiser.
gboolean register_floor_element ()
{
  const GType floor = g_type_register_static_simple (GST_TYPE_BASE_TRANSFORM,
      "BenchFloor", sizeof (BenchFloorClass), floor_class_init,
      sizeof (BenchFloor), NULL, static_cast<GTypeFlags> (0));
  const GType copy = g_type_register_static_simple (GST_TYPE_BASE_TRANSFORM,
      "BenchCopy", sizeof (BenchFloorClass), copy_class_init,
      sizeof (BenchFloor), NULL, static_cast<GTypeFlags> (0));
  return gst_element_register (NULL, kFloorElementName, GST_RANK_NONE, floor)
      && gst_element_register (NULL, kCopyElementName, GST_RANK_NONE, copy);
}
