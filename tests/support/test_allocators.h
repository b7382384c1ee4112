/* Allocators of the tests' own, for memory as devices and pools may hand
 * it over. */
#pragma once

#include <gst/gst.h>

/* Memory that starts out full of 0xAA, so that any byte the element leaves
 * unwritten shows. */
GstAllocator *poison_allocator_new ();

/* Memory that cannot be mapped. */
GstAllocator *unmappable_allocator_new ();

/* A buffer of size bytes of such memory. */
GstBuffer *unmappable_buffer (gsize size);

/* System memory that counts itself: how much of what the allocator made is
 * still alive tells whether anyone kept a reference (a mapping holds one). */
GstAllocator *counting_allocator_new ();

/* Memories of the allocator not yet freed. */
int counting_allocator_alive (GstAllocator *allocator);

/* Memory of half the size asked, or with nothing set, none at all. */
GstAllocator *meagre_allocator_new (bool nothing);
