#!/bin/sh
# Runs tarnwick-convert on generated WAV files and checks what it writes,
# then on each kind of bad input and checks its exit status and message,
# that its input is unchanged and what became of the output file.
# Output is TAP.
#
#   test-convert.sh PATH/TO/tarnwick-convert PATH/TO/gst-launch-1.0
#
# GST_PLUGIN_PATH_1_0 must name the folder of the built plugin. With
# TARNWICK_EXAMPLE_WRAPPER (such as "valgrind --error-exitcode=1") the
# program runs under that command, and the conversions of files over 2 GiB
# are skipped as too slow there (as they are with
# TARNWICK_EXAMPLE_SKIP_LARGE=1). TARNWICK_EXAMPLE_INSTRUMENTED=1 says the
# plugin is built with a sanitizer, which the system's gst-launch-1.0 cannot
# load: the one comparison with gst-launch-1.0's tarnwick is skipped.
# TARNWICK_TIMEOUT_MULTIPLIER (default 1; meson does not pass its own on)
# stretches every bound of a wait for the program, as for a slow wrapper on
# a loaded machine. The conversion from a pipe that sox writes is skipped
# without sox.
set -u

convert=$1
launch=$2
case $convert in /*) ;; *) convert=$PWD/$convert ;; esac
case $launch in */*) case $launch in /*) ;; *) launch=$PWD/$launch ;; esac ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wrapper=${TARNWICK_EXAMPLE_WRAPPER:-}
if [ -n "$wrapper" ]; then
  # exec keeps the process, so that signals sent to it reach the program.
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$wrapper" "$convert" \
    > "$work/wrapped-convert"
  chmod +x "$work/wrapped-convert"
  convert=$work/wrapped-convert
fi
# A program that took '-' for a file name writes it here.
cd "$work" || exit 1
failures=0
count=0

# Each wait is for a state of the program (a line printed, a file made or
# grown, a descriptor open, the process gone), polled every 0.1 s and
# bounded by minutes: a bound that runs out is a failure that names the
# state. No signal goes to a program before the state it is meant for.
scale=${TARNWICK_TIMEOUT_MULTIPLIER:-1}
wait_bound=$((120 * scale))
waited=

# wait_for PID STATE COMMAND...: true once COMMAND succeeds; false, with
# $waited saying why, when PID ended first or after wait_bound seconds.
wait_for () {
  wait_pid=$1 waited=$2
  shift 2
  tries=$((wait_bound * 10))
  until "$@"; do
    if ! alive "$wait_pid"; then
      waited="the program ended before $waited"; return 1
    fi
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      waited="gave up after $wait_bound s waiting for $waited"; return 1
    fi
    sleep 0.1
  done
}
# alive PID: PID runs (and is not a zombie waiting to be reaped).
alive () {
  state=$(ps -o stat= -p "$1" 2> /dev/null) || return 1
  case $state in Z*) return 1 ;; esac
}
# gone PID: the opposite, as a command for wait_for.
gone () { ! alive "$1"; }
# temp_fd PID: the descriptor of PID's unlinked temporary output file.
temp_fd () {
  for fd in /proc/"$1"/fd/*; do
    case $(readlink "$fd" 2> /dev/null) in
      */tarnwick-convert-*.wav*) echo "$fd"; return 0 ;;
    esac
  done
  return 1
}
# bigger_than BYTES FILE: FILE exists and holds more than BYTES.
bigger_than () { [ -e "$2" ] && [ "$(wc -c < "$2")" -gt "$1" ]; }
# temp_bigger_than PID BYTES: PID's temporary file holds more than BYTES.
temp_bigger_than () { fd=$(temp_fd "$1") && bigger_than "$2" "$fd"; }
# temp_finished PID DATA_BYTES: the final header is in PID's temporary file.
temp_finished () {
  fd=$(temp_fd "$1") && [ "$(le32 "$fd" 40)" = "$2" ]
}
# has_open PID NAME: PID holds a file named NAME open.
has_open () { readlink /proc/"$1"/fd/* 2> /dev/null | grep -q "$2"; }
# stop PID: a program that the test gave up waiting for, killed and reaped.
stop () { kill -s KILL "$1" 2> /dev/null; wait "$1" 2> /dev/null; }

ok () { count=$((count + 1)); echo "ok $count - $1"; }
not_ok () {
  count=$((count + 1)); failures=$((failures + 1))
  echo "not ok $count - $1"
  shift
  for line in "$@"; do echo "# $line"; done
}

# make_wav FILE RATE CHANNELS SAMPLES: a sine tone as S16LE WAV.
# gst-launch-1.0 runs with every plugin of the system and a registry of its
# own: the program's registry then never records the plugin under test as
# one that failed to load into it (built with a sanitizer).
launch_system () {
  env -u GST_PLUGIN_SYSTEM_PATH_1_0 -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 \
    GST_REGISTRY_1_0="$work/launch-registry.bin" "$launch" "$@"
}
make_wav () {
  launch_system -q audiotestsrc num-buffers=1 samplesperbuffer="$4" freq=440 \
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

le64 () { od -An -tu8 -j"$2" -N8 "$1" | tr -d ' '; }

# chunk_offset FILE ID: offset of the payload of the first chunk ID,
# walking the RIFF chunks after the 12-byte RIFF header; -1 if none.
chunk_offset () {
  offset=12
  size=$(wc -c < "$1")
  while [ "$offset" -lt "$size" ]; do
    id=$(dd if="$1" bs=1 skip="$offset" count=4 2>/dev/null)
    length=$(le32 "$1" $((offset + 4)))
    if [ "$id" = "$2" ]; then echo $((offset + 8)); return; fi
    offset=$((offset + 8 + length + length % 2))
  done
  echo -1
}
data_offset () { chunk_offset "$1" data; }

# data_size FILE: the data chunk's size, from ds64 in an RF64 file.
data_size () {
  size=$(le32 "$1" $(($(data_offset "$1") - 4)))
  if [ "$(head -c 4 "$1")" = RF64 ] && [ "$size" = 4294967295 ]; then
    le64 "$1" 28
  else
    echo "$size"
  fi
}

# payload FILE: the bytes of the data chunk, on stdout.
payload () {
  tail -c +$(($(data_offset "$1") + 1)) "$1" | head -c "$(data_size "$1")"
}

# header_lie FILE RATE SAMPLES: says what is wrong if FILE is not a mono
# 16-bit WAV file of RATE Hz whose header gives the sizes it has, RIFF or
# RF64, holding SAMPLES samples; nothing if it is.
header_lie () {
  file_bytes=$(wc -c < "$1")
  kind=$(head -c 4 "$1")
  riff=$(le32 "$1" 4)
  [ "$kind" = RF64 ] && riff=$(le64 "$1" 20)
  fmt=$(chunk_offset "$1" "fmt ") offset=$(data_offset "$1")
  if [ "$kind" != RIFF ] && [ "$kind" != RF64 ]; then
    echo "no RIFF or RF64 header"
  elif [ "$fmt" -lt 0 ] || [ "$offset" -lt 0 ]; then
    echo "no fmt or data chunk"
  else
    # Chunks may follow the data, so the file holds at least the data.
    end=$((offset + $3 * 2))
    [ "$file_bytes" -gt "$end" ] && end=$file_bytes
    got="$((file_bytes - 8))/$(le16 "$1" $((fmt + 2)))/$(le32 "$1" \
$((fmt + 4)))/$(le16 "$1" $((fmt + 14)))/$(data_size "$1")/$file_bytes"
    expected="$riff/1/$2/16/$(($3 * 2))/$end"
    [ "$got" = "$expected" ] || echo "$kind size-8/channels/rate/bits/data" \
      "bytes/file size are $got, the header and the samples say $expected"
  fi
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
  elif lie=$(header_lie "$file" "$rate" "$samples") && [ -n "$lie" ]; then
    not_ok "$name" "$lie"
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
  if ! "$convert" "$in" "$out" "$out_rate" > "$work/stdout" 2> "$work/log"
  then
    not_ok "$name" "exit status $?" "$(cat "$work/log")"
  elif ! grep -q "holds $out_samples samples at $out_rate Hz" "$work/log"
  then
    not_ok "$name" "no report of $out_samples samples on stderr" \
      "$(cat "$work/log")"
  elif [ -s "$work/stdout" ]; then
    not_ok "$name" "wrote to stdout" "$(cat "$work/stdout")"
  elif grep -qv '^converting \|^done: ' "$work/log"; then
    not_ok "$name" "stderr holds more than the status lines" \
      "$(cat "$work/log")"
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
if [ "$(payload "$in" | cksum)" = "$(payload "$out" | cksum)" ]; then
  ok "16000 -> 16000 is a copy"
else not_ok "16000 -> 16000 is a copy" "output differs from input"; fi

# Options: the help is asked for, so it goes to stdout with status 0; an
# unknown option is a usage error on stderr.
in="$work/in-16000.wav"
cp "$in" "$work/-dash.wav"
while IFS='|' read -r args status stdout_text stderr_text; do
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work" && "$convert" $args > stdout 2> log)
  got=$?
  name="options: $args"
  if [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif [ -n "$stdout_text" ] && ! grep -q "$stdout_text" "$work/stdout"; then
    not_ok "$name" "stdout lacks '$stdout_text'" "$(cat "$work/stdout")"
  elif [ -z "$stdout_text" ] && [ -s "$work/stdout" ]; then
    not_ok "$name" "wrote to stdout" "$(cat "$work/stdout")"
  elif [ -z "$stderr_text" ] && [ -s "$work/log" ]; then
    not_ok "$name" "wrote to stderr" "$(cat "$work/log")"
  elif [ -n "$stderr_text" ] && ! grep -q "$stderr_text" "$work/log"; then
    not_ok "$name" "stderr lacks '$stderr_text'" "$(cat "$work/log")"
  else
    ok "$name"
  fi
done <<EOF
--help|0|usage: .* IN.wav OUT.wav RATE|
-h|0|usage: .* IN.wav OUT.wav RATE|
--version|0|^tarnwick-convert [0-9][0-9.]*$|
--version in-16000.wav opt.wav 8000|0|^tarnwick-convert [0-9]|
in-16000.wav opt.wav 8000 8000|1||one operand too many: 8000
--bogus in-16000.wav opt.wav 8000|1||unknown option --bogus
-- in-16000.wav opt.wav 8000|0||done: opt.wav holds 8100 samples
-- -dash.wav opt-dash.wav 8000|0||done: opt-dash.wav holds 8100 samples
-dash.wav opt-dash.wav 8000|1||unknown option -dash.wav
in-16000.wav opt.wav 8000x|1||usage:
in-16000.wav opt.wav 2147483647|3||tarnwick cannot convert to 2147483647 Hz
in-16000.wav opt.wav 2147483648|1||usage:
EOF

# A help or version that cannot be written is an error like any other
# output's.
for option in --help --version; do
  "$convert" "$option" > /dev/full 2> "$work/log"
  got=$?
  what=usage
  [ "$option" = --version ] && what=version
  if [ "$got" -ne 5 ] || ! grep -q "cannot write the $what: No space left" \
      "$work/log"; then
    not_ok "$option to a full device" "exit status $got, expected 5" \
      "$(cat "$work/log")"
  else
    ok "$option to a full device"
  fi
done

# OUT '-': the standard output gets the same WAV file as a named output,
# sizes in the header included, also when it is a pipe; nothing goes to a
# file named '-'. The status line stays on stderr.
reference="$work/out-16000-32000.wav"
(cd "$work" && "$convert" in-16000.wav - 32000 > stdout.wav 2> log)
got=$?
if [ "$got" -ne 0 ]; then
  not_ok "'-' output to a file" "exit status $got" "$(cat "$work/log")"
elif ! cmp -s "$reference" "$work/stdout.wav"; then
  not_ok "'-' output to a file" "differs from the named output"
elif [ -e "$work/-" ]; then
  not_ok "'-' output to a file" "wrote a file named '-'"
elif ! grep -q "done: the standard output holds 32400 samples" "$work/log"
then
  not_ok "'-' output to a file" "no report on stderr" "$(cat "$work/log")"
else
  ok "'-' output to a file"
fi
{ "$convert" "$in" - 32000 2> "$work/log"; echo $? > "$work/status"; } \
  | cat > "$work/pipe.wav"
if [ "$(cat "$work/status")" -ne 0 ]; then
  not_ok "'-' output to a pipe" "exit status $(cat "$work/status")" \
    "$(cat "$work/log")"
elif ! cmp -s "$reference" "$work/pipe.wav"; then
  not_ok "'-' output to a pipe" "differs from the named output"
else
  ok "'-' output to a pipe"
fi
# The input read as a stream: '-' (the standard input), a pipe named as a
# file (as a shell's <(...) gives), a FIFO. Each gives the named output's
# samples.
mkfifo "$work/in.fifo"
while IFS='|' read -r name source; do
  rm -f "$work/stream.wav"
  if [ "$source" = substitution ] && ! command -v bash > /dev/null; then
    count=$((count + 1)); echo "ok $count - $name # SKIP no bash"; continue
  fi
  # A pipe, not the file, is the point; bash expands what is quoted here.
  # shellcheck disable=SC2002,SC2016
  case $source in
    -) timeout -s KILL "$wait_bound" "$convert" - "$work/stream.wav" 32000 < "$in" \
      2> "$work/log" ;;
    /dev/stdin) cat "$in" | timeout -s KILL "$wait_bound" "$convert" /dev/stdin \
      "$work/stream.wav" 32000 2> "$work/log" ;;
    substitution) timeout -s KILL "$wait_bound" bash -c \
      '"$0" <(cat "$1") "$2" 32000' "$convert" "$in" "$work/stream.wav" \
      2> "$work/log" ;;
    fifo) cat "$in" > "$work/in.fifo" &
      timeout -s KILL "$wait_bound" "$convert" "$work/in.fifo" "$work/stream.wav" \
        32000 2> "$work/log" ;;
  esac
  got=$?
  if [ "$got" -ne 0 ]; then
    not_ok "$name" "exit status $got" "$(cat "$work/log")"
  elif ! cmp -s "$reference" "$work/stream.wav"; then
    not_ok "$name" "differs from the conversion of the file"
  else
    ok "$name"
  fi
done <<EOF
input '-' is the standard input|-
input a pipe|/dev/stdin
input a process substitution of bash|substitution
input a FIFO|fifo
EOF
# A FIFO as the output gets the complete file once its reader comes: the
# reader opens it once the program has finished the file and waits.
mkfifo "$work/out.fifo"
"$convert" "$in" "$work/out.fifo" 32000 2> "$work/log" &
pid=$!
if wait_for "$pid" "the finished file, waiting for the FIFO's reader" \
    temp_finished "$pid" 64800; then
  timeout "$wait_bound" cat "$work/out.fifo" > "$work/from-fifo.wav"
  wait "$pid"
  got=$?
  if [ "$got" -ne 0 ] || ! cmp -s "$reference" "$work/from-fifo.wav"; then
    not_ok "output a FIFO" "exit status $got" "$(cat "$work/log")"
  else
    ok "output a FIFO"
  fi
else
  stop "$pid"
  not_ok "output a FIFO" "$waited" "$(cat "$work/log")"
fi
# A standard output that cannot take the file ends the run with an error.
timeout "$wait_bound" "$convert" "$in" - 32000 > /dev/full 2> "$work/log"
got=$?
if [ "$got" -ne 5 ] || ! grep -q "cannot write the standard output: No space" \
    "$work/log"; then
  not_ok "'-' output to a full device" "exit status $got, expected 5" \
    "$(cat "$work/log")"
else
  ok "'-' output to a full device"
fi
# A full file system, a 32 KiB tmpfs in a mount namespace of its own
# where one can be made: the write error is reported (status 5) and the
# unfinished output deleted (status 98 if it is left).
name="output on a full file system"
if unshare -rm true 2> /dev/null; then
  mkdir -p "$work/full"
  unshare -rm sh -c 'mount -t tmpfs -o size=32k tmpfs "$1" || exit 97
    "$2" "$3" "$1/out.wav" 32000 2> "$4"
    status=$?
    [ -e "$1/out.wav" ] && exit 98
    exit "$status"' sh "$work/full" "$convert" "$in" "$work/log"
  got=$?
  if [ "$got" -ne 5 ] || ! grep -q "cannot write .*: No space left" \
      "$work/log"; then
    not_ok "$name" "exit status $got, expected 5" "$(cat "$work/log")"
  else
    ok "$name"
  fi
else
  count=$((count + 1)); echo "ok $count - $name # SKIP no mount namespace"
fi
# Refused: a standard output that is the input.
cp "$in" "$work/appended.wav"
"$convert" "$work/appended.wav" - 8000 >> "$work/appended.wav" 2> "$work/log"
got=$?
if [ "$got" -ne 1 ] || ! grep -q "the standard output is the input" \
    "$work/log" || ! cmp -s "$in" "$work/appended.wav"; then
  not_ok "'-' output appending to the input is refused" "exit status $got" \
    "$(cat "$work/log")"
else
  ok "'-' output appending to the input is refused"
fi

# RF64 input: the RIFF and data sizes are 0xFFFFFFFF and the real ones are
# in the ds64 chunk.
#
# rf64_header DATA_BYTES RATE: the header of a mono S16LE RF64 file.
rf64_header () {
  printf 'RF64'; bytes_le 4 4294967295
  printf 'WAVEds64'; bytes_le 4 28
  bytes_le 8 $((72 + $1)); bytes_le 8 "$1"; bytes_le 8 $(($1 / 2))
  bytes_le 4 0
  printf 'fmt '; bytes_le 4 16
  bytes_le 2 1; bytes_le 2 1; bytes_le 4 "$2"; bytes_le 4 $(($2 * 2))
  bytes_le 2 2; bytes_le 2 16
  printf 'data'; bytes_le 4 4294967295
}
# The samples of in-16000.wav as RF64 convert to the same file; gst-launch
# converts it too, so wavparse reads what the test makes.
offset=$(data_offset "$in")
bytes=$(le32 "$in" $((offset - 4)))
{
  rf64_header "$bytes" 16000
  tail -c +$((offset + 1)) "$in" | head -c "$bytes"
} > "$work/rf64.wav"
[ "${TARNWICK_EXAMPLE_INSTRUMENTED:-0}" = 1 ] \
  || env -u GST_PLUGIN_SYSTEM_PATH_1_0 \
    GST_REGISTRY_1_0="$work/launch-tarnwick-registry.bin" \
    "$launch" -q filesrc location="$work/rf64.wav" ! wavparse ! tarnwick \
  ! audio/x-raw,rate=32000 ! wavenc ! filesink location="$work/rf64-launch.wav"
if ! "$convert" "$work/rf64.wav" "$work/rf64-32000.wav" 32000 \
    2> "$work/log"; then
  not_ok "RF64 input" "exit status $?" "$(cat "$work/log")"
elif ! cmp -s "$reference" "$work/rf64-32000.wav"; then
  not_ok "RF64 input" "differs from the conversion of the WAV file"
elif [ "${TARNWICK_EXAMPLE_INSTRUMENTED:-0}" != 1 ] \
    && [ "$(payload "$work/rf64-launch.wav" | cksum)" \
      != "$(payload "$work/rf64-32000.wav" | cksum)" ]; then
  not_ok "RF64 input" "other samples than gst-launch-1.0 makes of it"
else
  ok "RF64 input"
fi

# Data chunks over 2 GiB, as long recordings have (sparse files of zero
# samples): RF64 and plain RIFF, followed by a LIST chunk or the last chunk
# of the file. Every sample converts, and only those. And an output that
# passes RIFF's 4 GiB: an RF64 file whose ds64 chunk holds its sizes.
#
# riff_header DATA_BYTES RATE: the header of a mono S16LE WAV file.
riff_header () {
  printf 'RIFF'; bytes_le 4 $((36 + $1))
  printf 'WAVEfmt '; bytes_le 4 16
  bytes_le 2 1; bytes_le 2 1; bytes_le 4 "$2"; bytes_le 4 $(($2 * 2))
  bytes_le 2 2; bytes_le 2 16
  printf 'data'; bytes_le 4 "$1"
}
large="$work/large.wav"
large_bytes=$((2147483648 + 2097152))
while IFS='|' read -r name kind data_bytes in_rate trailer out_rate; do
  if [ -n "$wrapper" ] || [ "${TARNWICK_EXAMPLE_SKIP_LARGE:-0}" = 1 ]; then
    count=$((count + 1))
    echo "ok $count - $name # SKIP conversions over 2 GiB left out"
    continue
  fi
  "${kind}_header" "$data_bytes" "$in_rate" > "$large"
  header_bytes=$(wc -c < "$large")
  truncate -s $((header_bytes + data_bytes)) "$large"
  if [ "$trailer" = LIST ]; then
    { printf 'LIST'; bytes_le 4 1000
      head -c 1000 /dev/zero | tr '\000' '\125'; } >> "$large"
  fi
  # shellcheck disable=SC2017 # whole input samples, then the ratio
  samples=$((data_bytes / 2 * out_rate / in_rate))
  # The output is real bytes, not a sparse file: skip where they do not fit.
  need=$((samples * 2 + (1 << 30)))
  avail=$(df -P -B1 "$work" | awk 'NR == 2 { print $4 }')
  if [ "${avail:-0}" -lt "$need" ]; then
    count=$((count + 1))
    echo "ok $count - $name # SKIP ${avail:-no} bytes free in $work, $need needed"
    continue
  fi
  if ! "$convert" "$large" "$work/large-out.wav" "$out_rate" 2> "$work/log"
  then
    not_ok "$name" "exit status $?" "$(cat "$work/log")"
  elif lie=$(header_lie "$work/large-out.wav" "$out_rate" "$samples") \
      && [ -n "$lie" ]; then
    not_ok "$name" "$lie" "$(cat "$work/log")"
  else
    ok "$name"
  fi
  rm -f "$work/large-out.wav"
done <<EOF
RF64 input over 2 GiB|rf64|$large_bytes|32000|LIST|8000
RF64 input over 2 GiB, data the last chunk|rf64|$large_bytes|32000||8000
WAV input over 2 GiB, data the last chunk|riff|2400000000|16000||8000
RF64 output over 4 GiB|rf64|1200000000|8000||32000
EOF
# The file the signals interrupt.
rf64_header "$large_bytes" 32000 > "$large"
truncate -s $((80 + large_bytes)) "$large"

# SIGINT, SIGTERM or SIGHUP part-way through the large conversion: the pipeline
# stops, an output the run created is deleted, nothing goes to a standard
# output, and the program ends by the signal. A shell starts a background
# job with SIGINT ignored, which the program keeps, so env restores it. A
# signal ignored at the start (IGNORED, sent first) stays ignored.
cp "$work/in-8000.wav" "$work/existing-large.wav"
while IFS='|' read -r signal out status text ignored; do
  name="$signal part-way, output $out${ignored:+, $ignored ignored}"
  if [ "$signal" = INT ] && ! env --default-signal=INT true 2> /dev/null
  then
    count=$((count + 1))
    echo "ok $count - $name # SKIP env has no --default-signal"
    continue
  fi
  if [ -e "$work/$out" ]; then out_before=yes; else out_before=no; fi
  rm -f "$work/stdout"
  # Every signal sent acts as by default, whatever this script was started
  # with (SIGHUP ignored under nohup), but the one ignored on purpose.
  defaults=$(printf 'INT,TERM,HUP' | sed "s/${ignored:-none},\{0,1\}//; s/,$//")
  (cd "$work" && trap '' ${ignored:-USR2} \
    && exec env --default-signal="$defaults" "$convert" "$large" "$out" 8000 \
    > stdout 2> log) &
  pid=$!
  # Once samples are written: to the output, or for '-' to the temporary
  # file. A signal ignored on purpose is sent first; it is dropped at once.
  if [ "$out" = - ]; then
    wait_for "$pid" "the temporary file to pass 100000 bytes" \
      temp_bigger_than "$pid" 100000
  else
    wait_for "$pid" "$out to pass 100000 bytes" \
      bigger_than 100000 "$work/$out"
  fi
  reached=$?
  if [ "$reached" -eq 0 ]; then
    [ -n "$ignored" ] && kill -s "$ignored" "$pid"
    kill -s "$signal" "$pid"
    wait "$pid"
    got=$?
  else
    stop "$pid"
  fi
  if [ "$reached" -ne 0 ]; then
    not_ok "$name" "$waited" "$(cat "$work/log")"
  elif [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif ! grep -q "interrupted by SIG$signal; $text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  elif grep -q 'CRITICAL\|WARNING' "$work/log"; then
    not_ok "$name" "GLib or GStreamer complained" "$(cat "$work/log")"
  elif [ "$out" = - ] && [ -s "$work/stdout" ]; then
    not_ok "$name" "wrote to the standard output"
  elif [ "$out" != - ] && [ "$out_before" = no ] && [ -e "$work/$out" ]; then
    not_ok "$name" "left the output $out behind"
  elif [ "$out_before" = yes ] && [ ! -e "$work/$out" ]; then
    not_ok "$name" "deleted $out, which was there before the run"
  elif [ -e "$work/-" ]; then
    not_ok "$name" "wrote a file named '-'"
  else
    ok "$name"
  fi
done <<EOF
INT|signalled.wav|130|deleted the unfinished
TERM|signalled.wav|143|deleted the unfinished
HUP|signalled.wav|129|deleted the unfinished
TERM|signalled.wav|143|deleted the unfinished|HUP
TERM|-|143|nothing was written to the standard output
TERM|existing-large.wav|143|existing-large.wav, which was there before
EOF
rm -f "$large" "$work/existing-large.wav"

# SIGTERM while the program waits, not converting: for a FIFO input's
# writer, for more of a FIFO input whose writer is slow, for a FIFO
# output's reader, and for a slow reader of the standard output during the
# final copy. It ends at once, by the signal, saying what became of the
# output. A reader of the standard output then holds only part of the file,
# whose header claims all of it: the status tells it so.
rm -f "$work/in.fifo" "$work/out.fifo"
make_wav "$work/long.wav" 16000 1 200000
# The helpers hold their FIFOs for longer than any wait.
hold=$((wait_bound + 60))
while IFS='|' read -r name input out text; do
  rm -f "$work/sig-out.wav" "$work/slow.fifo" "$work/slow-got"
  mkfifo "$work/in.fifo" "$work/out.fifo" "$work/slow.fifo"
  helper=''
  case $input in
    # The header and a few samples, then nothing while the writer waits.
    slow-fifo) { head -c 1000 "$work/long.wav"; exec sleep "$hold"; } \
      > "$work/in.fifo" &
      helper=$!; input=in.fifo ;;
  esac
  if [ "$out" = slow-reader ]; then
    # A reader that takes the header only: the pipe fills at 64 KiB.
    { head -c 44 > "$work/slow-got"; exec sleep "$hold"; } \
      < "$work/slow.fifo" &
    helper=$!
    (cd "$work" && exec env --default-signal=INT,TERM,HUP "$convert" \
      "$input" - 32000 > slow.fifo 2> log) &
  else
    (cd "$work" && exec env --default-signal=INT,TERM,HUP "$convert" \
      "$input" "$out" 32000 > stdout 2> log) &
  fi
  pid=$!
  # Once it waits there: with the FIFO input open; with the output made
  # from the few samples; with the finished file for the FIFO's reader;
  # with the header taken by the slow reader.
  case $input/$out in
    in.fifo/sig-out.wav)
      if [ -z "$helper" ]; then
        wait_for "$pid" "in.fifo open" has_open "$pid" in.fifo
      else
        wait_for "$pid" "sig-out.wav made" test -e "$work/sig-out.wav"
      fi ;;
    */out.fifo)
      wait_for "$pid" "the finished file, waiting for the FIFO's reader" \
        temp_finished "$pid" 64800 ;;
    */slow-reader)
      wait_for "$pid" "the header at the slow reader" \
        bigger_than 43 "$work/slow-got" ;;
  esac
  reached=$?
  got=none
  if [ "$reached" -eq 0 ]; then
    kill -s TERM "$pid"
    # A program that does not end by SIGTERM is ended (status 137).
    wait_for "$pid" "the end after SIGTERM" gone "$pid" || stop "$pid"
    wait "$pid"
    got=$?
  else
    stop "$pid"
  fi
  [ -n "$helper" ] && kill "$helper" 2> /dev/null
  wait 2> /dev/null
  if [ "$reached" -ne 0 ]; then
    not_ok "$name" "$waited" "$(cat "$work/log")"
  elif [ "$got" -ne 143 ]; then
    not_ok "$name" "exit status $got, expected 143" "$(cat "$work/log")"
  elif ! grep -q "interrupted by SIGTERM; $text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  elif [ -e "$work/sig-out.wav" ]; then
    not_ok "$name" "left the output sig-out.wav behind"
  else
    ok "$name"
  fi
  rm -f "$work/in.fifo" "$work/out.fifo" "$work/slow.fifo"
done <<EOF
SIGTERM waiting for a FIFO input's writer|in.fifo|sig-out.wav|nothing was written to sig-out.wav
SIGTERM waiting for more of a FIFO input|slow-fifo|sig-out.wav|deleted the unfinished sig-out.wav
SIGTERM waiting for a FIFO output's reader|in-16000.wav|out.fifo|nothing was written to out.fifo
SIGTERM copying to a slow reader of '-'|long.wav|slow-reader|the standard output got only the first part
EOF

# Progress: on a terminal (a pseudo-terminal made by script), a progress
# line on stderr that ends at 100%; not on a file. OUT '-' is refused on a
# terminal.
if command -v script > /dev/null; then
  script -qec "'$convert' '$in' '$work/tty.wav' 8000" /dev/null \
    < /dev/null > "$work/tty.log" 2>&1
  got=$?
  "$convert" "$in" "$work/no-tty.wav" 8000 2> "$work/log"
  # The line rewritten in place with carriage returns, the pseudo-terminal's
  # own taken out: the closing message starts a line of its own.
  lines=$(sed 's/\r$//' "$work/tty.log")
  if [ "$got" -ne 0 ]; then
    not_ok "progress on a terminal" "exit status $got" "$(cat "$work/tty.log")"
  elif ! grep -q "progress: 100% of $in (1.0 s of 1.0 s)" "$work/tty.log"
  then
    not_ok "progress on a terminal" "no progress line" "$(cat "$work/tty.log")"
  elif ! printf '%s\n' "$lines" | grep -q '^done: '; then
    not_ok "progress on a terminal" "the closing message is not on a line" \
      "of its own" "$lines"
  elif grep -q progress "$work/log"; then
    not_ok "progress on a terminal" "progress also without a terminal" \
      "$(cat "$work/log")"
  else
    ok "progress on a terminal, not on a file"
  fi
  # An empty data chunk: no share of its size to show.
  header_wav "$work/tty-empty.wav" 1 1 16000 16 0
  script -qec "'$convert' '$work/tty-empty.wav' '$work/tty.wav' 8000" \
    /dev/null < /dev/null > "$work/tty.log" 2>&1
  got=$?
  if [ "$got" -ne 0 ] || ! grep -q "progress: " "$work/tty.log" \
      || ! grep -q "holds 0 samples" "$work/tty.log"; then
    not_ok "progress of an empty data chunk on a terminal" \
      "exit status $got" "$(cat "$work/tty.log")"
  else
    ok "progress of an empty data chunk on a terminal"
  fi
  script -qec "'$convert' '$in' - 8000" /dev/null < /dev/null \
    > "$work/tty.log" 2>&1
  got=$?
  if [ "$got" -ne 1 ] || ! grep -q "not writing a WAV file to a terminal" \
      "$work/tty.log"; then
    not_ok "'-' output on a terminal is refused" "exit status $got" \
      "$(cat "$work/tty.log")"
  else
    ok "'-' output on a terminal is refused"
  fi
else
  for name in "progress on a terminal" "progress of an empty data chunk" \
      "'-' output on a terminal"; do
    count=$((count + 1)); echo "ok $count - $name # SKIP no script"
  done
fi

# Inputs that convert: name, input, rate, exit status, output samples,
# text the message must hold. The output's header gives the sizes it has.
# Stray bytes after the data chunk and chunks after a small RF64 data chunk
# are not samples; an empty data chunk gives an empty WAV file; a RIFF data
# size of 0xFFFFFFFF (a writer that could not seek back) runs to the end of
# the file; a data chunk longer than the file converts what is there, with
# a warning and status 7.
cp "$work/in-16000.wav" "$work/trailing.wav"
printf 'abc' >> "$work/trailing.wav"
{
  rf64_header 32000 16000
  head -c 32000 /dev/zero | tr '\000' '\001'
  printf 'LIST'; bytes_le 4 1000
  head -c 1000 /dev/zero | tr '\000' '\125'
} > "$work/rf64-list.wav"
header_wav "$work/empty.wav" 1 1 16000 16 0
header_wav "$work/truncated.wav" 1 1 16000 16 16000
truncate -s $((44 + 16001)) "$work/truncated.wav"
{ riff_header 4294967295 16000; payload "$work/in-16000.wav"; } \
  > "$work/unknown-size.wav"
# A RIFF size of 0xFFFFFFFF with a real data size; sox's placeholder size
# in a file, which is a file cut short; a one-byte data chunk.
{ printf 'RIFF'; bytes_le 4 4294967295; tail -c +9 "$work/in-16000.wav"; } \
  > "$work/riff-unknown.wav"
{ riff_header 2147479552 16000; payload "$work/in-16000.wav"; } \
  > "$work/sox-size.wav"
{ riff_header 1 16000; printf '\001\000'; } > "$work/one-byte.wav"
{
  printf 'RIFF'; bytes_le 4 $((60 + 32000))
  printf 'WAVEfmt '; bytes_le 4 40
  bytes_le 2 65534; bytes_le 2 1; bytes_le 4 16000; bytes_le 4 32000
  bytes_le 2 2; bytes_le 2 16; bytes_le 2 22; bytes_le 2 16; bytes_le 4 4
  printf '\001\000\000\000\000\000\020\000\200\000\000\252\000\070\233\161'
  printf 'data'; bytes_le 4 32000
  head -c 32000 /dev/zero | tr '\000' '\001'
} > "$work/extensible.wav"
while IFS='|' read -r name in rate status samples text; do
  rm -f "$work/layout.wav"
  "$convert" "$work/$in" "$work/layout.wav" "$rate" > "$work/log" 2>&1
  got=$?
  if [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif ! grep -qF "$text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  elif grep -q 'CRITICAL\|WARNING' "$work/log"; then
    not_ok "$name" "GLib or GStreamer complained" "$(cat "$work/log")"
  elif lie=$(header_lie "$work/layout.wav" "$rate" "$samples") \
      && [ -n "$lie" ]; then
    not_ok "$name" "$lie"
  elif [ "$(head -c 4 "$work/layout.wav")" != RIFF ]; then
    not_ok "$name" "an RF64 header for a small output"
  else
    ok "$name"
  fi
done <<EOF
a RIFF size of 0xFFFFFFFF|riff-unknown.wav|8000|0|8100|made from 16200 input samples
sox's placeholder size in a file|sox-size.wav|8000|7|8100|ends after 32400 of the 2147479552 bytes its data chunk declares
a one-byte data chunk|one-byte.wav|8000|0|0|holds 0 samples at 8000 Hz (0.000 s), made from 0 input samples
stray bytes after the data|trailing.wav|8000|0|8100|made from 16200 input samples
a LIST chunk after a small RF64 data chunk|rf64-list.wav|8000|0|8000|made from 16000 input samples
an empty data chunk|empty.wav|8000|0|0|holds 0 samples at 8000 Hz
a data size of 0xFFFFFFFF|unknown-size.wav|8000|0|8100|made from 16200 input samples
WAVE_FORMAT_EXTENSIBLE PCM|extensible.wav|8000|0|8000|made from 16000 input samples
a data chunk longer than the file|truncated.wav|8000|7|4000|ends after 16001 of the 32000 bytes its data chunk declares
EOF

# A WAV stream whose writer could not seek back to its header: the data
# size is a placeholder, which means up to the end of the stream (status 0,
# no warning, the samples of the file's conversion); a plausible size that
# the stream falls short of is a stream cut short (status 7). Name, data
# size, bytes of samples sent, exit status, text the messages must hold.
reference="$work/out-16000-8000.wav"
while IFS='|' read -r name size bytes status text; do
  { riff_header "$size" 16000; payload "$work/in-16000.wav" \
      | head -c "$bytes"; } \
    > "$work/stream-in.wav"
  rm -f "$work/placeholder.wav"
  # shellcheck disable=SC2002 # a pipe, which cannot seek, is the point
  cat "$work/stream-in.wav" | "$convert" - "$work/placeholder.wav" 8000 \
    > "$work/log" 2>&1
  got=$?
  if [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif ! grep -qF "$text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  elif [ "$status" -eq 0 ] && grep -q warning "$work/log"; then
    not_ok "$name" "a warning" "$(cat "$work/log")"
  elif [ "$status" -eq 0 ] && ! cmp -s "$reference" "$work/placeholder.wav"
  then
    not_ok "$name" "differs from the conversion of the file"
  else
    ok "$name"
  fi
done <<EOF
a stream with sox's placeholder size|2147479552|32400|0|made from 16200 input samples
a stream with a data size of 0xFFFFFFFF|4294967295|32400|0|made from 16200 input samples
a stream with a data size of 0|0|32400|0|made from 16200 input samples
a stream cut short of its size|32400|16001|7|ends after 16001 of the 32400 bytes its data chunk declares
a stream cut short of a size near sox's|2147479554|32400|7|ends after 32400 of the 2147479554 bytes its data chunk declares
EOF
# The same from sox itself, whose trim makes the length unknown to it, so
# that it writes its placeholder size to the pipe.
name="a WAV stream that sox writes to a pipe"
if command -v sox > /dev/null; then
  sox -q "$work/in-16000.wav" -t wav - trim 0 2> "$work/sox.log" | tee "$work/sox.wav" \
    | "$convert" - "$work/placeholder.wav" 8000 > "$work/log" 2>&1
  got=$?
  if [ "$(le32 "$work/sox.wav" 40)" != 2147479552 ]; then
    not_ok "$name" "sox wrote a data size of $(le32 "$work/sox.wav" 40)," \
      "not its placeholder" "$(cat "$work/sox.log")"
  elif [ "$got" -ne 0 ] || grep -q warning "$work/log"; then
    not_ok "$name" "exit status $got" "$(cat "$work/log")"
  elif ! cmp -s "$reference" "$work/placeholder.wav"; then
    not_ok "$name" "differs from the conversion of the file"
  else
    ok "$name"
  fi
else
  count=$((count + 1))
  echo "ok $count - $name # SKIP no sox (scripts/deps.sh installs it)"
fi

# Failures: name, input, output, rate, exit status, text the message must
# hold; files are in the work folder. Every failure leaves its input as it
# was, leaves no output it created, and deletes no file that was there.
make_wav "$work/stereo.wav" 16000 2 1600
echo "this is not audio" > "$work/text.wav"
header_wav "$work/s24.wav" 1 1 16000 24 1601
header_wav "$work/alaw.wav" 6 1 16000 8 1601
header_wav "$work/cd-rate.wav" 1 1 44100 16 441
header_wav "$work/no-rate.wav" 1 1 0 16 441
{ printf 'RIFF'; bytes_le 4 100; printf 'AVI LIST'; bytes_le 4 4; printf 'hdrl'
} > "$work/avi.wav"
{ printf 'RF65'; tail -c +5 "$work/rf64.wav"; } > "$work/rf65.wav"
{ printf 'RF64'; tail -c +5 "$work/in-16000.wav"; } > "$work/no-ds64.wav"
{ printf 'RIFF'; bytes_le 4 100; printf 'WAVELIST'; bytes_le 4 100000
  printf 'INFO'; } > "$work/long-chunk.wav"
head -c 36 "$work/in-16000.wav" > "$work/no-data.wav"
header_wav "$work/one-sample.wav" 1 1 16000 16 1
only="$work/only-tarnwick"
mkdir "$only"
ln -s "${GST_PLUGIN_PATH_1_0%%:*}/libgsttarnwick.so" "$only/"
cp "$work/in-16000.wav" "$work/self.wav"
ln "$work/self.wav" "$work/hard.wav"
ln -s self.wav "$work/sym.wav"
cp "$work/in-8000.wav" "$work/existing.wav"
empty="$work/no-plugins"
mkdir "$empty"
while IFS='|' read -r name in out rate status text; do
  rm -f "$work/in-before" "$work/out-before"
  [ -f "$work/$in" ] && cp "$work/$in" "$work/in-before"
  if [ -e "$work/$out" ]; then out_before=yes; else out_before=no; fi
  [ -f "$work/$out" ] && cp "$work/$out" "$work/out-before"
  case $name in
    "plugin missing"*)
      GST_PLUGIN_PATH_1_0="$empty" GST_PLUGIN_SYSTEM_PATH_1_0="$empty" \
        GST_REGISTRY_1_0="$work/empty-registry.bin" \
        "$convert" "$work/$in" "$work/$out" "$rate" > "$work/log" 2>&1
      ;;
    "base plugins missing"*)
      GST_PLUGIN_PATH_1_0="$only" GST_PLUGIN_SYSTEM_PATH_1_0="$empty" \
        GST_REGISTRY_1_0="$work/only-registry.bin" \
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
  elif [ -f "$work/out-before" ] && ! cmp -s "$work/out-before" "$work/$out"
  then
    not_ok "$name" "changed $out, which was there before the run"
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
output is the input|self.wav|self.wav|8000|1|is the input file
output is a hard link to the input|self.wav|hard.wav|8000|1|is the input file
output is a symlink to the input|self.wav|sym.wav|8000|1|is the input file
failure keeps an existing output|alaw.wav|existing.wav|8000|3|tarnwick takes mono S16LE only
no such file|missing.wav|out.wav|32000|4|cannot read $work/missing.wav: No such file
not a WAV file|text.wav|out.wav|32000|4|is not a WAV file
output not writable|in-16000.wav|no-such-folder/out.wav|32000|5|cannot write $work/no-such-folder/out.wav
plugin missing|in-16000.wav|out.wav|32000|2|the GStreamer element 'tarnwick' is not available
base plugins missing|in-16000.wav|out.wav|32000|2|the GStreamer element 'appsrc' is not available
plugin missing: where it goes|in-16000.wav|out.wav|32000|2|GST_PLUGIN_PATH at the folder that holds it
plugin missing: how to check|in-16000.wav|out.wav|32000|2|gst-inspect-1.0 --exists --atleast-version=1.0 tarnwick.
base plugins missing: the package|in-16000.wav|out.wav|32000|2|It comes with GStreamer's base plugins (gstreamer1.0-plugins-base).
a single sample that makes none|one-sample.wav|out.wav|8000|4|the 1 input samples of $work/one-sample.wav are too few to make one at 8000 Hz
stereo input keeps an existing output|stereo.wav|existing.wav|32000|3|tarnwick takes mono S16LE only
44100 Hz input keeps an existing output|cd-rate.wav|existing.wav|8000|3|tarnwick cannot convert 44100 Hz to 8000 Hz
unsupported pair keeps an existing output|in-16000.wav|existing.wav|11025|3|tarnwick cannot convert 16000 Hz to 11025 Hz
RIFF but not WAVE|avi.wav|out.wav|8000|4|is not a WAV file
RF65 instead of RF64|rf65.wav|out.wav|8000|4|is not a WAV file
RF64 without a ds64 chunk|no-ds64.wav|out.wav|8000|4|is an RF64 file without its ds64 chunk
a chunk longer than the file|long-chunk.wav|out.wav|8000|4|has a 'LIST' chunk of 100000 bytes, more than the file holds
no data chunk|no-data.wav|out.wav|8000|4|has no data chunk
a rate of 0 Hz|no-rate.wav|out.wav|8000|4|has a sample rate of 0 Hz
EOF

# How the messages name the input: as given ('./in.wav' stays so), or
# 'the standard input' for '-'. Name, file on the standard input, IN, OUT,
# exit status, text the messages must hold.
while IFS='|' read -r name stdin in out status text; do
  [ "$stdin" = - ] && stdin=/dev/null
  (cd "$work" && "$convert" "$in" "$out" 8000 < "$stdin" > stdout 2> log)
  got=$?
  if [ "$got" -ne "$status" ]; then
    not_ok "$name" "exit status $got, expected $status" "$(cat "$work/log")"
  elif ! grep -qF "$text" "$work/log"; then
    not_ok "$name" "message lacks '$text'" "$(cat "$work/log")"
  else
    ok "$name"
  fi
  rm -f "$work/names.wav"
done <<EOF
'./in.wav' named so|-|./in-16000.wav|names.wav|0|converting ./in-16000.wav to names.wav at 8000 Hz
'./in.wav' named so in the report|-|./in-16000.wav|./names.wav|0|done: ./names.wav holds 8100 samples
'-' named the standard input|$work/in-16000.wav|-|names.wav|0|converting the standard input to names.wav at 8000 Hz
'./text.wav' named so when it is refused|-|./text.wav|names.wav|4|error: ./text.wav is not a WAV file
'-' named when it is refused|$work/text.wav|-|names.wav|4|error: the standard input is not a WAV file
'-' named when it is too short|$work/one-sample.wav|-|names.wav|4|samples of the standard input are too few
EOF

echo "1..$count"
[ "$failures" -eq 0 ]
