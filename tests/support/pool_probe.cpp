/*
 * Answers an element's allocation query from a probe on its source pad, so the pool on offer does
 * not depend on what is linked downstream; the size travels inside the user data pointer itself,
 * so nothing has to be freed.
 */
#include "pool_probe.h"

GstPadProbeReturn propose_pool (GstPad *, GstPadProbeInfo *info, gpointer size)
{
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY (info);
  const guint pool_size = GPOINTER_TO_UINT (size);
  if (GST_QUERY_TYPE (query) != GST_QUERY_ALLOCATION || pool_size == 0)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = NULL;
  gst_query_parse_allocation (query, &caps, NULL);
  GstBufferPool *pool = gst_buffer_pool_new ();
  GstStructure *config = gst_buffer_pool_get_config (pool);
  gst_buffer_pool_config_set_params (config, caps, pool_size, 0, 0);
  gst_buffer_pool_set_config (pool, config);
  gst_query_add_allocation_pool (query, pool, pool_size, 0, 0);
  gst_object_unref (pool);
  // HANDLED makes the query succeed without reaching the peer; DROP would make it fail.
  return GST_PAD_PROBE_HANDLED;
}

void add_pool_probe (GstElement *element, guint size)
{
  GstPad *srcpad = gst_element_get_static_pad (element, "src");
  gst_pad_add_probe (srcpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, propose_pool,
      GUINT_TO_POINTER (size), NULL);
  gst_object_unref (srcpad);
}
