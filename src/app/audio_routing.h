#pragma once
// Which audio path a take uses, and which meter answers an input's levels.
#include <QString>
#include <optional>

namespace ox {

struct AudioRoutePlan {
  bool embeddedAudioCapture = false;     // AJA sessions capture the SDI audio
  bool microphoneRuns = false;           // the microphone source is started
  std::optional<QString> microphoneDevice;  // none: the system's default input

  bool operator==(const AudioRoutePlan&) const = default;
};

AudioRoutePlan planAudioRouting(bool recordAudio, const QString& audioSourceID);

// The meter behind an input's level display.
struct LevelSource {
  enum class Kind { silent, ajaEngine, blackmagicEngine, microphone };
  Kind kind = Kind::silent;
  QString deviceID;  // for the engine kinds

  bool operator==(const LevelSource&) const = default;
};

// `forSecondInput` asks for input 2's meter; with one input in use input 1's
// device answers for it.
LevelSource chooseLevelSource(const QString& audioSourceID, bool forSecondInput, int inputCount,
                              const std::optional<QString>& input1DeviceID,
                              const std::optional<QString>& input2DeviceID);

struct StereoLevels {
  float left = 0;
  float right = 0;
  bool operator==(const StereoLevels&) const = default;
};

}  // namespace ox
