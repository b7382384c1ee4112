/* The two filter stages: each maps its buffers, runs its kernel over the
 * samples, writes the slot's record back and unmaps. */
#pragma once

#include "gsttarnwick.h"

G_BEGIN_DECLS

/* Writes twice as many samples as the input holds. The output must be
 * exactly twice the input's size: anything else stops the process. */
GstFlowReturn upsample_2x (FilterState *state, GstBuffer *inbuf,
    GstBuffer *outbuf);

/* Writes one sample per input pair; an unpaired last sample is not read.
 * GST_FLOW_ERROR if the output cannot hold those samples. */
GstFlowReturn downsample_2x (FilterState *state, GstBuffer *inbuf,
    GstBuffer *outbuf);

G_END_DECLS
