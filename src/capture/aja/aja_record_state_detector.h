#pragma once
// Decides frame by frame whether the camera behind an AJA input records: by
// the SDI record flag (bit 8 of register 109) or by a Rec Run timecode that
// runs only while the camera records. Runs on the capture thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bridges/aja/aja_capture.h"
#include "model/enums.h"

namespace ox {

class AJARecordStateDetector {
 public:
  static constexpr double stopFreezeSeconds = 2.0;
  static constexpr int framesToConfirmStarted = 3;
  static constexpr int framesToConfirmStopped = 4;

  // The new record state when it changed, nullopt otherwise. `now` is the
  // host media time of the frame.
  std::optional<bool> updateRecordingState(const AJAFrameInfo& info, const AutoRecSources& sources, double now);
  std::optional<bool> reportInferred(bool recording, const std::string& source);
  // Forgets the timecode history (after a reconnect); the record-flag state stays.
  void resetTimecodeState();

  bool inferredRecording() const { return inferredRecording_; }
  bool recRunArmed() const { return recRunArmed_; }

 private:
  std::optional<std::pair<uint32_t, uint32_t>> lastTimecode_;
  int frozenTimecodeStreak_ = 0;
  std::optional<bool> loggedTimecodeFrozen_;
  bool recRunArmed_ = false;
  std::optional<double> frozenSince_;
  int advancingStreak_ = 0;
  bool sawRecordFlag_ = false;
  bool recordFlagArmed_ = false;
  std::optional<uint32_t> lastLoggedRecordFlagRegister_;
  bool inferredRecording_ = false;
};

}  // namespace ox
