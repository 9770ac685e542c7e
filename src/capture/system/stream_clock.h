#pragma once
// A device clock of its own (a DeckLink stream clock, a camera's
// presentation times) placed on the host's
// monotonic clock: the one translation of its times for everything that
// needs them there (a take's start and stop lines, the microphone's time
// zero).
//
// No frame reaches the host before its time on the device's clock, so the
// least late frames draw the line. The two clocks run at their own paces (a
// camera's signal and the host's crystal may be 100 ppm apart, either way),
// so only the last two minutes' frames place it: the least late frame of
// each second, the drift the slope of the line that lies highest under them
// (the lower hull's edge over their middle), and the line of that slope under
// all of them. Frames a busy host took late lie above that line and never
// move it; a host late for every frame of a spell, even the last minute's,
// bends the hull only where the spell is, and a bend steeper than any crystal
// drifts, or one few seconds lie near, is not taken for the drift. A stream
// that ran for a day places it as well as one that began a minute ago.
// Every frame the device delivers may be noted (the live view's and a
// recorder's alike), so the frames before a take's start place that start.
//
// A device that stamps its frames on the host's clock (a card) keeps one too,
// as the identity: it tells a frame time of the device's when a take got none.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ox {

// Which frame a note is of, as the device interface tells every subscriber:
// its session (from 1) and its number there. None (session 0): the frame is
// known by its time and arrival together.
struct StreamFrameId {
  uint64_t session = 0;
  uint64_t number = 0;
};

class StreamClock {
 public:
  // `own`: the device's times run on a clock of its own; else they are host times.
  explicit StreamClock(bool own = true) : own_(own) {}
  bool own() const { return own_; }

  using FrameId = StreamFrameId;

  // One frame: its time on the device's clock and when it reached the host,
  // in seconds, the frame period when the caller knows it (else the clock
  // learns it from the frame times), and its identity. The arrival is the
  // frame's own, read once where the device handed it over, the same for
  // every subscriber. Whether the frame begins a new stream (the device
  // restarted its clock) is decided here, once, for every subscriber: a
  // frame already noted (by identity) is the same frame again; a new one is
  // a new stream when its time went behind the latest one noted (but for
  // the latest time again or one period back, past the stream's first: a
  // time the device repeated, its stream going on), or is a stream of one
  // frame's time again more than a period and a half after that frame came
  // (a stream of one frame begun again), or reached the host well before its
  // time on the line (jumpMargin), or is the first after the program closed
  // the device (end()). Where a new stream's times fall is learned anew,
  // from its own frames; the drift, the crystals', carries over.
  void note(double deviceTime, double hostArrival, double period = 0, FrameId id = {});
  // How far before its time on the line a frame must come to begin a new
  // stream, for a line that has seen `seen` seconds of its stream: a new
  // stream's first frames may all be late behind a busy host, a stream seen
  // for a few seconds has had frames near on time.
  static double jumpMargin(double seen);
  // Where a device time falls on the host's clock; none before any frame.
  std::optional<double> hostTime(double deviceTime) const;
  // The device time at a host instant; none before any frame.
  std::optional<double> deviceTime(double hostTime) const;
  bool known() const;
  // The latest frame time noted, on the device's clock.
  std::optional<double> latest() const;
  // The device's frame period on its own clock, near `nominal`, as its frame
  // times of the last seconds show it (a card's stamps follow its input's
  // signal, a little off the format's rate); none when they show too little.
  std::optional<double> framePeriod(double nominal) const;
  // Grows with every new stream: a take placed by an earlier one places itself again.
  uint64_t stream() const;

  // The placement as it stands: a device time d reaches the host no sooner
  // than d + at + rate * (d - from).
  struct Line {
    double from = 0, at = 0, rate = 0;
    double seen = 0;  // device seconds from the stream's first frame to its latest
    double hostTime(double deviceTime) const;
    double deviceTime(double hostTime) const;
  };
  // None before any frame; for a device stamping on the host's clock, the identity.
  std::optional<Line> line() const;

  // The program closed the device (its last subscriber let go): its stream
  // ended there, in no break of the device's. The next frame begins a new
  // stream, and a take that starts before it finds none running.
  void end();
  // The stream as a take starting now finds it: its line, its latest frame
  // time and its number; no line nor time of a stream that ended.
  struct Running {
    std::optional<Line> line;
    std::optional<double> latest;
    uint64_t stream = 0;
  };
  Running running() const;

  // Each bucket of this much device time keeps its least late frame, and the
  // last kBuckets of them place the line.
  static constexpr double kBucket = 1.0;
  static constexpr int kBuckets = 128;
  // Beyond any two crystals' drift (each within 100 ppm): a steeper bend of
  // the least late frames is a host late for those after it, not a drift, and
  // a steeper slope that a few seconds' late frames draw is none either.
  static constexpr double kMaxDrift = 2.5e-4;
  // No frame reaches the host before its time; one this much earlier than
  // the line says belongs to a stream whose times jumped ahead. Beyond what
  // a stream's first frames, all late behind a busy host, can misplace the
  // line by (kJump), and for a stream seen for some seconds beyond what a
  // spell of a slow host under all of them can (kJumpSeen).
  static constexpr double kJump = 1.0;
  static constexpr double kJumpSeen = 0.1;

 private:
  struct Least {
    int64_t bucket = 0;
    double device = 0, lateness = 0;  // lateness: arrival - device time
    int frames = 0;
  };
  // Device times this close are one instant; a time this close to the
  // stream's period behind its latest is on its grid (a stream clock's
  // frame times are whole durations of its time scale).
  static constexpr double kSameTime = 1e-3;
  static constexpr double kOnGrid = 1e-6;
  // Frames a second must hold to tell the drift: one of few may have none near its time.
  static constexpr int kSteadyFrames = 8;
  // No device makes frames closer than this (250 a second).
  static constexpr double kShortestPeriod = 0.004;
  // A stream's own seconds that tell its drift better than the last streams' do.
  static constexpr double kOwnSpan = 16;
  // A second's least late frame this near the drift's line is one of those that place it.
  static constexpr double kNear = 1e-3;
  std::optional<Line> lineLocked() const;
  // The drift the window's seconds show; none from fewer than two.
  std::optional<double> driftLocked() const;

  const bool own_;
  mutable std::mutex mutex_;
  // The frames noted last: one fed again (a live engine and a recorder both
  // note it, or a frame held back for a take's arming is judged after later
  // ones) is the same frame, not a new one.
  struct Noted {
    FrameId id;
    double device = 0, arrival = 0;
    bool same(const Noted& o) const {
      return id.session != 0 ? id.session == o.id.session && id.number == o.id.number
                             : o.id.session == 0 && device == o.device && arrival == o.arrival;
    }
  };
  std::array<Noted, 64> recent_{};
  size_t recentNext_ = 0, recentCount_ = 0;
  std::optional<double> latest_;  // device time of the latest frame
  double latestArrival_ = 0;      // when it first came
  double period_ = 0;             // as the caller told it, else the shortest step of the frame times; 0: unknown
  bool periodTold_ = false;
  double streamBegan_ = 0;        // device time of the stream's first frame
  std::deque<Least> window_;      // by bucket, oldest first
  std::optional<double> carried_;  // the drift the streams before this one showed
  mutable std::optional<Line> line_;  // of window_, made when asked
  uint64_t stream_ = 0;
  bool ended_ = false;  // closed by the program since its latest frame
};

// The stream clock of DeckLink device `device`, fed by whoever sees its
// frames (the live capture engine, a recorder). Thread-safe; never freed.
std::shared_ptr<StreamClock> deckLinkStreamClock(int device);
// The frame times of a card's input (stamped on the host's clock), fed the same way.
std::shared_ptr<StreamClock> cardFrameClock(int device, int input);

}  // namespace ox
