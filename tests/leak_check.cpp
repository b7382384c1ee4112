/* GStreamer's leaks tracer over real pipelines that renegotiate through
 * every conversion, both factor-of-four paths at buffer sizes of one and of
 * several blocks, going down in place, a refused pair and a downstream
 * pool that is too small.
 * The tracer lists every GstObject and GstMiniObject still alive at
 * gst_deinit (one "object-alive" record each under GST_TRACER:7, then a
 * warning); this program counts them and fails unless there are none.
 *
 * Exit status 0 only if every pipeline gave what it should and nothing
 * leaked. Run by meson test as "leaks"; stand-alone it needs
 * the plugin folders and registry meson test gives it (meson introspect
 * --tests shows them). */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_pipeline.h"
#include "leaks_tracer.h"
#include "pool_probe.h"
#include "wait_bound.h"

namespace {

std::atomic<int> alive_records (0);
std::atomic<int> leak_warnings (0);
int failures = 0;

void check (bool ok, const std::string &what)
{
  if (!ok) {
    std::fprintf (stderr, "FAILED: %s\n", what.c_str ());
    failures++;
  }
}

/* Counts the tracer's "object-alive" records; the default log function
 * still prints them, so a leak shows with its type and address. */
void count_alive (GstDebugCategory *category, GstDebugLevel, const gchar *,
    const gchar *, gint, GObject *, GstDebugMessage *message, gpointer)
{
  if (is_alive_record (category, gst_debug_message_get (message)))
    alive_records++;
}

void count_warnings (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  if (is_leak_warning (message))
    leak_warnings++;
  g_log_default_handler (domain, level, message, NULL);
}

GstBuffer *samples (std::size_t n, guint seed)
{
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, 2 * n, NULL);
  GstMapInfo map;
  gst_buffer_map (buffer, &map, GST_MAP_WRITE);
  for (std::size_t i = 0; i < map.size; i++)
    map.data[i] = static_cast<guint8> ((i * 31 + seed * 7) ^ (i >> 3));
  gst_buffer_unmap (buffer, &map);
  return buffer;
}

/* One step of a stream: the rates from here on and the buffer sizes (in
 * samples) pushed at them. */
struct Step {
  int in_rate, out_rate;
  std::vector<std::size_t> sizes;
};

/* The bytes a step gives: going down, an unpaired sample waits for the
 * next buffer of its step; a change of pair drops it. */
std::size_t step_bytes (const Step &step)
{
  std::size_t bytes = 0;
  std::size_t carried[2] = { 0, 0 };
  for (std::size_t n : step.sizes) {
    std::size_t samples = n;
    for (int slot = 0; slot < 2 && step.in_rate > step.out_rate; slot++) {
      if (slot == 1 && step.in_rate != 4 * step.out_rate)
        break;
      const std::size_t total = samples + carried[slot];
      samples = total / 2;
      carried[slot] = total % 2;
    }
    if (step.out_rate > step.in_rate)
      samples = n * static_cast<std::size_t> (step.out_rate / step.in_rate);
    bytes += 2 * samples;
  }
  return bytes;
}

struct Outcome {
  std::size_t bytes_out = 0;
  std::string error;            /* empty: the stream reached EOS */
};

/* appsrc ! tarnwick ! capsfilter ! appsink through the steps, changing the
 * caps of appsrc and of the capsfilter between steps. */
Outcome run (const std::vector<Step> &steps, bool small_pool)
{
  AppPipeline p (steps.front ().in_rate, steps.front ().out_rate);
  if (small_pool)
    add_pool_probe (p.tarnwick, 16);
  p.play ();

  Outcome outcome;
  guint seed = 0;
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < steps.size (); i++) {
    const Step &step = steps[i];
    p.set_output_rate (step.out_rate);
    p.set_input_rate (step.in_rate);
    for (std::size_t n : step.sizes)
      gst_app_src_push_buffer (GST_APP_SRC (p.src), samples (n, seed++));
    /* The step's output is all through before the next caps change (the
     * capsfilter's caps are not serialised with the buffers), or the
     * stream has stopped with an error, which finish () takes. */
    wanted += step_bytes (step);
    const gint64 give_up = g_get_monotonic_time ()
        + static_cast<gint64> (wait_seconds (60) * G_USEC_PER_SEC);
    Bytes out;
    while (outcome.bytes_out < wanted) {
      if (p.pull (&out, 50 * GST_MSECOND)) {
        outcome.bytes_out += out.size ();
        continue;
      }
      if (p.stopped ())
        break;
      if (g_get_monotonic_time () > give_up) {
        std::fprintf (stderr, "step %zu: %zu of %zu bytes out after %.0f s; going on\n", i,
            outcome.bytes_out, wanted, wait_seconds (60));
        break;
      }
    }
  }
  for (const Bytes &out : p.finish ())
    outcome.bytes_out += out.size ();
  if (!p.ended)
    outcome.error = "no EOS or error within " + std::to_string (static_cast<int> (wait_seconds (60))) + " s";
  else if (p.error != NULL)
    outcome.error = p.error->message;
  return outcome;
}

}  // namespace

int main (int argc, char **argv)
{
  /* A registry of its own, scanned afresh each run: GStreamer then makes
   * its tracer factories by registering them, which is where the one of
   * them it never releases shows in the suppression files. */
  const gchar *registry = g_getenv ("GST_REGISTRY_1_0");
  const std::string own = std::string (registry ? registry : "registry.bin") + ".leaks";
  std::remove (own.c_str ());
  setenv ("GST_REGISTRY_1_0", own.c_str (), 1);
  setenv ("GST_TRACERS", "leaks", 1);
  if (g_getenv ("GST_DEBUG") == NULL)
    setenv ("GST_DEBUG", "GST_TRACER:7", 1);
  gst_debug_add_log_function (count_alive, NULL, NULL);
  g_log_set_default_handler (count_warnings, NULL);
  gst_init (&argc, &argv);

  GList *tracers = gst_tracing_get_active_tracers ();
  bool have_leaks_tracer = false;
  for (GList *t = tracers; t != NULL; t = t->next)
    have_leaks_tracer |= g_str_has_prefix (G_OBJECT_TYPE_NAME (t->data), "GstLeaksTracer");
  g_list_free_full (tracers, gst_object_unref);
  if (!have_leaks_tracer) {
    std::fprintf (stderr, "the leaks tracer is not active\n");
    return 1;
  }

  {
    /* Through every accepted pair and both factor-of-four paths, with
     * sizes that leave samples pending and that take several blocks between
     * the stages; appsrc's buffers are the element's alone, so going down
     * they are converted in place. */
    const std::vector<Step> steps = {
      { 8000, 32000, { 160, 160, 80, 81, 80 } },
      { 32000, 8000, { 640, 640, 320, 322, 7, 5000 } },
      { 16000, 32000, { 160, 1 } },
      { 16000, 16000, { 160 } },
      { 32000, 16000, { 320, 0, 3 } },
      { 8000, 32000, { 160, 33, 1000 } },
      { 16000, 8000, { 320 } },
      { 8000, 16000, { 160 } },
      { 32000, 8000, { 640 } },
    };
    std::size_t expected = 0;
    for (const Step &step : steps)
      expected += step_bytes (step);
    const Outcome outcome = run (steps, false);
    check (outcome.error.empty (), "renegotiating pipeline: " + outcome.error);
    check (outcome.bytes_out == expected, "renegotiating pipeline gave "
        + std::to_string (outcome.bytes_out) + " bytes, not " + std::to_string (expected));
  }
  {
    const Outcome outcome = run ({ { 8000, 32000, { 160 } }, { 11025, 32000, { 160, 160, 160 } } },
        false);
    check (!outcome.error.empty (), "a refused pair stopped the pipeline with an error");
  }
  {
    const Outcome outcome = run ({ { 8000, 32000, { 160 } } }, true);
    check (outcome.error.find ("too small") != std::string::npos,
        "a pool of too small buffers is an element error, not: " + outcome.error);
  }
  gst_deinit ();
  std::printf ("leaked objects: %d\n", alive_records.load ());
  check (alive_records == 0 && leak_warnings == 0, "the leaks tracer reported "
      + std::to_string (alive_records.load ()) + " objects alive at gst_deinit");
  return failures == 0 ? 0 : 1;
}
