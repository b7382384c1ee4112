/* Many element instances in many threads at once. 32 threads ask for the
 * element at the same moment, as a rule before the plugin was loaded, so
 * the plugin is loaded and the type registered under contention (a second
 * registration would be a fatal critical here); each thread
 * then drives its own harness through its own sequence of rate pairs
 * (conversions, passthrough, a refused pair) with thousands of buffers of
 * varying sizes. Every thread's outputs must equal those of the same work
 * done on one thread afterwards. Built for the sanitizer runs too, where
 * ThreadSanitizer or AddressSanitizer watch the element's memory. */
#include <atomic>
#include <thread>

#include "tarnwick_test.h"

namespace {

constexpr int kThreads = 32;
constexpr int kBuffersPerThread = 2000;
constexpr int kBuffersPerPair = 250;

/* The six conversions, passthrough, and a pair the element refuses. */
const std::vector<RatePair> kPairs = [] {
  std::vector<RatePair> pairs (std::begin (kConvertedPairs), std::end (kConvertedPairs));
  pairs.push_back ({ 16000, 16000 });
  pairs.push_back (kRefusedPairs[1]);
  return pairs;
} ();
const int kPairCount = static_cast<int> (kPairs.size ());

/* What one thread saw: a digest of every flow return and output byte. */
struct Result {
  uint64_t digest = 1469598103934665603ull;   /* FNV-1a */
  std::size_t buffers_out = 0;
  std::size_t bytes_out = 0;

  void add (uint64_t value)
  {
    for (int k = 0; k < 8; k++) {
      digest ^= (value >> (8 * k)) & 0xff;
      digest *= 1099511628211ull;
    }
  }
  bool operator== (const Result &o) const
  {
    return digest == o.digest && buffers_out == o.buffers_out && bytes_out == o.bytes_out;
  }
};

/* Thread t's work on harness h: its pairs in its own order, changing every
 * kBuffersPerPair buffers, and buffer sizes from its own generator, odd
 * byte counts included. */
Result run_work (GstHarness *h, int t)
{
  Result result;
  std::mt19937 generator (static_cast<uint32_t> (1000 + t));
  std::uniform_int_distribution<int> bytes (0, 2049);
  std::uniform_int_distribution<int> sample (-32768, 32767);
  for (int b = 0; b < kBuffersPerThread; b++) {
    if (b % kBuffersPerPair == 0) {
      const RatePair &pair = kPairs[(t + b / kBuffersPerPair * 3) % kPairCount];
      gst_harness_set_caps_str (h, raw_caps (pair.in_rate).c_str (),
          raw_caps (pair.out_rate).c_str ());
    }
    Bytes in (static_cast<std::size_t> (bytes (generator)));
    for (uint8_t &byte : in)
      byte = static_cast<uint8_t> (sample (generator));
    const GstFlowReturn flow = gst_harness_push (h, buffer_of (in));
    result.add (static_cast<uint64_t> (flow));
    while (GstBuffer *out = gst_harness_try_pull (h)) {
      const Bytes got = take_bytes (out);
      result.buffers_out++;
      result.bytes_out += got.size ();
      result.add (got.size ());
      for (uint8_t byte : got)
        result.add (byte);
    }
  }
  return result;
}

TEST (Stress, ManyInstancesInManyThreadsMatchOneThread)
{
  /* With an up-to-date registry nothing has loaded the plugin yet, and the
   * threads' first use does. (A registry scanned in this process, as the
   * sanitizer runs do, has loaded it already.) */
  const bool first_use = g_type_from_name ("GstTarnwick") == G_TYPE_INVALID;

  std::vector<Result> concurrent (kThreads);
  std::vector<GType> types (kThreads, G_TYPE_INVALID);
  std::atomic<int> ready (0);
  std::atomic<bool> go (false);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back ([&, t] {
      ready++;
      while (!go.load ())
        std::this_thread::yield ();
      Harness h (gst_harness_new ("tarnwick"));
      types[t] = G_OBJECT_TYPE (h->element);
      concurrent[t] = run_work (h, t);
    });
  }
  while (ready.load () < kThreads)
    std::this_thread::yield ();
  go.store (true);
  for (auto &thread : threads)
    thread.join ();

  const GType registered = g_type_from_name ("GstTarnwick");
  ASSERT_NE (registered, G_TYPE_INVALID);
  std::size_t buffers = 0;
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ (types[t], registered) << "thread " << t;
    Harness h (gst_harness_new ("tarnwick"));
    const Result alone = run_work (h, t);
    h.teardown ();
    EXPECT_TRUE (concurrent[t] == alone) << "thread " << t << ": "
        << concurrent[t].buffers_out << " buffers, " << concurrent[t].bytes_out
        << " bytes; alone " << alone.buffers_out << " buffers, " << alone.bytes_out << " bytes";
    EXPECT_GT (alone.buffers_out, 0u);
    buffers += alone.buffers_out;
  }
  std::printf ("%d threads, %d buffers pushed, %zu converted or passed on; "
      "plugin %s\n", kThreads, kThreads * kBuffersPerThread, buffers,
      first_use ? "loaded by the threads' first use" : "loaded before the threads");
}

}  // namespace
