#pragma once
// The device capture interfaces the file recorders subscribe to, and the seam
// through which tests drive a recorder with scripted frames. The real entry
// points come from the device bridges; when a bridge is not linked into the
// program its entry is null and a start reports "no such device" (-1).
#include <cstdint>

extern "C" {

typedef struct AJAFrameInfo {
  int32_t width;
  int32_t height;
  int32_t bytesPerRow;
  int32_t hasTimecode;
  uint32_t tcLow;
  uint32_t tcHigh;
  uint32_t dbb;
  uint32_t recordFlagRegister;
  const int32_t* audioSamples;
  int32_t audioByteCount;
  int32_t audioChannelCount;
} AJAFrameInfo;

typedef void (*AJAFrameCallback)(const uint8_t* pixels, const AJAFrameInfo* info, void* context);

int64_t AJAStartCapture(int32_t device, int32_t input, AJAFrameCallback callback, void* context) __attribute__((weak));
void AJAStopCapture(int64_t handle) __attribute__((weak));

typedef struct BlackmagicFrameInfo {
  int32_t width;
  int32_t height;
  int32_t bytesPerRow;
  int32_t hasValidInput;
  int32_t hasTimecode;
  uint32_t timecodeBCD;
  uint32_t timecodeUserBits;
  uint32_t timecodeFlags;
  int32_t embedsRecTrigger;
  int32_t recTriggered;
  int64_t streamTime;
  int64_t streamDuration;
  int64_t timeScale;
  const int32_t* audioSamples;
  int32_t audioByteCount;
  int32_t audioChannels;
} BlackmagicFrameInfo;

typedef void (*BlackmagicFrameCallback)(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context);

int64_t BlackmagicStartCapture(int32_t device, BlackmagicFrameCallback callback, void* context) __attribute__((weak));
void BlackmagicStopCapture(int64_t handle) __attribute__((weak));
}

namespace ox {

struct AJACaptureApi {
  int64_t (*start)(int32_t device, int32_t input, AJAFrameCallback callback, void* context) = nullptr;
  void (*stop)(int64_t handle) = nullptr;
  // The bridge's entry points.
  static AJACaptureApi device() { return {&AJAStartCapture, &AJAStopCapture}; }
};

struct BlackmagicCaptureApi {
  int64_t (*start)(int32_t device, BlackmagicFrameCallback callback, void* context) = nullptr;
  void (*stop)(int64_t handle) = nullptr;
  static BlackmagicCaptureApi device() { return {&BlackmagicStartCapture, &BlackmagicStopCapture}; }
};

}  // namespace ox
