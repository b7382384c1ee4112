/* A buffer mapping that unmaps itself when it goes out of scope. */
#pragma once

#include <gst/gst.h>

struct ScopedMap : GstMapInfo {
  /* A NULL buffer gives an empty, unmapped mapping. */
  ScopedMap (GstBuffer *buffer, GstMapFlags flags)
    : GstMapInfo GST_MAP_INFO_INIT, buffer_ (buffer),
      mapped (buffer != NULL && gst_buffer_map (buffer, this, flags))
  {
  }
  ~ScopedMap ()
  {
    if (mapped)
      gst_buffer_unmap (buffer_, this);
  }
  ScopedMap (const ScopedMap &) = delete;
  ScopedMap &operator= (const ScopedMap &) = delete;

  GstBuffer *buffer_;
  const bool mapped;
};
