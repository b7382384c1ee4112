/* The tarnwick element: mono S16LE between 8000, 16000 and 32000 Hz. */
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "rateconverter.h"

G_BEGIN_DECLS

#define GST_TYPE_TARNWICK (gst_tarnwick_get_type ())
#define GST_TARNWICK(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), GST_TYPE_TARNWICK, GstTarnwick))
/* For the calls of every buffer, which the base class only makes on its own
 * instances. */
#define GST_TARNWICK_CAST(obj) ((GstTarnwick *) (obj))

/* What the next input buffer's timestamp is checked for. */
enum class NextBuffer : gint {
  kCounted,         /* the count goes on: jitter stays, a jump resynchronises */
  kResync,          /* the count starts again, at its timestamp (or the count's) */
  kCheckSegment,    /* after a new segment: pending bytes stay unless it jumps */
  kCheckDiscont,    /* a discontinuity: pending bytes stay only if it carries on */
  kMeasureLoss,     /* bytes were lost before it: its timestamp says how many */
};

typedef struct {
  GstBaseTransform parent;

  /* Negotiated rates in Hz; 0 until caps are set. */
  gint32 in_rate;
  gint32 out_rate;

  /* The conversion, its filter records, what is pending and where the
   * stream is. */
  RateConverter converter;

  /* The base class passes buffers through (equal caps). */
  gboolean passthrough;

  /* Where converted output buffers come from: downstream's pool or
   * allocator as the allocation query settled them (refs of the element's
   * own; NULL for none). */
  GstBufferPool *pool;
  gboolean pool_active;
  GstAllocator *allocator;
  GstAllocationParams params;

  /* Output timestamps and offsets are counted from the converter's counts:
   * t0 is the time of the first output sample since the last
   * resynchronisation (GST_CLOCK_TIME_NONE when the stream is untimed) and
   * offset0 its offset at the output rate. */
  GstClockTime t0;
  guint64 offset0;
  /* Where the count puts the next input byte, while t0 is known. */
  GstClockTime expected;
  NextBuffer next;
  /* The next output buffer starts after a resynchronisation. */
  gboolean discont;

  /* The input buffer before_transform last saw, and its size, which the
   * QoS check and the conversion of the same buffer read again. */
  GstBuffer *sized;
  gsize sized_bytes;

  /* Nanoseconds of one input byte (half a sample) and of one output
   * sample, for the timestamps; 0 when not a whole number. */
  guint32 in_byte_ns;
  guint32 out_ns;

} GstTarnwick;

typedef struct {
  GstBaseTransformClass parent_class;
} GstTarnwickClass;

GType gst_tarnwick_get_type (void);

/* The pad templates, which the plugin's entry makes before it registers
 * the element; they live for the rest of the process. */
extern GstPadTemplate *gst_tarnwick_src_template;
extern GstPadTemplate *gst_tarnwick_sink_template;

G_END_DECLS
