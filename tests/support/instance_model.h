/* An instance of the element as a model, for the tests and the fuzz target
 * to judge it by. */
#pragma once

#include "reference_filters.h"
#include "samples.h"

/* An instance as the tests expect it to behave, built on the plain
 * reference filters: two slot records, each seeded by the first sample its
 * slot reads, what a buffer leaves pending for the next one (the first
 * byte of a split sample, and going down each slot's unpaired sample), and
 * where the stream is in its samples, which a break keeps. */
template <typename Word = int32_t>
class BasicInstanceModel {
public:
  /* The samples the element writes for one buffer of bytes. */
  TARNWICK_SAMPLE_LOOP Samples convert (int in_rate, int out_rate, const Bytes &bytes)
  {
    if (bytes.empty ())
      return Samples ();
    Bytes joined = pending_byte_;
    /* The rest of a sample whose first byte went at a break goes too. */
    const bool drop_first = mid_sample_ && pending_byte_.empty ();
    joined.insert (joined.end (), bytes.begin () + (drop_first ? 1 : 0), bytes.end ());
    pending_byte_.clear ();
    if (joined.size () % 2 != 0) {
      pending_byte_.push_back (joined.back ());
      joined.pop_back ();
    }
    mid_sample_ = !pending_byte_.empty ();
    const Samples in = le_samples (joined);
    if (in_rate == out_rate)
      return in;
    if (out_rate == 2 * in_rate)
      return up (0, in);
    if (out_rate == 4 * in_rate)
      return up (1, up (0, in));
    if (2 * out_rate == in_rate)
      return down (0, in);
    return down (1, down (0, in));
  }

  Samples convert (int in_rate, int out_rate, const Samples &samples)
  {
    return convert (in_rate, out_rate, le_bytes (samples));
  }

  /* What is pending: a byte (0 or 1), and going down each slot's unpaired
   * sample (0 or 1). */
  std::size_t pending_bytes () const { return pending_byte_.size (); }
  std::size_t carried_samples (int slot) const { return carried_[slot].size (); }

  /* A break whose bytes go on where they stopped (another rate pair, a
   * flush or a discontinuity that cannot tell what was lost): what is
   * pending goes, and a sample whose first byte went loses its second. */
  void drop_pending ()
  {
    pending_byte_.clear ();
    carried_[0].clear ();
    carried_[1].clear ();
  }

  /* A break after which bytes bytes went by unconverted. */
  void skip (std::size_t bytes)
  {
    drop_pending ();
    if (bytes % 2 != 0)
      mid_sample_ = !mid_sample_;
  }

  /* Another stream, which begins on a sample. */
  void new_stream ()
  {
    drop_pending ();
    mid_sample_ = false;
  }

  /* The next byte is a sample's second. */
  bool mid_sample () const { return mid_sample_; }

private:
  TARNWICK_SAMPLE_LOOP Samples up (int slot, const Samples &in)
  {
    if (!in.empty () && !seeded_[slot]) {
      reference::upsample_seed (records_[slot], in[0]);
      seeded_[slot] = true;
    }
    Samples out;
    reference::upsample_2x (records_[slot], in.data (), in.size (), out);
    return out;
  }

  TARNWICK_SAMPLE_LOOP Samples down (int slot, const Samples &samples)
  {
    Samples in = carried_[slot];
    in.insert (in.end (), samples.begin (), samples.end ());
    carried_[slot].clear ();
    if (in.size () % 2 != 0) {
      carried_[slot].push_back (in.back ());
      in.pop_back ();
    }
    if (!in.empty () && !seeded_[slot]) {
      reference::downsample_seed (records_[slot], in[0]);
      seeded_[slot] = true;
    }
    Samples out;
    reference::downsample_2x (records_[slot], in.data (), in.size (), out);
    return out;
  }

  reference::BasicRecord<Word> records_[2] = {};
  bool seeded_[2] = {};
  Bytes pending_byte_;
  bool mid_sample_ = false;
  Samples carried_[2];
};

using InstanceModel = BasicInstanceModel<>;
