/* Pushes a number of 20 ms buffers through one element in GstHarness, for
 * an instruction count of the whole run (bench/mips_counts.py counts two
 * runs of different lengths, so that start-up and set-up cancel):
 *   tarnwick-harness-loop SUBJECT IN_RATE OUT_RATE BUFFERS
 * SUBJECT is one of the benchmark's (tarnwick, identity, floor,
 * audioresample_q4, audioresample_q0). BUFFERS 0 only makes the registry,
 * afresh, for the counted runs to read. Run from the build folder. */
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_element.h"
#include "harness_run.h"

int main (int argc, char **argv)
{
  if (argc != 5) {
    std::fprintf (stderr, "usage: %s SUBJECT IN_RATE OUT_RATE BUFFERS\n",
        argv[0]);
    return 2;
  }
  const Subject *subject = NULL;
  for (const Subject &s : kSubjects) {
    if (std::strcmp (s.name, argv[1]) == 0)
      subject = &s;
  }
  const RatePair pair = { std::atoi (argv[2]), std::atoi (argv[3]) };
  const long buffers = std::strtol (argv[4], NULL, 10);
  if (subject == NULL || pair.in_rate <= 0 || pair.out_rate <= 0
      || buffers < 0) {
    std::fprintf (stderr, "unknown subject, or bad rates or count\n");
    return 2;
  }

  /* This build's plugin, through a registry of its own; the rest of
   * GStreamer's plugins from the system path the caller gives. The paths
   * are relative to the build folder: an absolute one's length shifts the
   * heap, and with it per-buffer counts by up to a hundred instructions,
   * which must not depend on where the checkout is. For the same reason
   * the registry is made anew, never updated: one that an earlier build
   * or target root left holds other entries. */
  const char *registry = "bench/harness-registry.bin";
  if (buffers == 0)
    g_remove (registry);
  g_setenv ("GST_PLUGIN_PATH_1_0", "src", TRUE);
  g_setenv ("GST_REGISTRY_1_0", registry, TRUE);
  gst_init (NULL, NULL);
  if (!register_floor_element ())
    return 1;
  GstElementFactory *factory = gst_element_factory_find (subject->factory);
  if (factory == NULL) {
    std::fprintf (stderr, "GStreamer element %s not found\n", subject->factory);
    return 1;
  }
  gst_object_unref (factory);
  if (buffers == 0)
    return 0;

  HarnessRun run (*subject, pair);
  for (long b = 0; b < buffers; b++) {
    if (!run.step ()) {
      std::fprintf (stderr, "push failed\n");
      return 1;
    }
  }
  if (!run.kept_up ()) {
    std::fprintf (stderr, "the element held back its output\n");
    return 1;
  }
  return 0;
}
