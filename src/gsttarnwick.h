/* The tarnwick element: mono S16LE between 8000, 16000 and 32000 Hz. */
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "ratestream.h"

G_BEGIN_DECLS

#define GST_TYPE_TARNWICK (gst_tarnwick_get_type ())
#define GST_TARNWICK(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), GST_TYPE_TARNWICK, GstTarnwick))
/* For the calls of every buffer, which the base class only makes on its own
 * instances. */
#define GST_TARNWICK_CAST(obj) ((GstTarnwick *) (obj))

typedef struct {
  GstBaseTransform parent;

  /* First stage of every conversion. */
  FilterState stage1;

  /* Negotiated rates in Hz; 0 until caps are set. */
  gint32 in_rate;
  gint32 out_rate;

  /* Second stage of the factor-of-four conversions, and the buffer between
   * the two stages (owned, NULL until first needed). It is nobody else's,
   * so it stays mapped for as long as the element holds it. */
  FilterState stage2;
  GstBuffer *intermediate;
  GstMapInfo intermediate_map;

  PendingInput pending;

  /* The conversion of the negotiated rates, looked up once by set_caps. */
  Conversion conversion;

  /* Where converted output buffers come from: downstream's pool or
   * allocator as the allocation query settled them (refs of the element's
   * own; NULL for none). */
  GstBufferPool *pool;
  gboolean pool_active;
  GstAllocator *allocator;
  GstAllocationParams params;

  /* Where the stream goes on: the time just after the last input byte, or
   * GST_CLOCK_TIME_NONE when it is not known. */
  GstClockTime next_pts;

  /* Nanoseconds of half an input sample and of one output sample, for the
   * output timestamps; 0 when the rate's period is not a whole number of
   * nanoseconds. */
  guint32 half_in_ns;
  guint32 out_ns;

  /* The output period as (divisor << shift) with an odd divisor, for the
   * sample offsets in 32-bit divisions; divisor 0 when it is 2^16 or more. */
  guint32 offset_divisor;
  guint32 offset_shift;
} GstTarnwick;

typedef struct {
  GstBaseTransformClass parent_class;
} GstTarnwickClass;

GType gst_tarnwick_get_type (void);

G_END_DECLS
