/* The rate pairs the element converts and the record of a filter slot,
 * which the converter, its stages and the element share. No GStreamer
 * types. */
#pragma once

#include <glib.h>

#include "ratekernels.h"

/* The record of one filter slot. Seeded by the slot's first sample and never
 * reset; whichever filter runs in the slot carries on from it. */
typedef struct {
  gboolean initialized;
  gint32 history[kHistoryWords];        /* h0 (oldest) to h4 */
  gint32 feedback;
} FilterState;

/* kCopy: equal rates that still reach the transform (the samples are copied
 * over). kNone is 0, what a new instance holds. */
enum class Conversion : gint { kNone, kCopy, kUp2, kUp4, kDown2, kDown4 };

/* The rate pairs the element converts: the conversion of a pair, the rates
 * the fixation tries and the templates' bounds all follow from this table,
 * so a new pair is one line here. */
struct ConvertedPair {
  gint in_rate;
  gint out_rate;
  Conversion conversion;
};

inline constexpr ConvertedPair kConversions[] = {
  { 8000, 16000, Conversion::kUp2 }, { 16000, 32000, Conversion::kUp2 },
  { 8000, 32000, Conversion::kUp4 }, { 16000, 8000, Conversion::kDown2 },
  { 32000, 16000, Conversion::kDown2 }, { 32000, 8000, Conversion::kDown4 },
};

constexpr gint lowest_converted_rate ()
{
  gint lowest = G_MAXINT;
  for (const ConvertedPair &p : kConversions) {
    lowest = p.in_rate < lowest ? p.in_rate : lowest;
    lowest = p.out_rate < lowest ? p.out_rate : lowest;
  }
  return lowest;
}

constexpr gint highest_converted_rate ()
{
  gint highest = 0;
  for (const ConvertedPair &p : kConversions) {
    highest = p.in_rate > highest ? p.in_rate : highest;
    highest = p.out_rate > highest ? p.out_rate : highest;
  }
  return highest;
}

Conversion conversion_for (gint in_rate, gint out_rate);
