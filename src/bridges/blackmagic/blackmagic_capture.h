#pragma once
// The DeckLink device interface: plain C functions; no DeckLink object crosses
// it. One capture session per device, shared by all its subscribers.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BlackmagicDeviceSummary {
  char displayName[128];
  char modelName[128];
  int32_t supportsCapture;
  int32_t supportsPlayback;
} BlackmagicDeviceSummary;

typedef struct BlackmagicInputStatus {
  char label[32];
  char format[64];
  int32_t hasSignal;
} BlackmagicInputStatus;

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
  // Which frame this is, the same for every subscriber: its session (one per
  // opening of the device, from 1) and its number there, and when the device
  // handed it over, in seconds on the hardware's host clock, read once
  // before any subscriber's work on it.
  uint64_t sessionId;
  uint64_t frameNumber;
  double arrivalTime;
} BlackmagicFrameInfo;

// Pixels are A,R,G,B bytes, or null when the frame has no usable picture
// (or, for a subscriber that takes pixels in place, none was asked for).
typedef void (*BlackmagicFrameCallback)(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context);

int32_t BlackmagicDeviceCount(void);
int32_t BlackmagicGetDeviceSummary(int32_t device, BlackmagicDeviceSummary* out);
int32_t BlackmagicGetInputStatus(int32_t device, BlackmagicInputStatus* out);
// > 0: subscriber handle; -1 bad callback or device; -3 the device refused.
int64_t BlackmagicStartCapture(int32_t device, BlackmagicFrameCallback callback, void* context);
// Where a width x height frame goes for a subscriber that takes pixels in
// place: the buffer (rows *bytesPerRow apart, at least *pictureWidth * 4
// bytes), or null when the subscriber takes no picture of this frame: its
// frame callback then gets null pixels, the info still saying whether the
// signal had a picture. `pictureWidth` and `pictureHeight` come in as the
// frame's size: a subscriber that wants a smaller picture sets them (1 up to
// the frame's on each side) and gets each pixel as the area mean of the
// frame's pixels it covers; the frame's info carries that size. A size
// outside those bounds gives this frame no picture (hasValidInput 0).
typedef uint8_t* (*BlackmagicFrameBufferCallback)(int32_t width, int32_t height, int32_t* bytesPerRow,
                                                  int32_t* pictureWidth, int32_t* pictureHeight, void* context);
// As BlackmagicStartCapture, but each frame is converted straight into the
// buffer `buffer` gives, as 32-bit 0xAARRGGBB words in host order (A = 255);
// the frame callback then gets that buffer as its pixels.
int64_t BlackmagicStartCaptureInPlace(int32_t device, BlackmagicFrameBufferCallback buffer,
                                      BlackmagicFrameCallback callback, void* context);
void BlackmagicStopCapture(int64_t handle);
// Told a device's index when its capture session ended (its last subscriber
// stopped, or every capture was), after the last frame any subscriber got and
// before a new open of the device can start a session: the program closed it.
typedef void (*BlackmagicSessionEndedCallback)(int32_t device);
void BlackmagicSetSessionEndedCallback(BlackmagicSessionEndedCallback callback);
void BlackmagicStopAllCaptures(void);
// At quit: stops every capture and refuses new ones (-3) for the rest of the
// process, so no device thread starts while the process ends.
void BlackmagicCloseForExit(void);

#ifdef __cplusplus
}
#endif
