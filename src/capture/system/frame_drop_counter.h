#pragma once
// Counts the frames a take lost: `dropped` (received but not written, counted
// by the recorder), `missed` (never arrived, inferred from arrival gaps) and
// `lostToDrive` (received, but the drive failed before they reached the file).
#include <deque>
#include <mutex>
#include <optional>

namespace ox {

class FrameDropCounter {
 public:
  struct Counts {
    int dropped = 0;
    int missed = 0;
    int lostToDrive = 0;
  };

  // One frame arrived at `t` seconds (any clock monotonic within the take).
  void noteArrival(double t);
  // The take's first frame came `seconds` after the take started: the frame
  // times in between count as missed, as a gap between two frames does, once
  // the period is known.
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
  static constexpr size_t kGapWindow = 9;

  // Under lock_: the start's gap counted, once a period is known.
  void countStartGapLocked();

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
};

}  // namespace ox
