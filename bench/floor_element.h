/* "floor": a transform with tarnwick's caps and buffer sizes that only
 * allocates, maps and unmaps its output, the least any converting element
 * costs per buffer. */
#pragma once

#include <gst/gst.h>

constexpr const char *kFloorElementName = "tarnwickbenchfloor";

/* Registers the element with the application's registry. */
gboolean register_floor_element ();
