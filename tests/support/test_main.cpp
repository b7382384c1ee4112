/* Entry of the test programs: GStreamer is initialised once, with the
 * registry and plugin path that meson's test environment points at the
 * build. */
#include <gst/gst.h>
#include <gtest/gtest.h>

int main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  /* Death tests re-run the binary rather than fork a threaded process,
   * unless the environment chooses (GTEST_DEATH_TEST_STYLE): under qemu-user
   * a re-run binary would not be started by the emulator. */
  if (g_getenv ("GTEST_DEATH_TEST_STYLE") == NULL)
    GTEST_FLAG_SET (death_test_style, "threadsafe");
  gst_init (&argc, &argv);
  const int result = RUN_ALL_TESTS ();
  gst_deinit ();
  return result;
}
