/*
 * Switches on GStreamer's leaks tracer through environment variables, which gst_init reads, and
 * recognises the tracer and its output by their text.
 */
#include "leaks_tracer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void leaks_tracer_setup (const char *registry_suffix, const char *debug_default)
{
  // With no registry named and a suffix of "-x", the file is registry.bin-x in the working
  // directory.
  const gchar *registry = g_getenv ("GST_REGISTRY_1_0");
  const std::string own = std::string (registry ? registry : "registry.bin")
      + registry_suffix;
  std::remove (own.c_str ());
  g_setenv ("GST_REGISTRY_1_0", own.c_str (), TRUE);
  g_setenv ("GST_TRACERS", "leaks", TRUE);
  g_setenv ("GST_DEBUG", debug_default, FALSE);
}

bool leaks_tracer_active ()
{
  GList *tracers = gst_tracing_get_active_tracers ();
  bool active = false;
  for (GList *t = tracers; t != NULL; t = t->next)
    active |= g_str_has_prefix (G_OBJECT_TYPE_NAME (t->data), "GstLeaksTracer");
  // The list comes with a reference on each tracer, so both the references and the list are
  // released here.
  g_list_free_full (tracers, gst_object_unref);
  if (!active)
    std::fprintf (stderr, "the leaks tracer is not active\n");
  return active;
}

bool is_alive_record (GstDebugCategory *category, const gchar *text)
{
  return std::strcmp (gst_debug_category_get_name (category), "GST_TRACER") == 0
      && text != NULL && g_str_has_prefix (text, "object-alive, ");
}

bool is_leak_warning (const gchar *message)
{
  return message != NULL && std::strstr (message, "Leaks detected") != NULL;
}
