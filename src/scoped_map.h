/* A buffer mapping that unmaps itself when it goes out of scope. */
#pragma once

#include <gst/gst.h>

struct ScopedMap : GstMapInfo {
  /* Only what is read before a mapping: gst_buffer_map fills the rest. */
  ScopedMap ()
  {
    data = NULL;
    size = 0;
  }
  ~ScopedMap () { unmap (); }
  ScopedMap (const ScopedMap &) = delete;
  ScopedMap &operator= (const ScopedMap &) = delete;

  /* Maps the buffer; false if it cannot be mapped. Not while mapped. */
  bool map (GstBuffer *buffer, GstMapFlags flags)
  {
    if (!gst_buffer_map (buffer, this, flags))
      return false;
    buffer_ = buffer;
    return true;
  }

  void unmap ()
  {
    if (buffer_ != NULL)
      gst_buffer_unmap (buffer_, this);
    buffer_ = NULL;
    data = NULL;
    size = 0;
  }

private:
  GstBuffer *buffer_ = NULL;
};
