/* A downstream buffer pool of a chosen size, as some sinks propose. */
#pragma once

#include <gst/gst.h>

/* Adds a probe to the element's source pad that answers its allocation
 * query with a pool of buffers of size bytes, their memory from allocator
 * when one is given (the probe holds a reference); size 0 lets the query
 * through unanswered. */
void add_pool_probe (GstElement *element, guint size, GstAllocator *allocator = NULL);
