/*
 * Turns the project's sound settings into an audio route plan, and picks which meter serves an
 * input's level display. Both functions depend only on their arguments.
 */
#include "app/audio_routing.h"

namespace ox {

AudioRoutePlan planAudioRouting(bool recordAudio, const QString& audioSourceID) {
  AudioRoutePlan plan;
  // With recording on, "sdi" gives embedded capture only. "system" runs the microphone on the
  // default input, and any other ID names the microphone device. With recording off, every field
  // keeps its default.
  plan.embeddedAudioCapture = recordAudio && audioSourceID == "sdi";
  if (recordAudio && audioSourceID != "sdi") {
    plan.microphoneRuns = true;
    if (audioSourceID != "system") plan.microphoneDevice = audioSourceID;
  }
  return plan;
}

LevelSource chooseLevelSource(const QString& audioSourceID, bool forSecondInput, int inputCount,
                              const std::optional<QString>& input1DeviceID,
                              const std::optional<QString>& input2DeviceID) {
  if (audioSourceID != "sdi") return {LevelSource::Kind::microphone, {}};
  // With one input in use, input 2's meter is input 1's device. For example, inputCount 1 with
  // forSecondInput true uses input1DeviceID.
  const bool useSecond = forSecondInput && inputCount != 1;
  const std::optional<QString>& id = useSecond ? input2DeviceID : input1DeviceID;
  if (!id) return {};
  if (id->startsWith("aja:")) return {LevelSource::Kind::ajaEngine, *id};
  if (id->startsWith("bmd:")) return {LevelSource::Kind::blackmagicEngine, *id};
  return {};  // system capture devices carry no sound
}

}  // namespace ox
