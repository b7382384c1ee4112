/*
 * Answers an element's allocation query from a probe on its source pad, so the chosen pool arrives
 * without a downstream element having to propose it. add_pool_probe puts the size and the
 * allocator in a heap record that the probe owns. The callback reads that record at each query,
 * and the probe's destroy notify frees it.
 */
#include "pool_probe.h"

namespace {

struct Proposal {
  guint size;
  GstAllocator *allocator;
};

void free_proposal (gpointer data)
{
  Proposal *proposal = static_cast<Proposal *> (data);
  if (proposal->allocator != NULL)
    gst_object_unref (proposal->allocator);
  g_free (proposal);
}

/* Answers the allocation query with a pool of the proposal's buffers. */
GstPadProbeReturn propose_pool (GstPad *, GstPadProbeInfo *info, gpointer data)
{
  const Proposal *proposal = static_cast<const Proposal *> (data);
  const guint pool_size = proposal->size;
  GstAllocator *allocator = proposal->allocator;
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY (info);
  if (GST_QUERY_TYPE (query) != GST_QUERY_ALLOCATION || pool_size == 0)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = NULL;
  gst_query_parse_allocation (query, &caps, NULL);
  GstBufferPool *pool = gst_buffer_pool_new ();
  GstStructure *config = gst_buffer_pool_get_config (pool);
  // Zero minimum and maximum buffers: none are made ahead and their number has no limit. caps
  // still belongs to the query, so it is not released here.
  gst_buffer_pool_config_set_params (config, caps, pool_size, 0, 0);
  if (allocator != NULL)
    gst_buffer_pool_config_set_allocator (config, allocator, NULL);
  gst_buffer_pool_set_config (pool, config);
  gst_query_add_allocation_pool (query, pool, pool_size, 0, 0);
  /* The element configures the pool with the query's allocator. */
  if (allocator != NULL)
    gst_query_add_allocation_param (query, allocator, NULL);
  // The query took its own reference to the pool. HANDLED then ends the query here as answered,
  // where OK would pass it on downstream.
  gst_object_unref (pool);
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void add_pool_probe (GstElement *element, guint size, GstAllocator *allocator)
{
  Proposal *proposal = g_new0 (Proposal, 1);
  proposal->size = size;
  proposal->allocator = allocator != NULL
      ? GST_ALLOCATOR (gst_object_ref (allocator)) : NULL;
  GstPad *srcpad = gst_element_get_static_pad (element, "src");
  gst_pad_add_probe (srcpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, propose_pool,
      proposal, free_proposal);
  gst_object_unref (srcpad);
}
