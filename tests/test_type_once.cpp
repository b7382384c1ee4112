/* The element type is registered once, also when many threads ask for it
 * at the same time on first use. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gsttarnwick.h"

namespace {

TEST (TypeRegistration, ConcurrentFirstCallsRegisterOnce)
{
  /* A second registration would warn; make that fail the test. */
  g_log_set_always_fatal (static_cast<GLogLevelFlags> (
          G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
  ASSERT_EQ (g_type_from_name ("GstTarnwick"), G_TYPE_INVALID);

  constexpr int kThreads = 32;
  std::vector<GType> types (kThreads, G_TYPE_INVALID);
  std::atomic<bool> go (false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back ([&types, &go, i] {
      while (!go.load ())
        std::this_thread::yield ();
      types[i] = gst_tarnwick_get_type ();
    });
  }
  go.store (true);
  for (auto &thread : threads)
    thread.join ();

  const GType registered = g_type_from_name ("GstTarnwick");
  ASSERT_NE (registered, G_TYPE_INVALID);
  for (GType type : types)
    EXPECT_EQ (type, registered);
  EXPECT_EQ (gst_tarnwick_get_type (), registered);
  EXPECT_EQ (g_type_parent (registered), GST_TYPE_BASE_TRANSFORM);
}

}  // namespace
