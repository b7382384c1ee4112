/* How long a test waits for a state it expects (a buffer, EOS, a bus
 * message) before it fails, saying which state it waited for. Generous,
 * since valgrind on a loaded machine is slow, and times
 * TARNWICK_TIMEOUT_MULTIPLIER where that is set (scripts/reliability.sh
 * sets it with meson's --timeout-multiplier), so that the bound scales
 * with meson's own timeout and still runs out before it. */
#pragma once

#include <glib.h>

inline double timeout_multiplier ()
{
  const gchar *text = g_getenv ("TARNWICK_TIMEOUT_MULTIPLIER");
  const double factor = text != NULL ? g_ascii_strtod (text, NULL) : 1.0;
  return factor >= 1.0 ? factor : 1.0;
}

/* SECONDS, scaled; in seconds. */
inline double wait_seconds (double seconds)
{
  return seconds * timeout_multiplier ();
}
