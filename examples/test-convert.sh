#!/bin/sh
# Runs tarnwick-convert on generated WAV files and checks what it writes,
# then on each kind of bad input and checks its exit status and message,
# that its input is unchanged and what became of the output file.
# Output is TAP.
#
#   test-convert.sh PATH/TO/tarnwick-convert PATH/TO/gst-launch-1.0
#
# GST_PLUGIN_PATH_1_0 must name the folder of the built plugin.
set -u

convert=$1
launch=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
count=0

ok () { count=$((count + 1)); echo "ok $count - $1"; }
not_ok () {
  count=$((count + 1)); failures=$((failures + 1))
  echo "not ok $count - $1"
  shift
  for line in "$@"; do echo "# $line"; done
}

# make_wav FILE RATE CHANNELS SAMPLES: a sine tone as S16LE WAV.
make_wav () {
  "$launch" -q audiotestsrc num-buffers=1 samplesperbuffer="$4" freq=440 \
    ! "audio/x-raw,format=S16LE,rate=$2,channels=$3" \
    ! wavenc ! filesink location="$1"
}

# bytes_le COUNT VALUE: VALUE as COUNT little-endian bytes, on stdout.
bytes_le () {
  value=$2 escapes=
  while [ "$1" -gt 0 ]; do
    escapes="$escapes\\$(printf %03o $((value % 256)))"
    value=$((value / 256))
    set -- $(($1 - 1)) "$value"
  done
  printf "$escapes"
}

# header_wav FILE TAG CHANNELS RATE BITS SAMPLES: a WAV file with a plain
# 16-byte fmt chunk of format TAG and SAMPLES samples of 0x55 bytes. An odd
# data size gets its pad byte, which is what makes wavparse end the stream
# with EOS instead of an error when it cannot take the format.
header_wav () {
  block=$(($3 * $5 / 8))
  data=$((block * $6))
  pad=$((data % 2))
  {
    printf 'RIFF'; bytes_le 4 $((36 + data + pad))
    printf 'WAVEfmt '; bytes_le 4 16
    bytes_le 2 "$2"; bytes_le 2 "$3"; bytes_le 4 "$4"
    bytes_le 4 $(($4 * block)); bytes_le 2 "$block"; bytes_le 2 "$5"
    printf 'data'; bytes_le 4 "$data"
    head -c $((data + pad)) /dev/zero | tr '\000' '\125'
  } > "$1"
}

# le32 FILE OFFSET / le16 FILE OFFSET: little-endian field of a file.
le32 () { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
le16 () { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }

# data_offset FILE: offset of the payload of the "data" chunk, walking the
# RIFF chunks after the 12-byte RIFF header.
data_offset () {
  offset=12
  size=$(wc -c < "$1")
  while [ "$offset" -lt "$size" ]; do
    id=$(dd if="$1" bs=1 skip="$offset" count=4 2>/dev/null)
    length=$(le32 "$1" $((offset + 4)))
    if [ "$id" = data ]; then echo $((offset + 8)); return; fi
    offset=$((offset + 8 + length + length % 2))
  done
  echo -1
}

# check_wav NAME FILE RATE SAMPLES: a mono 16-bit WAV of RATE Hz holding
# SAMPLES samples, not all of them zero.
check_wav () {
  name=$1 file=$2 rate=$3 samples=$4
  if [ "$(dd if="$file" bs=1 count=4 2>/dev/null)" != RIFF ]; then
    not_ok "$name" "no RIFF header"; return
  fi
  channels=$(le16 "$file" 22) got_rate=$(le32 "$file" 24)
  bits=$(le16 "$file" 34) offset=$(data_offset "$file")
  if [ "$offset" -lt 0 ]; then not_ok "$name" "no data chunk"; return; fi
  bytes=$(le32 "$file" $((offset - 4)))
  nonzero=$(tail -c +$((offset + 1)) "$file" | tr -d '\000' | wc -c)
  if [ "$channels/$got_rate/$bits/$bytes" != "1/$rate/16/$((2 * samples))" ]
  then
    not_ok "$name" "channels/rate/bits/data bytes are" \
      "$channels/$got_rate/$bits/$bytes, expected 1/$rate/16/$((2 * samples))"
  elif [ "$nonzero" -eq 0 ]; then
    not_ok "$name" "the output holds only zeros"
  else
    ok "$name"
  fi
}

# Conversions: input rate, output rate, input samples, output samples.
# The input sizes are not multiples of the buffers wavparse pushes.
while read -r in_rate out_rate in_samples out_samples; do
  name="convert $in_rate -> $out_rate"
  in="$work/in-$in_rate.wav"
  out="$work/out-$in_rate-$out_rate.wav"
  [ -f "$in" ] || make_wav "$in" "$in_rate" 1 "$in_samples"
  if ! "$convert" "$in" "$out" "$out_rate" > "$work/log" 2>&1; then
    not_ok "$name" "exit status $?" "$(cat "$work/log")"
  elif ! grep -q "holds $out_samples samples at $out_rate Hz" "$work/log"
  then
    not_ok "$name" "no report of $out_samples samples" "$(cat "$work/log")"
  else
    check_wav "$name" "$out" "$out_rate" "$out_samples"
  fi
done <<EOF
8000 16000 8100 16200
8000 32000 8100 32400
16000 32000 16200 32400
16000 8000 16200 8100
32000 16000 32400 16200
32000 8000 32400 8100
16000 16000 16200 16200
EOF

# Equal rates pass the samples through unchanged.
in="$work/in-16000.wav" out="$work/out-16000-16000.wav"
if cmp -s "$in" "$out"; then ok "16000 -> 16000 is a copy"
else not_ok "16000 -> 16000 is a copy" "output differs from input"; fi

# Failures: name, input, output, rate, exit status, text the message must
# hold; files are in the work folder. Every failure leaves its input as it
# was, leaves no output it created, and deletes no file that was there.
make_wav "$work/stereo.wav" 16000 2 1600
echo "this is not audio" > "$work/text.wav"
header_wav "$work/s24.wav" 1 1 16000 24 1601
header_wav "$work/alaw.wav" 6 1 16000 8 1601
cp "$work/in-16000.wav" "$work/trailing.wav"
printf 'abc' >> "$work/trailing.wav"
cp "$work/in-16000.wav" "$work/self.wav"
ln "$work/self.wav" "$work/hard.wav"
ln -s self.wav "$work/sym.wav"
cp "$work/in-8000.wav" "$work/existing.wav"
empty="$work/no-plugins"
mkdir "$empty"
while IFS='|' read -r name in out rate status text; do
  rm -f "$work/in-before"
  [ -f "$work/$in" ] && cp "$work/$in" "$work/in-before"
  if [ -e "$work/$out" ]; then out_before=yes; else out_before=no; fi
  case $name in
    "plugin missing")
      GST_PLUGIN_PATH_1_0="$empty" GST_PLUGIN_SYSTEM_PATH_1_0="$empty" \
        GST_REGISTRY_1_0="$work/empty-registry.bin" \
        "$convert" "$work/$in" "$work/$out" "$rate" > "$work/log" 2>&1
      ;;
    *) "$convert" "$work/$in" "$work/$out" "$rate" > "$work/log" 2>&1 ;;
  esac
  got=$?
  if [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif ! grep -qF "$text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  elif [ -f "$work/in-before" ] && ! cmp -s "$work/in-before" "$work/$in"
  then
    not_ok "$name" "the input $in changed"
  elif [ "$out_before" = no ] && [ -e "$work/$out" ]; then
    not_ok "$name" "left the output $out behind"
  elif [ "$out_before" = yes ] && [ ! -e "$work/$out" ]; then
    not_ok "$name" "deleted $out, which was there before the run"
  else
    ok "$name"
  fi
done <<EOF
rate not a number|in-16000.wav|out.wav|fast|1|usage:
unsupported pair|in-16000.wav|out.wav|11025|3|tarnwick cannot convert 16000 Hz to 11025 Hz
rate out of range|in-16000.wav|out.wav|48000|3|tarnwick cannot convert to 48000 Hz
stereo input|stereo.wav|out.wav|32000|3|tarnwick takes mono S16LE only
24-bit input|s24.wav|out.wav|8000|3|holds S24LE audio with 1 channel(s); tarnwick takes mono S16LE only
A-law input|alaw.wav|out.wav|8000|3|holds audio/x-alaw audio with 1 channel(s); tarnwick takes mono S16LE only
stray bytes after the data|trailing.wav|out.wav|8000|4|wavparse gave no sample
output is the input|self.wav|self.wav|8000|1|is the input file
output is a hard link to the input|self.wav|hard.wav|8000|1|is the input file
output is a symlink to the input|self.wav|sym.wav|8000|1|is the input file
failure keeps an existing output|alaw.wav|existing.wav|8000|3|tarnwick takes mono S16LE only
no such file|missing.wav|out.wav|32000|4|cannot read $work/missing.wav: No such file
not a WAV file|text.wav|out.wav|32000|4|is not a WAV file
output not writable|in-16000.wav|no-such-folder/out.wav|32000|5|cannot write $work/no-such-folder/out.wav
plugin missing|in-16000.wav|out.wav|32000|2|the GStreamer element 'tarnwick' is not available
EOF

echo "1..$count"
[ "$failures" -eq 0 ]
