#pragma once
// The AJA device interface, output half: a card's SDI outputs and the formats
// it can play, processed outputs fed with ARGB frames, and hardware
// passthroughs of an input. Plain C; no library type crosses it.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AJAOutputInfo {
  char label[32];
} AJAOutputInfo;

typedef struct AJAOutputFormatInfo {
  int32_t formatID;
  char label[32];
} AJAOutputFormatInfo;

int32_t AJAGetOutputCount(int32_t device);
int32_t AJAGetOutputInfo(int32_t device, int32_t output, AJAOutputInfo* out);
int32_t AJAGetOutputFormatCount(int32_t device);
int32_t AJAGetOutputFormatInfo(int32_t device, int32_t index, AJAOutputFormatInfo* out);
// Channel behind an input or an output; -1 for a missing device or index.
int32_t AJAGetInputChannel(int32_t device, int32_t input);
int32_t AJAGetOutputChannel(int32_t device, int32_t output);

// Start results: > 0 handle; -1 invalid device, output, input or format;
// -2 the source input has no signal; -3 the card is not ready, refused its
// stream or would not start playout; -4 the output's channel is used by a
// capture on the same card. A second start of the same output returns the
// open one's handle.
int64_t AJAStartOutput(int32_t device, int32_t output, int32_t sourceInput, int32_t forcedFormat);
int64_t AJAStartHardwarePassthrough(int32_t device, int32_t output, int32_t input);
// Hands one frame of A,R,G,B bytes to a processed output. Frames of another
// size than the output's raster, or with rows shorter than 4 x width, are dropped.
void AJAPushOutputFrame(int64_t handle, const uint8_t* argb, int32_t width, int32_t height, int32_t bytesPerRow);
// 0, or -1 for an unknown handle; writes each non-null out-parameter.
int32_t AJAGetOutputRaster(int64_t handle, int32_t* width, int32_t* height, double* framesPerSecond);
// Video format numbers: an input's current one (0 without signal, -1 for a
// missing device or input) and an open output's (0 for an unknown handle).
int32_t AJAGetInputVideoFormat(int32_t device, int32_t input);
int32_t AJAGetOutputVideoFormat(int64_t handle);
void AJAStopOutput(int64_t handle);
void AJAStopAllOutputs(void);

#ifdef __cplusplus
}
#endif
