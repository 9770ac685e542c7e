#!/bin/bash
# One program per data folder while another process removes (or renames) the
# lock's file in a loop without pause: the real program runs offscreen in a
# temporary HOME, a second start is tried every INTERVAL seconds for SECONDS
# seconds; every second start must be refused as already running, the first
# must keep running, and its log must grow by less than 1 MB.
#   lock_file_loop_test.sh <oxbrill> [remove|rename] [SECONDS] [INTERVAL]
set -u
program=${1:?usage: lock_file_loop_test.sh <oxbrill> [remove|rename] [seconds] [interval]}
mode=${2:-remove}
seconds=${3:-40}
interval=${4:-6}
case "$mode" in remove | rename) ;; *) echo "mode: remove or rename" >&2; exit 2 ;; esac

work=$(mktemp -d)
first=""
loop=""
cleanup() {
  [ -n "$loop" ] && kill "$loop" 2>/dev/null && wait "$loop" 2>/dev/null
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then
    kill -TERM "$first"
    for _ in $(seq 600); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$first" 2>/dev/null
    wait "$first" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($mode): $*" >&2; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
export XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
unset XDG_RUNTIME_DIR XCTestConfigurationFilePath OXBRILL_TEST_SESSION
mkdir -p "$HOME"
folder="$XDG_DATA_HOME/Oxbrill"
lock="$folder/instance.lock"

"$program" > "$work/first.out" 2>&1 &
first=$!
for _ in $(seq 1200); do
  grep -q "\[APP\] launch" "$work/first.out" && break
  kill -0 "$first" 2>/dev/null || fail "the first start ended: $(cat "$work/first.out")"
  sleep 0.1
done
grep -q "\[APP\] launch" "$work/first.out" || fail "the first start did not launch within 120 s"
log=$(ls "$XDG_STATE_HOME"/Oxbrill/logs/*.log 2>/dev/null | head -1)
[ -n "$log" ] || fail "no log file in $XDG_STATE_HOME/Oxbrill/logs"
size_before=$(stat -c %s "$log")

# The loop: as fast as the system calls go, never pausing.
python3 - "$mode" "$lock" <<'EOF' &
import os, sys
mode, lock = sys.argv[1], sys.argv[2]
moved = lock + ".moved"
while True:
    try:
        os.rename(lock, moved) if mode == "rename" else os.unlink(lock)
    except OSError:
        pass
EOF
loop=$!

starts=0
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  next=$((SECONDS + interval))
  starts=$((starts + 1))
  timeout 120 "$program" > "$work/second.out" 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "second start $starts ended with $status beside the first: $(head -c 2000 "$work/second.out")"
  grep -q "\[APP\] Oxbrill is already running with the user data in $folder" "$work/second.out" ||
    fail "second start $starts was not told the first runs: $(head -c 2000 "$work/second.out")"
  kill -0 "$first" 2>/dev/null || fail "the first program ended: $(tail -c 2000 "$work/first.out")"
  while [ "$SECONDS" -lt "$next" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
done
kill "$loop" 2>/dev/null
wait "$loop" 2>/dev/null
loop=""

size_after=$(stat -c %s "$log")
grown=$((size_after - size_before))
lines=$(grep -c "one-program lock" "$log")
echo "$mode: $seconds s, $starts second start(s) refused, the first program's log grew by $grown bytes ($lines line(s) about the lock)"
[ "$grown" -lt 1048576 ] || fail "the log grew by $grown bytes"
kill -0 "$first" 2>/dev/null || fail "the first program ended"
echo "ok"
