/* Source locations in messages, as paths from the project root. */
#pragma once

#include <glib.h>

/* The compiler sees a file by the path it was given ("../src/x.cpp" from a
 * build folder, or an absolute one); messages name it from the project
 * root, so they read the same wherever the project was built. */
constexpr const char *tarnwick_source_path (const char *file)
{
  const char *from = file;
  for (const char *p = file; *p != '\0'; p++) {
    if ((p == file || p[-1] == '/') && p[0] == 's' && p[1] == 'r'
        && p[2] == 'c' && p[3] == '/')
      from = p;
  }
  return from;
}

/* A broken caller contract: stops the process with GLib's assertion message
 * (NULL log domain, file, line, function, expression). Unlike g_assert it
 * never compiles away, so the expression is always evaluated. */
#define TARNWICK_ASSERT(expr)                                           \
  G_STMT_START {                                                        \
    if (G_LIKELY (expr)) {                                              \
    } else {                                                            \
      g_assertion_message_expr (NULL, tarnwick_source_path (__FILE__),  \
          __LINE__, __func__, #expr);                                   \
    }                                                                   \
  } G_STMT_END
