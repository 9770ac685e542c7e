#pragma once
// Capture devices and engines: which device each input uses, the source
// system, the engines cached by device ID, the sound routing and levels, the
// Auto-REC switches handed to the engines and the watch for AJA desktop
// tools that compete for the card.
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_environment.h"
#include "app/audio_routing.h"
#include "app/capture_assignment.h"
#include "model/enums.h"

class QTimer;

namespace ox {

class AppState;
class AJACaptureEngine;
class AudioLevelMeter;
class BlackmagicCaptureEngine;
class HostClock;
class SerialQueue;
class SystemCaptureEngine;

class CaptureManagement : public QObject {
  Q_OBJECT
 public:
  // `meterClock` times the engines' sound meters. Engines are children of
  // `app`.
  CaptureManagement(AppState& app, const HostClock& meterClock);
  ~CaptureManagement() override;

  std::optional<QString> captureDeviceID(InputSource input) const;
  // Binds a device (or none) to an input; re-routes the output when it is the
  // active input and re-checks the AJA tool watch.
  void setCaptureDeviceID(const std::optional<QString>& id, InputSource input);
  // 1 or 2 inputs; with one, input 1 becomes the active input.
  void setInputCount(int count);
  // With the Blackmagic source system: scans the DeckLink devices and binds
  // them to the inputs when the scan completes.
  void activateCaptureSourceSystem();
  // Assigns scanned DeckLink devices to the inputs (the scan's completion).
  void autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned);

  // Engines are made on first use, cached by device ID for the whole run and
  // never replaced. The caller picks the kind by the ID's prefix.
  AJACaptureEngine* ajaCaptureEngine(const QString& deviceID);
  BlackmagicCaptureEngine* blackmagicCaptureEngine(const QString& deviceID);
  SystemCaptureEngine* systemCaptureEngine(const QString& deviceID);
  // The cached system capture engine of a device ID; null when none.
  SystemCaptureEngine* cachedSystemCaptureEngine(const QString& deviceID) const;
  // Observable: a view that looked an AJA engine up redraws when one is added.
  const std::map<QString, AJACaptureEngine*>& ajaCaptureEngines() const { return ajaCaptureEngines_; }
  const std::map<QString, BlackmagicCaptureEngine*>& blackmagicCaptureEngines() const { return blackmagicCaptureEngines_; }
  const std::map<QString, SystemCaptureEngine*>& systemCaptureEngines() const { return systemCaptureEngines_; }
  // Hands the Auto-REC switches to every AJA and DeckLink engine.
  void pushAutoRecSources();

  // Starts or stops the embedded sound capture and the microphone as the
  // project's sound settings ask.
  void applyAudioRouting();
  // Peak levels of an input's sound: its engine's meter for "sdi", else the
  // microphone's; silence when the meter is stale.
  StereoLevels audioLevels(InputSource input);

  void startWatchingForAJAConflicts();
  void checkAJAConflicts();
  // Banner text, empty when no AJA tool competes for the card.
  QString ajaConflictText() const;

 signals:
  void ajaCaptureEnginesChanged();

 private:
  template <class Engine>
  void prepareEngine(Engine* engine, const QString& deviceID);
  template <class Engine>
  AudioLevelMeter& meterOf(Engine* engine, const QString& deviceID);
  // The meter of the AJA ("aja:") or DeckLink engine of a device.
  AudioLevelMeter& engineAudioMeter(const QString& deviceID);
  bool ajaDeviceInUse() const;
  void applyAJAConflicts(const QStringList& running);

  AppState& app_;
  const HostClock& clock_;
  AudioDevices audioDevices_;
  std::map<QString, AJACaptureEngine*> ajaCaptureEngines_;
  std::map<QString, BlackmagicCaptureEngine*> blackmagicCaptureEngines_;
  std::map<QString, SystemCaptureEngine*> systemCaptureEngines_;
  // Level meters of engines that hand their sound to a sink rather than
  // keeping a meter of their own; shared with the capture threads.
  std::map<QString, std::shared_ptr<AudioLevelMeter>> engineMeters_;
  QTimer* ajaWatchTimer_ = nullptr;  // stands in for the workspace observers
  std::shared_ptr<SerialQueue> ajaWatchQueue_;  // scans the running processes
};

}  // namespace ox
