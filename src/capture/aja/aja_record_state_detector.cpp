/*
 * Keeps per-input history across frames, so that a record state is reported only when it changes.
 * updateRecordingState reads the flag register first and falls back to timecode only while the
 * flag is not in use. reportInferred is the single place where the state flips and is logged.
 */
#include "capture/aja/aja_record_state_detector.h"

#include "base/print.h"

namespace ox {

// A timecode repeated on at least 4 frames, and for 2 s since its first repeat, means stopped and
// arms start detection. Once armed, 3 advancing frames in a row mean recording. At 25 fps a stop
// is reported about 2 s after the freeze begins.
std::optional<bool> AJARecordStateDetector::updateRecordingState(const AJAFrameInfo& info,
                                                                 const AutoRecSources& sources, double now) {
  const uint32_t reg = info.recordFlagRegister;
  if (!lastLoggedRecordFlagRegister_ || *lastLoggedRecordFlagRegister_ != reg) {
    lastLoggedRecordFlagRegister_ = reg;
    ox::printf("[REC-FLAG] register 109 = 0x%x", reg);
  }
  const bool flag = (reg & 0x100) != 0;
  // The flag counts only after it has been seen clear once and then set. A register with bit 8 set
  // from the first frame is therefore never adopted as the source.
  if (!flag) {
    recordFlagArmed_ = true;
  } else if (recordFlagArmed_ && !sawRecordFlag_) {
    sawRecordFlag_ = true;
    ox::printLine("[REC-FLAG] camera sends an SDI REC flag — using it as the REC source");
  }
  if (sources.recordFlag && sawRecordFlag_) return reportInferred(flag, "SDI REC flag");
  if (!sources.timecode || info.hasTimecode == 0) return std::nullopt;

  const std::pair<uint32_t, uint32_t> tc{info.tcLow, info.tcHigh};
  // The first frame with a timecode only sets the baseline.
  if (!lastTimecode_) {
    lastTimecode_ = tc;
    return std::nullopt;
  }
  if (*lastTimecode_ == tc) {
    advancingStreak_ = 0;
    ++frozenTimecodeStreak_;
    if (!frozenSince_) frozenSince_ = now;
    if (frozenTimecodeStreak_ == framesToConfirmStopped && loggedTimecodeFrozen_ != true) {
      loggedTimecodeFrozen_ = true;
      ox::printf("[TC] frozen lo=0x%x dbb=0x%x", tc.first, info.dbb);
    }
    if (frozenTimecodeStreak_ >= framesToConfirmStopped && now - *frozenSince_ >= stopFreezeSeconds) {
      if (!recRunArmed_) {
        recRunArmed_ = true;
        ox::printLine("[TC] Rec Run timecode detected — auto-REC start armed");
      }
      auto r = reportInferred(false, "timecode");
      lastTimecode_ = tc;
      return r;
    }
    lastTimecode_ = tc;
    return std::nullopt;
  }
  frozenTimecodeStreak_ = 0;
  frozenSince_.reset();
  ++advancingStreak_;
  if (loggedTimecodeFrozen_ != false) {
    loggedTimecodeFrozen_ = false;
    ox::printf("[TC] advancing lo=0x%x dbb=0x%x armed=%s", tc.first, info.dbb, recRunArmed_ ? "true" : "false");
  }
  if (recRunArmed_ && !inferredRecording_ && advancingStreak_ >= framesToConfirmStarted) {
    auto r = reportInferred(true, "timecode");
    lastTimecode_ = tc;
    return r;
  }
  lastTimecode_ = tc;
  return std::nullopt;
}

std::optional<bool> AJARecordStateDetector::reportInferred(bool recording, const std::string& source) {
  // Only changes are reported; a repeated call with the same state returns nullopt.
  if (recording == inferredRecording_) return std::nullopt;
  inferredRecording_ = recording;
  ox::printf("[REC-SIGNAL] -> %s (source: %s)", recording ? "RECORDING" : "STOPPED", source.c_str());
  return recording;
}

void AJARecordStateDetector::resetTimecodeState() {
  lastTimecode_.reset();
  frozenTimecodeStreak_ = 0;
  recRunArmed_ = false;
  frozenSince_.reset();
  advancingStreak_ = 0;
}

}  // namespace ox
