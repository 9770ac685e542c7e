/*
 * Forwards the application's device calls to the AJA and Blackmagic bridges: the shutdown at exit
 * and the AJA embedded-audio switch.
 */
#include "app/device_sessions.h"

#include "bridges/aja/aja_capture.h"
#include "bridges/blackmagic/blackmagic_capture.h"

namespace ox {

void stopAllDeviceSessions() {
  AJAStopAllCaptures();
  AJAStopAllOutputs();
  BlackmagicCloseForExit();
}

void setAJAEmbeddedAudioCapture(bool enabled) { AJASetAudioCaptureEnabled(enabled); }

}  // namespace ox
