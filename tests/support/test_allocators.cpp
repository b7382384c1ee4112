/*
 * GstAllocator subclasses that each change one thing about the memory they give: its first
 * contents, whether it maps, how it is counted or how much there is. Poison, counting and meagre
 * get their memory from another allocator, which then also maps and frees it, so they override
 * alloc alone. Unmappable makes its own memory headers and so supplies free, map, unmap and share
 * as well. The public functions at the end create the instances and read the counter.
 */
#include "test_allocators.h"

#include <cstring>

namespace {

/* An allocator whose memory starts out full of 0xAA, so that any output
 * byte the element leaves unwritten shows. */
struct PoisonAllocator {
  GstAllocator parent;
};
struct PoisonAllocatorClass {
  GstAllocatorClass parent_class;
};
G_DEFINE_TYPE (PoisonAllocator, poison_allocator, GST_TYPE_ALLOCATOR)

GstMemory *poison_alloc (GstAllocator *, gsize size, GstAllocationParams *params)
{
  GstMemory *memory = gst_allocator_alloc (NULL, size, params);
  GstMapInfo map;
  gst_memory_map (memory, &map, GST_MAP_WRITE);
  // maxsize reaches past the size asked, so padding behind it is filled too and shows if a buffer
  // is later grown.
  memset (map.data, 0xAA, map.maxsize);
  gst_memory_unmap (memory, &map);
  return memory;
}

void poison_allocator_class_init (PoisonAllocatorClass *klass)
{
  GST_ALLOCATOR_CLASS (klass)->alloc = poison_alloc;
}

void poison_allocator_init (PoisonAllocator *) {}

/* An allocator whose memory cannot be mapped, as a device's may not be. */

struct UnmappableAllocator {
  GstAllocator parent;
};
struct UnmappableAllocatorClass {
  GstAllocatorClass parent_class;
};
G_DEFINE_TYPE (UnmappableAllocator, unmappable_allocator, GST_TYPE_ALLOCATOR)

GstMemory *unmappable_alloc (GstAllocator *allocator, gsize size, GstAllocationParams *)
{
  GstMemory *memory = g_new0 (GstMemory, 1);
  // The memory is a header that states a size, with no bytes behind it. gst_memory_init takes a
  // reference to the allocator, which keeps it alive as long as the memory.
  gst_memory_init (memory, static_cast<GstMemoryFlags> (0), allocator, NULL,
      size, 0, 0, size);
  return memory;
}

void unmappable_free (GstAllocator *, GstMemory *memory)
{
  g_free (memory);
}

gpointer unmappable_map (GstMemory *, gsize, GstMapFlags)
{
  // NULL makes gst_memory_map fail, so callers take their error path.
  return NULL;
}

void unmappable_unmap (GstMemory *) {}

/* Sharing keeps a pool's buffers and trimmed buffers usable. */
GstMemory *unmappable_share (GstMemory *memory, gssize offset, gssize size)
{
  GstMemory *shared = g_new0 (GstMemory, 1);
  // A share of a share hangs on the first memory, so parents do not nest.
  GstMemory *parent = memory->parent ? memory->parent : memory;
  // Size -1 means up to the end. Of 100 bytes, a share at offset 20 has 80; a share of that at 10
  // has 70 and starts at 30 of the first memory.
  if (size == -1)
    size = static_cast<gssize> (memory->size) - offset;
  gst_memory_init (shared, static_cast<GstMemoryFlags> (
          GST_MINI_OBJECT_FLAGS (parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
      memory->allocator, parent, memory->maxsize, memory->align,
      memory->offset + offset, static_cast<gsize> (size));
  return shared;
}

void unmappable_allocator_class_init (UnmappableAllocatorClass *klass)
{
  GST_ALLOCATOR_CLASS (klass)->alloc = unmappable_alloc;
  GST_ALLOCATOR_CLASS (klass)->free = unmappable_free;
}

void unmappable_allocator_init (UnmappableAllocator *allocator)
{
  // The map, unmap and share functions are fields of the instance, not of the class, so they are
  // set here.
  GstAllocator *base = GST_ALLOCATOR (allocator);
  base->mem_type = "tarnwick-test-unmappable";
  base->mem_map = unmappable_map;
  base->mem_unmap = unmappable_unmap;
  base->mem_share = unmappable_share;
  GST_OBJECT_FLAG_SET (allocator, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

/* System memory, each one watched with a weak reference that holds the
 * allocator, so that the count outlives whoever releases the memory last. */
struct CountingAllocator {
  GstAllocator parent;
  gint alive;
};
struct CountingAllocatorClass {
  GstAllocatorClass parent_class;
};
G_DEFINE_TYPE (CountingAllocator, counting_allocator, GST_TYPE_ALLOCATOR)

void counting_released (gpointer allocator, GstMiniObject *)
{
  // Atomic, since the last reference may go on a streaming thread. The count drops before the
  // unref, which may free the allocator that holds it.
  g_atomic_int_add (&reinterpret_cast<CountingAllocator *> (allocator)->alive, -1);
  gst_object_unref (allocator);
}

GstMemory *counting_alloc (GstAllocator *allocator, gsize size,
    GstAllocationParams *params)
{
  /* The system allocator by name: this one may be the default. */
  GstAllocator *sysmem = gst_allocator_find (GST_ALLOCATOR_SYSMEM);
  // With NULL here and this allocator as the default, the call would come back to this function
  // without end.
  GstMemory *memory = gst_allocator_alloc (sysmem, size, params);
  gst_object_unref (sysmem);
  // A failed allocation is not counted and takes no reference, so every increment has one release
  // to match it.
  if (memory != NULL) {
    g_atomic_int_inc (&reinterpret_cast<CountingAllocator *> (allocator)->alive);
    gst_mini_object_weak_ref (GST_MINI_OBJECT_CAST (memory), counting_released,
        gst_object_ref (allocator));
  }
  return memory;
}

void counting_allocator_class_init (CountingAllocatorClass *klass)
{
  GST_ALLOCATOR_CLASS (klass)->alloc = counting_alloc;
}

void counting_allocator_init (CountingAllocator *allocator)
{
  GST_ALLOCATOR (allocator)->mem_type = "tarnwick-test-counting";
}

/* An allocator that gives less than asked (half), or nothing, as a
 * device's allocator out of memory may. */
struct MeagreAllocator {
  GstAllocator parent;
  gboolean nothing;
};
struct MeagreAllocatorClass {
  GstAllocatorClass parent_class;
};
G_DEFINE_TYPE (MeagreAllocator, meagre_allocator, GST_TYPE_ALLOCATOR)

GstMemory *meagre_alloc (GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
  if (reinterpret_cast<MeagreAllocator *> (allocator)->nothing)
    return NULL;
  GstAllocator *sysmem = gst_allocator_find (GST_ALLOCATOR_SYSMEM);
  // 1000 bytes asked give 500, and 1 gives 0; prefix and padding from params stay whole.
  GstMemory *memory = gst_allocator_alloc (sysmem, size / 2, params);
  gst_object_unref (sysmem);
  return memory;
}

void meagre_allocator_class_init (MeagreAllocatorClass *klass)
{
  GST_ALLOCATOR_CLASS (klass)->alloc = meagre_alloc;
}

void meagre_allocator_init (MeagreAllocator *allocator)
{
  GST_ALLOCATOR (allocator)->mem_type = "tarnwick-test-meagre";
}

}  // namespace

GstAllocator *counting_allocator_new ()
{
  return GST_ALLOCATOR (g_object_new (counting_allocator_get_type (), NULL));
}

int counting_allocator_alive (GstAllocator *allocator)
{
  return g_atomic_int_get (&reinterpret_cast<CountingAllocator *> (allocator)->alive);
}

GstAllocator *poison_allocator_new ()
{
  return GST_ALLOCATOR (g_object_new (poison_allocator_get_type (), NULL));
}

GstAllocator *unmappable_allocator_new ()
{
  return GST_ALLOCATOR (g_object_new (unmappable_allocator_get_type (), NULL));
}

GstBuffer *unmappable_buffer (gsize size)
{
  GstAllocator *unmappable = unmappable_allocator_new ();
  GstBuffer *buffer = gst_buffer_new ();
  gst_buffer_append_memory (buffer, gst_allocator_alloc (unmappable, size, NULL));
  // The buffer owns the memory and the memory holds the allocator, so this reference can go; the
  // allocator lasts until that memory is freed.
  gst_object_unref (unmappable);
  return buffer;
}

GstAllocator *meagre_allocator_new (bool nothing)
{
  auto *allocator = reinterpret_cast<MeagreAllocator *> (
      g_object_new (meagre_allocator_get_type (), NULL));
  // Set after construction: GObject zeroes the instance, so until here the allocator would give
  // half.
  allocator->nothing = nothing;
  return GST_ALLOCATOR (allocator);
}
