#pragma once
// The device capture interfaces the file recorders subscribe to, and the seam
// through which tests drive a recorder with scripted frames.
#include <cstdint>
#include <memory>

#include "base/host_clock.h"
#include "bridges/aja/aja_capture.h"
#include "bridges/blackmagic/blackmagic_capture.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/system/stream_clock.h"

namespace ox {

// The clock the devices' frames keep (the host's, or a test's stepped one):
// a take's start is timed on it against its frames.
inline HostClock& deviceClock() { return sim::clock(); }

struct AJACaptureApi {
  int64_t (*start)(int32_t device, int32_t input, AJAFrameCallback callback, void* context) = nullptr;
  void (*stop)(int64_t handle) = nullptr;
  // The input's current video format (its frame rate and size), read when a take starts.
  int32_t (*inputStatus)(int32_t device, int32_t input, AJAInputStatus* out) = nullptr;
  // The input's frame times as the live view saw them before a take.
  std::shared_ptr<StreamClock> (*frameClock)(int device, int input) = nullptr;
  // The bridge's entry points.
  static AJACaptureApi device() { return {&AJAStartCapture, &AJAStopCapture, &AJAGetInputStatus, &cardFrameClock}; }
};

struct BlackmagicCaptureApi {
  int64_t (*start)(int32_t device, BlackmagicFrameCallback callback, void* context) = nullptr;
  void (*stop)(int64_t handle) = nullptr;
  // The input's current video format (its frame size), read when a take starts.
  int32_t (*inputStatus)(int32_t device, BlackmagicInputStatus* out) = nullptr;
  // The device's stream clock as its live frames placed it on the host's;
  // without it a take places the clock by its own frames.
  std::shared_ptr<StreamClock> (*streamClock)(int device) = nullptr;
  static BlackmagicCaptureApi device() {
    return {&BlackmagicStartCapture, &BlackmagicStopCapture, &BlackmagicGetInputStatus, &deckLinkStreamClock};
  }
};

}  // namespace ox
