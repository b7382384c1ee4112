/* GStreamer's leaks tracer for a test program. It lists every GstObject and
 * GstMiniObject still alive at gst_deinit: one "object-alive" record each
 * under GST_TRACER:7, then a warning. */
#pragma once

#include <gst/gst.h>

/* Before gst_init: the tracer, GST_DEBUG (debug_default unless the
 * environment sets it), and a registry of its own beside the one the
 * environment names (its name plus suffix), scanned afresh each run:
 * GStreamer then makes its tracer factories by registering them, which is
 * where the one of them it never releases shows in the suppression files. */
void leaks_tracer_setup (const char *registry_suffix, const char *debug_default);

/* After gst_init: whether the tracer runs; says so on stderr if not. */
bool leaks_tracer_active ();

/* For a debug log function: whether the message is an object-alive record. */
bool is_alive_record (GstDebugCategory *category, const gchar *text);

/* For a GLib log handler: whether the message is the tracer's warning. */
bool is_leak_warning (const gchar *message);
