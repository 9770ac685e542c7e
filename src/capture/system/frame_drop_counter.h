#pragma once
// Counts the frames a take lost: `dropped` (received but not written, counted
// by the recorder), `missed` (never came from the input) and `lostToDrive`
// (received, but the drive failed before they reached the file).
//
// Missed frames are judged on the device's own clock: every frame carries its
// time there (the card's stamp of its frame, the DeckLink stream time, a
// camera's presentation time), and a frame time of the take without a frame
// is missed, wherever it falls: between two frames, between the take's start
// and its first frame, or between its last frame and the stop. How late a
// frame reached the host (a busy thread, a card's ring emptied in a burst)
// never counts. The take's start and stop are instants on that clock: a
// card's stamps are host times, and a clock of the device's own (a DeckLink
// stream clock, a camera's presentation times) is placed on the host's by
// its StreamClock.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "capture/system/stream_clock.h"

namespace ox {

class HostClock;

class FrameDropCounter {
 public:
  struct Counts {
    int dropped = 0;
    int missed = 0;
    int lostToDrive = 0;
  };

  // A new take: counts zero, nothing known of its frames.
  void reset();
  // The input's frame period on the device's clock when its format tells it
  // (e.g. 0.04 at 25 fps); the counter still learns the device's true period
  // from its frames (a device may run a little fast or slow).
  void setNominalFramePeriod(double seconds);
  // The shortest period the device may deliver at (its fastest advertised
  // rate): a device that states no rate has its period learned from its
  // frames, never shorter than this.
  void setShortestFramePeriod(double seconds);
  // The device's clock as the frames before the take (the live view's) may
  // have taught it: a clock of its own (a DeckLink stream clock) is placed
  // on the host's by it; a device that stamps on the host's clock (a card)
  // tells by it where its frame times fall when the take got none. Without
  // one, device times are host times. Before noteStart.
  void setDeviceClock(std::shared_ptr<StreamClock> clock);
  // The take started at this host time (before the subscription opened):
  // frame times from this instant on are the take's.
  void noteStart(double hostTime);
  // One frame: its time on the device's clock and when it reached us on the
  // host clock, in seconds. False when the frame was made before the take's
  // start or at or after its stop: it is no part of the take (not written, not
  // counted as lost; strays() tells how many, and why).
  //
  // Whether a frame begins a new stream of the device's (its clock started
  // over, as when it re-detects its input's format) its StreamClock decides.
  // The take goes on across it: the new stream is placed at its host time,
  // by its line (its least late frames, not its first one's arrival), at the
  // earliest the take's next frame time, and on the take's one line to the
  // host's clock (hostTimeOf), so the break is a gap in the picture and the
  // sound on the host's clock stays with it. Its placement follows its line
  // until a frame of it came within kShownMargin of the take's least latency
  // (placementShownLocked), or for kHold, or until it ended, and then stands,
  // by its least late frame seen:
  // its frames' take times are settled then (placedTakeTime), and the
  // break's frame times are counted missed by that same placement.
  // `takeTime`: the frame's time in the take as it stands now (see takeTime()).
  bool noteFrame(double deviceTime, double hostArrival, double* takeTime = nullptr);
  // Where a frame noted falls in the take.
  struct Placement {
    double takeTime = 0;  // as it stands now
    int stream = 0;       // the take's stream it is of, counted from its first
    bool settled = true;  // false while that stream is being placed
  };
  // `id`: the frame's identity from the device interface, when it gives one
  // (StreamClock::note); `hostArrival` is then the arrival it gave.
  bool noteFrame(double deviceTime, double hostArrival, Placement& placed, StreamClock::FrameId id = {});
  // The take time of a device time of the take's stream `stream` once that
  // stream's placement stands; none while it is being placed.
  std::optional<double> placedTakeTime(int stream, double deviceTime) const;
  // A frame taken while its stream was being placed after the stop that the
  // placement, once it stood, put at or after the stop: none of the take's
  // (told among strays().afterStop), not written.
  bool placedAfterStop(int stream, double deviceTime) const;
  // A restarted stream is placed by its frames until one came near the
  // take's least latency (placementShownLocked), for at most kHold after its
  // first came: within a second one came near on time but on a host busy
  // throughout. Its frames wait meanwhile and then reach the writer.
  static constexpr double kHold = 1.0;
  // How near the earliest it can be a stream's least late frame must place
  // its first to show it came at the take's least latency.
  static constexpr double kShownMargin = 0.002;
  // How far before that earliest lines drawn by different frames may place
  // it (their least late frames' own jitter); further shows nothing.
  static constexpr double kBeforeEarliest = 1e-4;
  // The take's own time of a device time just noted: the device's time,
  // moved past every restart of its stream to where the new stream began
  // on the host's clock, so it only grows.
  double takeTime(double deviceTime) const;
  // Frames handed over while the take ran that were none of its own.
  struct Strays {
    int beforeStart = 0;   // made before its start (on their way at R)
    int afterStop = 0;     // made after its stop
    int unplaced = 0;      // after the stop, on a device clock nothing placed
    int restarts = 0;      // times the device's stream started over within the take
  };
  Strays strays() const;
  // A frame time the device went through without a picture (no input
  // signal): missed when it falls within the take.
  void noteEmptyFrame(double deviceTime, double hostArrival, StreamClock::FrameId id = {});
  // The take stopped at this host time. True when every frame time before
  // the stop has been seen; otherwise frames due before it may still be on
  // their way (waitForStop). A stream still being placed never decides that
  // they have: its frames after the stop are judged once its placement
  // stands (the take's until then, held as any of its frames are).
  bool noteStop(double hostTime);
  // Every frame time before the stop has been seen (or the take is closed).
  bool stopFramesSeen() const;
  // Waits until every frame time before the stop has been seen, or `clock`
  // reads `until`; true when they were. Judged on the clock the stop was
  // placed by, never on how long this thread slept.
  bool waitForStop(const HostClock& clock, double until);
  // How long a stop waits for frames due before it: a card's ring of frames
  // behind a late host, and more.
  double stopWaitSeconds() const;
  // When a stop's wait asked to end at `until` ends: while a stream is being
  // placed, not before its placement stands by its bound (kHold after its
  // first frame) and a stop's wait after that.
  double stopWaitEnd(double until) const;
  // The take's frames are all in: the frame times before the stop that
  // never came are missed, and every open count is settled.
  void close();

  void addDropped(int n = 1);
  void addLostToDrive(int n = 1);
  // What is settled: while a take records, its counts only ever grow.
  Counts counts() const;
  // Frames of the take received so far (noteFrame said they were part of it).
  int64_t framesReceived() const;
  // Of `missed`, the frame times before the take's first frame and after its
  // last (a file's time begins at its first frame and ends at its last, so
  // it shows only those between).
  struct Edges {
    int atStart = 0;
    int atEnd = 0;
    int inBreaks = 0;  // and in the breaks of a stream that started over within the take
  };
  Edges missedAtEdges() const;
  // How long, in seconds of its frames, the device's stream had been seen
  // when it placed the take's start or stop, the shorter of the two; none
  // for host times, or when nothing placed them. A stream seen for less than
  // a second or two may not yet have had a frame near its least latency:
  // the edge is then as late as its frames were.
  std::optional<double> edgeStreamSeen() const;
  // The device's frame period as known now.
  std::optional<double> framePeriod() const;
  // How long after the start the take's first frame reached us.
  std::optional<double> firstFrameDelay() const;
  // Where a take time falls on the host's clock: the take's one line there,
  // by which its first stream is placed and every restarted one after it;
  // it stands from its first use. None while a clock of the device's own
  // has not yet been placed (no frame before the take, too few in it).
  std::optional<double> hostTimeOf(double deviceTime) const;

  // A frame and when it came: device time, host time.
  struct Arrival {
    double device = 0;
    double host = 0;
  };

 private:
  // Frames of a take before a clock of the device's own that knew nothing
  // before it is placed by them alone: more than a card's ring emptied
  // after a late host. Also the frames that teach a period before the
  // frame times before the first frame are counted.
  static constexpr int kEdgeFrames = 16;
  // Single frame periods measured before the learned period is trusted.
  static constexpr int kLearnFrames = 8;

  // Stream times this close are one instant: a stream placed before its
  // period is known is taken to follow the last one by twice this.
  static constexpr double kRestart = 1e-3;

  // A break in the device's stream: the last stream's latest frame on the
  // host's clock, and the new stream's first frame, placed by its arrival.
  struct Break {
    double fromHost = 0;
    double firstDevice = 0;  // on the new stream's own clock
    double placed = 0;       // on the host's
    double rate = 0;         // the device's drift against the host's
    std::optional<double> notBefore;  // the take's start, when the take began in the break
  };
  // A stream whose latest frame came this little before the take's start
  // was running at it: a new stream's first frame after it ends a break.
  static constexpr double kLiveAtStart = 2.0;

  // Under lock_.
  bool ownClockLocked() const;
  // The take's time at a host instant, placed by the device's stream the take
  // is in; none while that stream is unplaced or the device began another
  // the take has not seen yet.
  std::optional<double> takeTimeAtLocked(double hostTime, std::optional<StreamClock::Line>* placedBy = nullptr) const;
  // The new stream's first frame, of device time `raw`, came at `arrival`;
  // `last` placed the stream before it.
  void restartLocked(double raw, double arrival, const std::optional<StreamClock::Line>& last);
  // The restarted stream being placed, by its line as it stands; `moveSeen`:
  // its frames judged so far move with it.
  void placeLocked(const std::optional<StreamClock::Line>& line, bool moveSeen);
  // Its placement stands: the break's frame times are counted by it.
  void settlePlacingLocked();
  // The restarted stream being placed has shown where it lies: as it is
  // placed now, its first frame falls within kShownMargin after the earliest
  // it can be (a period after the last stream's latest frame), never before.
  bool placementShownLocked() const;
  std::optional<StreamClock::Line> takeLineLocked() const;
  // Counts the frame times of the pending break, its new stream's first
  // frame placed by `line` (that stream's, as its latest frame saw it).
  void settleBreakLocked(const std::optional<StreamClock::Line>& line);
  // How long the stream of `line` had been seen, when it placed an edge.
  std::optional<double> seenLocked(const std::optional<StreamClock::Line>& line) const;
  enum class Judged { taken, beforeStart, afterStop, unplaced, closed, undecided };
  Judged noteLocked(double deviceTime, double hostArrival, bool picture, StreamClock::FrameId id);
  // A frame of the take, at take time `d`: what it tells of the frame times before it and of the stop.
  Judged takeLocked(double d, double arrival, bool picture, bool restarted);
  // A frame at or after the stop, at take time `d`: every frame time before the stop has been through.
  Judged afterStopLocked(double d);
  // The frames of the stream `stream` that came after the stop while it was
  // being placed, judged by its placement now that it stands; true when its
  // first frame, of device time `firstRaw`, fell at or after the stop.
  bool judgeUndecidedLocked(int stream, double firstRaw);
  // Every frame time before the stop has been through when the next after
  // the latest frame's is the stop's or after it, once no stream is being placed.
  void stopSeenByLatestLocked();
  double stopWaitLocked() const;
  double stopWaitEndLocked(double until) const;
  void learnLocked(double gap);
  int slotsIn(double gap) const;
  // Frame times without a frame between two frames, after the take's start.
  int missedInGapLocked(double from, double to) const;
  // Counts the gaps that can be counted now (`all`: every one, as things stand).
  void countPendingLocked(bool all);
  void settleStartLocked();
  // The frame period of the device's stream: its format's, stated by a clock
  // of its own, else the one its frames showed.
  std::optional<double> streamPeriodLocked() const;
  // The period the frame times before the first frame and after the last are counted by.
  double edgePeriodLocked() const;
  // Frame times after the latest one seen that fall before the stop and
  // before `limit` (device times).
  int missedBeforeStopLocked(double limit) const;
  // A take that got no frame: its frame times from the start to the stop,
  // placed by a frame time of the device's from outside it.
  int missedWithoutAFrameLocked() const;

  mutable std::mutex lock_;
  std::condition_variable stopSeen_;
  int dropped_ = 0;
  int missed_ = 0;  // settled
  Edges edges_;     // of missed_
  int lostToDrive_ = 0;
  int64_t received_ = 0;
  std::optional<double> nominal_;
  double shortest_ = 0.004;
  std::shared_ptr<StreamClock> clock_;  // none: device times are host times
  std::optional<double> period_;
  double singleSum_ = 0;
  int singles_ = 0;
  std::optional<double> startAt_;
  std::optional<double> startDevice_;   // the start on the device's clock
  std::optional<double> latestBefore_;  // the device's latest frame time at the start, as its clock knew it
  uint64_t clockStream_ = 0;            // the clock's stream the take is in (or that placed its start)
  uint64_t firstStream_ = 0;            // the clock's stream of the take's first frame
  bool streamBeganInTake_ = false;      // the take's first stream began after its start
  double offset_ = 0;                   // take time - device time in the current stream
  // Of each stream of the take, from its first: take time - device time.
  std::vector<double> offsets_{0.0};
  // A restarted stream whose placement does not stand yet.
  struct Placing {
    int stream = 0;          // of offsets_
    double firstRaw = 0;     // its first frame, on its own clock
    double firstArrival = 0;
    double after = 0;        // the take time of the last stream's latest frame
  };
  std::optional<Placing> placing_;
  // The take's line to the host's clock: the first stream's, standing from its first use.
  mutable std::optional<StreamClock::Line> takeLine_;
  Strays strays_;
  // The take's first stream placed on the host's, as its last frame there saw
  // it: its start and the microphone's time zero keep this line after the
  // stream started over.
  std::optional<StreamClock::Line> firstLine_;
  // The stream of the latest frame seen, as that frame saw it.
  std::optional<StreamClock::Line> streamLine_;
  std::optional<Break> pendingBreak_;  // counted once its new stream placed it
  std::optional<Break> breakAhead_;    // of the frame being judged, should it be the take's
  std::optional<double> startLineSeen_, stopLineSeen_;  // of the streams that placed the start and the stop
  std::optional<StreamClock::Line> startLine_;  // the clock's line at the start
  // The host time of the latest frame of the stream running at the start,
  // when the take began in a break of it.
  std::optional<double> liveAtStart_;
  std::optional<double> firstArrival_;  // of a picture
  std::optional<double> firstDevice_;   // the take's first frame time seen
  std::optional<Arrival> evidence_;     // the latest frame time seen, with or without a picture
  int seen_ = 0;                        // frame times seen
  std::vector<std::pair<double, double>> pendingGaps_;  // device times of the frames either side
  bool startSettled_ = false;
  std::optional<double> stopAt_;
  std::optional<double> stopDevice_;  // the stop on the device's clock
  bool everyFrameTimeSeen_ = false;   // up to the stop
  std::optional<double> pastStop_;    // device time of the first frame after the stop
  // Frames of a stream being placed that came after the stop was asked, from
  // the first its placement so far put at or after it, in order: the
  // take's, or not, once the placement stands.
  struct Undecided {
    double raw = 0;  // on the stream's own clock
    double arrival = 0;
    bool picture = true;
    bool restarted = false;  // the stream's first frame
  };
  std::vector<Undecided> undecided_;
  // The first of those a standing placement put at or after the stop: its stream and device time.
  std::optional<std::pair<int, double>> placedAfterStop_;
  bool closed_ = false;
};

// The frame period of a device that states none, learned from its frames as
// they come (live, before a take): the shortest of its recent gaps that is
// no burst (gaps under the shortest period it may deliver at are).
class FramePeriodLearner {
 public:
  explicit FramePeriodLearner(double shortest = 0.004) : shortest_(shortest) {}
  void note(double deviceTime);
  std::optional<double> period() const;

 private:
  static constexpr size_t kGaps = 25;
  double shortest_;
  std::optional<double> last_;
  std::deque<double> gaps_;
};

}  // namespace ox
