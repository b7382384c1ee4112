/* The plugin's entry: the pad templates, the registration of the element
 * and the descriptor that GStreamer's plugin loader reads. */
#include "gsttarnwick.h"

/* The element's own descriptor fields, also used in its metadata. */
#include "tarnwick_origin.h"

GstPadTemplate *gst_tarnwick_src_template;
GstPadTemplate *gst_tarnwick_sink_template;

namespace {

__attribute__ ((cold)) GstCaps *template_caps ()
{
  return gst_caps_new_simple ("audio/x-raw",
      "format", G_TYPE_STRING, "S16LE",
      "rate", GST_TYPE_INT_RANGE, lowest_converted_rate (), highest_converted_rate (),
      "channels", G_TYPE_INT, 1, NULL);
}

/* The class initialiser installs the templates, so they exist before the
 * element is registered. */
__attribute__ ((cold)) gboolean plugin_init (GstPlugin *plugin)
{
  GstCaps *src_caps = template_caps ();
  GstCaps *sink_caps = template_caps ();

  gst_tarnwick_src_template = GST_PAD_TEMPLATE (gst_object_ref_sink (
          gst_pad_template_new ("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps)));
  gst_tarnwick_sink_template = GST_PAD_TEMPLATE (gst_object_ref_sink (
          gst_pad_template_new ("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
              sink_caps)));
  gst_caps_unref (src_caps);
  gst_caps_unref (sink_caps);

  return gst_element_register (plugin, "tarnwick", GST_RANK_NONE,
      gst_tarnwick_get_type ());
}

}  // namespace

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
