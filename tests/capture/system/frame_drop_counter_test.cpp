#include "capture/system/frame_drop_counter.h"

#include "capture/system/stream_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace ox {
namespace {

// ---- a take fed to the counter as a recorder feeds it ------------------------

// One frame as it reaches the recorder: its time on the device's clock, its
// arrival on the host's, and whether it carries a picture.
struct Fed {
  double device = 0;
  double host = 0;
  bool picture = true;
  bool ofTheTake = false;  // due between the start and the stop (random takes)
  // Where its picture belongs on the host's clock (made, at the host's least
  // latency), when its placement is judged (random takes); NaN: not judged.
  // Judged when its stream came near that latency: as the take's first
  // stream, or as one begun after it.
  double due = std::numeric_limits<double>::quiet_NaN();
  bool nearAsFirst = false, nearAsRestarted = false;
};

enum class Clock {
  card,    // a card's stamps of its frames, on the host's clock
  own,     // a device clock of its own (DeckLink stream time)
  noRate,  // a camera's presentation times, no rate stated
};

struct TakeFeed {
  Clock clock = Clock::card;
  std::optional<double> nominal;  // the format's period, when the device states one, else learned live
  double start = 0, stop = 0;     // host times of R and of the stop
  std::vector<Fed> frames;        // every frame the device sends, in order
};

struct Outcome {
  int missed = 0;
  FrameDropCounter::Edges edges;
  bool neverWentDown = true;
  int highestShown = 0;
  int refused = 0;  // pictures of the take that reached the counter and were not taken
  int64_t taken = 0;
  // Of the pictures judged (Fed::due): how many, the worst distance from
  // where they belong, and how many lie beyond kPictureOff.
  int judged = 0, pictureOff = 0;
  double worstPicture = 0;
};

// How far a picture may lie from where it was made once its stream came
// within the margin of the host's least latency.
constexpr double kPictureOff = 0.040;

// As a recorder does: subscribed at the start, every frame that reaches it
// after that goes to the counter; at the stop the counter says whether frames
// due before it are still on their way, and the subscription stays until they
// came or the stop's wait ran out.
Outcome run(const TakeFeed& t) {
  FrameDropCounter counter;
  if (t.nominal) {
    counter.setNominalFramePeriod(*t.nominal);
  } else {
    // A device that states no rate: its period as learned from its live frames before the take.
    FramePeriodLearner live;
    for (const Fed& f : t.frames)
      if (f.host < t.start) live.note(f.device);
    if (const auto p = live.period()) counter.setNominalFramePeriod(*p);
  }
  {
    // The live view saw the device's frames before the take: they place a
    // clock of its own (a stream clock's, a camera's), and tell its frame times.
    auto clock = std::make_shared<StreamClock>(t.clock != Clock::card);
    for (const Fed& f : t.frames)
      if (f.host < t.start) clock->note(f.device, f.host);
    counter.setDeviceClock(clock);
  }
  counter.noteStart(t.start);
  Outcome out;
  bool stopped = false;
  double waitUntil = 0;
  auto shown = [&] {
    const int m = counter.counts().missed;
    if (m < out.highestShown) out.neverWentDown = false;
    out.highestShown = std::max(out.highestShown, m);
  };
  std::vector<std::pair<const Fed*, FrameDropCounter::Placement>> pictures;
  for (const Fed& f : t.frames) {
    if (f.host < t.start) continue;
    if (!stopped && f.host > t.stop) {
      stopped = true;
      if (counter.noteStop(t.stop)) break;
      waitUntil = t.stop + counter.stopWaitSeconds();
    }
    // The program's wait: it ends where the counter says, read again as the clock moves.
    if (stopped && (f.host > counter.stopWaitEnd(waitUntil) || counter.stopFramesSeen())) break;
    if (f.picture) {
      FrameDropCounter::Placement placed;
      if (counter.noteFrame(f.device, f.host, placed)) {
        if (!std::isnan(f.due) && (placed.stream == 0 ? f.nearAsFirst : f.nearAsRestarted)) pictures.push_back({&f, placed});
      } else if (f.ofTheTake) {
        ++out.refused;
      }
    } else {
      counter.noteEmptyFrame(f.device, f.host);
    }
    shown();
  }
  if (!stopped) counter.noteStop(t.stop);
  shown();
  counter.close();
  out.missed = counter.counts().missed;
  out.taken = counter.framesReceived();
  out.edges = counter.missedAtEdges();
  if (out.missed < out.highestShown) out.neverWentDown = false;
  for (const auto& [f, placed] : pictures) {
    const auto at = counter.placedTakeTime(placed.stream, f->device);
    const auto onHost = at ? counter.hostTimeOf(*at) : std::nullopt;
    const double off = onHost ? std::abs(*onHost - f->due) : std::numeric_limits<double>::infinity();
    ++out.judged;
    out.worstPicture = std::max(out.worstPicture, off);
    out.pictureOff += off > kPictureOff;
  }
  return out;
}

// Frames at the given slot numbers of a 25 fps card, arriving at the given host
// times (the card stamps each at its slot).
TakeFeed cardTake(const std::vector<int>& frameSlots, const std::vector<double>& arrivals, double start, double stop) {
  TakeFeed t;
  t.nominal = 0.04;
  t.start = start;
  t.stop = stop;
  for (size_t i = 0; i < frameSlots.size(); ++i) t.frames.push_back({frameSlots[i] * 0.04, arrivals[i], true});
  return t;
}

// Slots from..to (inclusive) but `lost`, each arriving `latency` after its slot.
TakeFeed steadyTake(int from, int to, const std::vector<int>& lost, double latency, double start, double stop) {
  std::vector<int> frameSlots;
  std::vector<double> arrivals;
  for (int k = from; k <= to; ++k) {
    if (std::find(lost.begin(), lost.end(), k) != lost.end()) continue;
    frameSlots.push_back(k);
    arrivals.push_back(k * 0.04 + latency);
  }
  return cardTake(frameSlots, arrivals, start, stop);
}

// ---- the faults found in the counter before, each a row -----------------------

TEST(FrameDropCounter, EachLossOnceAndNoDeliveredFrame) {
  struct Row {
    const char* name;
    TakeFeed take;
    int wantMissed;
  };
  std::vector<Row> rows;
  // 1. Losses among a take's last eight frames, after a first one.
  rows.push_back({"45 and 48 of 0..50 lost", steadyTake(0, 50, {45, 48}, 0.005, -0.02, 2.02), 2});
  rows.push_back({"42, 44, 46 and 48 of 0..50 lost", steadyTake(0, 50, {42, 44, 46, 48}, 0.005, -0.02, 2.02), 4});
  // 2. The input stops: a 2 s take holding two frames lost the rest.
  rows.push_back({"the input stops after two frames of a 2 s take", steadyTake(0, 1, {}, 0.005, -0.02, 1.985), 48});
  // 3. A 245 ms host stall right after R; the card's ring then gives its
  // seven frames 0.5-3 ms apart, none lost.
  {
    std::vector<int> frameSlots;
    std::vector<double> arrivals;
    double at = 0.245;
    for (int k = 0; k < 30; ++k) {
      frameSlots.push_back(k);
      if (k < 7) {
        arrivals.push_back(at);
        at += 0.0005 + 0.0004 * k;
      } else {
        arrivals.push_back(k * 0.04 + 0.004);
      }
    }
    rows.push_back({"a burst at the start", cardTake(frameSlots, arrivals, -0.01, 1.17), 0});
  }
  // 4. Host latency 30 ms, one frame lost, latency back to 5 ms three frames later.
  {
    std::vector<int> frameSlots;
    std::vector<double> arrivals;
    for (int k = 0; k < 40; ++k) {
      if (k == 20) continue;
      frameSlots.push_back(k);
      arrivals.push_back(k * 0.04 + (k < 10 || k > 23 ? 0.005 : 0.030));
    }
    rows.push_back({"a loss while the host's latency drops", cardTake(frameSlots, arrivals, -0.02, 1.58), 1});
  }
  // 5. A device that states no rate, read every eighth period by a host
  // whose ring holds seven: every eighth frame is lost.
  {
    TakeFeed t;
    t.clock = Clock::noRate;
    t.start = 0.02;
    for (int k = 0; k < 400; ++k) {
      if (k % 8 == 7) continue;
      t.frames.push_back({k * 0.04, (k / 8 * 8 + 7) * 0.04 + 0.002 + 0.001 * (k % 8), true});
    }
    t.stop = 16.03;
    rows.push_back({"a learned period with regular losses", t, 50});
  }
  // 6. The bench: one delivery held up 150 ms, the frames behind it then
  // handed over at once; every frame delivered.
  {
    std::vector<int> frameSlots;
    std::vector<double> arrivals;
    for (int k = 0; k < 100; ++k) {
      frameSlots.push_back(k);
      const double due = k * 0.04 + 0.001;
      arrivals.push_back(k >= 40 && k <= 43 ? 40 * 0.04 + 0.151 + 0.0002 * (k - 40) : due);
    }
    rows.push_back({"frames held up on their way in", cardTake(frameSlots, arrivals, -0.02, 3.975), 0});
  }
  // 7. A frame 35 ms late: nothing missed, at any moment.
  {
    std::vector<int> frameSlots;
    std::vector<double> arrivals;
    for (int k = 0; k < 30; ++k) {
      frameSlots.push_back(k);
      arrivals.push_back(k * 0.04 + (k == 12 ? 0.038 : 0.003));
    }
    rows.push_back({"a late frame", cardTake(frameSlots, arrivals, -0.02, 1.17), 0});
  }
  for (const Row& r : rows) {
    const Outcome o = run(r.take);
    EXPECT_EQ(o.missed, r.wantMissed) << r.name;
    EXPECT_TRUE(o.neverWentDown) << r.name << ": the count shown went down";
  }
  EXPECT_EQ(run(rows[2].take).edges.atEnd, 48) << "all after the take's last frame";
}

// Frames that came late, early or in bursts count nothing; frame times the
// device passed without a frame count each once.
TEST(FrameDropCounter, CountsFrameTimesWithoutAFrame) {
  const struct {
    const char* name;
    std::vector<int> frameSlots;
    std::vector<double> arrivals;
    int wantMissed;
  } cases[] = {
      {"steady 25 fps", {0, 1, 2, 3, 4}, {0, 0.04, 0.08, 0.12, 0.16}, 0},
      {"one slot without a frame", {0, 1, 2, 4}, {0, 0.04, 0.08, 0.16}, 1},
      {"a stall after a steady start", {0, 1, 2, 3, 4, 9, 10, 11}, {0, 0.04, 0.08, 0.12, 0.16, 0.36, 0.40, 0.44}, 4},
      {"one frame 35 ms late", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0.04, 0.08, 0.12, 0.195, 0.20, 0.24, 0.28}, 0},
      {"seven frames held back, then all at once",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       {0, 0.04, 0.08, 0.12, 0.40, 0.402, 0.404, 0.406, 0.408, 0.41, 0.412, 0.44, 0.48, 0.52},
       0},
      {"held back, then one of them lost",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13},
       {0, 0.04, 0.08, 0.12, 0.40, 0.402, 0.404, 0.406, 0.408, 0.44, 0.48, 0.52, 0.56},
       1},
      {"a late frame, then a missing one", {0, 1, 2, 3, 5, 6, 7}, {0, 0.04, 0.08, 0.135, 0.20, 0.24, 0.28}, 1},
      {"two gaps close together", {0, 1, 2, 4, 5, 7, 8, 9}, {0, 0.04, 0.08, 0.16, 0.20, 0.28, 0.32, 0.36}, 2},
  };
  for (const auto& c : cases) {
    TakeFeed t = cardTake(c.frameSlots, c.arrivals, -0.02, c.frameSlots.back() * 0.04 + 0.02);
    EXPECT_EQ(run(t).missed, c.wantMissed) << c.name;
  }
}

TEST(FrameDropCounter, FrameTimesBetweenTheStartAndTheFirstFrameAreMissed) {
  const struct {
    const char* name;
    double delay;                   // R to the first frame's slot
    double firstLate;               // the first frame's own lateness on its way
    std::optional<double> nominal;  // else learned from the frames
    int wantMissed;
  } cases[] = {
      {"the frame at the start", 0.03, 0, 0.04, 0},
      {"just under one and a half periods", 0.059, 0, 0.04, 1},
      {"half a second late", 0.5, 0, 0.04, 12},
      {"half a second late, period learned", 0.5, 0, std::nullopt, 12},
      // The first frame held up 70 ms on its way: the frames after it tell when it was due.
      {"the first frame held up", 0.02, 0.07, 0.04, 0},
  };
  for (const auto& c : cases) {
    TakeFeed t;
    t.nominal = c.nominal;
    t.start = 5.0;
    for (int k = 0; k < 30; ++k) {
      const double slot = 5.0 + c.delay + k * 0.04;
      t.frames.push_back({slot, slot + (k == 0 ? c.firstLate : 0.0), true});
    }
    t.stop = t.frames.back().device + 0.01;
    const Outcome o = run(t);
    EXPECT_EQ(o.missed, c.wantMissed) << c.name;
    EXPECT_EQ(o.edges.atStart, c.wantMissed) << c.name << ": all before the take's first frame";
  }
}

TEST(FrameDropCounter, AStopWaitsForFramesDueBeforeIt) {
  FrameDropCounter counter;
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(-0.01);
  for (int k = 0; k < 10; ++k) counter.noteFrame(k * 0.04, k * 0.04 + 0.002);
  // Frame 10 was due 8 ms before the stop and is still on its way.
  EXPECT_FALSE(counter.noteStop(0.41));
  EXPECT_FALSE(counter.stopFramesSeen());
  EXPECT_TRUE(counter.noteFrame(0.40, 0.45)) << "due before the stop: part of the take";
  EXPECT_TRUE(counter.stopFramesSeen()) << "nothing more is due before the stop";
  EXPECT_FALSE(counter.noteFrame(0.44, 0.442)) << "due after the stop: no part of it";
  counter.close();
  EXPECT_EQ(counter.counts().missed, 0);
}

// A stream that starts over in the take's last frames (at frame 60 of 75)
// and whose first frame comes only after the stop, those behind it held up
// until it came, then on time: the stop waits for its placement, which
// takes every frame made before the stop and none after, none told lost.
TEST(FrameDropCounter, AStreamStillBeingPlacedNeverEndsTheStopsWait) {
  auto made = [](int k) { return 30000.013 + 0.04 * k; };
  auto device = [](int k) { return k < 60 ? 60 + 0.04 * k : 0.04 * (k - 60); };
  auto clock = std::make_shared<StreamClock>();
  for (int k = -1500; k < 0; ++k) clock->note(device(k), made(k) + 0.002, 0.04);
  FrameDropCounter counter;
  counter.setDeviceClock(clock);
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(30000);
  std::vector<std::pair<int, FrameDropCounter::Placement>> got;
  auto note = [&](int k, double arrival) {
    FrameDropCounter::Placement p;
    if (counter.noteFrame(device(k), arrival, p)) got.push_back({k, p});
  };
  for (int k = 0; k < 60; ++k) note(k, made(k) + 0.002);
  const double stop = made(74) + 0.02;
  EXPECT_FALSE(counter.noteStop(stop));
  const double waitEnd = stop + counter.stopWaitSeconds();
  double arrival = stop + 0.1;
  for (int k = 60; k < 200 && !counter.stopFramesSeen(); ++k) {
    arrival = std::max(made(k) + 0.002, k == 60 ? arrival : arrival + 0.0002);
    ASSERT_LT(arrival, counter.stopWaitEnd(waitEnd)) << "frame " << k << " comes within the stop's wait";
    note(k, arrival);
    if (k == 60) EXPECT_FALSE(counter.stopFramesSeen()) << "a stream being placed decides nothing of the stop";
  }
  counter.close();
  for (const auto& [k, p] : got) {
    const auto at = counter.placedTakeTime(p.stream, device(k));
    ASSERT_TRUE(at);
    EXPECT_EQ(counter.placedAfterStop(p.stream, device(k)), k >= 75) << "frame " << k;
    EXPECT_NEAR(*counter.hostTimeOf(*at), made(k) + 0.002, 0.005) << "frame " << k;
  }
  EXPECT_EQ(counter.framesReceived(), 75);
  EXPECT_EQ(counter.counts().missed, 0);
}

// A stream begun after the stop while the stop still waits for frames due
// before it (a busy host): its placement puts it after the stop, so it is no
// restart within the take and none of its frames are the take's; the two
// frame times before the stop that never came are missed.
TEST(FrameDropCounter, AStreamBegunAfterTheStopIsNoRestartWithinTheTake) {
  auto made = [](int k) { return 30000.013 + 0.04 * k; };
  auto clock = std::make_shared<StreamClock>();
  for (int k = -1500; k < 0; ++k) clock->note(60 + 0.04 * k, made(k) + 0.002, 0.04);
  FrameDropCounter counter;
  counter.setDeviceClock(clock);
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(30000);
  for (int k = 0; k < 50; ++k) EXPECT_TRUE(counter.noteFrame(60 + 0.04 * k, made(k) + 0.002));
  EXPECT_FALSE(counter.noteStop(made(51) + 0.02));
  for (int k = 53; k < 60; ++k) counter.noteFrame(0.04 * (k - 53), made(k) + 0.002);
  counter.close();
  EXPECT_EQ(counter.strays().restarts, 0);
  EXPECT_EQ(counter.strays().afterStop, 7);
  EXPECT_EQ(counter.counts().missed, 2);
  EXPECT_EQ(counter.framesReceived(), 50);
}

TEST(FrameDropCounter, FrameTimesWithoutAPictureAreMissed) {
  FrameDropCounter counter;
  counter.setDeviceClock(std::make_shared<StreamClock>());
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(99.99);
  for (int k = 0; k < 20; ++k) {
    const double host = 100 + k * 0.04 + 0.003;
    if (k >= 5 && k < 8) {
      counter.noteEmptyFrame(k * 0.04, host);  // the signal was gone
    } else {
      counter.noteFrame(k * 0.04, host);
    }
  }
  EXPECT_EQ(counter.counts().missed, 3);
  counter.noteStop(100.79);
  counter.close();
  EXPECT_EQ(counter.counts().missed, 3);
}

// A stream that starts over, sends one frame (its time 0) and starts over
// again after a break of 4 frame times (its time 0 again): the take goes on
// across both, each break told, while a frame the device repeats a frame
// time on is no new stream.
TEST(FrameDropCounter, AStreamOfOneFrameBegunAgainIsANewStream) {
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "the device repeats frame 19's time" : "a stream of one frame begun again");
    auto clock = std::make_shared<StreamClock>();
    for (int k = -200; k < 0; ++k) clock->note(8 + k * 0.04, 100.003 + k * 0.04);
    FrameDropCounter counter;
    counter.setDeviceClock(clock);
    counter.setNominalFramePeriod(0.04);
    counter.noteStart(99.99);
    double takeTime = 0, last = 0;
    auto feed = [&](double device, double host) {
      EXPECT_TRUE(counter.noteFrame(device, host + 0.003, &takeTime));
      EXPECT_GT(takeTime, last);
      last = takeTime;
    };
    for (int k = 0; k < 20; ++k) feed(8 + k * 0.04, 100 + k * 0.04);  // to 100.76
    if (repeat) {
      // A repeated time is no frame time of its own (its recorder stamps it a frame on).
      EXPECT_TRUE(counter.noteFrame(8 + 19 * 0.04, 100.79, &takeTime));
      EXPECT_EQ(takeTime, last);
      for (int k = 20; k < 40; ++k) feed(8 + k * 0.04, 100 + k * 0.04);
    } else {
      feed(0, 100.88);  // a new stream after a break of 2, one frame long
      for (int k = 0; k < 20; ++k) feed(k * 0.04, 101.08 + k * 0.04);  // and again after 4
    }
    counter.noteStop(repeat ? 101.59 : 101.87);
    counter.close();
    EXPECT_EQ(counter.counts().missed, repeat ? 0 : 6);
    EXPECT_EQ(counter.missedAtEdges().inBreaks, repeat ? 0 : 6);
    EXPECT_EQ(counter.strays().restarts, repeat ? 0 : 2);
  }
}

// A short take (fewer frames than place its start as they come) on a
// device's own clock: the next take restarts the device's stream before this
// one closes, and the start is still placed by this take's own frames.
TEST(FrameDropCounter, AShortTakesStartIsPlacedByItsOwnStream) {
  auto clock = std::make_shared<StreamClock>();
  FrameDropCounter counter;
  counter.setDeviceClock(clock);
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(99.99);
  for (int k = 0; k < 6; ++k) counter.noteFrame(k * 0.04, 100 + k * 0.04 + 0.003);
  counter.noteStop(100.23);
  // The next take's stream: its clock starts again at zero, 0.6 s later.
  for (int k = 0; k < 6; ++k) clock->note(k * 0.04, 100.8 + k * 0.04 + 0.003);
  counter.close();
  EXPECT_EQ(counter.counts().missed, 0);
  EXPECT_EQ(counter.missedAtEdges().atStart, 0);
}

TEST(FrameDropCounter, ResetStartsAFreshTake) {
  FrameDropCounter counter;
  counter.setNominalFramePeriod(0.04);
  counter.noteStart(-0.01);
  for (double t : {0.0, 0.04, 0.2}) counter.noteFrame(t, t);
  counter.addDropped(3);
  counter.noteStop(0.21);
  counter.close();
  ASSERT_EQ(counter.counts().missed, 3);
  counter.reset();
  EXPECT_EQ(counter.counts().dropped, 0);
  EXPECT_EQ(counter.counts().missed, 0);
  EXPECT_FALSE(counter.framePeriod());
  counter.noteFrame(10.0, 10.0);
  counter.noteFrame(10.04, 10.04);
  EXPECT_EQ(counter.counts().missed, 0) << "a new take carries nothing of the last";
}


// ---- the take's edges on the device's clock -----------------------------------

// A 25 fps device whose frame k is made at host time 1000 + 0.04 k (its stream
// time 50 + 0.04 k on a clock of its own), reaching the host `lateness(k)` later.
TakeFeed edgeTake(Clock clock, int frameCount, double start, double stop, const std::function<double(int)>& lateness) {
  TakeFeed t;
  t.clock = clock;
  t.nominal = 0.04;
  t.start = start;
  t.stop = stop;
  for (int k = 0; k < frameCount; ++k) {
    const double made = 1000 + 0.04 * k;
    t.frames.push_back({clock == Clock::own ? 50 + 0.04 * k : made, made + lateness(k), true,
                        made >= start && made < stop});
  }
  return t;
}

// The host a few ms slower right after R than before it (the encoders take
// their first frames, the file opens): every frame came, none is missed.
TEST(FrameDropCounter, AHostSlowerRightAfterTheStartLosesNothing) {
  for (Clock clock : {Clock::card, Clock::own}) {
    for (double afterPrevious : {0.002, 0.004, 0.006}) {
      // Frame 30 came 0.5 ms after it was made; R follows it.
      const double start = 1000 + 0.04 * 30 + 0.0005 + afterPrevious;
      const TakeFeed t = edgeTake(clock, 120, start, 1000 + 0.04 * 110 + 0.02, [](int k) {
        if (k <= 30) return 0.0005;
        if (k <= 70) return 0.008 + 0.001 * (k % 5);  // the first 40 frames of the take 8-12 ms late
        return 0.001;
      });
      const Outcome o = run(t);
      EXPECT_EQ(o.missed, 0) << (clock == Clock::own ? "stream clock" : "card") << ", R " << afterPrevious
                             << " s after the previous frame came";
      EXPECT_EQ(o.refused, 0);
    }
  }
}

// A frame made just before the stop that reaches the host after it is the
// take's: written (taken), not lost, whoever is late near the stop.
TEST(FrameDropCounter, AFrameMadeJustBeforeTheStopIsTaken) {
  for (Clock clock : {Clock::card, Clock::own}) {
    const double stop = 1000 + 0.04 * 50 + 0.001;
    const TakeFeed t = edgeTake(clock, 60, 1000 + 0.04 * 20 - 0.01, stop, [](int k) {
      return k >= 35 ? 0.011 : 0.001;  // the host 10 ms slower over the last frames
    });
    const Outcome o = run(t);
    EXPECT_EQ(o.refused, 0) << (clock == Clock::own ? "stream clock" : "card");
    EXPECT_EQ(o.missed, 0) << (clock == Clock::own ? "stream clock" : "card");
  }
}

// A stopped input's frame times up to the stop are counted at the format's
// period, however unevenly its last frames came.
TEST(FrameDropCounter, AStoppedStreamsTailIsCountedAtItsPeriod) {
  for (int lost : {753, 1437}) {
    const int sent = 100;
    const TakeFeed t = edgeTake(Clock::own, sent, 1000 - 0.01, 1000 + 0.04 * (sent + lost) - 0.013, [](int k) {
      return 0.001 + 0.019 * ((k * 7) % 11) / 10.0;  // 1-20 ms late, unevenly
    });
    const Outcome o = run(t);
    EXPECT_EQ(o.missed, lost);
    EXPECT_EQ(o.edges.atEnd, lost);
  }
}

// A DeckLink whose stream clock runs 100 ppm slow or fast against the host's,
// 8 h into its live view, each frame 1-3 ms on its way; the take's 75 frames
// all came, and in some rows the stream restarts at the 39th (its time back
// to zero, or an hour ahead; the next frame at its time).
// The live view's device closed by the program (its last subscriber let
// go), and a take opening it again within two seconds: the device's start-up
// is no break of its stream, the take loses nothing and begins at its first
// frame. The same timing on a device that restarted its stream while open
// (no close) is a break the take began in: the running stream's frame times
// after the start are missed.
TEST(FrameDropCounter, ADeviceTheProgramClosedBeginsANewStreamWithNoBreak) {
  enum Times { fromZero, onward };  // a DeckLink stream's times begin again; a camera's run on
  constexpr double p = 0.04, latency = 0.002, startUp = 0.25;
  for (const bool closed : {true, false}) {
    for (const Times times : {fromZero, onward}) {
      if (!closed && times == onward) continue;  // an open camera's times running on are no restart
      for (const double gap : {0.05, 0.5, 1.0, 1.9}) {
        for (const double phase : {0.003, 0.012, 0.029, 0.037}) {
          SCOPED_TRACE(std::string(closed ? "closed" : "restarted while open") +
                       (times == fromZero ? ", times from zero" : ", times onward") + ", gap " + std::to_string(gap) +
                       " s, phase " + std::to_string(phase) + " s");
          auto clock = std::make_shared<StreamClock>();
          // A minute of the live view: frame k made at 100 + k p on the host's clock.
          for (int k = -1500; k <= 0; ++k) clock->note(4900 + 100 + k * p, 100 + k * p + latency, p);
          if (closed) clock->end();
          const double start = 100 + latency + gap;
          FrameDropCounter counter;
          counter.setNominalFramePeriod(p);
          counter.setDeviceClock(clock);
          counter.noteStart(start);
          // The new stream's first frame arrives, `phase` into a frame of the old one's.
          const double first = 100 + latency + p * std::ceil((start + startUp - 100 - latency) / p) + phase;
          auto device = [&](int j) { return times == fromZero ? j * p : 4900 + first - latency + j * p; };
          FrameDropCounter::Placement placed;
          for (int j = 0; j < 50; ++j) {
            EXPECT_TRUE(counter.noteFrame(device(j), first + j * p, placed)) << "frame " << j;
            if (j == 0) EXPECT_EQ(placed.stream, 0);
          }
          counter.noteStop(first + 49 * p + p / 2);
          counter.close();
          EXPECT_EQ(counter.strays().beforeStart + counter.strays().restarts, 0);
          EXPECT_EQ(counter.framesReceived(), 50);
          if (closed) {
            EXPECT_EQ(counter.counts().missed, 0);
            EXPECT_EQ(counter.missedAtEdges().atStart + counter.missedAtEdges().inBreaks, 0);
            ASSERT_TRUE(counter.firstFrameDelay());
            EXPECT_NEAR(*counter.firstFrameDelay(), first - start, 1e-9);
            // The take's first frame lies where it came, the file's beginning.
            const auto at = counter.hostTimeOf(device(0));
            ASSERT_TRUE(at);
            EXPECT_NEAR(*at, first - latency, p / 2);
          } else {
            // The running stream's frame times from the start up to the new one's first frame.
            int due = 0;
            for (int k = 1; 100 + k * p + latency < first - p / 2; ++k) due += 100 + k * p + latency >= start - 1e-6;
            EXPECT_EQ(counter.counts().missed, due);
            EXPECT_EQ(counter.missedAtEdges().atStart, due);
          }
        }
      }
    }
  }
}

TEST(FrameDropCounter, AStreamClockHoursIntoItsLiveViewAndAcrossARestart) {
  enum Restart { none, back, ahead };
  for (const double ppm : {-100.0, 100.0}) {
    for (const Restart restart : {none, back, ahead}) {
      TakeFeed t;
      t.clock = Clock::own;
      t.nominal = 0.04;
      const double hostPeriod = 0.04 * (1 + ppm * 1e-6);
      auto made = [&](int64_t k) { return 30000 + double(k) * hostPeriod; };
      auto device = [&](int64_t k) {
        if (restart != none && k >= 38) return restart == back ? double(k - 38) * 0.04 : 32400 + double(k) * 0.04;
        return 28800 + double(k) * 0.04;
      };
      const int64_t live = 8 * 3600 * 25;
      for (int64_t k = -live; k < 120; k += (k < -1500 ? 997 : 1))
        t.frames.push_back({device(k), made(k) + 0.001 + 0.002 * double((k * 7 % 11 + 11) % 11) / 10, true,
                            k >= 0 && k < 75});
      for (const double r : {0.0005, 0.02, 0.0395}) {
        t.start = made(0) - r;
        t.stop = made(74) + 0.04 - r;
        const Outcome o = run(t);
        SCOPED_TRACE(std::string(ppm < 0 ? "slow" : "fast") +
                     (restart == back ? ", back to 0" : restart == ahead ? ", an hour ahead" : "") + ", R " +
                     std::to_string(r) + " s before a frame");
        EXPECT_EQ(o.refused, 0);
        EXPECT_EQ(o.taken, 75);
        EXPECT_EQ(o.missed, 0);
      }
    }
  }
}

TEST(StreamClock, PlacesDeviceTimesByTheFramesThatCameSoonest) {
  StreamClock c;
  EXPECT_FALSE(c.hostTime(1.0));
  c.note(10.0, 110.020);
  c.note(10.04, 110.045);
  c.note(10.08, 110.081);  // the soonest: 100.001 after its stream time
  c.note(10.12, 110.150);
  ASSERT_TRUE(c.hostTime(10.2));
  EXPECT_NEAR(*c.hostTime(10.2), 110.201, 1e-5);
  EXPECT_NEAR(*c.deviceTime(110.201), 10.2, 1e-5);
  c.note(0.0, 200.0);  // a new stream: what was learned goes
  EXPECT_NEAR(*c.hostTime(0.04), 200.04, 1e-6);
}

// However long the stream ran and whichever way it drifts, the line follows
// its recent frames: within 0.1 ms after 8 h at 200 ppm, a host late by 30 ms
// for the last 40 s notwithstanding.
TEST(StreamClock, FollowsADriftingClockHoursLong) {
  for (const double ppm : {-200.0, -50.0, 0.0, 50.0, 200.0}) {
    StreamClock c;
    auto host = [&](double d) { return 5000 + d * (1 + ppm * 1e-6); };
    for (double d = 0; d < 8 * 3600 - 60; d += 7.3) c.note(d, host(d) + 0.002);
    for (double d = 8 * 3600 - 60; d < 8 * 3600; d += 0.04) {
      const bool late = d > 8 * 3600 - 40;
      c.note(d, host(d) + (late ? 0.030 : 0.0) + (std::fmod(d, 0.12) < 0.04 ? 0 : 0.004));
    }
    const double at = 8 * 3600 + 0.5;
    ASSERT_TRUE(c.hostTime(at));
    EXPECT_NEAR(*c.hostTime(at), host(at), 1e-4) << ppm << " ppm";
    EXPECT_NEAR(*c.deviceTime(host(at)), at, 1e-4) << ppm << " ppm";
  }
}

// A new stream is a time that went back or one that came well before its
// time on the line (the device's times jumped ahead); a gap in the frames, a
// frame noted again or a stream's first frames all late behind a busy host,
// then on time, start none. A frame is known by the identity the device
// interface gave it, or (given none) by its time and arrival together.
TEST(StreamClock, TellsANewStreamFromAGapOrAHostLate) {
  const struct {
    const char* name;
    double device, arrival;  // the frame after 100 frames at 25 fps, the last at 3.96 s, 5 ms on its way
    bool newStream;
    uint64_t number = 100;  // its number in the device's session (the frames before: 0-99)
  } rows[] = {
      {"back to 0", 0.0, 104.005, true},
      {"an hour ahead", 3604.0, 104.005, true},
      {"the next frame", 4.0, 104.005, false},
      {"a gap of 2 s", 6.0, 106.005, false},
      // Fed again after later frames (a frame held back for a take's
      // arming, judged once it is armed): the same frame, no stream.
      {"frame 97 again", 97 * 0.04, 100.005 + 97 * 0.04, false, 97},
      // The same frame again, however late a second subscriber got to it.
      {"frame 99 again, noted 4 ms later", 99 * 0.04, 103.969, false, 99},
      {"frame 99 again, noted two periods later", 99 * 0.04, 104.045, false, 99},
      {"frame 99 again, noted three periods later", 99 * 0.04, 104.085, false, 99},
      // Another frame of the latest time or one frame back from it: the
      // device repeated a time, however late it came (a stream of one frame
      // begun again is its first time again). Two frames back is a new stream.
      {"frame 99's time on the next frame", 99 * 0.04, 104.005, false},
      {"frame 99's time two periods later", 99 * 0.04, 104.045, false},
      {"frame 98's time on the next frame", 98 * 0.04, 104.005, false},
      {"frame 98's time three periods later", 98 * 0.04, 104.085, false},
      {"frame 97's time on the next frame", 97 * 0.04, 104.005, true},
      // A stream seen for seconds has had frames near on time: a new time
      // base even a few frames ahead of its line is a new stream.
      {"0.3 s ahead", 4.3, 104.005, true},
      {"0.15 s ahead", 4.15, 104.005, true},
      {"0.05 s ahead, as a slow spell may have put its line", 4.05, 104.005, false},
  };
  for (const bool identified : {true, false}) {
    for (const auto& r : rows) {
      // Without identities a frame noted again at another arrival is told by the period and a half alone.
      if (!identified && r.number < 100 && r.arrival != 100.005 + r.number * 0.04) continue;
      SCOPED_TRACE(identified ? "frames with identities" : "frames without");
      StreamClock c;
      for (int k = 0; k < 100; ++k)
        c.note(k * 0.04, 100.005 + k * 0.04, 0, identified ? StreamClock::FrameId{1, uint64_t(k)} : StreamClock::FrameId{});
      const uint64_t before = c.stream();
      c.note(r.device, r.arrival, 0, identified ? StreamClock::FrameId{1, r.number} : StreamClock::FrameId{});
      EXPECT_EQ(c.stream() != before, r.newStream) << r.name;
    }
  }
  // A stream's first frames 0.6 s late behind a busy host, then on time.
  StreamClock c;
  for (int k = 0; k < 10; ++k) c.note(k * 0.04, 100.6 + k * 0.04);
  const uint64_t before = c.stream();
  for (int k = 10; k < 50; ++k) c.note(k * 0.04, 100.005 + k * 0.04);
  EXPECT_EQ(c.stream(), before);
  EXPECT_NEAR(*c.hostTime(2.0), 102.005, 1e-6);
}

// A stream that starts over keeps the drift (the two crystals'): its first
// frame on time and the rest 2-13 ms late on a host busier each second, it is placed within
// 0.05 ms three seconds on at 200 ppm either way.
TEST(StreamClock, ANewStreamKeepsTheDrift) {
  for (const double ppm : {-200.0, 200.0}) {
    StreamClock c;
    auto host = [&](double began, double d) { return began + d * (1 + ppm * 1e-6); };
    for (int k = 0; k < 60 * 25; ++k) c.note(k * 0.04, host(7000, k * 0.04) + (k % 3 == 0 ? 0 : 0.003));
    for (int k = 0; k < 3 * 25; ++k) {
      const double late = 0.002 + 0.0015 * (k / 25) + 0.008 * ((k * 7) % 11) / 10;  // busier each second
      c.note(k * 0.04, host(7061.3, k * 0.04) + (k == 0 ? 0 : late));
    }
    ASSERT_TRUE(c.hostTime(3.5));
    EXPECT_NEAR(*c.hostTime(3.5), host(7061.3, 3.5), 5e-5) << ppm << " ppm";
  }
}

// A host that never hands a frame over on time (every frame 1-20 ms late,
// or 1-40 ms), whichever way and however far the device's clock drifts:
// the line stays within 1 ms of the host's least latency, from a minute of
// live view on as after hours of it, and at any rate.
TEST(StreamClock, HoldsOnAHostNeverOnTime) {
  double worstOff = 0;
  for (const double ppm : {-200.0, -50.0, 50.0, 200.0}) {
    for (const double fps : {24000 / 1001.0, 25.0, 60000 / 1001.0}) {
      for (const double live : {60.0, 8 * 3600.0}) {
        for (const double worst : {0.020, 0.040}) {
          StreamClock c;
          const double period = 1 / fps;
          auto made = [&](int64_t k) { return 5000 + double(k) * period * (1 + ppm * 1e-6); };
          std::mt19937_64 rng(uint64_t(ppm * 7 + fps * 13 + live + worst * 1e4));
          std::uniform_real_distribution<double> late(0.001, worst);
          const auto frames = static_cast<int64_t>(live * fps);
          // Before the last 140 s, a frame now and then.
          for (int64_t k = 0; k < frames; k += k < frames - int64_t(140 * fps) ? 997 : 1)
            c.note(double(k) * period, made(k) + late(rng));
          SCOPED_TRACE(std::to_string(ppm) + " ppm, " + std::to_string(fps) + " fps, " + std::to_string(live) +
                       " s of live view, frames 1-" + std::to_string(int(worst * 1000)) + " ms late");
          for (const double ahead : {0.0, 0.5, 3.0}) {
            const double d = double(frames) * period + ahead;
            const auto at = c.hostTime(d);
            ASSERT_TRUE(at);
            const double off = *at - (made(frames) + ahead * (1 + ppm * 1e-6) + 0.001);
            EXPECT_NEAR(off, 0, 0.001) << ahead << " s ahead";
            worstOff = std::max(worstOff, std::abs(off));
          }
        }
      }
    }
  }
  std::printf("the line at most %.3f ms from the host's least latency\n", worstOff * 1000);
}

// A stream seen for eight seconds: its first on time, the host 4 ms late for
// every frame after it and 36 ms for the last second. The drift is what the
// seconds of the spell show among themselves, not the bend into it.
TEST(StreamClock, ASecondOnTimeThenASpellTellsTheDriftByTheSpell) {
  for (const double ppm : {-200.0, -60.0, 60.0, 200.0}) {
    StreamClock c;
    auto made = [&](int k) { return 700 + k * 0.04 * (1 + ppm * 1e-6); };
    for (int k = 0; k < 200; ++k) c.note(k * 0.04, made(k) + (k < 25 ? 0.0003 : k < 175 ? 0.0043 : 0.0363));
    ASSERT_TRUE(c.hostTime(8.2));
    EXPECT_NEAR(*c.hostTime(8.2), made(205) + 0.0003, 0.0003) << ppm << " ppm";
  }
}

// ---- against ground truth -----------------------------------------------------

// ---- restarted streams, placed -------------------------------------------------
//
// A DeckLink whose stream starts over again and again: now and then, or in
// storms (every 2 or 3 frames), with breaks of none to 25 frame times, its
// new time base back at 0, anywhere behind, far ahead, or a little ahead
// (0.2-1 s) of a stream seen for seconds, its new frames on the old grid or
// a little off it, and a new stream's first frame now and then 10, 30 or
// 100 ms late with the frames behind it waiting for it. The device runs up
// to 200 ppm off the host; every frame reaches the host after a base latency
// and a jitter of mean 0.3, 1 or 3 ms (gamma-shaped: seldom several times
// its mean for frames running). The live view saw the last seconds before R,
// where a stream of one frame may have begun again.
//
// Every frame the take got is placed, once its stream's placement stands,
// within 10 ms of where it was made on the host's clock (by the take's line
// there, the one its microphone sound is placed by), and the frames told
// lost in breaks are the gaps between those placements, as the file shows them.
TEST(RestartedStreams, PlacedWithin10MsAndTheLossesToldAsTheFileShowsThem) {
  constexpr int kTakes = 120;
  int off = 0, untold = 0, restarts = 0, frames = 0;
  double worst = 0;
  for (int take = 1; take <= kTakes; ++take) {
    std::mt19937_64 rng(91'000'000 + uint64_t(take));
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto chance = [&](double p) { return uniform(0, 1) < p; };
    auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const double rates[] = {24000 / 1001.0, 24, 25, 30000 / 1001.0, 50, 60000 / 1001.0};
    const double dp = 1 / rates[size_t(pick(0, 5))];
    const double hp = dp * (1 + uniform(-2e-4, 2e-4));
    const double base = uniform(0.001, 0.030);
    const double mean = std::array{0.0003, 0.001, 0.003}[size_t(pick(0, 2))];
    std::gamma_distribution<double> jitter(4, mean / 4);
    const bool storms = chance(0.5);
    const double start = 1000, live = uniform(2, 40), length = uniform(5, storms ? 60 : 30);

    struct Made {
      double host, device, late;
      int stream;
    };
    std::vector<Made> made;
    int stream = 0;
    double host = start - live, device = uniform(0, 100), streamBegan = host;
    int left = 1 << 30;  // frames before the next restart
    auto nextRun = [&] { return storms && chance(0.7) ? pick(2, 3) : pick(8, 300); };
    left = nextRun();
    bool oneFrameAgain = chance(0.3);  // in the live view
    while (host < start + length + 1) {
      made.push_back({host, device, 0, stream});
      host += hp;
      device += dp;
      const bool inLive = host < start - 1;
      if (oneFrameAgain && host > start - live / 2 && inLive) {
        // A stream of one frame at 0, begun again after a break of a frame or more, then running on.
        oneFrameAgain = false;
        made.push_back({host + hp, 0, 0, ++stream});
        host += hp * (2 + pick(1, 3));
        device = 0;
        streamBegan = host;
        ++stream;
        continue;
      }
      if (inLive || --left > 0) continue;
      left = nextRun();
      // The stream starts over: a break, and its new time base.
      host += hp * (std::array{0, 0, 1, 2, 10}[size_t(pick(0, 4))] + (chance(0.1) ? pick(0, 25) : 0));
      if (chance(0.3)) host += uniform(0, 0.4 * hp);  // off the old grid
      const double latest = device - dp, elapsed = host - made.back().host;
      const double seen = made.back().host - streamBegan;
      const int kind = pick(0, 9);
      if (kind < 6 || latest < 0.02) device = 0;
      else if (kind < 8) device = uniform(0, latest - 0.01);
      else if (kind == 8 || seen < 4) device = latest + elapsed + uniform(1.5, 3600);
      else device = latest + elapsed + uniform(0.2, 1.0);
      streamBegan = host;
      ++stream;
      if (left >= 8 && chance(0.4)) {
        made.push_back({host, device, std::array{0.010, 0.030, 0.100}[size_t(pick(0, 2))], stream});
        host += hp;
        device += dp;
        --left;
      }
    }
    std::vector<double> arrival(made.size());
    for (size_t k = 0; k < made.size(); ++k) {
      arrival[k] = made[k].host + base + jitter(rng) + made[k].late;
      if (k > 0) arrival[k] = std::max(arrival[k], arrival[k - 1] + 1e-5);  // one device, one order
    }

    // The live view notes every frame before R, as the live engine does.
    auto clock = std::make_shared<StreamClock>();
    size_t k = 0;
    for (; k < made.size() && arrival[k] < start; ++k) clock->note(made[k].device, arrival[k], dp);
    FrameDropCounter counter;
    counter.setDeviceClock(clock);
    counter.setNominalFramePeriod(dp);
    counter.noteStart(start);
    const double stop = start + length;
    struct Got {
      size_t k;
      FrameDropCounter::Placement placed;
    };
    std::vector<Got> got;
    bool stopped = false;
    for (; k < made.size(); ++k) {
      if (!stopped && arrival[k] > stop) {
        stopped = true;
        if (counter.noteStop(stop)) break;
      }
      if (stopped && (arrival[k] > counter.stopWaitEnd(stop + counter.stopWaitSeconds()) || counter.stopFramesSeen()))
        break;
      FrameDropCounter::Placement placed;
      if (counter.noteFrame(made[k].device, arrival[k], placed)) got.push_back({k, placed});
    }
    if (!stopped) counter.noteStop(stop);
    counter.close();
    restarts += counter.strays().restarts;
    frames += int(got.size());

    // Each frame where its stream's placement put it, against where it was made.
    int fileGaps = 0;
    std::optional<double> last;
    int shown = 0;
    for (const Got& g : got) {
      const auto at = counter.placedTakeTime(g.placed.stream, made[g.k].device);
      ASSERT_TRUE(at) << "take " << take << ": every placement stands once the take is closed";
      if (counter.placedAfterStop(g.placed.stream, made[g.k].device)) continue;  // held, then none of the take's
      const auto onHost = counter.hostTimeOf(*at);
      ASSERT_TRUE(onHost);
      const double error = *onHost - (made[g.k].host + base);
      worst = std::max(worst, std::abs(error));
      if (std::abs(error) > 0.010 && ++shown <= 3 && ++off <= 20)
        ADD_FAILURE() << "take " << take << " (seed " << 91'000'000 + take << ", period " << dp << ", jitter mean "
                      << mean * 1000 << " ms" << (storms ? ", storms" : "") << "): frame " << g.k << " of stream "
                      << made[g.k].stream << " placed " << error * 1000 << " ms off where it was made";
      if (last) fileGaps += int(std::max(0L, std::lround((*at - *last) / dp) - 1));
      last = *at;
    }
    const auto edges = counter.missedAtEdges();
    const int told = counter.counts().missed - edges.atStart - edges.atEnd;
    if (told != fileGaps && ++untold <= 10)
      ADD_FAILURE() << "take " << take << " (seed " << 91'000'000 + take << "): " << told
                    << " frames told lost between its first frame and its last, the file's gaps hold " << fileGaps;
  }
  std::printf("%d takes, %d frames, %d restarts: the worst placement %.2f ms off\n", kTakes, frames, restarts,
              worst * 1000);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(untold, 0);
}


// A random take as a device and a busy host make it, nothing filtered out
// and no frame made to come on time. The device makes its frames at its own
// pace on the host's clock (up to 200 ppm off its format's rate either way;
// a camera that states no rate also a percent off any rate it is taken for).
// Its own clock (a stream clock, a camera's times) ticks the format's period
// a frame and starts over at zero when its stream restarts, in the live view
// or anywhere in the take, its last second included (a break of a few frame
// times, the new stream's frames at a phase of their own). The live view ran
// from a second to 8 h before R; the clock is handed a few of its older
// frames and every one of its last 140 s. Some frames are never sent (single
// ones, runs, at the start, among the last, the input stopping; a DeckLink
// may send a frame without a picture instead), and every frame reaches the
// host late: a base latency of up to 30 ms, a jitter of up to 40 ms on each,
// spells of a slower host up to 20 s long anywhere (a new stream's first
// seconds too), a host slower for the take's first or last frames or busy
// for all of it, stalls after which the held frames come at once (a card's
// ring of seven losing what it had no room for). R and the stop fall anywhere.
// A restarted stream's clock starts at zero with the first frame it hands over;
// a DeckLink's new stream may come late at first (a stall and its burst, a
// backlog drained fast or slowly, a spell late, or later for good), and it
// sends a frame's time again now and then (one frame back, or the latest again).
//
// The truth, from the generator's own frame times on the host's clock: the
// frame times from R to the stop whose frame never reached the take (for a
// clock of the device's own, which only the frames' arrivals place on the
// host's, those that would have come from R on at the host's least latency),
// and the
// frame times of a break of the stream (from its last frame to the new one's
// first) that fall within the take. A break the take did not see the end of
// before its stop is, as far as the take can tell, its input stopping: the
// old stream's frame times up to the stop are lost.
//
// Where the count can be exact: an edge of the take (its start, its stop, a
// break's end) is placed by the stream it falls in, on that stream's least
// late frames. When a frame of that stream came within 1 ms of the host's
// least latency before the edge, the count is exact, but for frame times
// within 2 ms of an edge (or a break a half period from a whole number of
// them), which may fall either way. When none did (a new stream whose every
// frame so far came late), the count may be off by that stream's least
// lateness over the period.
struct Truth {
  TakeFeed feed;
  int lost = 0;
  int either = 0;  // frame times an observed edge leaves either way
  int unseen = 0;  // how far edges placed by streams not yet seen near their least latency may move the count
  std::string about;
};

Truth randomTake(std::mt19937_64& rng, Clock clock, int take) {
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto chance = [&](double p) { return uniform(0, 1) < p; };
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  constexpr double kNearLeast = 0.001;  // a frame this near the host's least latency places its stream
  constexpr double kEitherWay = 0.002;  // frame times this near an edge placed so may fall either way

  const double rates[] = {24000 / 1001.0, 24, 25, 30000 / 1001.0, 50, 60000 / 1001.0};
  const double nominal = 1 / rates[size_t(pick(0, 5))];
  const double drift = uniform(-2e-4, 2e-4);
  // A frame period on the device's clock (a camera's, a percent off the rate it is taken for) and on the host's.
  const double dp = nominal * (clock == Clock::noRate ? std::array{0.99, 1.0, 1.01}[size_t(pick(0, 2))] : 1.0);
  const double hp = dp * (1 + drift);
  const double pace = hp / nominal;
  // The take's length in frame times: none or one now and then, mostly up to
  // two minutes, a few up to an hour.
  double frameTimes = 0;
  if (take % 10000 == 1) {
    frameTimes = 3600 / hp;
  } else if (chance(0.03)) {
    frameTimes = uniform(0, 1.5);
  } else if (chance(0.9995)) {
    frameTimes = std::exp(uniform(0, std::log(3000.0)));
  } else {
    frameTimes = std::exp(uniform(std::log(3000.0), std::log(3600 / hp)));
  }
  const double start = 1000 + uniform(0, 1);
  const double stop = start + frameTimes * hp;
  const double live = std::exp(uniform(0, std::log(8 * 3600.0)));
  const double streamBegan = start - live;
  std::vector<std::string> notes;

  // Breaks between streams: from the old stream's end to the new one's first frame, on the host's clock.
  struct Break {
    double from, to;
  };
  std::vector<Break> breaks;
  if (clock != Clock::card) {  // a card stamps on the host's clock, which never starts over
    const double seen = std::min(live, 60.0);
    if (seen > 2.5 && chance(0.15)) {
      const double to = start - uniform(1, seen - 1.5);
      breaks.push_back({to - pick(1, 25) * hp - uniform(0, hp), to});
      notes.push_back("restart in the live view");
    }
    for (int n = 0; n < 2; ++n) {
      if (!chance(0.15)) continue;
      const double from = uniform(start - hp, stop + hp);
      breaks.push_back({from, from + pick(1, 25) * hp + uniform(0, hp)});
      notes.push_back("restart in the take");
    }
    std::sort(breaks.begin(), breaks.end(), [](const Break& a, const Break& b) { return a.from < b.from; });
    for (size_t i = 1; i < breaks.size(); ++i) {
      if (breaks[i].from < breaks[i - 1].to + hp) breaks.erase(breaks.begin() + long(i--));
    }
  }

  // The frames, each stream's at its own phase. Before the live view's last
  // 140 s (the clock's window) only a few, spread over it.
  struct Made {
    double host = 0, device = 0;
    int stream = 0;
  };
  std::vector<Made> made;
  const double endAt = stop + 2.5 + 50 * hp;  // past the longest a stop waits
  made.reserve(size_t((endAt - start + 150) / hp) + 64);
  {
    int stream = 0;
    double base = streamBegan;
    int64_t k = 0;
    const double detailFrom = start - 140;
    if (base < detailFrom) {
      const auto skip = static_cast<int64_t>((detailFrom - base) / hp);
      for (int i = 0; i < 20; ++i) {
        const int64_t j = skip * i / 20;
        made.push_back({base + double(j) * hp, double(j) * dp, 0});
      }
      k = skip;
    }
    size_t next = 0;
    while (base + double(k) * hp < endAt) {
      const double host = base + double(k) * hp;
      if (next < breaks.size() && host >= breaks[next].from) {
        base = breaks[next++].to;
        k = 0;
        ++stream;
        continue;
      }
      made.push_back({host, double(k) * dp, stream});
      ++k;
    }
  }
  const int count = int(made.size());
  // The host's least latency. A clock of the device's own is placed on the
  // host's by when its frames came at the least: its take is the frames that
  // would have reached the host at that latency from R on, and before the stop.
  const double base = uniform(0, 0.030);
  const double takeFrom = clock == Clock::card ? start : start - base;
  const double takeTo = clock == Clock::card ? stop : stop - base;
  int first = count, last = -1;  // the take's frame times
  for (int i = 0; i < count; ++i) {
    if (made[size_t(i)].host >= takeFrom && made[size_t(i)].host < takeTo) {
      first = std::min(first, i);
      last = i;
    }
  }
  const bool someInTake = last >= first;

  // Frames never sent.
  std::vector<bool> lost(static_cast<size_t>(count), false);
  const double single = std::array{0.0, 0.002, 0.02}[size_t(pick(0, 2))];
  for (int k = 0; k < count; ++k) lost[size_t(k)] = chance(single);
  int stopsAt = count;  // the input sends nothing from this frame on
  if (someInTake) {
    for (int runs = pick(0, 2); runs > 0; --runs) {
      const int at = pick(first, last), len = pick(2, 30);
      for (int k = at; k < std::min(count, at + len); ++k) lost[size_t(k)] = true;
    }
    if (chance(0.2))
      for (int k = first; k < std::min(count, first + pick(1, 10)); ++k) lost[size_t(k)] = true;
    if (chance(0.2))
      for (int n = pick(1, 3); n > 0; --n) lost[size_t(std::max(first, last - pick(0, 7)))] = true;
    if (chance(0.2)) {
      stopsAt = std::max(first + 1, last - pick(0, std::min(60, last - first)));
      notes.push_back("input stops");
    }
  }
  for (int k = stopsAt; k < count; ++k) lost[size_t(k)] = true;
  // A restarted stream's clock starts at zero with the first frame it hands over.
  for (int k = 1; k < std::min(count, stopsAt); ++k)
    if (made[size_t(k)].stream != made[size_t(k - 1)].stream) lost[size_t(k)] = false;
  // A DeckLink sends a frame without a picture for a frame time without signal.
  const bool emptyWhenLost = clock == Clock::own && chance(0.3);
  auto sent = [&](int k) { return !lost[size_t(k)] || (emptyWhenLost && k < stopsAt); };

  // A DeckLink's stream begun again: how its first frames reach the host.
  // As the rest, or held by a stall and then come at once (a burst, its
  // drain now and then pausing once for 40 ms), or 30 ms late for its first
  // 8-20, or a backlog of 50-150 ms drained at 4-10 ms a frame, or at
  // 0.5-2 ms a frame, or 30 ms later for good.
  struct Coming {
    double late = 0, fall = 0;  // how late its first frame, and how much less each next one
    int lateFor = 0;            // or late by `late` for so many frames
    int pauseAt = -1;           // its drain pausing here for 40 ms
    double forGood = 0;
  };
  std::vector<Coming> coming(breaks.size() + 1);
  std::vector<int> streamFirst(breaks.size() + 1, -1);  // of made
  for (int k = 0; k < count; ++k)
    if (streamFirst[size_t(made[size_t(k)].stream)] < 0) streamFirst[size_t(made[size_t(k)].stream)] = k;
  if (clock == Clock::own) {
    for (size_t s = 1; s < coming.size(); ++s) {
      Coming& c = coming[s];
      switch (pick(0, 6)) {
        case 0: break;
        case 1:
        case 2: {
          const int held = pick(4, 20);
          c.late = held * hp;
          c.fall = hp - uniform(0.0005, 0.003);
          if (chance(0.5)) c.pauseAt = pick(1, held - 1);
          notes.push_back(c.pauseAt < 0 ? "a stall at a restart" : "a stall at a restart, its drain pausing");
          break;
        }
        case 3:
          c.late = 0.030;
          c.lateFor = pick(8, 20);
          notes.push_back("a new stream late for its first frames");
          break;
        case 4:
          c.late = uniform(0.05, 0.15);
          c.fall = uniform(0.004, 0.010);
          notes.push_back("a new stream draining a backlog");
          break;
        case 5:
          c.late = uniform(0.05, 0.15);
          c.fall = uniform(0.0005, 0.002);
          notes.push_back("a new stream draining a backlog slowly");
          break;
        default:
          c.forGood = 0.030;
          notes.push_back("a new stream later for good");
          break;
      }
    }
  }
  auto comingLate = [&](int k) {
    const int s = made[size_t(k)].stream;
    const Coming& c = coming[size_t(s)];
    const int j = k - streamFirst[size_t(s)];
    if (c.lateFor > 0) return j < c.lateFor ? c.late : 0.0;
    return c.forGood + std::max(0.0, c.late - j * c.fall + (c.pauseAt >= 0 && j >= c.pauseAt ? 0.040 : 0.0));
  };

  // Arrivals: every frame late by the host's base latency and a jitter of its own, and more in spells.
  std::vector<double> arrival(static_cast<size_t>(count));
  const double jitter = std::exp(uniform(std::log(0.0002), std::log(0.040)));
  struct Spell {
    double from, to, extra;
  };
  std::vector<Spell> spells;
  for (int n = pick(0, 2); n > 0; --n) {
    const double from = uniform(std::max(start - 60, streamBegan), stop + 1);
    spells.push_back({from, from + std::exp(uniform(std::log(0.05), std::log(20.0))), uniform(0.002, 0.040)});
    notes.push_back("a slow spell");
  }
  const bool lateStart = chance(0.2), lateStop = chance(0.2), busyTake = chance(0.3);
  const double slowerStart = chance(0.3) ? uniform(0.002, 0.015) : 0, slowerStop = chance(0.2) ? uniform(0.002, 0.015) : 0;
  const int slowerStartFrames = pick(5, 60), slowerStopFrames = pick(5, 30);
  if (lateStart) notes.push_back("no frame near on time after R");
  if (lateStop) notes.push_back("no frame near on time before the stop");
  if (busyTake) notes.push_back("busy through the take");
  for (int k = 0; k < count; ++k) {
    const double h = made[size_t(k)].host;
    double a = h + base + uniform(0, jitter);
    for (const Spell& s : spells)
      if (h >= s.from && h < s.to) a += s.extra;
    if (someInTake && k >= first && k < first + slowerStartFrames) a += slowerStart;
    if (someInTake && k > last - slowerStopFrames && k <= last + 1) a += slowerStop;
    if (busyTake && h >= start && h < stop + 1 && chance(0.7)) a += uniform(0.001, 0.010);
    const bool edge = someInTake && ((lateStart && k >= first && k < first + 20) || (lateStop && k > last - 20 && k <= last + 1));
    if (edge) a += uniform(0.001, 0.020);
    arrival[size_t(k)] = a + comingLate(k);
  }
  std::vector<std::pair<double, double>> stalls;
  if (chance(0.2)) stalls.push_back({start + uniform(-0.005, 0.005), uniform(1, 7) * hp});  // right after R
  if (chance(0.2)) stalls.push_back({stop - uniform(0, 3) * hp, uniform(1, 7) * hp});
  for (int n = pick(0, 3); n > 0; --n) stalls.push_back({uniform(start, stop), uniform(1, 7) * hp});
  for (const auto& [from, length] : stalls) {
    int held = 0;
    double at = from + length;
    for (int k = 0; k < count; ++k) {
      if (!sent(k) || arrival[size_t(k)] < from || arrival[size_t(k)] >= from + length) continue;
      // The card's ring holds seven frames: the ones it had no room for are lost.
      if (clock == Clock::card && ++held > 7) {
        lost[size_t(k)] = true;
        continue;
      }
      arrival[size_t(k)] = at;
      at += uniform(0.0005, 0.003);
    }
  }
  // A DeckLink sends a frame's time again: after the next frame (one frame
  // back), or before it, its picture coming 0.3-3 periods after that frame
  // was made. Of any frame but its stream's first: that one's time again
  // after the next is what a stream of two frames begun again sends.
  struct Again {
    int of = 0, after = 0;  // of made
    double arrival = 0;
  };
  std::vector<Again> again;
  if (clock == Clock::own && someInTake && chance(0.3)) {
    for (int n = pick(1, 3); n > 0; --n) {
      const int k = pick(first, last);
      if (k == 0 || k + 1 >= count || !sent(k) || lost[size_t(k)] || made[size_t(k - 1)].stream != made[size_t(k)].stream ||
          made[size_t(k + 1)].stream != made[size_t(k)].stream)
        continue;
      const double lateBy = uniform(0.3, 3) * hp;
      again.push_back({k, lateBy < hp ? k : k + 1, made[size_t(k)].host + base + lateBy + uniform(0, jitter)});
      notes.push_back("a frame time again");
    }
    std::sort(again.begin(), again.end(), [](const Again& a, const Again& b) { return a.after < b.after; });
  }
  // The device's order of sending: every frame, each time again after the frame it follows.
  std::vector<int> order;  // of made, or -1 - n of again
  order.reserve(size_t(count) + again.size());
  for (int k = 0, r = 0; k < count; ++k) {
    order.push_back(k);
    for (; r < int(again.size()) && again[size_t(r)].after == k; ++r) order.push_back(-1 - r);
  }
  // One device, one order: a frame behind a late one waits for it.
  double previous = -std::numeric_limits<double>::infinity();
  for (const int x : order) {
    double& a = x >= 0 ? arrival[size_t(x)] : again[size_t(-1 - x)].arrival;
    a = std::max(a, previous + 1e-5);
    previous = a;
  }

  Truth t;
  t.feed.clock = clock;
  if (clock != Clock::noRate) t.feed.nominal = nominal;
  t.feed.start = start;
  t.feed.stop = stop;
  t.feed.frames.reserve(size_t(count));
  // A stop waits this long for frames made before it (as the counter will, by its period).
  const double waited = stop + std::clamp(8 * (clock == Clock::own ? nominal : hp) + 0.1, 0.25, 2.0);
  std::vector<int> fedOf;  // of made: the frame, or the one whose time came again
  for (const int x : order) {
    const int k = x >= 0 ? x : again[size_t(-1 - x)].of;
    const Made& m = made[size_t(k)];
    if (x >= 0 && !sent(k)) continue;
    const bool ofTheTake = k >= first && k <= last;
    t.feed.frames.push_back({clock == Clock::card ? m.host : m.device,
                             x >= 0 ? arrival[size_t(k)] : again[size_t(-1 - x)].arrival, !lost[size_t(k)],
                             ofTheTake && !lost[size_t(k)]});
    fedOf.push_back(k);
  }

  // How late a stream's frames came above the host's least latency, the
  // least of those that came by `by` (and after `since`); infinite for none.
  auto leastLate = [&](int stream, double by, double since = -1e300) {
    double least = std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k)
      if (made[size_t(k)].stream == stream && sent(k) && arrival[size_t(k)] <= by && arrival[size_t(k)] > since)
        least = std::min(least, arrival[size_t(k)] - made[size_t(k)].host - base);
    return least;
  };
  // The stream of the latest frame that came by `by`.
  auto streamBy = [&](double by) {
    int stream = -1;
    for (int k = 0; k < count && made[size_t(k)].host <= by; ++k)
      if (sent(k) && arrival[size_t(k)] <= by) stream = std::max(stream, made[size_t(k)].stream);
    return stream;
  };
  // An edge placed by `stream` as its frames by `by` showed it.
  auto placedBy = [&](int stream, double by, double since = -1e300) {
    if (clock == Clock::card || stream < 0) return true;
    const double least = leastLate(stream, by, since);
    if (least <= kNearLeast) return true;
    t.unseen += std::isfinite(least) ? int(std::ceil(least / hp)) : 1;
    return false;
  };

  // When a stream's first frame came, and when the next stream's did (its end); infinite for none.
  auto firstCame = [&](int stream) {
    if (stream < 0 || stream >= int(streamFirst.size()) || streamFirst[size_t(stream)] < 0)
      return std::numeric_limits<double>::infinity();
    for (int k = streamFirst[size_t(stream)]; k < count && made[size_t(k)].stream == stream; ++k)
      if (sent(k)) return arrival[size_t(k)];
    return std::numeric_limits<double>::infinity();
  };
  // A restarted stream is placed by its frames for at most kHold after its
  // first came, or until it ended: by then the least late of them place it.
  auto heldUntil = [&](int stream) {
    return std::min(firstCame(stream) + FrameDropCounter::kHold, firstCame(stream + 1));
  };
  // The take's frame times without a frame, and frames that came after it ended.
  std::vector<bool> missing(static_cast<size_t>(count), false);
  for (int k = std::max(first, 0); k <= last; ++k) missing[size_t(k)] = lost[size_t(k)] || arrival[size_t(k)] > waited;
  // The edges: the start placed by the stream running at R, the stop by the
  // one running at it and by every one begun after it with a frame of the take.
  const int stopStream = streamBy(stop);
  const bool startSeen = placedBy(streamBy(start), start, start - 128);
  const bool stopSeen = placedBy(stopStream, stop, stop - 128);
  for (int k = 0; k < count; ++k) {
    const double h = made[size_t(k)].host;
    if (k > 0 && made[size_t(k)].stream != made[size_t(k - 1)].stream && h < stop && made[size_t(k)].stream > stopStream &&
        sent(k))
      placedBy(made[size_t(k)].stream, arrival[size_t(k)]);
    // A card's stamps place its edges exactly.
    if (clock != Clock::card && someInTake &&
        ((startSeen && std::abs(h - takeFrom) < kEitherWay) || (stopSeen && std::abs(h - takeTo) < kEitherWay)))
      ++t.either;
  }
  for (size_t b = 0; b < breaks.size(); ++b) {
    const int stream = int(b) + 1;
    int after = -1;  // the new stream's first frame
    for (int k = 0; k < count; ++k)
      if (made[size_t(k)].stream == stream) {
        after = k;
        break;
      }
    if (after <= 0) break;
    const double from = made[size_t(after - 1)].host, to = made[size_t(after)].host;
    if (to < takeFrom) continue;  // before the take
    if (sent(after) && to < takeTo && arrival[size_t(after)] <= waited) {
      // A break within the take: its frame times from R on, the new stream's
      // first frame placed by its frames while its placement was held (and
      // the stream before it, when that one too began within the take).
      const double periods = (to - from) / hp;
      const long whole = std::lround(periods);
      for (long n = 1; n < whole; ++n) {
        const double h = from + double(n) * hp;
        if (h >= takeFrom) ++t.lost;
        if (std::abs(h - takeFrom) < kEitherWay) ++t.either;
      }
      const bool before = stream < 2 || made[size_t(after - 1)].host < takeFrom ||
                          placedBy(stream - 1, std::min(heldUntil(stream - 1), std::max(stop, arrival[size_t(after)])));
      if (placedBy(stream, std::min(heldUntil(stream), std::max(stop, arrival[size_t(after)]))) && before &&
          std::abs(periods - std::floor(periods) - 0.5) < kEitherWay / hp)
        ++t.either;
      continue;
    }
    // The take saw no more of the device before its stop: the old stream's
    // frame times after its last frame, up to the stop, are lost.
    int before = -1;
    for (int k = 0; k < after; ++k)
      if (sent(k)) before = k;
    if (before < 0) break;
    for (int k = before + 1; k < count; ++k) missing[size_t(k)] = false;
    for (int64_t n = 1;; ++n) {
      const double h = made[size_t(before)].host + double(n) * hp;
      if (std::abs(h - takeFrom) < kEitherWay || std::abs(h - takeTo) < kEitherWay) ++t.either;
      if (h >= takeTo) break;
      if (h >= takeFrom) ++t.lost;
    }
    break;
  }
  for (int k = std::max(first, 0); k <= last; ++k) t.lost += missing[size_t(k)] ? 1 : 0;

  // The pictures of a DeckLink's take lie where they were made, on the host's
  // clock at its least latency, wherever their stream's frames came within
  // the margin of it: the take's first stream (the line the take's clock
  // keeps) by its frames of the last 100 s before its end or the stop, every
  // stream begun after it within kHold of its first frame, before it ended or the stop.
  if (clock == Clock::own) {
    std::vector<std::pair<bool, bool>> near(streamFirst.size());
    for (int s = 0; s < int(streamFirst.size()); ++s) {
      const double began = firstCame(s), ended = firstCame(s + 1);
      if (!std::isfinite(began)) continue;
      // (Frames after the stop reach the take only while it waits for those due before it.)
      const double until = std::min(ended - 1e-9, std::max(stop, began));
      near[size_t(s)] = {leastLate(s, until, until - 100) <= FrameDropCounter::kShownMargin,
                         leastLate(s, std::min(began + FrameDropCounter::kHold, until)) <= FrameDropCounter::kShownMargin};
    }
    for (size_t i = 0; i < fedOf.size(); ++i) {
      const Made& m = made[size_t(fedOf[i])];
      Fed& f = t.feed.frames[i];
      f.due = m.host + base;
      std::tie(f.nearAsFirst, f.nearAsRestarted) = near[size_t(m.stream)];
    }
  }
  char about[220];
  std::snprintf(about, sizeof about,
                "%.1f frame times, period %.5f x %.6f, live view %.0f s, base %.1f ms, jitter %.1f ms, %zu stalls",
                frameTimes, nominal, pace, live, base * 1000, jitter * 1000, stalls.size());
  t.about = about;
  for (const auto& n : notes) t.about += ", " + n;
  return t;
}

// Each take's count against the truth: exact where its edges were placed by
// streams seen near their least latency (but for frame times that fall
// either way), within the bound elsewhere; within one more for a device
// that states no rate; none of its frames refused beyond those, and the
// count shown never going down. Every take has a seed of its own (the
// kind's base plus its number), so any one replays alone;
// OXBRILL_RANDOM_TAKES=first-last runs those takes instead, split over the
// same shards (1-20000 with --gtest_filter='*RandomTakes*StreamClock*' for
// twenty thousand DeckLink takes, about 37 CPU minutes under the sanitizers).
// A DeckLink take's pictures are also judged against where they were made.
constexpr int kRandomTakes = 1000;  // of each kind
constexpr int kRandomShards = 10;   // each a test of its own

struct Kind {
  Clock clock;
  const char* name;
  int tolerance;
  uint64_t seed;
};

constexpr Kind kRandomKinds[] = {
    {Clock::card, "a card's stamps", 0, 77'000'000},
    {Clock::own, "a device clock of its own", 0, 78'000'000},
    {Clock::noRate, "a device that states no rate", 1, 79'000'000},
};

class RandomTakes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RandomTakes, CountedAgainstTheGeneratorsFrameTimes) {
  const Kind& kind = kRandomKinds[std::get<0>(GetParam())];
  const int shard = std::get<1>(GetParam());
  int64_t first = 1, last = kRandomTakes;
  if (const char* range = std::getenv("OXBRILL_RANDOM_TAKES")) {
    long long a = 0, b = 0;
    ASSERT_EQ(std::sscanf(range, "%lld-%lld", &a, &b), 2) << "OXBRILL_RANDOM_TAKES=first-last";
    first = a;
    last = b;
  }
  const int64_t n = last - first + 1;
  const int64_t from = first + shard * n / kRandomShards, to = first + (shard + 1) * n / kRandomShards - 1;
  std::printf("%s: takes %lld to %lld, take n seeded %llu + n\n", kind.name, static_cast<long long>(from),
              static_cast<long long>(to), static_cast<unsigned long long>(kind.seed));
  // The classes: every edge placed by a stream seen near its least latency
  // and no frame time near one (exact), or some (either way), or an edge
  // placed by a stream not yet seen so (bounded); and how many were exact.
  int exact = 0, eitherWay = 0, eitherWayExact = 0, bounded = 0, boundedExact = 0;
  int off = 0, wentDown = 0, picturesOff = 0, judged = 0;
  double worstPicture = 0;
  for (int64_t take = from; take <= to; ++take) {
    std::mt19937_64 rng(kind.seed + uint64_t(take));
    const Truth truth = randomTake(rng, kind.clock, int(take));
    const Outcome o = run(truth.feed);
    const int miss = std::abs(o.missed - truth.lost);
    const int reach = truth.either + truth.unseen;
    if (truth.unseen > 0) {
      ++bounded;
      boundedExact += miss == 0 && o.refused == 0;
    } else if (truth.either > 0) {
      ++eitherWay;
      eitherWayExact += miss == 0 && o.refused == 0;
    } else {
      ++exact;
    }
    if (miss > kind.tolerance + reach || o.refused > reach) {
      if (++off <= 20)
        ADD_FAILURE() << kind.name << ", take " << take << " (seed " << kind.seed + uint64_t(take) << "): counted "
                      << o.missed << ", lost " << truth.lost << " (either way " << truth.either << ", unseen "
                      << truth.unseen << "), " << o.refused << " of its frames refused (" << truth.about << ")";
    }
    judged += o.judged;
    worstPicture = std::max(worstPicture, o.worstPicture);
    if (o.pictureOff > 0 && ++picturesOff <= 20)
      ADD_FAILURE() << kind.name << ", take " << take << " (seed " << kind.seed + uint64_t(take) << "): "
                    << o.pictureOff << " of " << o.judged << " pictures placed over " << kPictureOff * 1000
                    << " ms from where they were made, the worst " << o.worstPicture * 1000 << " ms (" << truth.about
                    << ")";
    if (!o.neverWentDown && ++wentDown <= 5)
      ADD_FAILURE() << kind.name << ", take " << take << " (" << truth.about << "): the count shown went down";
  }
  std::printf("%s: %lld takes; %d with every edge placed by a stream seen near its least latency, %d of them with "
              "a frame time either way (%d counted exactly), %d with an edge placed by a stream not yet seen so "
              "(%d counted exactly); %d off beyond their bound\n",
              kind.name, static_cast<long long>(to - from + 1), exact + eitherWay, eitherWay, eitherWayExact, bounded,
              boundedExact, off);
  if (judged > 0)
    std::printf("%s: %d pictures of streams seen near their least latency, the worst %.2f ms from where it was made\n",
                kind.name, judged, worstPicture * 1000);
  EXPECT_EQ(off, 0) << kind.name;
  EXPECT_EQ(picturesOff, 0) << kind.name;
  EXPECT_EQ(wentDown, 0) << kind.name;
}

std::string shardName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  static const char* const kinds[] = {"Card", "StreamClock", "NoRate"};
  return std::string(kinds[std::get<0>(info.param)]) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(FrameDropCounter, RandomTakes,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, kRandomShards)), shardName);

}  // namespace
}  // namespace ox
