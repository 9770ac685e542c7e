#include "app/device_sessions.h"

// The device interfaces join the build with the capture layer; until then
// there are no sessions to stop.
#if __has_include("bridges/aja/aja_capture.h")
#include "bridges/aja/aja_capture.h"
#define OX_HAVE_AJA 1
#endif
#if __has_include("bridges/blackmagic/blackmagic_capture.h")
#include "bridges/blackmagic/blackmagic_capture.h"
#define OX_HAVE_BLACKMAGIC 1
#endif

namespace ox {

void stopAllDeviceSessions() {
#ifdef OX_HAVE_AJA
  AJAStopAllCaptures();
  AJAStopAllOutputs();
#endif
#ifdef OX_HAVE_BLACKMAGIC
  BlackmagicStopAllCaptures();
#endif
}

void setAJAEmbeddedAudioCapture([[maybe_unused]] bool enabled) {
#ifdef OX_HAVE_AJA
  AJASetAudioCaptureEnabled(enabled);
#endif
}

}  // namespace ox
