/* A downstream buffer pool of a chosen size, as some sinks propose. */
#pragma once

#include <gst/gst.h>

/* A pad probe for the element's source pad (GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM):
 * answers its allocation query with a pool of buffers of the size given as
 * user data (GUINT_TO_POINTER); 0 lets the query through unanswered. */
GstPadProbeReturn propose_pool (GstPad *pad, GstPadProbeInfo *info, gpointer size);

/* Adds that probe to the element's source pad. */
void add_pool_probe (GstElement *element, guint size);
