// AppState: audio routing.
#include "app/app_state.h"

namespace ox {

void AppState::applyAudioRouting() {
  const AudioRoutePlan plan = planAudioRouting(recordAudio_, audioSourceID_);
  if (audioDevices.setEmbeddedAudioCapture) audioDevices.setEmbeddedAudioCapture(plan.embeddedAudioCapture);
  if (plan.microphoneRuns) {
    if (audioDevices.startMicrophone) audioDevices.startMicrophone(plan.microphoneDevice);
  } else if (audioDevices.stopMicrophone) {
    audioDevices.stopMicrophone();
  }
}

}  // namespace ox
