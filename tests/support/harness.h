/* An owner of GstHarness for the tests. */
#pragma once

#include <gst/check/gstharness.h>

/* Owns a harness, and the bus its element posts on if it has one of the
 * test's, so that a failed ASSERT_*, which returns from the test, still
 * tears them down. Passes for the GstHarness * it holds. */
class Harness {
public:
  explicit Harness (GstHarness *h, GstBus *bus = NULL) : h_ (h), bus_ (bus) {}
  Harness (Harness &&other) noexcept : h_ (other.h_), bus_ (other.bus_)
  {
    other.h_ = NULL;
    other.bus_ = NULL;
  }
  Harness (const Harness &) = delete;
  Harness &operator= (const Harness &) = delete;
  Harness &operator= (Harness &&) = delete;
  ~Harness () { teardown (); }

  operator GstHarness * () const { return h_; }
  GstHarness *operator-> () const { return h_; }
  GstBus *bus () const { return bus_; }

  /* Tears down now: the element is released. The element holds the bus,
   * and the state changes of the teardown queue messages on it that hold
   * the element: flushing them breaks the cycle. */
  void teardown ()
  {
    if (h_ != NULL)
      gst_harness_teardown (h_);
    if (bus_ != NULL) {
      gst_bus_set_flushing (bus_, TRUE);
      gst_object_unref (bus_);
    }
    h_ = NULL;
    bus_ = NULL;
  }

private:
  GstHarness *h_;
  GstBus *bus_;
};
