#include "capture/system/frame_drop_counter.h"
#include "base/main_thread.h"

#include "base/host_clock.h"
#include "capture/system/stream_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ox {

namespace {

// Times closer than a card's stamps tell apart (its 100 ns ticks) are one
// instant: a frame stamped at the stop's instant is at it, not before it.
constexpr double kSame = 1e-7;
// Gaps of at most this many periods are counted with the format's period
// before the device's own is learned: a device a few percent off its rate
// cannot move them by half a period.
constexpr int kNominalSlots = 12;
// How far the learned period may stray from the format's.
constexpr double kNominalSpread = 0.05;

// Whole numbers n >= 1 with n < x.
int countBelow(double x) {
  if (!(x > 1)) return 0;
  const double c = std::ceil(x) - 1;
  return c > 1e6 ? 1000000 : static_cast<int>(c);
}

}  // namespace

void FrameDropCounter::reset() {
  std::lock_guard g(lock_);
  dropped_ = 0;
  missed_ = 0;
  edges_ = {};
  lostToDrive_ = 0;
  received_ = 0;
  nominal_.reset();
  shortest_ = 0.004;
  clock_.reset();
  period_.reset();
  singleSum_ = 0;
  singles_ = 0;
  startAt_.reset();
  startDevice_.reset();
  latestBefore_.reset();
  clockStream_ = 0;
  firstStream_ = 0;
  streamBeganInTake_ = false;
  offset_ = 0;
  offsets_.assign(1, 0.0);
  placing_.reset();
  takeLine_.reset();
  strays_ = {};
  firstLine_.reset();
  streamLine_.reset();
  pendingBreak_.reset();
  breakAhead_.reset();
  startLineSeen_.reset();
  stopLineSeen_.reset();
  startLine_.reset();
  liveAtStart_.reset();
  firstArrival_.reset();
  firstDevice_.reset();
  evidence_.reset();
  seen_ = 0;
  pendingGaps_.clear();
  startSettled_ = false;
  stopAt_.reset();
  stopDevice_.reset();
  everyFrameTimeSeen_ = false;
  pastStop_.reset();
  undecided_.clear();
  placedAfterStop_.reset();
  closed_ = false;
}

void FrameDropCounter::setNominalFramePeriod(double seconds) {
  std::lock_guard g(lock_);
  if (!(seconds > shortest_) || !std::isfinite(seconds)) return;
  nominal_ = seconds;
  if (singles_ == 0) period_ = seconds;
}

void FrameDropCounter::setShortestFramePeriod(double seconds) {
  std::lock_guard g(lock_);
  if (seconds > 0 && std::isfinite(seconds)) shortest_ = seconds;
}

void FrameDropCounter::setDeviceClock(std::shared_ptr<StreamClock> clock) {
  std::lock_guard g(lock_);
  clock_ = std::move(clock);
}

bool FrameDropCounter::ownClockLocked() const { return clock_ && clock_->own(); }

void FrameDropCounter::noteStart(double hostTime) {
  std::lock_guard g(lock_);
  startAt_ = hostTime;
  // Host times need no placing; a clock of the device's own is placed by
  // the frames it delivered before the take, when it has seen any.
  startDevice_ = hostTime;
  if (!clock_) return;
  // A stream the program ended (it closed the device) tells the take
  // nothing: it starts as on a device never seen, its first frames begin it.
  const StreamClock::Running running = clock_->running();
  if (ownClockLocked()) {
    const auto& line = running.line;
    startDevice_ = line ? std::optional<double>(line->deviceTime(hostTime)) : std::nullopt;
    startLineSeen_ = seenLocked(line);
    startLine_ = line;
  }
  latestBefore_ = running.latest;
  clockStream_ = running.stream;
}

bool FrameDropCounter::noteFrame(double deviceTime, double hostArrival, double* takeTime) {
  Placement placed;
  const bool taken = noteFrame(deviceTime, hostArrival, placed, {});
  if (takeTime) *takeTime = placed.takeTime;
  return taken;
}

bool FrameDropCounter::noteFrame(double deviceTime, double hostArrival, Placement& placed, StreamClock::FrameId id) {
  std::lock_guard g(lock_);
  const Judged judged = noteLocked(deviceTime, hostArrival, true, id);
  placed.takeTime = deviceTime + offset_;
  placed.stream = int(offsets_.size()) - 1;
  placed.settled = !placing_ || placing_->stream != placed.stream;
  switch (judged) {
    case Judged::taken: ++received_; break;
    case Judged::beforeStart: ++strays_.beforeStart; break;
    case Judged::afterStop: ++strays_.afterStop; break;
    case Judged::unplaced: ++strays_.unplaced; break;
    case Judged::closed: break;
    case Judged::undecided: break;  // counted once its stream's placement stands
  }
  return judged == Judged::taken || judged == Judged::undecided;
}

double FrameDropCounter::takeTime(double deviceTime) const {
  std::lock_guard g(lock_);
  return deviceTime + offset_;
}

std::optional<double> FrameDropCounter::placedTakeTime(int stream, double deviceTime) const {
  std::lock_guard g(lock_);
  if (stream < 0 || size_t(stream) >= offsets_.size() || (placing_ && placing_->stream == stream)) return std::nullopt;
  return deviceTime + offsets_[size_t(stream)];
}

bool FrameDropCounter::placedAfterStop(int stream, double deviceTime) const {
  std::lock_guard g(lock_);
  return placedAfterStop_ && placedAfterStop_->first == stream && deviceTime >= placedAfterStop_->second;
}

FrameDropCounter::Strays FrameDropCounter::strays() const {
  std::lock_guard g(lock_);
  return strays_;
}

void FrameDropCounter::noteEmptyFrame(double deviceTime, double hostArrival, StreamClock::FrameId id) {
  std::lock_guard g(lock_);
  noteLocked(deviceTime, hostArrival, false, id);
}

FrameDropCounter::Judged FrameDropCounter::noteLocked(double raw, double a, bool picture, StreamClock::FrameId id) {
  if (closed_ || !std::isfinite(raw) || !std::isfinite(a)) return Judged::closed;
  bool newStream = false;  // the device began it within the take
  const std::optional<StreamClock::Line> lastLine = streamLine_;
  breakAhead_.reset();
  if (clock_) {
    // The clock tells whether the frame begins a new stream, for the live view and every take alike.
    clock_->note(raw, a, streamPeriodLocked().value_or(0), id);
    // The device began a new stream before the take's first frame (its
    // session restarted): the start placed by the last one means nothing
    // here, so the take's own first frames place it.
    if (const uint64_t stream = clock_->stream(); stream != clockStream_) {
      // A stream the device began after the start (or the first it was seen
      // to send): its frame times begin at its first frame, none of them
      // before it missed.
      if (ownClockLocked() && seen_ == 0 && startAt_) {
        streamBeganInTake_ = true;
        // The stream the start fell in was running then: the take began in a break of it.
        if (startLine_ && latestBefore_) {
          const double from = startLine_->hostTime(*latestBefore_);
          if (*startAt_ - from <= kLiveAtStart) liveAtStart_ = from;
        }
      }
      newStream = seen_ > 0;
      clockStream_ = stream;
      if (ownClockLocked() && seen_ == 0) {
        startDevice_.reset();
        startLineSeen_.reset();
      }
      if (seen_ == 0) latestBefore_.reset();
      // A stop placed on the last stream falls on this one's clock.
      if (seen_ == 0 && stopAt_) {
        std::optional<StreamClock::Line> by;
        stopDevice_ = takeTimeAtLocked(*stopAt_, &by);
        stopLineSeen_ = seenLocked(by);
      }
    }
    if (seen_ == 0) firstStream_ = clockStream_;
    if (ownClockLocked()) {
      streamLine_ = clock_->line();
      if (clockStream_ == firstStream_ && strays_.restarts == 0) firstLine_ = streamLine_;
      // The first frame after the start's break: the break's frame times after the start are missed.
      if (seen_ == 0 && liveAtStart_ && streamLine_) {
        breakAhead_ = Break{*liveAtStart_, raw, std::min(a, streamLine_->hostTime(raw)), startLine_->rate, *startAt_};
      }
    }
  }
  // A new stream's times went back, or jumped ahead: its clock tells, and a
  // time it took for one the device repeated is none. Host times (a card's
  // stamps) never start over: one behind is a repeated frame.
  const bool restarted = ownClockLocked() && evidence_ && newStream;
  if (restarted) {
    restartLocked(raw, a, lastLine);
  } else if (placing_ && ownClockLocked()) {
    // A restarted stream is placed by its line as its frames draw it, until
    // one came near the take's least latency, for at most kHold.
    placeLocked(streamLine_, true);
    if (placementShownLocked() || a - placing_->firstArrival >= kHold) settlePlacingLocked();
  }
  const double d = raw + offset_;
  // Made before the start (a late host, a card's ring): no part of the take.
  if (startDevice_ && d < *startDevice_ - kSame) {
    if (restarted) placing_.reset();
    return Judged::beforeStart;
  }
  bool undecided = false;
  if (stopAt_) {
    if (!stopDevice_) return Judged::unplaced;  // a clock nothing placed: nothing to judge by
    const bool atOrAfter = d >= *stopDevice_ - kSame;
    // A stream still being placed decides nothing about the stop: its frames
    // from the first it puts at or after it are judged once it stands (its
    // first frames may have come late, and it places them late meanwhile).
    undecided = placing_ && !everyFrameTimeSeen_ && (atOrAfter || !undecided_.empty());
    if (atOrAfter && !undecided) {
      // A new stream begun after the stop: its break is the take's tail.
      if (restarted) placing_.reset();
      return afterStopLocked(d);
    }
  }
  if (restarted) {
    ++strays_.restarts;
    // Its first frame may show where it lies already.
    if (placementShownLocked()) settlePlacingLocked();
    // The take's last frames, from here on, are judged by this stream's placing of the stop.
    if (stopAt_) stopLineSeen_ = seenLocked(streamLine_);
  }
  if (undecided && placing_) {
    undecided_.push_back({raw, a, picture, restarted});
    return Judged::undecided;
  }
  if (undecided && d >= *stopDevice_ - kSame) return afterStopLocked(d);  // its placement stood at once
  return takeLocked(d, a, picture, restarted);
}

FrameDropCounter::Judged FrameDropCounter::afterStopLocked(double d) {
  // Due after the stop: every frame time before it has been through.
  if (!pastStop_) pastStop_ = d;
  everyFrameTimeSeen_ = true;
  stopSeen_.notify_all();
  return Judged::afterStop;
}

FrameDropCounter::Judged FrameDropCounter::takeLocked(double d, double a, bool picture, bool restarted) {
  if (evidence_ && d <= evidence_->device) return Judged::taken;  // a repeated time: no frame time of its own
  // A break's frame times are counted once the new stream has placed its first frame.
  if (breakAhead_) pendingBreak_ = breakAhead_;
  if (!restarted && evidence_) {
    const double gap = d - evidence_->device;
    learnLocked(gap);
    // While a device without a stated rate is still being learned, any gap may turn out to hold several.
    if (slotsIn(gap) >= 2 || (!nominal_ && singles_ < kLearnFrames)) {
      pendingGaps_.push_back({evidence_->device, d});
      countPendingLocked(false);
    }
  }
  if (!picture) ++missed_;
  if (picture && !firstArrival_) firstArrival_ = a;
  if (!firstDevice_) firstDevice_ = d;
  evidence_ = Arrival{d, a};
  if (++seen_ == kEdgeFrames) settleStartLocked();
  stopSeenByLatestLocked();
  return Judged::taken;
}

void FrameDropCounter::stopSeenByLatestLocked() {
  // The next frame time is the stop's or after it; a stream being placed tells that once it stands.
  if (placing_ || !stopDevice_ || !period_ || !evidence_ || evidence_->device + *period_ < *stopDevice_ - kSame) return;
  everyFrameTimeSeen_ = true;
  stopSeen_.notify_all();
}

bool FrameDropCounter::judgeUndecidedLocked(int stream, double firstRaw) {
  if (undecided_.empty()) return false;
  const std::vector<Undecided> frames = std::move(undecided_);
  undecided_.clear();
  for (const Undecided& u : frames) {
    const double d = u.raw + offsets_[size_t(stream)];
    if (placedAfterStop_ || (stopDevice_ && d >= *stopDevice_ - kSame)) {
      if (!placedAfterStop_) placedAfterStop_ = {stream, u.raw};
      if (u.picture) ++strays_.afterStop;
      afterStopLocked(d);
      continue;
    }
    if (takeLocked(d, u.arrival, u.picture, u.restarted) == Judged::taken && u.picture) ++received_;
  }
  return placedAfterStop_ && placedAfterStop_->first == stream && placedAfterStop_->second <= firstRaw;
}

void FrameDropCounter::restartLocked(double raw, double arrival, const std::optional<StreamClock::Line>& last) {
  // The take's start is placed by the stream it fell in, before that one's
  // frames are all that is left of it.
  settleStartLocked();
  // A break before this one is placed by the stream that now ended.
  settleBreakLocked(last);
  // A restarted stream that ended has been seen whole: its placement stands.
  if (placing_) settlePlacingLocked();
  offsets_.push_back(offset_);
  placing_ = Placing{int(offsets_.size()) - 1, raw, arrival, evidence_->device};
  placeLocked(streamLine_, false);
}

std::optional<StreamClock::Line> FrameDropCounter::takeLineLocked() const {
  if (!takeLine_) takeLine_ = firstLine_;
  return takeLine_;
}

void FrameDropCounter::placeLocked(const std::optional<StreamClock::Line>& line, bool moveSeen) {
  const Placing& p = *placing_;
  const double period = streamPeriodLocked().value_or(2 * kRestart);
  // The stream's first frame at its host time: where its least late frame
  // says (never later than it came), on the take's line. Its own line alone
  // places it: a bound drawn from the last stream's placement would carry
  // that one's error on to this one and every one after.
  double host = p.firstArrival;
  if (line) host = std::min(host, line->hostTime(p.firstRaw));
  const auto take = takeLineLocked();
  const double first = take ? take->deviceTime(host) : p.after + period;
  const double offset = first - p.firstRaw;
  const double was = offsets_[size_t(p.stream)];
  offsets_[size_t(p.stream)] = offset;
  offset_ = offset;
  // The stream's frames judged so far move with it.
  const double shift = offset - was, from = p.firstRaw + was;
  if (moveSeen && shift != 0) {
    if (evidence_ && evidence_->device >= from - kSame) evidence_->device += shift;
    for (auto& gap : pendingGaps_)
      if (gap.first >= from - kSame) {
        gap.first += shift;
        gap.second += shift;
      }
    if (pastStop_ && *pastStop_ >= from - kSame) *pastStop_ += shift;
  }
  // A stop already noted falls on the new stream's clock.
  if (stopAt_) stopDevice_ = takeTimeAtLocked(*stopAt_);
}

bool FrameDropCounter::placementShownLocked() const {
  const Placing& p = *placing_;
  const auto period = streamPeriodLocked();
  if (!period || !(*period > 0)) return false;
  // Its least late frame places its first within the margin after the
  // earliest it can be (a period after the last stream's latest frame): that
  // frame came within the margin of the take's least latency. A stream whose
  // own line stopped falling may still be late throughout (a host late for
  // its first second, a backlog drained slowly), and one placed before the
  // earliest shows nothing but that the last stream's tail was placed late.
  const double distance = p.firstRaw + offsets_[size_t(p.stream)] - (p.after + *period);
  return distance >= -kBeforeEarliest - kSame && distance <= kShownMargin + kSame;
}

void FrameDropCounter::settlePlacingLocked() {
  const Placing p = *placing_;
  placing_.reset();
  // Where its frames after the stop fall is known now. A stream begun after
  // the stop leaves its break to the take's tail (close()).
  const bool begunAfterStop = judgeUndecidedLocked(p.stream, p.firstRaw);
  if (stopAt_) stopSeenByLatestLocked();
  if (begunAfterStop) {
    // Its first frame, counted a restart while undecided, came after the take.
    --strays_.restarts;
    return;
  }
  const auto period = streamPeriodLocked();
  if (!period || !(*period > 0)) return;
  // The frame times between the last stream's latest frame and this one's
  // first, as the file shows them.
  const double gap = p.firstRaw + offsets_[size_t(p.stream)] - p.after;
  const int n = static_cast<int>(std::clamp(std::lround(gap / *period), 1L, 1000000L) - 1);
  missed_ += n;
  edges_.inBreaks += n;
}

void FrameDropCounter::settleBreakLocked(const std::optional<StreamClock::Line>& line) {
  if (!pendingBreak_) return;
  const Break b = *pendingBreak_;
  pendingBreak_.reset();
  // The new stream's first frame as its frames since place it: where its
  // least late one says, never later than it came.
  double placed = b.placed;
  if (line) placed = std::min(placed, line->hostTime(b.firstDevice));
  const double period = streamPeriodLocked().value_or(placed - b.fromHost);
  if (!(period > 0)) return;
  // The last stream's frame times up to the new one's first, those after the take's start.
  const double step = period * (1 + b.rate);
  const long periods = std::clamp(std::lround((placed - b.fromHost) / step), 0L, 1000000L);
  long before = 0;
  if (b.notBefore && *b.notBefore > b.fromHost)
    before = std::clamp(static_cast<long>(std::ceil((*b.notBefore - kSame - b.fromHost) / step)) - 1, 0L, periods);
  const int n = static_cast<int>(std::max(0L, periods - 1 - before));
  missed_ += n;
  // The break the take began in lies before its first frame: no gap in its file.
  (b.notBefore ? edges_.atStart : edges_.inBreaks) += n;
}

std::optional<double> FrameDropCounter::takeTimeAtLocked(double hostTime,
                                                         std::optional<StreamClock::Line>* placedBy) const {
  if (!ownClockLocked()) return hostTime + offset_;
  // The device began a stream this take has not seen a frame of: its frames will place the line.
  if (clock_->stream() != clockStream_) return std::nullopt;
  const auto line = clock_->line();
  if (!line) return std::nullopt;
  if (placedBy) *placedBy = line;
  return line->deviceTime(hostTime) + offset_;
}

std::optional<double> FrameDropCounter::seenLocked(const std::optional<StreamClock::Line>& line) const {
  if (!ownClockLocked() || !line) return std::nullopt;
  return line->seen;
}

std::optional<double> FrameDropCounter::edgeStreamSeen() const {
  std::lock_guard g(lock_);
  if (startLineSeen_ && stopLineSeen_) return std::min(*startLineSeen_, *stopLineSeen_);
  return startLineSeen_ ? startLineSeen_ : stopLineSeen_;
}

void FrameDropCounter::learnLocked(double gap) {
  // A burst, or frames closer than the device can make: no period from it.
  if (gap < shortest_) return;
  if (!period_) {
    period_ = gap;
    return;
  }
  const double r = gap / *period_;
  if (!nominal_ && r < 0.75) {
    // Without a format's period, the shortest gap is the best guess so far:
    // the longer ones before it held more than one period.
    period_ = gap;
    singleSum_ = 0;
    singles_ = 0;
    return;
  }
  if (r < 0.5 || r >= 1.5) return;
  singleSum_ += gap;
  ++singles_;
  double learned = singleSum_ / singles_;
  if (nominal_) learned = std::clamp(learned, *nominal_ * (1 - kNominalSpread), *nominal_ * (1 + kNominalSpread));
  period_ = learned;
  if (singles_ == kLearnFrames) countPendingLocked(false);
}

int FrameDropCounter::slotsIn(double gap) const {
  if (!period_) return 1;
  return static_cast<int>(std::max(1L, std::lround(gap / *period_)));
}

int FrameDropCounter::missedInGapLocked(double from, double to) const {
  const int n = slotsIn(to - from);
  if (n < 2) return 0;
  if (!startDevice_) return n - 1;
  // Only frame times after the take's start count (the frame before the gap
  // may be one due before it that came late).
  const double step = (to - from) / n;
  const double before = std::floor((*startDevice_ + kSame - from) / step);
  return n - 1 - static_cast<int>(std::clamp(before, 0.0, double(n - 1)));
}

void FrameDropCounter::countPendingLocked(bool all) {
  // A gap is counted once the take's start is placed on the device's clock
  // and the period is known well enough for its length.
  if (!all && !startDevice_) return;
  std::erase_if(pendingGaps_, [&](const std::pair<double, double>& g) {
    const bool known = all || singles_ >= kLearnFrames || (nominal_ && slotsIn(g.second - g.first) <= kNominalSlots);
    if (known) missed_ += missedInGapLocked(g.first, g.second);
    return known;
  });
}

void FrameDropCounter::settleStartLocked() {
  if (startSettled_) return;
  startSettled_ = true;
  // A clock of the device's own that knew nothing before the take is placed
  // by the take's first frames (the least late of them).
  if (startAt_ && !startDevice_ && ownClockLocked() && firstLine_) {
    startDevice_ = firstLine_->deviceTime(*startAt_);
    // Of a stream begun after the start, no frame time before its first counts: the start's place tells nothing.
    if (!streamBeganInTake_) startLineSeen_ = seenLocked(firstLine_);
  }
  if (!startDevice_ || !firstDevice_ || !period_) return;
  // The frame times from the start up to the first frame.
  const int atStart = streamBeganInTake_ ? 0 : countBelow((*firstDevice_ - *startDevice_ - kSame) / edgePeriodLocked());
  edges_.atStart += atStart;
  missed_ += atStart;
  countPendingLocked(false);
}

std::optional<double> FrameDropCounter::streamPeriodLocked() const {
  return ownClockLocked() && nominal_ ? nominal_ : period_;
}

double FrameDropCounter::edgePeriodLocked() const {
  // A stream clock's frames come at its format's period exactly; a card's
  // stamps at its signal's pace, which its frames before the take show when
  // those of the take were too few to.
  double period = *streamPeriodLocked();
  if (!ownClockLocked() && clock_ && singles_ == 0 && clock_->stream() == clockStream_) {
    if (const auto p = clock_->framePeriod(period)) period = *p;
  }
  return period;
}

int FrameDropCounter::missedBeforeStopLocked(double limit) const {
  if (!stopDevice_ || !evidence_ || !period_) return 0;
  const double period = edgePeriodLocked();
  const double e = evidence_->device;
  const int beforeStop = countBelow((*stopDevice_ - kSame - e) / period);
  const int beforeLimit = std::isfinite(limit) ? std::max(0, static_cast<int>(std::lround((limit - e) / period)) - 1)
                                               : beforeStop;
  return std::min(beforeStop, beforeLimit);
}

bool FrameDropCounter::noteStop(double hostTime) {
  std::lock_guard g(lock_);
  if (closed_) return true;
  stopAt_ = hostTime;
  // The start is placed now, while the device's clock is still this take's:
  // another take may restart the device's stream before this one closes.
  if (seen_ > 0) settleStartLocked();
  std::optional<StreamClock::Line> by;
  stopDevice_ = takeTimeAtLocked(hostTime, &by);
  stopLineSeen_ = seenLocked(by);
  if (!period_ || !stopDevice_) {
    everyFrameTimeSeen_ = true;
    return true;
  }
  // Without a frame of the take, a frame time of the device's from before
  // it tells when the next was due; without that, one after the stop will.
  std::optional<double> latest;
  if (evidence_) latest = evidence_->device;
  else if (clock_) latest = clock_->latest();
  everyFrameTimeSeen_ = !placing_ && latest && *latest + *period_ >= *stopDevice_ - kSame;
  return everyFrameTimeSeen_;
}

int FrameDropCounter::missedWithoutAFrameLocked() const {
  if (!evidence_ && liveAtStart_ && startAt_ && stopAt_ && startLine_ && period_) {
    // The take began in a break of the stream running at its start, and the
    // next came after its stop: that stream's frame times from the start to the stop.
    const double step = *streamPeriodLocked() * (1 + startLine_->rate);
    const double n = std::ceil((*stopAt_ - kSame - *liveAtStart_) / step) - std::ceil((*startAt_ - kSame - *liveAtStart_) / step);
    return static_cast<int>(std::clamp(n, 0.0, 1e6));
  }
  // A stream begun after the start with no frame before the stop: none of its frame times were the take's.
  if (evidence_ || streamBeganInTake_ || !startDevice_ || !stopDevice_ || !period_) return 0;
  double period = *streamPeriodLocked();
  const double from = *startDevice_ + kSame, to = *stopDevice_ - kSame;
  std::optional<double> ref = latestBefore_ ? latestBefore_ : pastStop_;
  // Else any frame time of the stream the take fell in tells where its frame times are.
  if (!ref && clock_ && clock_->stream() == clockStream_) ref = clock_->latest();
  if (!ref) return std::max(0, static_cast<int>(std::floor((to - from) / period)));
  // A frame time either side: the device's own period lies between them.
  if (latestBefore_ && pastStop_ && *pastStop_ > *latestBefore_) {
    const long between = std::lround((*pastStop_ - *latestBefore_) / period);
    if (between >= 1) period = (*pastStop_ - *latestBefore_) / double(between);
  } else if (clock_ && !ownClockLocked()) {
    // Stamps on the host's clock come at the signal's pace, a little off the format's.
    if (const auto p = clock_->framePeriod(period)) period = *p;
  }
  // Frame times ref + n * period (n whole) in [from, to).
  const double n = std::ceil((to - *ref) / period) - std::ceil((from - *ref) / period);
  return static_cast<int>(std::clamp(n, 0.0, 1e6));
}

bool FrameDropCounter::stopFramesSeen() const {
  std::lock_guard g(lock_);
  return everyFrameTimeSeen_ || closed_;
}

bool FrameDropCounter::waitForStop(const HostClock& clock, double until) {
  // The clock may be one a test moves by hand, so it is read again every
  // few milliseconds rather than slept on.
  constexpr double kSlice = 0.005;
  requireMayBlock("a take's stop waiting for its last frame times");
  std::unique_lock g(lock_);
  for (;;) {
    if (everyFrameTimeSeen_ || closed_) return true;
    const double left = stopWaitEndLocked(until) - clock.now();
    if (left <= 0) return false;
    stopSeen_.wait_for(g, std::chrono::duration<double>(std::min(left, kSlice)));
  }
}

double FrameDropCounter::stopWaitSeconds() const {
  std::lock_guard g(lock_);
  return stopWaitLocked();
}

double FrameDropCounter::stopWaitLocked() const {
  const double period = period_.value_or(0.04);
  return std::clamp(8 * period + 0.1, 0.25, 2.0);
}

double FrameDropCounter::stopWaitEnd(double until) const {
  std::lock_guard g(lock_);
  return stopWaitEndLocked(until);
}

double FrameDropCounter::stopWaitEndLocked(double until) const {
  if (!placing_) return until;
  return std::max(until, placing_->firstArrival + kHold + stopWaitLocked());
}

void FrameDropCounter::close() {
  std::lock_guard g(lock_);
  if (closed_) return;
  settleStartLocked();
  settleBreakLocked(streamLine_);
  if (placing_) settlePlacingLocked();
  countPendingLocked(true);
  // Frame times between the last frame and the stop (or the first frame after it) that never came.
  edges_.atEnd = evidence_ ? missedBeforeStopLocked(pastStop_.value_or(std::numeric_limits<double>::infinity()))
                           : missedWithoutAFrameLocked();
  missed_ += edges_.atEnd;
  closed_ = true;
  stopSeen_.notify_all();
}

void FrameDropCounter::addDropped(int n) {
  std::lock_guard g(lock_);
  dropped_ += n;
}

void FrameDropCounter::addLostToDrive(int n) {
  std::lock_guard g(lock_);
  lostToDrive_ += n;
}

FrameDropCounter::Counts FrameDropCounter::counts() const {
  std::lock_guard g(lock_);
  return {dropped_, missed_, lostToDrive_};
}

int64_t FrameDropCounter::framesReceived() const {
  std::lock_guard g(lock_);
  return received_;
}

FrameDropCounter::Edges FrameDropCounter::missedAtEdges() const {
  std::lock_guard g(lock_);
  return edges_;
}

std::optional<double> FrameDropCounter::framePeriod() const {
  std::lock_guard g(lock_);
  return period_;
}

std::optional<double> FrameDropCounter::hostTimeOf(double deviceTime) const {
  std::lock_guard g(lock_);
  if (!ownClockLocked()) return deviceTime;
  if (!takeLine_ && (!startDevice_ || !firstLine_)) return std::nullopt;
  return takeLineLocked()->hostTime(deviceTime);
}

std::optional<double> FrameDropCounter::firstFrameDelay() const {
  std::lock_guard g(lock_);
  if (!startAt_ || !firstArrival_) return std::nullopt;
  return *firstArrival_ - *startAt_;
}

}  // namespace ox

namespace ox {

void FramePeriodLearner::note(double deviceTime) {
  if (last_) {
    const double gap = deviceTime - *last_;
    if (gap >= shortest_ && std::isfinite(gap)) {
      gaps_.push_back(gap);
      if (gaps_.size() > kGaps) gaps_.pop_front();
    }
  }
  last_ = deviceTime;
}

std::optional<double> FramePeriodLearner::period() const {
  if (gaps_.size() < 2) return std::nullopt;
  return *std::min_element(gaps_.begin(), gaps_.end());
}

}  // namespace ox
