#include "capture/system/frame_drop_counter.h"

#include "capture/system/stream_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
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
};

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
  for (const Fed& f : t.frames) {
    if (f.host < t.start) continue;
    if (!stopped && f.host > t.stop) {
      stopped = true;
      if (counter.noteStop(t.stop)) break;
      waitUntil = t.stop + counter.stopWaitSeconds();
    }
    if (stopped && (f.host > waitUntil || counter.stopFramesSeen())) break;
    if (f.picture) {
      if (!counter.noteFrame(f.device, f.host) && f.ofTheTake) ++out.refused;
    } else {
      counter.noteEmptyFrame(f.device, f.host);
    }
    shown();
  }
  if (!stopped) counter.noteStop(t.stop);
  shown();
  counter.close();
  out.missed = counter.counts().missed;
  out.edges = counter.missedAtEdges();
  if (out.missed < out.highestShown) out.neverWentDown = false;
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

// ---- against ground truth -----------------------------------------------------

// A random take as a device and a host make it, and nothing filtered out:
// frames at the device's pace (a little off its stated rate), some never sent (single ones, runs, at
// the start, among the last ones, from some point on: a stopped input), the
// rest reaching the host after its latency, which steps now and then
// anywhere (at R too: a host slower right after it, or near the stop), some
// late on their way, some held in bursts while the host slept (a card's ring
// of seven then loses what it had no room for); either edge may have no frame
// on time. The live view sees the frames before R as a device hands them
// over now and then (a device's own clock means nothing on the host's but
// by them). The truth: the frame times from R to the stop that
// never reached the take.
struct Truth {
  TakeFeed feed;
  int lost = 0;
  std::string about;
};

Truth randomTake(std::mt19937_64& rng, Clock clock) {
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto chance = [&](double p) { return uniform(0, 1) < p; };
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };

  const double periods[] = {1 / 25.0, 1 / 30.0, 1001 / 30000.0, 1 / 50.0, 1001 / 60000.0};
  const double nominal = periods[pick(0, 4)];
  // A card follows its input's signal, within a crystal's tolerance of the
  // format's rate (its stamps on the host's clock); a stream clock of its
  // own drifts from the host's by two crystals' difference; a camera that
  // states no rate may be a percent off any rate it is taken for.
  const double pace = clock == Clock::card  ? 1 + uniform(-1e-4, 1e-4)
                      : clock == Clock::own ? 1 + uniform(-5e-6, 5e-6)
                                            : std::array{0.99, 1.0, 1.01}[size_t(pick(0, 2))];
  const double hostPeriod = nominal * pace;
  const int takeSlots = int(std::exp(uniform(std::log(10.0), std::log(2000.0))));
  constexpr int kBefore = 30, kAfter = 40;
  const int frameSlots = kBefore + takeSlots + kAfter;
  const int first = kBefore, last = kBefore + takeSlots - 1;
  const double origin = 1000 + uniform(0, 1);
  const double deviceOrigin = uniform(0, 50);
  auto made = [&](int k) { return origin + k * hostPeriod; };  // on the host's clock
  std::vector<std::string> notes;

  // Host latency: steady, stepping anywhere; a host slower right after R or before the stop.
  std::vector<double> latency(size_t(frameSlots), clock == Clock::card ? uniform(0.001, 0.030) : 0.0);
  for (int steps = chance(0.4) ? pick(1, 2) : 0; steps > 0; --steps) {
    const int at = pick(first - 3, last + 3);
    const double to = uniform(0.001, 0.040);
    for (int k = at; k < frameSlots; ++k) latency[size_t(k)] = to;
    notes.push_back("latency step");
  }
  if (chance(0.3)) {
    const double extra = uniform(0.002, 0.015);
    for (int k = first, n = pick(5, 60); k < std::min(frameSlots, first + n); ++k) latency[size_t(k)] += extra;
    notes.push_back("slower start");
  }
  if (chance(0.2)) {
    const double extra = uniform(0.002, 0.015);
    for (int k = std::max(first, last - pick(5, 30)); k < frameSlots; ++k) latency[size_t(k)] += extra;
    notes.push_back("slower stop");
  }
  int stopsAt = frameSlots;  // the input sends nothing from this slot on
  if (chance(0.2)) {
    stopsAt = std::max(first + 1, last - pick(0, std::min(60, takeSlots - 1)));
    notes.push_back("input stops");
  }

  // Frames never sent.
  std::vector<bool> lost(size_t(frameSlots), false);
  const double single = std::array{0.0, 0.002, 0.02}[size_t(pick(0, 2))];
  for (int k = 0; k < frameSlots; ++k) lost[size_t(k)] = chance(single);
  for (int runs = pick(0, 2); runs > 0; --runs) {
    const int at = pick(first, last), len = pick(2, 30);
    for (int k = at; k < std::min(frameSlots, at + len); ++k) lost[size_t(k)] = true;
  }
  if (chance(0.2))
    for (int k = first; k < first + pick(1, 10); ++k) lost[size_t(k)] = true;
  if (chance(0.2))
    for (int n = pick(1, 3); n > 0; --n) lost[size_t(std::max(first, last - pick(0, 7)))] = true;
  for (int k = stopsAt; k < frameSlots; ++k) lost[size_t(k)] = true;
  // A DeckLink sends a frame without a picture for a frame time without signal.
  const bool emptyWhenLost = clock == Clock::own && chance(0.3);

  // Arrivals: on time, or late on their way (every one of an edge's, now
  // and then), or held while the host slept.
  const double jitter = uniform(0, 0.040);
  const bool lateStart = chance(0.2), lateStop = chance(0.2);
  if (lateStart) notes.push_back("no frame on time after R");
  if (lateStop) notes.push_back("no frame on time before the stop");
  std::vector<double> arrival(static_cast<size_t>(frameSlots));
  for (int k = 0; k < frameSlots; ++k) {
    arrival[size_t(k)] = made(k) + latency[size_t(k)];
    const bool edge = (lateStart && k >= first && k < first + 20) || (lateStop && k > last - 20 && k <= last + 1);
    if (edge || (jitter > 0.001 && chance(0.5))) arrival[size_t(k)] += uniform(0.001, std::max(jitter, 0.002));
  }
  std::vector<std::pair<double, double>> stalls;
  if (chance(0.2)) stalls.push_back({made(first) - 0.005, uniform(1, 7) * hostPeriod});  // right after R
  if (chance(0.2)) stalls.push_back({made(last) - uniform(0, 3) * hostPeriod, uniform(1, 7) * hostPeriod});
  for (int n = pick(0, 3); n > 0; --n) stalls.push_back({made(pick(first, last)), uniform(1, 7) * hostPeriod});
  for (const auto& [from, length] : stalls) {
    int held = 0;
    double at = from + length;
    for (int k = 0; k < frameSlots; ++k) {
      if (lost[size_t(k)] || arrival[size_t(k)] < from || arrival[size_t(k)] >= from + length) continue;
      // The card's ring holds seven frames: the ones it had no room for are lost.
      if (clock == Clock::card && ++held > 7) {
        lost[size_t(k)] = true;
        continue;
      }
      arrival[size_t(k)] = at;
      at += uniform(0.0005, 0.003);
    }
  }
  // One device, one order: a frame behind a late one waits for it.
  for (int k = 1; k < frameSlots; ++k) arrival[size_t(k)] = std::max(arrival[size_t(k)], arrival[size_t(k - 1)] + 1e-5);

  Truth t;
  t.feed.clock = clock;
  if (clock != Clock::noRate) t.feed.nominal = nominal;
  // R and the stop on the host's clock, at least 2 ms from any frame's time there.
  t.feed.start = made(first) - uniform(0.002, hostPeriod - 0.002);
  t.feed.stop = made(last) + uniform(0.002, hostPeriod - 0.002);
  // A stop waits this long for frames made before it (as the counter will, by its period).
  const double waited = t.feed.stop + std::clamp(8 * (clock == Clock::own ? nominal : hostPeriod) + 0.1, 0.25, 2.0);
  for (int k = 0; k < frameSlots; ++k) {
    const double device = clock == Clock::own ? deviceOrigin + k * nominal : made(k);
    const bool ofTheTake = k >= first && k <= last;
    if (!lost[size_t(k)]) {
      t.feed.frames.push_back({device, arrival[size_t(k)], true, ofTheTake});
      if (ofTheTake && arrival[size_t(k)] > waited) ++t.lost;  // came after the take ended
    } else if (emptyWhenLost && k < stopsAt) {
      t.feed.frames.push_back({device, made(k), false, ofTheTake});
    }
  }
  for (int k = first; k <= last; ++k) t.lost += lost[size_t(k)] ? 1 : 0;
  char about[120];
  std::snprintf(about, sizeof about, "%d frame times, period %.5f x %.6f, jitter %.0f ms, %zu stalls", takeSlots,
                nominal, pace, jitter * 1000, stalls.size());
  t.about = about;
  for (const auto& n : notes) t.about += ", " + n;
  return t;
}

void countAgainstTruth(Clock clock, const char* name, int tolerance) {
  std::mt19937_64 rng(77);
  constexpr int kTakes = 20000;
  int wrong = 0, refused = 0, wentDown = 0;
  for (int take = 1; take <= kTakes; ++take) {
    const Truth truth = randomTake(rng, clock);
    const Outcome o = run(truth.feed);
    if (std::abs(o.missed - truth.lost) > tolerance && ++wrong <= 5)
      ADD_FAILURE() << name << ", take " << take << " (" << truth.about << "): counted " << o.missed << ", lost "
                    << truth.lost;
    if (o.refused > 0 && ++refused <= 5)
      ADD_FAILURE() << name << ", take " << take << " (" << truth.about << "): " << o.refused
                    << " frames of the take refused";
    if (!o.neverWentDown && ++wentDown <= 5)
      ADD_FAILURE() << name << ", take " << take << " (" << truth.about << "): the count shown went down";
  }
  EXPECT_EQ(wrong, 0) << name << " of " << kTakes;
  EXPECT_EQ(refused, 0) << name << " of " << kTakes;
  EXPECT_EQ(wentDown, 0) << name << " of " << kTakes;
}

TEST(FrameDropCounter, CountsExactlyTheFramesACardNeverDelivered) { countAgainstTruth(Clock::card, "a card's stamps", 0); }

TEST(FrameDropCounter, CountsExactlyTheFramesAStreamClockNeverDelivered) {
  countAgainstTruth(Clock::own, "a device clock of its own", 0);
}

TEST(FrameDropCounter, CountsTheFramesADeviceWithoutARateNeverDeliveredWithinOne) {
  countAgainstTruth(Clock::noRate, "a device that states no rate", 1);
}

}  // namespace
}  // namespace ox
