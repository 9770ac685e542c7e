#pragma once
// How many of the cores this process may use its video encoders can have:
// on a busy host more encoders gain a take no speed, and each holds a packet
// buffer of 16 bytes a pixel (33 MB at 1080p).
#include "base/usable_cpus.h"

namespace ox {

// CPU time, in seconds, over the CPUs this process may run on: busy (all
// but idle and waiting for the drive), in all, and its video encoders' own.
struct CpuTimes {
  double busy = 0;
  double total = 0;
  double encoders = 0;
};

// The cores of `cpus` that threads other than the encoders left free between
// two readings: `cpus` less their busy time over the span, to the nearest
// core; all of them when the span is empty.
int coresLeft(int cpus, const CpuTimes& before, const CpuTimes& after);

// The cores this process may use less those other threads (this process's
// and every other's) kept busy over the last half second or more, read
// afresh at most every half second (/proc/stat); all of them while that
// cannot be read. Thread-safe.
int coresForEncoders();

// Adds the CPU time the calling thread (an encoder's) spent since it last
// called this to the encoders' own.
void noteEncoderCpuTime();

}  // namespace ox
