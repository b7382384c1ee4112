#!/bin/sh
# PID 1 of a board run of cross/board.sh, on the booted mipsel board. Its
# disk (/mnt) holds this script, the package (tarnwick.deb), the inputs of
# cross/board_audio.py, PAIRS and LIVE_PAIRS (lines "IN OUT") and
# LIVE_SECONDS (the tone's length); the
# results go back there: results.txt (lines "STEP RC SECONDS"), the logs,
# out-IN-OUT.raw and the loopback recordings rec-IN-OUT.raw. GStreamer runs
# with no environment at all, as a board's own service would start it.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
mount -t tmpfs run /run
io=/mnt
cd $io || exit 1
LIVE_SECONDS=$(cat $io/LIVE_SECONDS)

now () { cut -d' ' -f1 /proc/uptime; }
# step NAME COMMAND...: runs the command with its output in NAME.log and
# records its exit status and seconds.
step () {
  _name=$1
  shift
  _start=$(now)
  "$@" </dev/null >"$io/$_name.log" 2>&1
  _rc=$?
  sync
  echo "$_name $_rc $(echo "$(now) $_start" | awk '{printf "%.1f", $1 - $2}')" >>$io/results.txt
  echo "board: $_name: exit $_rc" >/dev/console
  return $_rc
}
bare () { env -i "$@"; }
parse () {
  echo rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le \
    sample-rate="$1" num-channels=1
}

# wait_for_size FILE BYTES SECONDS WHAT: until FILE holds BYTES or more,
# polled ten times a second for at most SECONDS; when that runs out, says
# that it was WHAT it waited for and fails.
wait_for_size () {
  _polls=0
  while [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -lt "$2" ]; do
    _polls=$((_polls + 1))
    if [ $_polls -ge $(($3 * 10)) ]; then
      echo "board: gave up after $3 s waiting for $4 ($1: $(stat -c %s "$1" 2>/dev/null || echo no) bytes, $2 wanted)"
      return 1
    fi
    sleep 0.1
  done
}

# live IN OUT SECONDS: a file through tarnwick into the loopback's playback
# side while its capture side is recorded, each bounded in time.
live () {
  # The recorder first: the loopback's capture side records silence until
  # the player starts, so the tone's start and end are in the recording.
  # Not through bare: $! must be timeout's own process, which passes the
  # interrupt on (a shell function would run in a subshell that ignores it).
  # In the foreground, so that it passes it once: otherwise it also sends
  # it to its process group, and gst-launch-1.0, which handles only the
  # first interrupt, dies of the second (exit 130) when they come apart.
  # Unbuffered, so that the file's size is what the recorder has captured.
  _rec=$io/rec-$1-$2.raw
  env -i timeout --foreground -s INT $(($3 + 160)) gst-launch-1.0 -e alsasrc device=hw:Loopback,1 \
    ! audio/x-raw,format=S16LE,rate="$2",channels=1 \
    ! filesink buffer-mode=unbuffered location="$_rec" >"$io/recorder-$1-$2.log" 2>&1 &
  _recorder=$!
  # The player starts once the recorder is capturing (its first samples are
  # in the file).
  if wait_for_size "$_rec" 2 60 "the recorder's first samples"; then
    bare timeout $(($3 + 30)) gst-launch-1.0 filesrc location="$io/tone-$1.raw" \
      ! $(parse "$1") ! tarnwick ! audio/x-raw,rate="$2" ! alsasink device=hw:Loopback,0
    _rc=$?
    # The recorder stops once it has captured half a second past the
    # player's end, so the tone's last samples are in the recording.
    _played=$(stat -c %s "$_rec")
    wait_for_size "$_rec" $((_played + $2)) 60 "half a second recorded after the player's end" ||
      _rc=1
  else
    _rc=1
  fi
  kill -INT $_recorder
  wait $_recorder || _rc=$?
  return $_rc
}

echo "boot 0 $(now)" >$io/results.txt
step cpuinfo cat /proc/cpuinfo
step dpkg dpkg -i $io/tarnwick.deb
step inspect bare gst-inspect-1.0 tarnwick
while read -r rate_in rate_out; do
  step "convert-$rate_in-$rate_out" bare gst-launch-1.0 -q \
    filesrc location=$io/stream.raw ! $(parse "$rate_in") \
    ! tarnwick ! audio/x-raw,rate="$rate_out" \
    ! filesink location="$io/out-$rate_in-$rate_out.raw"
done <$io/PAIRS
if step aloop modprobe snd-aloop; then
  while read -r rate_in rate_out; do
    step "live-$rate_in-$rate_out" live "$rate_in" "$rate_out" "$LIVE_SECONDS"
  done <$io/LIVE_PAIRS
fi
echo "done 0 $(now)" >>$io/results.txt

cd /
sync
# This script is read from $io, which therefore stays mounted, read-only.
mount -o remount,ro $io
mount -o remount,ro /
echo b >/proc/sysrq-trigger
