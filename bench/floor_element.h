/* "floor": a transform with tarnwick's caps and buffer sizes that only
 * allocates, maps and unmaps its output, the least any converting element
 * costs per buffer; and "copy", the same that also maps its input and
 * fills its output with copies of it, the least a converting element that
 * reads and writes every sample costs. */
#pragma once

#include <gst/gst.h>

constexpr const char *kFloorElementName = "tarnwickbenchfloor";
constexpr const char *kCopyElementName = "tarnwickbenchcopy";

/* Registers both elements with the application's registry. */
gboolean register_floor_element ();
