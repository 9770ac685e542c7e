#!/usr/bin/env bash
# ThreadSanitizer run of the device-interface and capture tests, each test in
# its own process: scripts the build in build/tsan and fails on any report.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXBRILL_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
targets=(bridges_sim_tests bridges_aja_tests bridges_blackmagic_tests capture_tests)
cmake --build build/tsan --target "${targets[@]}" -j "${JOBS:-4}" > /dev/null
# tsan.supp: the hand-over of postToMain, ordered by Qt's uninstrumented lock.
export QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$PWD/tests/capture/tsan.supp"
status=0
ran=0
for bin in build/tsan/tests/bridges/sim/bridges_sim_tests build/tsan/tests/bridges/aja/bridges_aja_tests \
           build/tsan/tests/bridges/blackmagic/bridges_blackmagic_tests build/tsan/tests/capture/capture_tests; do
  # Only the device-interface and engine suites; other folders have their own runs.
  # A program that cannot even list its tests fails the run, not passes it empty.
  if ! list=$("$bin" --gtest_list_tests 2>&1); then
    echo "FAILED to start $bin"; echo "$list" | tail -20; status=1; continue
  fi
  for name in $(echo "$list" | awk '/^[^ ]/{s=$1} /^  /{print s $1}' |
                grep -E '^(AJA|BMD|Blackmagic|Sim|LatestFrameBox|DeviceIDs|DeviceManagers|YUVConverter)'); do
    ran=$((ran + 1))
    if ! out=$("$bin" --gtest_filter="$name" 2>&1); then
      echo "FAILED $name"; echo "$out" | tail -40; status=1
    fi
  done
done
[ $ran -gt 0 ] || { echo "FAILED: no tests ran"; status=1; }
[ $status -eq 0 ] && echo "ThreadSanitizer: all $ran capture tests clean"
exit $status
