#!/usr/bin/env bash
# ThreadSanitizer run of the record-and-quit path: the program built in
# build/tsan records a short take from the simulated DeckLink input and quits,
# RUNS times in all, LOOPS runs side by side, with `nice -n 19 stress-ng --cpu
# LOAD` beside them (LOAD=0: none). One line per run, then the totals; fails on
# a crash, a run that did not quit, or any report tests/selftest/tsan.supp does
# not hide. Build first (separate from `make test`):
#   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXBRILL_TESTS=ON \
#     -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
#   cmake --build build/tsan -j 2 --target oxbrill
set -uo pipefail
cd "$(dirname "$0")/../.."
BIN=${BIN:-$PWD/build/tsan/oxbrill}
RUNS=${RUNS:-50}
LOOPS=${LOOPS:-3}
LOAD=${LOAD:-4}
SECONDS_PER_TAKE=${SECONDS_PER_TAKE:-1}
[ -x "$BIN" ] || { echo "tsan_record_quit: no $BIN (see the build lines at the top)" >&2; exit 2; }
out=$(mktemp -d -t tsan-record-quit.XXXXXX)
supp=$PWD/tests/selftest/tsan.supp

stress_pid=
if [ "$LOAD" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "tsan_record_quit: stress-ng is missing" >&2; exit 2; }
  nice -n 19 stress-ng --cpu "$LOAD" --timeout 0 >/dev/null 2>&1 &
  stress_pid=$!
fi
trap '[ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null; wait 2>/dev/null' EXIT

one_run() {  # $1: run number
  local home; home=$(mktemp -d -t tsan-record-quit-home.XXXXXX)
  mkdir -p "$home"/{state,data,config,runtime,out}
  chmod 700 "$home/runtime"
  local take=$home/out/take.mov
  env -u XCTestConfigurationFilePath -u OXBRILL_TEST_SESSION HOME="$home" XDG_STATE_HOME="$home/state" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" \
    TSAN_OPTIONS="halt_on_error=0 exitcode=66 history_size=4 suppressions=$supp log_path=$out/report-$1" \
    OXBRILL_SELFTEST_RECORD="bmd:0|$SECONDS_PER_TAKE|$take" timeout -s KILL 300 "$BIN" >"$out/run-$1.log" 2>&1
  local rc=$?
  local finished=no
  grep -q "record finished url=$take" "$out/run-$1.log" && finished=yes
  echo "run $1: exit $rc, take finished: $finished" | tee -a "$out/summary"
  rm -rf "$home"
}

for ((i = 1; i <= RUNS; i += LOOPS)); do
  pids=()
  for ((j = i; j < i + LOOPS && j <= RUNS; ++j)); do
    one_run "$j" &
    pids+=($!)
  done
  wait "${pids[@]}"
done

clean=$(grep -c "exit 0," "$out/summary")
reported=$(grep -c "exit 66," "$out/summary")
crashed=$(grep -vc -e "exit 0," -e "exit 66," "$out/summary")
echo "runs: $RUNS, clean: $clean, with reports: $reported, crashed or killed: $crashed (logs in $out)"
[ "$clean" -eq "$RUNS" ]
