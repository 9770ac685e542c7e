// AppState: audio routing.
#include "app/app_state.h"

#include "capture/audio/audio_level_meter.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"

namespace ox {

// The plan from planAudioRouting drives both the embedded-audio switch and the microphone. Each
// device hook is called only if it is set, so an unset hook is skipped quietly. When the plan
// wants the microphone, startMicrophone is called on every apply, even if it is already running.
void AppState::applyAudioRouting() {
  const AudioRoutePlan plan = planAudioRouting(project_->recordAudio(), project_->audioSourceID());
  if (audioDevices_.setEmbeddedAudioCapture) audioDevices_.setEmbeddedAudioCapture(plan.embeddedAudioCapture);
  if (plan.microphoneRuns) {
    if (audioDevices_.startMicrophone) audioDevices_.startMicrophone(plan.microphoneDevice);
  } else if (audioDevices_.stopMicrophone) {
    audioDevices_.stopMicrophone();
  }
}

StereoLevels AppState::audioLevels(InputSource input) {
  const LevelSource source = chooseLevelSource(project_->audioSourceID(), input == InputSource::input2, inputs_->inputCount(),
                                               inputs_->input1CaptureDeviceID(), inputs_->input2CaptureDeviceID());
  AudioLevelMeter* meter = nullptr;
  // A silent source returns zero levels at once. The AJA and Blackmagic cases both go through
  // engineAudioMeter, which picks the engine by the device ID's prefix and creates it on first
  // use. The microphone case reads micAudio_'s own meter.
  switch (source.kind) {
    case LevelSource::Kind::silent:
      return {};
    case LevelSource::Kind::ajaEngine:
      meter = &engineAudioMeter(source.deviceID);
      break;
    case LevelSource::Kind::blackmagicEngine:
      meter = &engineAudioMeter(source.deviceID);
      break;
    case LevelSource::Kind::microphone:
      meter = &micAudio_->meter();
      break;
  }
  // The meter gives silence once its last update is 0.5 s old.
  const AudioLevelMeter::Levels levels = meter->levelsNow();
  return {levels.left, levels.right};
}

}  // namespace ox
