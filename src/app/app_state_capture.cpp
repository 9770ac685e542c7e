// AppState: capture source system, input assignment and engines.
#include "app/app_state.h"

#include <QPointer>

#include "base/print.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/audio/audio_level_meter.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/system_capture_engine.h"

namespace ox {

void AppState::autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned) {
  // This runs from the refresh callback, so the source system may have changed by the time it
  // arrives. Input 1 is set before input 2. Each setCaptureDeviceID call re-routes video out when
  // needed and re-checks AJA conflicts. The log line is printed only when input 2 was reassigned.
  const InputAssignment a = autoAssignInputs(scanned, inputs_->input1CaptureDeviceID(), inputs_->input2CaptureDeviceID());
  if (inputs_->captureSourceSystem() != CaptureSourceSystem::blackmagic) return;  // switched away meanwhile
  if (a.input1Reassigned) setCaptureDeviceID(a.input1, InputSource::input1);
  if (!a.input2Reassigned) return;
  setCaptureDeviceID(a.input2, InputSource::input2);
  printLine("[BMD] auto-assigned inputs: input1=" + inputs_->input1CaptureDeviceID().value_or("none").toStdString() +
            " input2=" + inputs_->input2CaptureDeviceID().value_or("none").toStdString());
}

std::optional<QString> AppState::captureDeviceID(InputSource input) const {
  return input == InputSource::input1 ? inputs_->input1CaptureDeviceID() : inputs_->input2CaptureDeviceID();
}

void AppState::setCaptureDeviceID(const std::optional<QString>& id, InputSource input) {
  // The ID is stored first, so updateVideoOutRouting and checkAJAConflicts both see the new
  // assignment.
  if (input == InputSource::input1) {
    inputs_->setInput1CaptureDeviceID(id);
  } else {
    inputs_->setInput2CaptureDeviceID(id);
  }
  // The output follows the active input's device.
  if (input == inputs_->activeInput()) updateVideoOutRouting();
  checkAJAConflicts();
}

void AppState::setInputCount(int count) {
  inputs_->setInputCount(count);
  // With one input, only input1 can be active, so the active input is forced back to it.
  if (inputs_->inputCount() == 1) inputs_->setActiveInput(InputSource::input1);
}

void AppState::activateCaptureSourceSystem() {
  // The AJA and system device lists are made when the settings show them.
  if (inputs_->captureSourceSystem() != CaptureSourceSystem::blackmagic) return;
  // The QPointer lets the refresh callback find out whether AppState was destroyed before the scan
  // answered.
  QPointer<AppState> self(this);
  blackmagicDeviceManager_->refresh([self](const std::vector<BlackmagicInputEntry>& entries) {
    if (!self) return;
    QList<ScannedInput> scanned;
    for (const auto& e : entries) scanned.append({QString::fromStdString(e.id), e.hasSignal});
    self->autoAssignBlackmagicInputs(scanned);
  });
}

template <class Engine>
void AppState::prepareEngine(Engine* engine, const QString& deviceID) {
  // Each new engine gets the current Auto-REC sources. Its record signal is routed through
  // routeCameraRecordSignal with the device ID copied into the lambda. meterOf is called here so
  // the meter exists before any level is asked for.
  engine->setAutoRecSources({inputs_->autoRecUsesRecordFlag(), inputs_->autoRecUsesTimecode()});
  QPointer<AppState> weak(this);
  engine->onRecordSignalChanged = [weak, deviceID](bool recording) {
    if (weak) weak->routeCameraRecordSignal(deviceID, recording);
  };
  meterOf(engine, deviceID);
}

template <class Engine>
AudioLevelMeter& AppState::meterOf(Engine* engine, const QString& deviceID) {
  // An engine that has its own audioMeter() returns that meter. Any other engine gets one meter
  // per device ID in engineMeters_, created once and fed through setAudioLevelSink. The sink
  // lambda holds its own shared_ptr copy, so the meter stays alive while the sink exists.
  if constexpr (requires { engine->audioMeter(); }) {
    return engine->audioMeter();
  } else {
    auto& meter = engineMeters_[deviceID];
    if (!meter) {
      meter = std::make_shared<AudioLevelMeter>(clock_);
      engine->setAudioLevelSink([m = meter](const int32_t* samples, int byteCount, int channels) {
        m->update(samples, byteCount, channels);
      });
    }
    return *meter;
  }
}

AJACaptureEngine* AppState::ajaCaptureEngine(const QString& deviceID) {
  // Engines are created once per device ID and cached, so later calls return the same engine. Only
  // AJA creation emits a change signal.
  if (auto it = ajaCaptureEngines_.find(deviceID); it != ajaCaptureEngines_.end()) return it->second;
  auto* engine = new AJACaptureEngine(clock_, this);
  prepareEngine(engine, deviceID);
  ajaCaptureEngines_[deviceID] = engine;
  emit ajaCaptureEnginesChanged();
  return engine;
}

BlackmagicCaptureEngine* AppState::blackmagicCaptureEngine(const QString& deviceID) {
  if (auto it = blackmagicCaptureEngines_.find(deviceID); it != blackmagicCaptureEngines_.end()) return it->second;
  auto* engine = new BlackmagicCaptureEngine(clock_, this);
  prepareEngine(engine, deviceID);
  blackmagicCaptureEngines_[deviceID] = engine;  // not observed
  return engine;
}

SystemCaptureEngine* AppState::systemCaptureEngine(const QString& deviceID) {
  if (auto it = systemCaptureEngines_.find(deviceID); it != systemCaptureEngines_.end()) return it->second;
  // System engines get no Auto-REC sources, no record-signal hook and no meter.
  auto* engine = new SystemCaptureEngine(deviceID, this);
  systemCaptureEngines_[deviceID] = engine;
  return engine;
}

AudioLevelMeter& AppState::engineAudioMeter(const QString& deviceID) {
  // Every ID without the "aja:" prefix goes to a Blackmagic engine, which is created on the first
  // call.
  if (deviceID.startsWith("aja:")) return meterOf(ajaCaptureEngine(deviceID), deviceID);
  return meterOf(blackmagicCaptureEngine(deviceID), deviceID);
}

void AppState::pushAutoRecSources() {
  // New engines take their sources in prepareEngine, so this only updates engines that already
  // exist. Call it after an Auto-REC setting changes.
  const AutoRecSources sources{inputs_->autoRecUsesRecordFlag(), inputs_->autoRecUsesTimecode()};
  for (auto& [id, engine] : ajaCaptureEngines_) engine->setAutoRecSources(sources);
  for (auto& [id, engine] : blackmagicCaptureEngines_) engine->setAutoRecSources(sources);
}

}  // namespace ox
