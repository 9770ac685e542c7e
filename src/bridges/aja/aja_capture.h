#pragma once
// The AJA device interface, capture half: plain C functions over the card
// library (here: the simulated card). No library type crosses it.
#include <stdbool.h>
#include <stdint.h>

#include "bridges/aja/aja_output.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AJADeviceSummary {
  char name[128];
  char serial[64];
  uint32_t sdiInputCount;
  uint32_t hdmiInputCount;
  uint32_t analogInputCount;
} AJADeviceSummary;

typedef struct AJAInputStatus {
  char label[32];
  char format[64];
  int32_t hasSignal;
} AJAInputStatus;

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
  // The card's stamp of the frame's vertical interrupt (when it was
  // captured, whenever the host took it), in 100 ns units of the host's
  // monotonic clock (a transfer reports the host time of each frame's
  // interrupt); 0 when unknown.
  int64_t frameTime;
} AJAFrameInfo;

// Called on the session's capture thread once per subscriber per frame. The
// pixels (A,R,G,B bytes), the record and its audio are valid only during the call.
typedef void (*AJAFrameCallback)(const uint8_t* pixels, const AJAFrameInfo* info, void* context);

int32_t AJADeviceCount(void);
int32_t AJAGetDeviceSummary(int32_t device, AJADeviceSummary* out);
int32_t AJAGetInputStatusCount(int32_t device);
int32_t AJAGetInputStatus(int32_t device, int32_t input, AJAInputStatus* out);
void AJASetAudioCaptureEnabled(bool enabled);

// > 0: subscriber handle; -1 bad argument or no such device/input; -2 no input
// signal; -3 card not ready or held by another application.
int64_t AJAStartCapture(int32_t device, int32_t input, AJAFrameCallback callback, void* context);
// Once this returns the subscriber's callback is not running and is never called again.
void AJAStopCapture(int64_t handle);
void AJAStopAllCaptures(void);

#ifdef __cplusplus
}
#endif
