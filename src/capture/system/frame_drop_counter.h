#pragma once
// Counts the frames a take lost: `dropped` (received but not written, counted
// by the recorder), `missed` (never arrived, inferred from arrival gaps) and
// `lostToDrive` (received, but the drive failed before they reached the file).
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace ox {

class FrameDropCounter {
 public:
  struct Counts {
    int dropped = 0;
    int missed = 0;
    int lostToDrive = 0;
  };

  // One frame arrived at `t` seconds (any clock monotonic within the take).
  // A gap of more than one and a half periods opens a reckoning over the
  // next kSettleFrames frames: frames never come early, so the least late
  // of them says how many frame times the gap really lost. A frame held up
  // on its way (a busy host thread, a card's ring emptied in a burst) is
  // followed by frames on time and counts nothing; a frame that never came
  // leaves every later one a period behind. counts() includes the reckoning
  // still open, as it stands.
  void noteArrival(double t);
  // The take's first frame came `seconds` after the take started: the frame
  // times in between count as missed, as a gap between two frames does, once
  // the period is known, less the time the first frame itself came late on
  // its way (the frames after it tell). Called before that frame's noteArrival.
  void noteFirstFrameDelay(double seconds);
  // What noteFirstFrameDelay was given in this take.
  std::optional<double> firstFrameDelay() const;
  // Start of a take: counts zero, no last arrival, no period.
  void reset();
  // The input's frame period when its format tells it (e.g. 0.04 at 25 fps);
  // otherwise the period is learned from the arrivals.
  void setNominalFramePeriod(double seconds);
  void addDropped(int n = 1);
  void addLostToDrive(int n = 1);
  Counts counts() const;
  std::optional<double> framePeriod() const;

 private:
  static constexpr double kMinGap = 0.004;
  // Frames after a gap that settle it: a card's ring (seven frames) emptied
  // after a late host is back on time by then.
  static constexpr int kSettleFrames = 8;
  // An open reckoning: the frame before the gap, the frames since, and the
  // least time any of them came past its slot (lateness plus frame times lost).
  struct Reckoning {
    double anchor = 0;
    int frames = 0;
    double least = 0;
    int seen = 0;
  };
  static constexpr size_t kGapWindow = 9;

  // Under lock_: the start's gap, less the first frame's own lateness, as
  // it stands; counted for good once kSettleFrames frames came.
  int startMissedLocked() const;
  void countStartGapLocked();
  // Under lock_: the frames the open reckoning would count now.
  int openMissedLocked() const;
  // Under lock_: closes the reckoning after the frame at `t`, and opens the
  // next one when that frame is still more than half a period behind.
  void settleLocked(double t);
  // Under lock_: when the last frame was due, by the least late of the
  // recent frames (arrival less the slots since).
  double lastSlotLocked(double period) const;

  mutable std::mutex lock_;
  int dropped_ = 0;
  int missed_ = 0;
  int lostToDrive_ = 0;
  std::optional<double> lastArrival_;
  std::optional<double> framePeriod_;
  std::optional<double> nominalPeriod_;
  std::deque<double> recentGaps_;
  std::optional<double> startGap_;  // not yet counted
  std::optional<double> firstFrameDelay_;
  std::optional<Reckoning> open_;
  std::deque<std::pair<double, int64_t>> recent_;  // arrival and slot of the last kSettleFrames frames
  int64_t slot_ = 0;                                // the last frame's slot
};

}  // namespace ox
