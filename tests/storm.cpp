/* A storm on real pipelines while they stream. Each round builds one of
 *
 *   audiotestsrc ! capsfilter name=in ! tarnwick ! capsfilter name=out ! fakesink
 *   audiotestsrc ! stereo F32LE at 44100 or 48000 ! audioconvert ! audioresample
 *       ! capsfilter name=in ! tarnwick ! capsfilter name=out ! fakesink
 *
 * sets it PLAYING and lets three threads at it at once: state changes to
 * NULL, READY, PAUSED or PLAYING and back to PLAYING, flushing seeks,
 * changes of the caps of either capsfilter among the accepted pairs
 * (passthrough and downstream caps without a rate included), a few refused
 * pairs for a moment (rates the element does not convert between, such as
 * 11025 -> 16000 or 16000 -> 24000), and new samplesperbuffer values, odd
 * and even. Then, in quiet, the round checks that the pipeline streams at
 * an accepted pair, that a refused pair stops it with a not-negotiated
 * error, and that it streams again when an accepted pair is back and the
 * pipeline is restarted from READY.
 *
 * Checked throughout, on the element's source pad: every output buffer
 * holds whole samples (an even number of bytes); every caps event there is
 * mono S16LE at a rate of the template; every buffer leaves at a pair the
 * element accepts (equal rates, or 8000/16000/32000 to another of them).
 * The element's chain never returns GST_FLOW_ERROR. On the bus: no error
 * but not-negotiated ones (and the source's bare flow errors, see
 * check_message) and no warning from the element but base transform's
 * "not negotiated". In GStreamer's debug log:
 * no warning or error about the element but base transform's own about
 * negotiation and flushing. Caps changed between a caps query and the caps
 * event that follows it, or a query that meets pads a state change is
 * deactivating, make any transform fail to negotiate now and then, so
 * those are counted, not failures. No GLib warning or critical in any
 * domain (G_DEBUG=fatal-criticals in the test environment makes criticals
 * abort; a log handler counts warnings). At gst_deinit GStreamer's leaks
 * tracer must report no object alive (counted as tests/leak_check.cpp
 * does); under ASan, LeakSanitizer checks the same run, which leaves out
 * the pipeline with audioresample (see kWithResampler).
 *
 * Bounded: TARNWICK_STORM_OPERATIONS operations in all (default 240, as
 * meson test runs it; scripts/reliability.sh gives more), and no new
 * operation starts after TARNWICK_STORM_SECONDS (default 40). Prints one
 * line of figures ("storm: ..."). Exit status 0 only if every check held.
 * Run by meson test as "storm" (suite "stress"); stand-alone it needs
 * the plugin folders and registry meson test gives it (meson introspect
 * --tests shows them). */
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "leaks_tracer.h"
#include "rate_pairs.h"
#include "wait_bound.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kControlThreads = 3;
constexpr int kOperationsPerRound = 60;
const int kRates[] = { 8000, 16000, 32000 };

/* Pairs the element refuses: a rate it does not convert from or to. */
struct Pair {
  int in_rate, out_rate;
};
const Pair kRefused[] = { { 11025, 16000 }, { 16000, 24000 }, { 8000, 22050 },
  { 12000, 32000 } };

std::atomic<int> alive_records (0);
std::atomic<int> leak_warnings (0);
std::atomic<int> log_warnings (0);
std::atomic<long> negotiation_warnings (0);   /* and flushing ones */

/* Rounds run one after the other; the one running. */
std::atomic<int> round_number (0);

/* Failures by kind: the first of each kind is printed, with how often
 * each kind came at the end. */
std::mutex failures_lock;
std::map<std::string, long> failures;

void fail (const std::string &kind, const std::string &detail)
{
  std::lock_guard<std::mutex> guard (failures_lock);
  if (failures[kind]++ == 0)
    std::fprintf (stderr, "FAILED: %s: %s\n", kind.c_str (), detail.c_str ());
}

bool accepted (int in_rate, int out_rate)
{
  if (in_rate == out_rate)
    return in_rate >= 8000 && in_rate <= 32000;
  return is_converted (in_rate, out_rate);
}

/* The element of the running round. Compared by address only: the debug
 * log passes objects of every kind, mini objects included, which a type
 * check would misread. */
std::atomic<gpointer> current_element (nullptr);

bool is_tarnwick (gpointer object)
{
  return object != NULL && object == current_element.load ();
}

/* Counts the leaks tracer's "object-alive" records, and warnings about the
 * element; prints both, since the default log function is removed. */
void watch_debug_log (GstDebugCategory *category, GstDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, GstDebugMessage *message, gpointer)
{
  const gchar *text = gst_debug_message_get (message);
  if (text == NULL)
    return;
  if (std::strcmp (gst_debug_category_get_name (category), "GST_TRACER") == 0) {
    if (is_alive_record (category, text)) {
      alive_records++;
      std::fprintf (stderr, "%s\n", text);
    }
    return;
  }
  if (level > GST_LEVEL_WARNING || !is_tarnwick (object))
    return;
  /* What base transform says when set_caps refuses a pair, or when caps
   * change downstream between its caps query and its caps event, or the
   * query meets a pad that a state change is deactivating, or a state
   * change flushes its buffer pool: capsfilter changes and state changes
   * while streaming make all but the first happen to any transform,
   * accepted pairs or not. */
  static const char *const kNegotiation[] = { "FAILED to configure incaps",
    "warning: not negotiated", "transform could not transform",
    "could not get buffer from pool: flushing" };
  if (level == GST_LEVEL_WARNING) {
    for (const char *start : kNegotiation) {
      if (g_str_has_prefix (text, start)) {
        negotiation_warnings++;
        return;
      }
    }
  }
  fail ("a debug-log warning or error about the element", std::string (file) + ":"
      + std::to_string (line) + ":" + function + ": " + text + " in round "
      + std::to_string (round_number.load ()));
}

void count_log_warnings (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  if (is_leak_warning (message))
    leak_warnings++;
  else if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
    log_warnings++;
  g_log_default_handler (domain, level, message, NULL);
}

long env_number (const char *name, long fallback)
{
  const gchar *value = g_getenv (name);
  if (value == NULL || *value == '\0')
    return fallback;
  char *end = NULL;
  const long number = std::strtol (value, &end, 10);
  if (*end != '\0' || number < 0) {
    std::fprintf (stderr, "%s=%s is not a count\n", name, value);
    std::exit (2);
  }
  return number;
}

GstCaps *mono_caps (int rate)
{
  return gst_caps_new_simple ("audio/x-raw", "format", G_TYPE_STRING, "S16LE",
      "channels", G_TYPE_INT, 1, "rate", G_TYPE_INT, rate, NULL);
}

void set_caps (GstElement *filter, GstCaps *caps)
{
  g_object_set (filter, "caps", caps, NULL);
  gst_caps_unref (caps);
}

struct Totals {
  std::atomic<long> operations { 0 };
  std::atomic<long> state_changes { 0 };
  std::atomic<long> seeks { 0 };
  std::atomic<long> caps_changes { 0 };
  std::atomic<long> refused_pairs { 0 };
  std::atomic<long> size_changes { 0 };
  std::atomic<long> buffers { 0 };
  std::atomic<long> not_negotiated { 0 };
  std::atomic<long> upstream_errors { 0 };
  long pipelines = 0;
};

/* One pipeline and what its streaming thread saw. */
struct Round {
  int number = 0;
  GstElement *pipeline = NULL;
  GstElement *source = NULL;
  GstElement *in_filter = NULL;
  GstElement *out_filter = NULL;
  GstPad *sinkpad = NULL;       /* the element's */
  std::atomic<int> out_rate { 0 };       /* of the last caps event on the source pad */
  std::atomic<long> buffers { 0 };
  std::atomic<long> budget { 0 };        /* operations this round may still start */
  Totals *totals = NULL;
};

int current_rate (GstPad *pad)
{
  GstCaps *caps = gst_pad_get_current_caps (pad);
  int rate = 0;
  if (caps != NULL) {
    gst_structure_get_int (gst_caps_get_structure (caps, 0), "rate", &rate);
    gst_caps_unref (caps);
  }
  return rate;
}

/* The element's chain function, wrapped to see what it returns. A sink
 * that a state change deactivates while a buffer is on its way fails that
 * buffer with GST_FLOW_ERROR; the element's source pad then has that as
 * its last flow return. Otherwise GST_FLOW_ERROR is the element's own. */
GstPadChainFunction element_chain;
std::atomic<long> errors_from_downstream (0);

GstFlowReturn watch_chain (GstPad *pad, GstObject *parent, GstBuffer *buffer)
{
  const gsize size = gst_buffer_get_size (buffer);
  const GstFlowReturn flow = element_chain (pad, parent, buffer);
  if (flow != GST_FLOW_ERROR)
    return flow;
  GstPad *srcpad = gst_element_get_static_pad (GST_ELEMENT (parent), "src");
  if (gst_pad_get_last_flow_return (srcpad) == GST_FLOW_ERROR)
    errors_from_downstream++;
  else
    fail ("the element returned GST_FLOW_ERROR", "a buffer of " + std::to_string (size)
        + " bytes in round " + std::to_string (round_number.load ()));
  gst_object_unref (srcpad);
  return flow;
}

/* On the element's source pad, in the streaming thread. A buffer's probe
 * runs only after its caps event went downstream, so the last caps event
 * seen here is the buffer's; the sink pad's caps cannot change meanwhile,
 * since the element's chain holds the sink pad's stream lock. */
GstPadProbeReturn watch_output (GstPad *, GstPadProbeInfo *info, gpointer data)
{
  Round *round = static_cast<Round *> (data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    const gsize size = gst_buffer_get_size (GST_PAD_PROBE_INFO_BUFFER (info));
    const int in_rate = current_rate (round->sinkpad);
    const int out_rate = round->out_rate.load ();
    round->buffers++;
    if (size % 2 != 0)
      fail ("an output buffer of an odd number of bytes", std::to_string (size)
          + " bytes at " + std::to_string (in_rate) + " -> " + std::to_string (out_rate)
          + " in round " + std::to_string (round->number));
    if (!accepted (in_rate, out_rate))
      fail ("a buffer left at a refused pair", std::to_string (in_rate) + " -> "
          + std::to_string (out_rate) + " in round " + std::to_string (round->number));
    return GST_PAD_PROBE_OK;
  }
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT (info);
  if (GST_EVENT_TYPE (event) != GST_EVENT_CAPS)
    return GST_PAD_PROBE_OK;
  GstCaps *caps = NULL;
  gst_event_parse_caps (event, &caps);
  /* GstAudioInfo takes only fixed raw audio caps. */
  GstAudioInfo audio;
  const bool parsed = gst_audio_info_from_caps (&audio, caps);
  const int rate = parsed ? GST_AUDIO_INFO_RATE (&audio) : 0;
  if (!parsed || GST_AUDIO_INFO_FORMAT (&audio) != GST_AUDIO_FORMAT_S16LE
      || GST_AUDIO_INFO_CHANNELS (&audio) != 1 || rate < 8000 || rate > 32000) {
    gchar *text = gst_caps_to_string (caps);
    fail ("output caps not of the template", std::string (text) + " in round "
        + std::to_string (round->number));
    g_free (text);
  }
  round->out_rate = rate;
  return GST_PAD_PROBE_OK;
}

/* GStreamer 1.22's audioresample is not memory-safe under this storm: ASan
 * reports heap overflows in gst_audio_resampler_update (a memmove when the
 * output rate changes) and a use after free when state changes race rate
 * changes, with or without this element after it. Under ASan the storm
 * leaves that pipeline out, so that a report is about our code. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWithResampler = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kWithResampler = false;
#else
constexpr bool kWithResampler = true;
#endif
#else
constexpr bool kWithResampler = true;
#endif

const char *const kShapes[] = {
  "audiotestsrc name=source is-live=false wave=white-noise"
  " ! capsfilter name=in ! tarnwick name=tarnwick ! capsfilter name=out"
  " ! fakesink sync=false",
  "audiotestsrc name=source is-live=false wave=sine"
  " ! audio/x-raw,format=F32LE,channels=2,rate=%d ! audioconvert ! audioresample"
  " ! capsfilter name=in ! tarnwick name=tarnwick ! capsfilter name=out"
  " ! fakesink sync=false",
};

bool build (Round *round, std::mt19937 &random)
{
  const int shape = kWithResampler ? round->number % 2 : 0;
  gchar *description = g_strdup_printf (kShapes[shape], random () % 2 ? 44100 : 48000);
  GError *error = NULL;
  round->pipeline = gst_parse_launch (description, &error);
  g_free (description);
  if (error != NULL) {
    fail ("pipeline", error->message);
    g_clear_error (&error);
    if (round->pipeline != NULL)
      gst_object_unref (round->pipeline);
    round->pipeline = NULL;
    return false;
  }
  if (round->pipeline == NULL) {
    fail ("pipeline", "not made");
    return false;
  }
  GstBin *bin = GST_BIN (round->pipeline);
  round->source = gst_bin_get_by_name (bin, "source");
  round->in_filter = gst_bin_get_by_name (bin, "in");
  round->out_filter = gst_bin_get_by_name (bin, "out");
  GstElement *tarnwick = gst_bin_get_by_name (bin, "tarnwick");
  round->sinkpad = gst_element_get_static_pad (tarnwick, "sink");
  current_element = tarnwick;
  element_chain = GST_PAD_CHAINFUNC (round->sinkpad);
  gst_pad_set_chain_function (round->sinkpad, watch_chain);
  GstPad *srcpad = gst_element_get_static_pad (tarnwick, "src");
  gst_pad_add_probe (srcpad, static_cast<GstPadProbeType> (GST_PAD_PROBE_TYPE_BUFFER
          | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), watch_output, round, NULL);
  gst_object_unref (srcpad);
  gst_object_unref (tarnwick);
  g_object_set (round->source, "samplesperbuffer", static_cast<int> (1 + random () % 1024), NULL);
  set_caps (round->in_filter, mono_caps (kRates[random () % 3]));
  set_caps (round->out_filter, mono_caps (kRates[random () % 3]));
  return true;
}

void tear_down (Round *round)
{
  if (round->pipeline == NULL)
    return;
  gst_element_set_state (round->pipeline, GST_STATE_NULL);
  gst_object_unref (round->sinkpad);
  gst_object_unref (round->source);
  gst_object_unref (round->in_filter);
  gst_object_unref (round->out_filter);
  gst_object_unref (round->pipeline);
}

/* Output caps at one of the element's rates, or sometimes without a rate,
 * which the element then chooses. */
GstCaps *accepted_out_caps (std::mt19937 &random)
{
  if (random () % 6 == 0)
    return gst_caps_from_string ("audio/x-raw");
  return mono_caps (kRates[random () % 3]);
}

/* One control thread: operations until the round's budget or the time is
 * spent. */
void storm (Round *round, unsigned seed, Clock::time_point deadline)
{
  std::mt19937 random (seed);
  Totals *totals = round->totals;
  static const GstState kStates[] = { GST_STATE_NULL, GST_STATE_READY, GST_STATE_PAUSED,
    GST_STATE_PLAYING };
  while (round->budget.fetch_sub (1) > 0 && Clock::now () < deadline) {
    const unsigned kind = random () % 16;
    if (kind < 4) {
      gst_element_set_state (round->pipeline, kStates[random () % 4]);
      std::this_thread::sleep_for (std::chrono::microseconds (random () % 3000));
      gst_element_set_state (round->pipeline, GST_STATE_PLAYING);
      totals->state_changes++;
    } else if (kind < 7) {
      const GstSeekFlags flags = static_cast<GstSeekFlags> (GST_SEEK_FLAG_FLUSH
          | (random () % 2 ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
      gst_element_seek_simple (round->pipeline, GST_FORMAT_TIME, flags,
          static_cast<gint64> (random () % 2000) * GST_MSECOND);
      totals->seeks++;
    } else if (kind < 10) {
      set_caps (round->in_filter, mono_caps (kRates[random () % 3]));
      totals->caps_changes++;
    } else if (kind < 13) {
      set_caps (round->out_filter, accepted_out_caps (random));
      totals->caps_changes++;
    } else if (kind < 14) {
      /* A refused pair for a while, then an accepted one again. */
      const Pair &pair = kRefused[random () % (sizeof kRefused / sizeof kRefused[0])];
      set_caps (round->out_filter, mono_caps (pair.out_rate));
      set_caps (round->in_filter, mono_caps (pair.in_rate));
      std::this_thread::sleep_for (std::chrono::microseconds (random () % 5000));
      set_caps (round->in_filter, mono_caps (kRates[random () % 3]));
      set_caps (round->out_filter, mono_caps (kRates[random () % 3]));
      totals->refused_pairs++;
    } else {
      g_object_set (round->source, "samplesperbuffer", static_cast<int> (1 + random () % 1024),
          NULL);
      totals->size_changes++;
    }
    totals->operations++;
    std::this_thread::sleep_for (std::chrono::microseconds (random () % 8000));
  }
}

/* Errors on the bus, and warnings from the element: only about
 * negotiation (see watch_debug_log for why accepted pairs may give them
 * too); counted. */
void check_message (Round *round, GstMessage *message)
{
  const bool warning = GST_MESSAGE_TYPE (message) == GST_MESSAGE_WARNING;
  if (warning && !is_tarnwick (GST_MESSAGE_SRC (message)))
    return;
  if (!warning && GST_MESSAGE_TYPE (message) != GST_MESSAGE_ERROR)
    return;
  GError *error = NULL;
  gchar *debug = NULL;
  if (warning)
    gst_message_parse_warning (message, &error, &debug);
  else
    gst_message_parse_error (message, &error, &debug);
  /* Base transform warns "not negotiated" (a stream format error) when
   * set_caps refuses; a source stops with a flow error that names the
   * not-negotiated flow return. */
  const bool not_negotiated = warning
      ? g_error_matches (error, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT)
      : (debug != NULL && std::strstr (debug, "not-negotiated") != NULL)
          || g_error_matches (error, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION);
  /* State changes racing caps changes now and then stop the source with
   * a bare flow error, from before or after the element (the element's
   * own flow errors are caught in watch_chain). */
  const bool upstream = !warning && debug != NULL && std::strstr (debug, "reason error (-5)")
      && std::strcmp (GST_MESSAGE_SRC_NAME (message), "source") == 0;
  if (not_negotiated && warning)
    negotiation_warnings++;
  else if (not_negotiated)
    round->totals->not_negotiated++;
  else if (upstream)
    round->totals->upstream_errors++;
  else
    fail (warning ? "a warning from the element" : "an error on the bus",
        std::string (GST_MESSAGE_SRC_NAME (message)) + ": " + error->message + " ("
        + (debug ? debug : "") + ") in round " + std::to_string (round->number));
  g_error_free (error);
  g_free (debug);
}

void drain_bus (Round *round, GstBus *bus, GstClockTime wait)
{
  while (GstMessage *message = gst_bus_timed_pop (bus, wait)) {
    check_message (round, message);
    gst_message_unref (message);
    wait = 0;
  }
}

/* How long check_recovery waits for each state, named in its failures. */
Clock::duration wait_bound ()
{
  return std::chrono::duration_cast<Clock::duration> (
      std::chrono::duration<double> (wait_seconds (60)));
}

std::string within ()
{
  return " within " + std::to_string (static_cast<int> (wait_seconds (60))) + " s";
}

/* Waits until the element has let through a few more buffers. */
bool flowing (Round *round, GstBus *bus)
{
  const long before = round->buffers.load ();
  const Clock::time_point give_up = Clock::now () + wait_bound ();
  while (round->buffers.load () < before + 20 && Clock::now () < give_up)
    drain_bus (round, bus, 10 * GST_MSECOND);
  return round->buffers.load () >= before + 20;
}

/* Waits for a not-negotiated stop on the bus. */
bool stopped_not_negotiated (Round *round, GstBus *bus)
{
  const long before = round->totals->not_negotiated.load ();
  const Clock::time_point give_up = Clock::now () + wait_bound ();
  while (round->totals->not_negotiated.load () == before && Clock::now () < give_up)
    drain_bus (round, bus, 10 * GST_MSECOND);
  return round->totals->not_negotiated.load () > before;
}

void set_pair (Round *round, int in_rate, int out_rate)
{
  set_caps (round->out_filter, mono_caps (out_rate));
  set_caps (round->in_filter, mono_caps (in_rate));
}

/* From READY to PLAYING at an accepted pair; an application restarts a
 * pipeline after an error in this way. */
void restart (Round *round, GstBus *bus, std::mt19937 &random)
{
  gst_element_set_state (round->pipeline, GST_STATE_READY);
  drain_bus (round, bus, 0);
  set_pair (round, kRates[random () % 3], kRates[random () % 3]);
  gst_element_set_state (round->pipeline, GST_STATE_PLAYING);
}

/* After the storm, in quiet: the pipeline streams again at an accepted
 * pair; a refused pair stops it with a not-negotiated error; and it
 * streams once more when an accepted pair is back. */
void check_recovery (Round *round, GstBus *bus, std::mt19937 &random)
{
  const std::string which = "round " + std::to_string (round->number);
  restart (round, bus, random);
  if (!flowing (round, bus)) {
    fail ("no buffers at an accepted pair after the storm" + within (), which);
    return;
  }
  const Pair &refused = kRefused[random () % (sizeof kRefused / sizeof kRefused[0])];
  set_pair (round, refused.in_rate, refused.out_rate);
  if (!stopped_not_negotiated (round, bus))
    fail ("no not-negotiated error at a refused pair" + within (), which + ": "
        + std::to_string (refused.in_rate) + " -> " + std::to_string (refused.out_rate));
  restart (round, bus, random);
  if (!flowing (round, bus))
    fail ("no buffers when an accepted pair came back after a refused one" + within (), which);
}

void run_round (int number, long operations, Clock::time_point deadline, Totals *totals)
{
  Round round;
  round.number = number;
  round_number = number;
  round.totals = totals;
  round.budget = operations;
  std::mt19937 random (static_cast<unsigned> (number) * 7919u + 1u);
  if (!build (&round, random)) {
    tear_down (&round);
    return;
  }
  totals->pipelines++;
  GstBus *bus = gst_element_get_bus (round.pipeline);
  gst_element_set_state (round.pipeline, GST_STATE_PLAYING);

  std::atomic<int> running (kControlThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kControlThreads; t++) {
    threads.emplace_back ([&, t] {
      storm (&round, static_cast<unsigned> (number * kControlThreads + t), deadline);
      running--;
    });
  }
  while (running.load () > 0)
    drain_bus (&round, bus, 5 * GST_MSECOND);
  for (auto &thread : threads)
    thread.join ();

  check_recovery (&round, bus, random);
  tear_down (&round);
  drain_bus (&round, bus, 0);
  gst_bus_set_flushing (bus, TRUE);
  gst_object_unref (bus);
  current_element = nullptr;
  totals->buffers += round.buffers.load ();
}

}  // namespace

int main (int argc, char **argv)
{
  const long operations = env_number ("TARNWICK_STORM_OPERATIONS", 240);
  const long seconds = env_number ("TARNWICK_STORM_SECONDS", 40);

  /* Warnings of every category, to see those about the element; the
   * tracer's records at its level. */
  leaks_tracer_setup (".storm", "*:2,GST_TRACER:7");
  gst_debug_add_log_function (watch_debug_log, NULL, NULL);
  g_log_set_default_handler (count_log_warnings, NULL);
  gst_init (&argc, &argv);
  gst_debug_remove_log_function (gst_debug_log_default);
  if (!leaks_tracer_active ())
    return 1;

  Totals totals;
  const Clock::time_point start = Clock::now ();
  const Clock::time_point deadline = start + std::chrono::seconds (seconds);
  for (int number = 0; totals.operations.load () < operations && Clock::now () < deadline;
       number++) {
    const long left = operations - totals.operations.load ();
    run_round (number, std::min<long> (left, kOperationsPerRound), deadline, &totals);
  }
  const double elapsed = std::chrono::duration<double> (Clock::now () - start).count ();

  gst_deinit ();
  std::printf ("storm: %ld operations (%ld state changes, %ld flushing seeks, %ld caps changes,"
      " %ld refused pairs, %ld buffer sizes) on %ld pipelines in %.1f s, %ld buffers out of"
      " the element, %ld not-negotiated stops, %ld bare flow-error stops (%ld from downstream),"
      " %ld negotiation warnings, %d objects leaked\n",
      totals.operations.load (), totals.state_changes.load (), totals.seeks.load (),
      totals.caps_changes.load (), totals.refused_pairs.load (), totals.size_changes.load (),
      totals.pipelines, elapsed, totals.buffers.load (), totals.not_negotiated.load (),
      totals.upstream_errors.load (), errors_from_downstream.load (),
      negotiation_warnings.load (), alive_records.load ());
  if (alive_records > 0 || leak_warnings > 0)
    fail ("the leaks tracer reported objects alive at gst_deinit",
        std::to_string (alive_records.load ()));
  if (log_warnings > 0)
    fail ("GLib warnings or criticals", std::to_string (log_warnings.load ()));
  if (totals.operations.load () == 0 || totals.buffers.load () == 0)
    fail ("the storm did nothing", "");
  for (const auto &kind : failures)
    std::fprintf (stderr, "FAILED %ld times: %s\n", kind.second, kind.first.c_str ());
  return failures.empty () ? 0 : 1;
}
