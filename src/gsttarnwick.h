/* The tarnwick element: mono S16LE between 8000, 16000 and 32000 Hz. */
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "ratekernels.h"

G_BEGIN_DECLS

#define GST_TYPE_TARNWICK (gst_tarnwick_get_type ())
#define GST_TARNWICK(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), GST_TYPE_TARNWICK, GstTarnwick))

/* The record of one filter slot. Seeded by the slot's first sample and never
 * reset; whichever filter runs in the slot carries on from it. */
typedef struct {
  gboolean initialized;
  gint32 history[kHistoryWords];        /* h0 (oldest) to h4 */
  gint32 feedback;
} FilterState;

/* What the last buffer left incomplete, put in front of the next one: the
 * first byte of a sample split between two buffers, and going down each
 * slot's unpaired sample. Dropped on a flush, a discontinuity, a stop and a
 * change of rate pair, which begin another stretch of the stream. */
typedef struct {
  gboolean has_byte;
  guint8 byte;
  gboolean has_sample[2];       /* per slot: stage1, stage2 */
  gint16 sample[2];
} PendingInput;

typedef struct {
  GstBaseTransform parent;

  /* First stage of every conversion. */
  FilterState stage1;

  /* Negotiated rates in Hz; 0 until caps are set. */
  gint32 in_rate;
  gint32 out_rate;

  /* Second stage of the factor-of-four conversions, and the buffer between
   * the two stages (owned, NULL until first needed). */
  FilterState stage2;
  GstBuffer *intermediate;

  PendingInput pending;

  /* The conversion of the negotiated rates, looked up once by set_caps. */
  gint conversion;

  /* Nanoseconds of half an input sample and of one output sample, for the
   * output timestamps; 0 when the rate's period is not a whole number of
   * nanoseconds. */
  guint32 half_in_ns;
  guint32 out_ns;
} GstTarnwick;

typedef struct {
  GstBaseTransformClass parent_class;
} GstTarnwickClass;

GType gst_tarnwick_get_type (void);

G_END_DECLS
