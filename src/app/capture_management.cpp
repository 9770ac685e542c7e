// Capture devices, engines, sound routing and the AJA tool watch.
#include "app/capture_management.h"

#include <QPointer>
#include <QTimer>

#include "app/aja_conflict_watch.h"
#include "app/app_state.h"
#include "app/device_sessions.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/output_routing.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "base/host_clock.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/audio/audio_level_meter.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/system_capture_engine.h"

namespace ox {

namespace {
constexpr int kWatchIntervalMs = 2000;  // no launch notifications on Linux: poll
}

CaptureManagement::CaptureManagement(AppState& app, const HostClock& meterClock)
    : QObject(&app), app_(app), clock_(meterClock) {
  // When the environment supplies audio devices, they replace all three hooks. Otherwise the hooks
  // drive the AJA embedded capture and the app's microphone source, and the optional QString ID is
  // converted to std::string.
  if (app_.environment().audioDevices) {
    audioDevices_ = *app_.environment().audioDevices;
  } else {
    audioDevices_.setEmbeddedAudioCapture = setAJAEmbeddedAudioCapture;
    audioDevices_.startMicrophone = [this](std::optional<QString> id) {
      app_.micAudio().start(id ? std::optional<std::string>(id->toStdString()) : std::nullopt);
    };
    audioDevices_.stopMicrophone = [this] { app_.micAudio().stop(); };
  }
}

CaptureManagement::~CaptureManagement() = default;

// A lookup only. Unlike systemCaptureEngine, it never creates an engine.
SystemCaptureEngine* CaptureManagement::cachedSystemCaptureEngine(const QString& deviceID) const {
  const auto it = systemCaptureEngines_.find(deviceID);
  return it == systemCaptureEngines_.end() ? nullptr : it->second;
}

void CaptureManagement::autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned) {
  const InputAssignment a = autoAssignInputs(scanned, app_.inputs().input1CaptureDeviceID(), app_.inputs().input2CaptureDeviceID());
  if (app_.inputs().captureSourceSystem() != CaptureSourceSystem::blackmagic) return;  // switched away meanwhile
  // Only reassigned inputs are written, so a kept device triggers no re-routing and no AJA
  // conflict check.
  if (a.input1Reassigned) setCaptureDeviceID(a.input1, InputSource::input1);
  if (!a.input2Reassigned) return;
  setCaptureDeviceID(a.input2, InputSource::input2);
  // The log line is printed only when input 2 is reassigned.
  printLine("[BMD] auto-assigned inputs: input1=" + app_.inputs().input1CaptureDeviceID().value_or("none").toStdString() +
            " input2=" + app_.inputs().input2CaptureDeviceID().value_or("none").toStdString());
}

std::optional<QString> CaptureManagement::captureDeviceID(InputSource input) const {
  return input == InputSource::input1 ? app_.inputs().input1CaptureDeviceID() : app_.inputs().input2CaptureDeviceID();
}

void CaptureManagement::setCaptureDeviceID(const std::optional<QString>& id, InputSource input) {
  if (input == InputSource::input1) {
    app_.inputs().setInput1CaptureDeviceID(id);
  } else {
    app_.inputs().setInput2CaptureDeviceID(id);
  }
  // The output follows the active input's device.
  if (input == app_.inputs().activeInput()) app_.outputRouting().updateVideoOutRouting();
  checkAJAConflicts();
}

void CaptureManagement::setInputCount(int count) {
  app_.inputs().setInputCount(count);
  // With one input, input 1 becomes active, so the active view is never the input that is not in
  // use.
  if (app_.inputs().inputCount() == 1) app_.inputs().setActiveInput(InputSource::input1);
}

void CaptureManagement::activateCaptureSourceSystem() {
  // The AJA and system device lists are made when the settings show them.
  if (app_.inputs().captureSourceSystem() != CaptureSourceSystem::blackmagic) return;
  QPointer<CaptureManagement> self(this);
  // The scan completes asynchronously. The QPointer check drops the result if this object is gone.
  app_.blackmagicDeviceManager()->refresh([self](const std::vector<BlackmagicInputEntry>& entries) {
    if (!self) return;
    QList<ScannedInput> scanned;
    for (const auto& e : entries) scanned.append({QString::fromStdString(e.id), e.hasSignal});
    self->autoAssignBlackmagicInputs(scanned);
  });
}

template <class Engine>
void CaptureManagement::prepareEngine(Engine* engine, const QString& deviceID) {
  // A new engine starts with the current Auto-REC switches. Later changes reach it through
  // pushAutoRecSources.
  engine->setAutoRecSources({app_.inputs().autoRecUsesRecordFlag(), app_.inputs().autoRecUsesTimecode()});
  QPointer<CaptureManagement> weak(this);
  // The camera record flag is forwarded with its device ID. The weak pointer skips forwarding once
  // this object is destroyed.
  engine->onRecordSignalChanged = [weak, deviceID](bool recording) {
    if (weak) weak->app_.recording().routeCameraRecordSignal(deviceID, recording);
  };
  // Called for its side effect: the engine's meter exists and its sound sink is wired before first
  // use.
  meterOf(engine, deviceID);
}

template <class Engine>
AudioLevelMeter& CaptureManagement::meterOf(Engine* engine, const QString& deviceID) {
  // Chosen at compile time. Engines with their own audioMeter() use it. The others get one meter
  // per device ID in engineMeters_, created once, whose sink lambda holds a shared_ptr copy that
  // keeps the meter alive.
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

AJACaptureEngine* CaptureManagement::ajaCaptureEngine(const QString& deviceID) {
  if (auto it = ajaCaptureEngines_.find(deviceID); it != ajaCaptureEngines_.end()) return it->second;
  // The engine's QObject parent is the app. The maps store raw pointers and never delete them.
  auto* engine = new AJACaptureEngine(clock_, &app_);
  prepareEngine(engine, deviceID);
  ajaCaptureEngines_[deviceID] = engine;
  // Only the AJA map announces additions.
  emit ajaCaptureEnginesChanged();
  return engine;
}

BlackmagicCaptureEngine* CaptureManagement::blackmagicCaptureEngine(const QString& deviceID) {
  if (auto it = blackmagicCaptureEngines_.find(deviceID); it != blackmagicCaptureEngines_.end()) return it->second;
  auto* engine = new BlackmagicCaptureEngine(clock_, &app_);
  prepareEngine(engine, deviceID);
  blackmagicCaptureEngines_[deviceID] = engine;  // not observed
  return engine;
}

SystemCaptureEngine* CaptureManagement::systemCaptureEngine(const QString& deviceID) {
  if (auto it = systemCaptureEngines_.find(deviceID); it != systemCaptureEngines_.end()) return it->second;
  // System engines skip prepareEngine: they get no Auto-REC switches, record callback or meter.
  auto* engine = new SystemCaptureEngine(deviceID, &app_);
  systemCaptureEngines_[deviceID] = engine;
  return engine;
}

AudioLevelMeter& CaptureManagement::engineAudioMeter(const QString& deviceID) {
  // An "aja:" prefix selects AJA. Any other ID is treated as a DeckLink engine, which is created
  // if missing.
  if (deviceID.startsWith("aja:")) return meterOf(ajaCaptureEngine(deviceID), deviceID);
  return meterOf(blackmagicCaptureEngine(deviceID), deviceID);
}

void CaptureManagement::pushAutoRecSources() {
  const AutoRecSources sources{app_.inputs().autoRecUsesRecordFlag(), app_.inputs().autoRecUsesTimecode()};
  for (auto& [id, engine] : ajaCaptureEngines_) engine->setAutoRecSources(sources);
  for (auto& [id, engine] : blackmagicCaptureEngines_) engine->setAutoRecSources(sources);
}



void CaptureManagement::startWatchingForAJAConflicts() {
  // A second call does nothing. The first check runs immediately instead of waiting one interval.
  if (ajaWatchTimer_) return;
  ajaWatchTimer_ = new QTimer(this);
  ajaWatchTimer_->setInterval(kWatchIntervalMs);
  connect(ajaWatchTimer_, &QTimer::timeout, this, &CaptureManagement::checkAJAConflicts);
  ajaWatchTimer_->start();
  checkAJAConflicts();
}

bool CaptureManagement::ajaDeviceInUse() const {
  return (app_.inputs().input1CaptureDeviceID() && app_.inputs().input1CaptureDeviceID()->startsWith("aja:")) ||
         (app_.inputs().input2CaptureDeviceID() && app_.inputs().input2CaptureDeviceID()->startsWith("aja:"));
}

void CaptureManagement::checkAJAConflicts() {
  // With no AJA device bound, conflicts are cleared synchronously, without a scan.
  if (!ajaDeviceInUse()) {
    applyAJAConflicts({});
    return;
  }
  // Reading every process's name can take a while on a busy machine: the
  // scan runs on a worker, the answer comes back to the main thread.
  if (!ajaWatchQueue_) ajaWatchQueue_ = std::make_shared<SerialQueue>("com.oxbrill.AppState.ajaWatch");
  QPointer<CaptureManagement> self(this);
  ajaWatchQueue_->async([self, root = app_.environment().procRoot] {
    const QStringList names = runningAJATools(root);
    postToMain([self, names] {
      if (self) self->applyAJAConflicts(names);
    });
  });
}

void CaptureManagement::applyAJAConflicts(const QStringList& running) {
  // The devices may have changed while the scan ran.
  const QStringList names = ajaDeviceInUse() ? running : QStringList{};
  // An unchanged list stores and logs nothing. A notice is logged only when the list changes to a
  // non-empty one.
  if (names == app_.inputs().conflictingAJAApps()) return;
  app_.inputs().setConflictingAJAApps(names);
  if (names.isEmpty()) return;
  printLine("[AJA] conflicting app running: " + names.join(", ").toStdString());
  app_.notices().logNotice(ajaConflictLogText(names), NoticesState::Notice::Level::warning);
}

QString CaptureManagement::ajaConflictText() const { return ajaConflictBannerText(app_.inputs().conflictingAJAApps()); }


void CaptureManagement::applyAudioRouting() {
  const AudioRoutePlan plan = planAudioRouting(app_.project().recordAudio(), app_.project().audioSourceID());
  if (audioDevices_.setEmbeddedAudioCapture) audioDevices_.setEmbeddedAudioCapture(plan.embeddedAudioCapture);
  if (plan.microphoneRuns) {
    if (audioDevices_.startMicrophone) audioDevices_.startMicrophone(plan.microphoneDevice);
  } else if (audioDevices_.stopMicrophone) {
    audioDevices_.stopMicrophone();
  }
}

StereoLevels CaptureManagement::audioLevels(InputSource input) {
  const LevelSource source = chooseLevelSource(app_.project().audioSourceID(), input == InputSource::input2, app_.inputs().inputCount(),
                                               app_.inputs().input1CaptureDeviceID(), app_.inputs().input2CaptureDeviceID());
  AudioLevelMeter* meter = nullptr;
  // Both engine kinds go through engineAudioMeter, which creates the engine if none exists yet.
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
      meter = &app_.micAudio().meter();
      break;
  }
  // The meter gives silence once its last update is 0.5 s old.
  const AudioLevelMeter::Levels levels = meter->levelsNow();
  return {levels.left, levels.right};
}

}  // namespace ox
