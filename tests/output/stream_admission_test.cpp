#include "output/stream/stream_admission.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

namespace ox {
namespace {

PeerAddress admissionPeer(const char* text) { return PeerAddress::of(QHostAddress(QString::fromLatin1(text))); }

using Progress = StreamAdmission::Progress;

Progress observed(int64_t wentOut, int64_t acked, std::optional<int64_t> window, bool waiting) {
  return Progress{.wentOut = wentOut, .acked = acked, .window = window, .segment = 1000, .waiting = waiting};
}
// Nothing waits for it; all that went out is acknowledged.
Progress at(int64_t acked, int64_t window) { return observed(acked, acked, window, false); }
// Bytes wait for it; its peer took `acked` bytes and offers `window` more,
// all of which went out.
Progress waitingAt(int64_t acked, int64_t window) { return observed(acked + window, acked, window, true); }
// Its peer's window shut at `acked` with bytes waiting.
Progress shutAt(int64_t acked) { return waitingAt(acked, 0); }
// Its peer reads from `from` to `to` s, 1000 bytes a tenth of a second
// through a 1000-byte window, bytes waiting for it all along.
void readFor(StreamAdmission& admission, uint64_t id, double from, double to) {
  int64_t acked = 0;
  for (double t = from; t < to + 1e-9; t += 0.1) admission.progress(id, waitingAt(acked += 1000, 1000), t);
  ASSERT_TRUE(admission.hasRead(id));
}

TEST(StreamAdmissionTest, KeyedOnTheAddressNotItsText) {
  EXPECT_EQ(admissionPeer("192.168.1.20"), admissionPeer("::ffff:192.168.1.20"));
  EXPECT_EQ(admissionPeer("fe80::1"), admissionPeer("fe80:0:0:0:0:0:0:1"));
  EXPECT_NE(admissionPeer("192.168.1.20"), admissionPeer("192.168.1.21"));

  StreamAdmission admission;
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(admission.arrive(id, admissionPeer("10.0.0.5"), 0).admitted);
  // The same peer written another way is still over its few slots.
  EXPECT_FALSE(admission.arrive(5, admissionPeer("::ffff:10.0.0.5"), 0).admitted);
}

// One address holds at most four slots and four waiting places; a fifth
// that would wait is refused, those waiting keep their places, and the
// slots of others are never touched.
TEST(StreamAdmissionTest, OneAddressHoldsAFewSlotsAndAFewWaitingPlaces) {
  StreamAdmission admission;
  const PeerAddress a = admissionPeer("127.0.0.2");
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(admission.arrive(id, a, 0).admitted);
  for (uint64_t id = 5; id <= 8; ++id) {
    const auto arrival = admission.arrive(id, a, 0);
    EXPECT_FALSE(arrival.admitted);
    EXPECT_FALSE(arrival.refused);
  }
  for (uint64_t id = 9; id <= 16; ++id) {
    const auto arrival = admission.arrive(id, a, 0);
    EXPECT_FALSE(arrival.admitted);
    EXPECT_TRUE(arrival.refused);
    EXPECT_FALSE(admission.isWaiting(id));
  }
  EXPECT_EQ(admission.viewerCount(), 4);
  EXPECT_EQ(admission.waitingCount(), 4);
  for (uint64_t id = 5; id <= 8; ++id) EXPECT_TRUE(admission.isWaiting(id));
  const auto other = admission.arrive(17, admissionPeer("127.0.0.3"), 0);
  EXPECT_TRUE(other.admitted);
  EXPECT_FALSE(other.evicted);
}

// A full server gives a newcomer only an idle slot, and only once those
// waiting before it have had theirs; of slots idle as long, one from the
// address holding the most, its oldest first. Before the connections there
// have been idle long enough, or when the newcomer's address is at its
// limit, it waits.
TEST(StreamAdmissionTest, FullServerGivesOnlyIdleSlots) {
  StreamAdmission admission;
  uint64_t id = 1;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(admission.arrive(id++, admissionPeer(address), 0).admitted);
  ASSERT_EQ(admission.viewerCount(), 16);
  // Their windows shut from the start, bytes waiting: none ever reads.
  for (uint64_t viewer = 1; viewer <= 16; ++viewer) admission.progress(viewer, shutAt(0), 0);

  struct Case {
    const char* address;
    double at;
    bool admitted;
    std::optional<uint64_t> evicted;
    std::vector<StreamAdmission::Handover> before;  // slots that went to those waiting before it
  };
  const Case cases[] = {
      {"10.0.0.9", 4.9, false, {}, {}},  // nobody idle yet
      {"10.0.0.8", 5, true, 5, {{1, 17}}},  // 17 first, the oldest address's oldest; then of those holding four
      {"10.0.0.8", 5, true, 9, {}},
      {"10.0.0.8", 5, true, 13, {}},
      {"10.0.0.8", 5, true, 2, {}},      // all hold three: the oldest
      {"10.0.0.8", 5, false, {}, {}},    // at its limit, and its own are new
      {"10.0.0.3", 5, true, 6, {}},      // after 22, which takes none; of those holding three, the oldest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " as " + std::to_string(id));
    const auto arrival = admission.arrive(id, admissionPeer(c.address), c.at);
    EXPECT_EQ(arrival.admitted, c.admitted);
    EXPECT_EQ(arrival.evicted, c.evicted);
    EXPECT_EQ(arrival.handovers, c.before);
    EXPECT_EQ(admission.holdsSlot(id), c.admitted);
    if (c.evicted) { EXPECT_FALSE(admission.holdsSlot(*c.evicted)); }
    EXPECT_EQ(admission.viewerCount(), 16);
    ++id;
  }
}

// A freed slot goes to the waiting connection whose address holds the
// fewest slots, the oldest first, never past an address's own limit.
TEST(StreamAdmissionTest, FreedSlotGoesToTheFewestThenTheOldest) {
  StreamAdmission admission(StreamAdmission::Limits{4, 2, 4, 64});
  const PeerAddress a = admissionPeer("10.0.0.1"), b = admissionPeer("10.0.0.2"), c = admissionPeer("10.0.0.3");
  ASSERT_TRUE(admission.arrive(1, a, 0).admitted);
  ASSERT_TRUE(admission.arrive(2, a, 0).admitted);
  ASSERT_TRUE(admission.arrive(3, b, 0).admitted);
  ASSERT_TRUE(admission.arrive(4, c, 0).admitted);
  ASSERT_FALSE(admission.arrive(5, a, 0).admitted);  // a at its limit
  ASSERT_FALSE(admission.arrive(6, b, 0).admitted);  // full, one below a only
  ASSERT_FALSE(admission.arrive(7, c, 0).admitted);
  // b's viewer leaves: b holds none now, so its waiting one goes first.
  EXPECT_EQ(admission.leave(3), std::vector<uint64_t>{6});
  // c's: c holds none; 7 before a's older 5, whose address holds two.
  EXPECT_EQ(admission.leave(4), std::vector<uint64_t>{7});
  // One of a's: a holds one now, b and c one each; 5 is the only one waiting.
  EXPECT_EQ(admission.leave(1), std::vector<uint64_t>{5});
  EXPECT_TRUE(admission.leave(99).empty());  // unknown
  EXPECT_TRUE(admission.leave(5).empty());   // nobody waits
  EXPECT_EQ(admission.viewerCount(), 3);
}

// A waiting connection is never dropped for one that came later: a full
// waiting list, or an address's full share of it, refuses the newcomer,
// so a flood from fresh addresses cannot push out the one connection of
// another, nor can an address's own later connections push out its first.
TEST(StreamAdmissionTest, FullWaitingListRefusesTheNewcomer) {
  StreamAdmission admission(StreamAdmission::Limits{1, 1, 3, 6});
  ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  uint64_t id = 2;
  const uint64_t lone = id;
  ASSERT_FALSE(admission.arrive(id++, admissionPeer("10.0.0.50"), 0).admitted);
  for (const char* address : {"10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.3", "10.0.0.2"})
    ASSERT_FALSE(admission.arrive(id++, admissionPeer(address), 0).refused);
  ASSERT_EQ(admission.waitingCount(), 6);
  EXPECT_TRUE(admission.arrive(id, admissionPeer("10.0.0.4"), 0).refused);
  EXPECT_FALSE(admission.isWaiting(id));
  // 10.0.0.2 waits with three, its bound: its own first keeps its place.
  EXPECT_TRUE(admission.arrive(++id, admissionPeer("10.0.0.2"), 0).refused);
  EXPECT_FALSE(admission.isWaiting(id));
  EXPECT_TRUE(admission.isWaiting(3));
  // Fresh addresses, one after another: each refused.
  for (int i = 0; i < 20; ++i) {
    ++id;
    EXPECT_TRUE(admission.arrive(id, admissionPeer(("10.0.1." + std::to_string(i)).c_str()), 0).refused);
  }
  EXPECT_TRUE(admission.isWaiting(lone));
  EXPECT_EQ(admission.waitingCount(), 6);
  // The slot that frees goes to the one waiting longest; then the list has
  // room, and an address below its bound waits again.
  EXPECT_EQ(admission.leave(1), std::vector<uint64_t>{lone});
  EXPECT_FALSE(admission.arrive(++id, admissionPeer("10.0.0.3"), 0).refused);
  EXPECT_TRUE(admission.isWaiting(id));

  // Limits of nothing waiting: the newcomer itself goes.
  for (const auto limits : {StreamAdmission::Limits{1, 1, 0, 0}, StreamAdmission::Limits{1, 1, 0, 4}}) {
    StreamAdmission none(limits);
    ASSERT_TRUE(none.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    EXPECT_TRUE(none.arrive(2, admissionPeer("10.0.0.2"), 0).refused);
    EXPECT_EQ(none.waitingCount(), 0);
  }
}

// A freed slot goes to a waiting connection that has sent a whole message
// before one stuck mid-message; one stuck keeps its place against a later
// newcomer all the same (an unfinished message closes it in its time).
TEST(StreamAdmissionTest, StalledWaitingConnectionsComeLastButKeepTheirPlaces) {
  StreamAdmission admission(StreamAdmission::Limits{1, 1, 2, 64});
  ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  const PeerAddress c = admissionPeer("10.0.0.3");
  ASSERT_FALSE(admission.arrive(8, c, 0).admitted);
  ASSERT_FALSE(admission.arrive(9, c, 0).admitted);
  admission.received(8, false, true);
  admission.received(9, true, false);
  EXPECT_TRUE(admission.arrive(10, c, 0).refused);
  EXPECT_TRUE(admission.isWaiting(8) && admission.isWaiting(9));
  EXPECT_EQ(admission.leave(1), std::vector<uint64_t>{9});  // before the older, stalled 8
}

// A viewer loses its slot to a newcomer only once bytes have waited for it
// on our side 30 s with its window's edge standing still and no room in it
// for a segment, whatever it sent; 5 s when it has never read. Room for a
// segment our kernel has not used (its window probes backing off) is never
// held against it. One with nothing waiting has taken all it was given.
TEST(StreamAdmissionTest, OnlyAViewerTakingNothingLosesItsSlot) {
  struct Case {
    const char* name;
    bool wholeMessage;
    bool partOfAMessage;
    std::vector<std::pair<double, Progress>> steps;  // after what it offered before any byte: 4000
    double newcomerAt;
    bool kept;
  };
  // It reads: its edge moves with what it acknowledges, past two and a
  // half times its largest window and a segment at 5 s.
  const std::vector<std::pair<double, Progress>> read = {
      {1, waitingAt(2000, 2000)}, {2, waitingAt(4000, 2000)},  {3, waitingAt(6000, 2000)},
      {4, waitingAt(8000, 2000)}, {5, waitingAt(10000, 2000)}, {6, shutAt(12000)}};
  auto then = [&](std::vector<std::pair<double, Progress>> steps) {
    steps.insert(steps.begin(), read.begin(), read.end());
    return steps;
  };
  std::vector<std::pair<double, Progress>> every29s = read;
  for (int k = 1; 5 + 29 * k < 600; ++k) every29s.push_back({5.0 + 29 * k, shutAt(12000 + 1000 * k)});
  const Case cases[] = {
      {"read, then its edge still 29.9 s", false, false, read, 34.9, true},
      {"read, then its edge still 30 s", true, false, read, 35, false},
      // Our kernel waits for its next window probe: the viewer has room.
      {"read, then its window opened with room our kernel left unused", false, false,
       then({{7, observed(12000, 12000, 5000, true)}}), 600, true},
      {"read, then its window opened by less than a segment, 30 s", false, false,
       then({{7, observed(12000, 12000, 500, true)}, {20, observed(12500, 12500, 0, true)}}), 37, false},
      {"read, then its edge moved a little every 29 s for ten minutes", false, false, every29s, 600, true},
      {"its kernel took bytes, never read, 4.9 s", true, false, {{1, at(3000, 1000)}, {10, shutAt(8000)}}, 14.9, true},
      {"its kernel took bytes, never read, 5 s", true, false, {{1, at(3000, 1000)}, {10, shutAt(8000)}}, 15, false},
      {"its edge standing where its kernel filled, 5 s", false, false, {{10, shutAt(4000)}, {12, shutAt(4000)}}, 15, false},
      {"never took a byte, sent nothing, 5 s", false, false, {{10, shutAt(0)}}, 15, false},
      {"never took a byte, half a message, 5 s", false, true, {{10, shutAt(0)}}, 15, false},
      {"no window known: taken as read, 29.9 s", false, false, {{10, observed(0, 0, std::nullopt, true)}}, 39.9, true},
      {"no window known, its acknowledgements standing 30 s", false, false,
       {{10, observed(0, 0, std::nullopt, true)}, {11, observed(100, 100, std::nullopt, true)}}, 41, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    admission.progress(1, at(0, 4000), 0);
    if (c.wholeMessage || c.partOfAMessage) admission.received(1, c.wholeMessage, c.partOfAMessage);
    for (const auto& [when, progress] : c.steps) admission.progress(1, progress, when);
    const auto arrival = admission.arrive(2, admissionPeer("10.0.0.2"), c.newcomerAt);
    EXPECT_EQ(admission.holdsSlot(1), c.kept);
    EXPECT_EQ(arrival.admitted, !c.kept);
    EXPECT_EQ(arrival.evicted, c.kept ? std::nullopt : std::optional<uint64_t>(1));
    EXPECT_EQ(admission.isWaiting(2), c.kept);
  }

  // Nothing waiting for it: it has taken all it was given, however long ago.
  StreamAdmission upToDate(StreamAdmission::Limits{1, 1, 4, 64});
  ASSERT_TRUE(upToDate.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  upToDate.progress(1, shutAt(0), 1);
  upToDate.progress(1, observed(100, 100, 0, false), 2);
  EXPECT_FALSE(upToDate.arrive(2, admissionPeer("10.0.0.2"), 1000).admitted);
  EXPECT_TRUE(upToDate.holdsSlot(1));
}

// Whether a connection has read, from what its TCP state shows: the edge
// of its window moved beyond two and a half times the largest window it
// offered and a segment, or, since it offered that window, beyond how far
// the window shrank by an eighth of it, a segment and its scale's step, or
// its window grown from below its ramp past twice the first by no more
// than half as much again as was acknowledged. A kernel filling its
// buffer, or a buffer its peer grows, is no reading, nor is an edge behind
// a window pinned at the most its scale expresses.
TEST(StreamAdmissionTest, ReadingMovesTheEdgeBeyondWhatItsKernelHolds) {
  struct Case {
    const char* name;
    std::vector<Progress> observed;
    bool read;
  };
  auto steps = [](int64_t window, int64_t ackedTo) {  // acknowledged in steps of 1000
    std::vector<Progress> out;
    for (int64_t acked = 0; acked <= ackedTo; acked += 1000) out.push_back(at(acked, window));
    return out;
  };
  // Without window scaling, acknowledged in steps of 5000.
  auto unscaled = [](int64_t window) {
    std::vector<Progress> out;
    for (int64_t acked = 0; acked <= 200000; acked += 5000) {
      out.push_back(at(acked, window));
      out.back().windowLimit = 65535;
    }
    return out;
  };
  // With a window scale of 2, acknowledged in steps of 1000, each window
  // as `window` makes it of what was acknowledged.
  auto scaled = [](int64_t ackedTo, const std::function<int64_t(int64_t)>& window) {
    std::vector<Progress> out;
    for (int64_t acked = 0; acked <= ackedTo; acked += 1000) {
      out.push_back(at(acked, window(acked)));
      out.back().windowLimit = int64_t(65535) << 2;
    }
    return out;
  };
  const auto whole = [](int64_t) { return int64_t(40000); };
  const Case cases[] = {
      {"an older kernel filling: half its free room", scaled(80000, [](int64_t a) { return (80000 - a) / 2; }), false},
      {"a newer kernel filling: all its free room", scaled(40000, [](int64_t a) { return 40000 - a; }), false},
      {"its window whole while an eighth of it, a segment and a step were acknowledged", scaled(6000, whole), false},
      {"its window whole while more was acknowledged, seen whole again", scaled(8000, whole), true},
      {"its window whole but for what just came, acknowledged further",
       scaled(14000, [](int64_t a) { return a % 2000 ? 38000 : 40000; }), true},
      {"its ramp, peaked unseen between looks that show it grown",
       {at(0, 14480), at(14480, 43440), at(171056, 112408), at(171056, 112408), at(230000, 82936)}, false},
      {"its buffer filled", {at(0, 65536), at(60000, 35000), at(129000, 700), at(129700, 0), at(129700, 0)}, false},
      {"as a kernel may hold: twice its largest window", {at(0, 4000), at(4000, 4000), at(8000, 0)}, false},
      {"its window kept, the edge at two and a half times it and a segment", steps(4000, 7000), false},
      {"its window kept, the edge beyond, seen whole again", steps(4000, 9000), true},
      {"a buffer grown when full, filled again",
       {at(0, 4000), at(4000, 2000), at(8000, 0), at(8000, 20000), at(18000, 10000), at(28000, 0)}, false},
      {"shut, then offered again where it stood", {at(0, 4000), at(4000, 0), at(4000, 2000)}, false},
      {"its window grew as it read", {at(0, 4000), at(2000, 3500), at(4000, 9000)}, true},
      {"its window grew by over half as much again as it read", {at(0, 4000), at(2000, 3500), at(3000, 9000)}, false},
      {"its ramp, shrinking between two looks", {at(0, 4000), at(4000, 12000), at(8000, 13000)}, false},
      {"a buffer grown once it shut", {at(0, 4000), at(4000, 0), at(4000, 9000)}, false},
      {"a window pinned at its scale's limit", unscaled(65535), false},
      {"a window below its scale's limit", unscaled(60000), true},
      {"no window known", {observed(0, 0, std::nullopt, false)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission;
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    for (const Progress& p : c.observed) admission.progress(1, p, 0);
    EXPECT_EQ(admission.hasRead(1), c.read);
  }
}

// A connection that lost its slot, or left it idle, without ever reading
// comes back behind the newcomers it kept out, and goes first from a full
// waiting list; once one from its address reads, it is forgiven. An
// arrival never takes an idle slot ahead of one waiting before it.
TEST(StreamAdmissionTest, NeverReadersComeBackBehindTheNewcomers) {
  const PeerAddress bad = admissionPeer("10.0.0.66"), good = admissionPeer("10.0.0.7"), other = admissionPeer("10.0.0.8"),
                    third = admissionPeer("10.0.0.9"), fourth = admissionPeer("10.0.0.10");
  // Lost its slot: comes back behind a later newcomer. A newcomer that
  // leaves its slot idle, having never read, comes back behind too.
  StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
  ASSERT_TRUE(admission.arrive(1, bad, 0).admitted);
  admission.progress(1, shutAt(4000), 0);
  ASSERT_FALSE(admission.arrive(2, good, 1).admitted);
  EXPECT_EQ(admission.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 2}}));
  ASSERT_FALSE(admission.arrive(3, bad, 5).admitted);
  ASSERT_FALSE(admission.arrive(4, other, 6).admitted);
  readFor(admission, 2, 6, 7);
  EXPECT_EQ(admission.leave(2), std::vector<uint64_t>{4});
  admission.progress(4, shutAt(0), 8);
  EXPECT_EQ(admission.leave(4), std::vector<uint64_t>{3});
  ASSERT_FALSE(admission.arrive(5, other, 9).admitted);
  ASSERT_FALSE(admission.arrive(6, third, 10).admitted);
  EXPECT_EQ(admission.leave(3), std::vector<uint64_t>{6});

  // A full waiting list refuses a newcomer rather than drop it, and it
  // still comes last.
  StreamAdmission full(StreamAdmission::Limits{1, 1, 4, 3});
  ASSERT_TRUE(full.arrive(1, bad, 0).admitted);
  full.progress(1, shutAt(0), 0);
  ASSERT_FALSE(full.arrive(2, good, 1).admitted);
  EXPECT_EQ(full.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 2}}));
  ASSERT_FALSE(full.arrive(3, bad, 5).refused);
  ASSERT_FALSE(full.arrive(4, other, 5.5).refused);
  ASSERT_FALSE(full.arrive(5, third, 6).refused);
  EXPECT_TRUE(full.arrive(6, fourth, 6).refused);
  EXPECT_EQ(full.leave(2), std::vector<uint64_t>{4});
  EXPECT_EQ(full.leave(4), std::vector<uint64_t>{5});
  EXPECT_EQ(full.leave(5), std::vector<uint64_t>{3});

  // Once a connection from its address reads, it is forgiven.
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "it read" : "it did not read");
    StreamAdmission forgiving(StreamAdmission::Limits{1, 4, 4, 64});
    ASSERT_TRUE(forgiving.arrive(1, bad, 0).admitted);
    forgiving.progress(1, shutAt(0), 0);
    ASSERT_FALSE(forgiving.arrive(2, bad, 1).admitted);
    EXPECT_EQ(forgiving.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 2}}));
    forgiving.progress(2, shutAt(100), 5);
    if (reads) readFor(forgiving, 2, 6, 7);
    ASSERT_FALSE(forgiving.arrive(3, bad, 8).admitted);
    ASSERT_FALSE(forgiving.arrive(4, other, 9).admitted);
    EXPECT_EQ(forgiving.leave(2), std::vector<uint64_t>{reads ? 3u : 4u});
  }

  // An arrival finds an idle slot first taken by the one waiting before it.
  StreamAdmission order(StreamAdmission::Limits{1, 1, 4, 64});
  ASSERT_TRUE(order.arrive(1, bad, 0).admitted);
  order.progress(1, shutAt(0), 0);
  ASSERT_FALSE(order.arrive(2, good, 1).admitted);
  const auto late = order.arrive(3, other, 5.1);
  EXPECT_FALSE(late.admitted);
  EXPECT_EQ(late.handovers, (std::vector<StreamAdmission::Handover>{{1, 2}}));
  EXPECT_TRUE(order.holdsSlot(2) && order.isWaiting(3));
}

// Of the idle, the one that has taken nothing the longest goes first,
// before an older one, whichever limit made it idle.
TEST(StreamAdmissionTest, TheLongestTakingNothingGoesFirst) {
  StreamAdmission admission(StreamAdmission::Limits{3, 4, 4, 64});
  for (uint64_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(admission.arrive(id, admissionPeer(("10.0.0." + std::to_string(id)).c_str()), 0).admitted);
  // 1 and 3 read, 2 never did.
  readFor(admission, 1, 0, 20);            // idle from 50
  admission.progress(2, shutAt(100), 12);  // idle from 17
  readFor(admission, 3, 0, 5);             // idle from 35
  EXPECT_EQ(admission.arrive(4, admissionPeer("10.0.0.4"), 18).evicted, std::optional<uint64_t>(2));
  EXPECT_EQ(admission.arrive(5, admissionPeer("10.0.0.5"), 50).evicted, std::optional<uint64_t>(3));  // 45 s, 1 only 30 s
  EXPECT_TRUE(admission.holdsSlot(1) && admission.holdsSlot(4) && admission.holdsSlot(5));
}

// One that never read and took more than twice what another viewer that
// never read took keeps its slot until that one has lost its own (or
// shown that it reads): a reader paused while its window still grew looks
// like a larger kernel alone, but took more than its neighbours' kernels.
TEST(StreamAdmissionTest, OneThatTookLessGoesFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, Progress>> other;  // the other viewer's, from 10.0.0.2
    bool newcomerShares = false;                      // the newcomer comes from the first one's address
    std::optional<uint64_t> goesAt6_5;
    std::optional<uint64_t> goesAt8_5;
  };
  const Case cases[] = {
      {"took a tenth, standing from 3", {{0, at(0, 4000)}, {3, shutAt(40000)}}, false, std::nullopt, 2},
      {"took a tenth, all it was given", {{0, at(0, 4000)}, {3, at(36000, 4000)}}, false, std::nullopt, std::nullopt},
      {"took more than half as much, standing from 3", {{0, at(0, 40000)}, {3, shutAt(250000)}}, false, 1, 1},
      {"took a tenth and read, standing from 3.5", {}, false, 1, 1},
      {"took a tenth, but the newcomer may take only the first one's slot",
       {{0, at(0, 4000)}, {3, shutAt(40000)}}, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission(StreamAdmission::Limits{2, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    ASSERT_TRUE(admission.arrive(2, admissionPeer("10.0.0.2"), 0).admitted);
    // Its kernel took 400 KB and stands from 1.
    admission.progress(1, at(0, 400000), 0);
    admission.progress(1, shutAt(400000), 1);
    ASSERT_FALSE(admission.hasRead(1));
    for (const auto& [when, progress] : c.other) admission.progress(2, progress, when);
    if (c.other.empty()) {
      readFor(admission, 2, 0, 3);
      admission.progress(2, shutAt(31000), 3.5);
    }
    ASSERT_FALSE(admission.arrive(3, admissionPeer(c.newcomerShares ? "10.0.0.1" : "10.0.0.3"), 1.5).admitted);
    auto gone = [&](double now) {
      const auto handed = admission.handOverIdleSlots(now);
      return handed.empty() ? std::nullopt : std::optional<uint64_t>(handed.front().idle);
    };
    EXPECT_EQ(gone(6.5), c.goesAt6_5);
    if (!c.goesAt6_5) {
      EXPECT_EQ(gone(8.5), c.goesAt8_5);
    }
  }
}

// Fifteen connections for which bytes wait from the start and that never
// read, beside one reading viewer, fill the server: a newcomer waits until
// they are idle, then gets the oldest one's slot, never the reader's; a
// later newcomer takes an idle slot at once. A connection given a slot has
// had nothing to take: it is not idle.
TEST(StreamAdmissionTest, IdleSlotsGoToAnyoneWhoNeedsOne) {
  StreamAdmission admission;
  auto peer = [](int n) { return admissionPeer(("10.0.0." + std::to_string(n)).c_str()); };
  for (uint64_t id = 1; id <= 16; ++id) ASSERT_TRUE(admission.arrive(id, peer(int(id)), 0).admitted);
  const uint64_t reader = 16;
  for (uint64_t id = 1; id < reader; ++id) admission.progress(id, shutAt(0), 0);
  const auto waiting = admission.arrive(17, peer(17), 1);
  ASSERT_FALSE(waiting.admitted);
  ASSERT_FALSE(waiting.evicted);
  for (double t = 1; t < 5; t += 0.5) {
    Progress reading = shutAt(int64_t(t * 1000));
    reading.waiting = t < 3;
    admission.progress(reader, reading, t);
    EXPECT_TRUE(admission.handOverIdleSlots(t).empty()) << t;
  }
  EXPECT_EQ(admission.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 17}}));
  EXPECT_TRUE(admission.holdsSlot(17));
  EXPECT_FALSE(admission.holdsSlot(1));
  EXPECT_TRUE(admission.handOverIdleSlots(5).empty());  // nobody waits

  const auto later = admission.arrive(18, peer(18), 1000);
  EXPECT_TRUE(later.admitted);
  EXPECT_EQ(later.evicted, std::optional<uint64_t>(2));  // not 17, nor the reader
  EXPECT_TRUE(admission.holdsSlot(reader) && admission.holdsSlot(17));
  EXPECT_EQ(admission.viewerCount(), 16);

  // An address at its limit takes only an idle slot of its own.
  StreamAdmission perAddress(StreamAdmission::Limits{2, 1, 4, 64});
  ASSERT_TRUE(perAddress.arrive(1, peer(2), 0).admitted);
  ASSERT_TRUE(perAddress.arrive(2, peer(1), 0).admitted);
  perAddress.progress(1, shutAt(0), 0);
  perAddress.progress(2, shutAt(0), 1);
  EXPECT_EQ(perAddress.arrive(3, peer(1), 10).evicted, std::optional<uint64_t>(2));
  EXPECT_TRUE(perAddress.holdsSlot(1));
}

}  // namespace
}  // namespace ox

// A peer on the far side of a connection, as its kernel and its program
// behave, and our side's queue and kernel sending the stream to it.
// Its kernel holds at most `capacity` bytes unread and offers `ratio` of
// its free room (an older Linux half, a newer one nearly all, measured by
// the sizes of what comes), never more than it has grown to (from
// `initial`, by twice each byte that comes, up to `ratio` of its buffer as
// it was when the connection opened, or as it is now when `clampFollows`)
// nor than its window scale expresses; nothing once less than half is free
// and less than a segment or a sixteenth of it. It never moves its edge
// back, tells of room its program freed once that doubles what it offers
// (or when a window probe asks), and its program may grow its buffer once.
// Our kernel sends once the window holds a segment (at most half the
// largest window offered), else probes, backing off from 0.2 s to 120 s.
struct ModelPeer {
  int64_t capacity = 0;
  double ratio = 0.5;
  int64_t initial = 0;
  int64_t segment = 0;
  int64_t windowLimit = 0;
  bool clampFollows = false;
  std::optional<std::pair<double, int64_t>> grows;  // when, to what capacity
  bool autotuned = false;                           // its kernel doubles its buffer as its program reads it, up to 6 MB
  int64_t readSinceGrown = 0;
  double rate = 0;                                  // what its program reads a second, outside its pauses
  std::vector<std::pair<double, double>> pauses;
  double streamRate = 0;  // bytes a second, a picture every 0.1 s

  // Its kernel.
  int64_t clamp = 0;
  int64_t received = 0;  // what it acknowledged
  int64_t held = 0;      // unread
  int64_t edge = 0;      // how far it lets us send
  int64_t grown = 0;     // the most it offers now
  int64_t largest = 0;   // the largest window it offered
  // Ours.
  int64_t queued = 0;   // in our queue
  int64_t notSent = 0;  // in our kernel, not sent
  int64_t sent = 0;
  std::optional<double> probeAt;
  int backoff = 0;
  double readCarry = 0;
  // What truly happened.
  int64_t readBytes = 0;
  double lastTaking = 0;  // it last let us send further, had room for a segment, or had all it was given
  std::optional<int64_t> readWhenWhole;  // what its program had read when its window first grew to its full width

  int64_t offer() const {
    const int64_t free = capacity - held;
    const int64_t room = int64_t(ratio * double(free));
    if (free < capacity / 2 && (room < int64_t(ratio * double(capacity)) / 16 || room < segment)) return 0;
    const int64_t unit = windowLimit / 65535;
    return std::min({room, grown, windowLimit}) / unit * unit;
  }
  int64_t ourSegment() const { return std::max<int64_t>(1, std::min(segment, largest / 2)); }
  void tellWindow(double now) {
    const int64_t to = received + offer();
    if (to > edge) {
      edge = to;
      lastTaking = now;
      largest = std::max(largest, edge - received);
    }
  }
  bool reading(double now) const {
    return rate > 0 && std::none_of(pauses.begin(), pauses.end(), [&](const auto& p) { return now >= p.first && now < p.second; });
  }
  void start() {
    clamp = int64_t(ratio * double(capacity));
    grown = std::min(initial, clamp);
    if (grown == clamp) readWhenWhole = 0;
    tellWindow(0);
  }
  void deliver(int64_t out, double now) {
    sent += out;
    notSent -= out;
    received += out;
    held += out;
    grown = std::min(clamp, grown + 2 * out);
    if (grown == clamp && !readWhenWhole) readWhenWhole = readBytes;
    tellWindow(now);
  }
  // One step of `dt` seconds; a picture is made when `picture`.
  void step(double now, double dt, bool picture) {
    if (grows && now >= grows->first) {
      capacity = std::max(capacity, grows->second);
      if (clampFollows) clamp = int64_t(ratio * double(capacity));
      grows.reset();  // its kernel tells when bytes or a probe come
    }
    if (picture && queued <= 3'000'000) queued += int64_t(streamRate / 10);  // the fan-out drops beyond 3 MB
    const int64_t take = std::max<int64_t>(0, std::min(queued, 128 * 1024 - notSent));
    queued -= take;
    notSent += take;
    const int64_t room = edge - sent;
    if (notSent > 0 && room > 0 && room >= std::min(ourSegment(), notSent)) {
      deliver(std::min(notSent, room), now);
      probeAt.reset();
      backoff = 0;
    } else if (notSent > 0 && !probeAt) {
      probeAt = now + 0.2;
    } else if (notSent > 0 && now >= *probeAt) {  // a window probe, with what fits
      const int64_t out = std::min({notSent, room, ourSegment()});
      if (out > 0) deliver(out, now);
      tellWindow(now);
      backoff = std::min(backoff + 1, 10);
      probeAt = now + std::min(0.2 * double(1 << backoff), 120.0);
    }
    if (reading(now)) {
      readCarry += rate * dt;
      const int64_t r = std::min(held, int64_t(readCarry));
      readCarry = std::min(readCarry - double(r), rate);
      held -= r;
      readBytes += r;
      readSinceGrown += r;
      if (autotuned && readSinceGrown >= capacity && capacity < 6'000'000) {
        capacity = std::min<int64_t>(2 * capacity, 6'000'000);
        clamp = int64_t(ratio * double(capacity));
        readSinceGrown = 0;
      }
      if (offer() >= 2 * (edge - received) && offer() > 0) tellWindow(now);
    }
    if (queued + notSent == 0 || edge - sent >= ourSegment()) lastTaking = now;
  }
  StreamAdmission::Progress observed() const {
    return {.wentOut = sent,
            .acked = received,
            .window = edge - received,
            .windowLimit = windowLimit,
            .segment = ourSegment(),
            .waiting = queued > 0 || notSent > 0};
  }
  std::string describe() const {
    std::string out = "capacity " + std::to_string(capacity) + ", ratio " + std::to_string(ratio) + ", offered first " +
                      std::to_string(initial) + ", segment " + std::to_string(segment) + ", window limit " +
                      std::to_string(windowLimit) + ", stream " + std::to_string(int(streamRate)) + " B/s, reads " +
                      std::to_string(int(rate)) + " B/s, pauses";
    for (const auto& [from, to] : pauses) out += " " + std::to_string(from) + "-" + std::to_string(to);
    if (grows) out += ", grows to " + std::to_string(grows->second) + " at " + std::to_string(grows->first);
    if (autotuned) out += ", autotuned";
    return out;
  }
};

// A random peer of `kind` (never reading, keeping up, reading between
// pauses, reading slowly) whose kernel offers `ratio` of its free room.
ModelPeer randomModelPeer(std::mt19937& random, int kind, double ratio) {
  auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  auto pick = [&](double chance) { return uniform(0, 1) < chance; };
  ModelPeer peer;
  const bool autotuned = pick(0.3);
  peer.capacity = autotuned ? 131072 : int64_t(std::exp(uniform(std::log(4096.0), std::log(16e6))));
  peer.ratio = ratio;
  peer.segment = pick(0.5) ? 1448 : 65483;
  peer.initial = pick(0.5) ? int64_t(peer.ratio * double(peer.capacity)) : std::min<int64_t>(10 * peer.segment, 65535);
  int scale = autotuned ? 10 : 0;
  while ((int64_t(65535) << scale) < peer.capacity && scale < 14) ++scale;
  peer.windowLimit = int64_t(65535) << scale;
  peer.clampFollows = pick(0.5);
  peer.streamRate = uniform(100e3, 1.2e6);
  peer.autotuned = autotuned && kind != 0;
  if (kind == 0 && pick(0.6)) peer.grows = {{uniform(0.5, 20), int64_t(std::exp(uniform(std::log(65536.0), std::log(16e6))))}};
  if (kind == 1) peer.rate = peer.streamRate * uniform(1, 20);
  if (kind == 2) {  // as a viewer app: all that has come, at once
    peer.rate = 1e9;
    for (double at = uniform(2, 15); at < 150; at += uniform(2, 15)) {
      const double length = uniform(1, 20);
      peer.pauses.push_back({at, at + length});
      at += length;
    }
  }
  if (kind == 3) peer.rate = peer.streamRate * uniform(0.2, 1);
  peer.start();
  return peer;
}

// Random peers of every kind against the rule, on a full server with a
// newcomer waiting. One that never reads is never taken for a reader and
// loses its slot within 5 s of last letting us send further (one whose
// program grew its buffer may pass for reading, and then goes after 30 s);
// a program reading as fast as the stream comes is never closed, nor is
// one reading 2-15 s at a time between pauses of up to 20 s; no peer loses
// its slot while it let us send further in the last 5 s, nor, once its
// program read and its edge went beyond what a kernel could hold, in the
// last 30 s. Three streams of cases: 4 and 20 each found a fault.
TEST(StreamAdmissionTest, RandomPeersAgainstAModelOfTheirKernels) {
  std::mt19937 random;
  constexpr double dt = 0.01, check = 0.25, late = check + 0.1 + 1e-6;  // seen at the next picture
  std::array<int, 4> kinds{}, closed{};
  int closedUnshown = 0, growers = 0, passedForReading = 0;
  for (int n = 0; n < 1200; ++n) {
    if (n % 400 == 0) random.seed(std::array{79, 4, 20}[size_t(n / 400)]);
    const int kind = n % 4;  // never, keeping up, reading between pauses, slowly
    ModelPeer peer = randomModelPeer(random, kind, std::array{0.5, 0.9, 1.0}[size_t(n % 400 / 4 % 3)]);
    SCOPED_TRACE(peer.describe());

    StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    admission.progress(1, peer.observed(), 0);
    ASSERT_FALSE(admission.arrive(2, admissionPeer("10.0.0.2"), 0).admitted);
    std::optional<double> evicted;
    double neverTaking = 0;  // for a never-reader: since when it stands
    const bool grows = bool(peer.grows);
    const double end = 150;
    for (int i = 1; !evicted && i * dt < end; ++i) {
      const double now = i * dt;
      const bool picture = i % 10 == 0, checking = i % 25 == 0;
      peer.step(now, dt, picture);
      if (picture || checking) admission.progress(1, peer.observed(), now);
      if (kind == 0) {
        if (!grows) {
          ASSERT_FALSE(admission.hasRead(1)) << "at " << now;
        }
        if (peer.lastTaking < now) {
          if (neverTaking == 0) neverTaking = peer.lastTaking;
        } else {
          neverTaking = 0;
        }
      }
      if (checking && !admission.handOverIdleSlots(now).empty()) evicted = now;
      if (kind == 0 && !evicted && neverTaking > 0) {
        // A buffer grown may pass for reading: it still goes after 30 s.
        ASSERT_LT(now, neverTaking + (admission.hasRead(1) ? 30 : 5) + late) << "never read, standing since " << neverTaking;
      }
    }
    if (kind == 0 && grows) {
      ++growers;
      passedForReading += admission.hasRead(1) || (evicted && *evicted - neverTaking > 5 + late);
    }
    ++kinds[size_t(kind)];
    if (!evicted) continue;
    ++closed[size_t(kind)];
    EXPECT_GE(*evicted - peer.lastTaking, 5 - late) << "evicted at " << *evicted;
    // Its program read, and its edge went beyond what a kernel could hold
    // beside its largest window.
    const bool beyond =
        peer.readBytes > 0 && peer.edge > StreamAdmission::couldHoldUnread(peer.largest, peer.ourSegment());
    if (beyond) {
      EXPECT_GE(*evicted - peer.lastTaking, 30 - late) << "its edge at " << peer.edge << ", evicted at " << *evicted;
    }
    EXPECT_NE(kind, 1) << "a reader keeping up was closed at " << *evicted;
    // A program that paused before it read an eighth of its window and a
    // segment once its kernel's window had grown to its full width showed
    // no more than a kernel alone with a larger buffer would have: it may
    // be closed. Every other is kept.
    const bool shownAsRead =
        peer.readWhenWhole && peer.readBytes - *peer.readWhenWhole > peer.clamp / 8 + peer.ourSegment();
    if (kind == 2 && !shownAsRead) ++closedUnshown;
    EXPECT_TRUE(kind != 2 || !shownAsRead) << "a reader that pauses was closed at " << *evicted << " having read "
                                           << peer.readBytes;
  }
  // Never-readers all lose their slots; the cases were of every kind.
  EXPECT_EQ(closed[0], kinds[0]);
  EXPECT_EQ(kinds, (std::array<int, 4>{300, 300, 300, 300}));
  std::printf("slow readers closed after standing 30 s: %d of %d; readers that paused while their window grew: %d "
              "of %d; never-readers whose grown buffer passed for reading: %d of %d\n",
              closed[3], kinds[3], closedUnshown, kinds[2], passedForReading, growers);
}

// Random readers of every kind beside never-readers with the kernel's
// usual buffer, on a full server where more of them wait and take a slot
// as soon as one of theirs has stood its time: a reader that keeps up, or
// reads between pauses (also one that paused while its window still grew,
// and showed no more than a larger kernel alone would), is never closed;
// a slow one only once its edge stood 30 s. Three streams of cases.
TEST(StreamAdmissionTest, RandomReadersBesideNeverReadersTakingTurns) {
  std::mt19937 random;
  constexpr double dt = 0.01, check = 0.25, late = check + 0.1 + 1e-6;
  int closedSlow = 0, companionsClosed = 0;
  for (int n = 0; n < 900; ++n) {
    if (n % 300 == 0) random.seed(std::array{86, 7, 108}[size_t(n / 300)]);
    const int kind = 1 + n % 3;  // keeping up, reading between pauses, slowly
    const double ratio = std::array{0.5, 0.9, 1.0}[size_t(n % 300 / 3 % 3)];
    ModelPeer peer = randomModelPeer(random, kind, ratio);
    if (kind == 2 && n % 2 == 1) {  // a phone that reads 2 s, sleeps 20 s, and again
      peer.pauses.clear();
      for (double at = 2; at < 150; at += std::uniform_real_distribution<double>(2, 15)(random) + 20)
        peer.pauses.push_back({at, at + 20});
    }
    SCOPED_TRACE(peer.describe());
    // Never-readers of the kernel's usual 128 KB, on the same network.
    auto neverReader = [&] {
      ModelPeer c;
      c.capacity = 131072;
      c.ratio = ratio;
      c.segment = peer.segment;
      c.initial = std::min<int64_t>(10 * peer.segment, 65535);
      c.windowLimit = int64_t(65535) << 7;
      c.streamRate = peer.streamRate;
      c.start();
      return c;
    };
    StreamAdmission admission(StreamAdmission::Limits{3, 1, 4, 64});
    std::map<uint64_t, ModelPeer> others;  // the never-readers, by id
    uint64_t nextId = 2;
    auto arrive = [&](double now) {
      const uint64_t id = nextId++;
      others.emplace(id, neverReader());
      return admission.arrive(id, admissionPeer(("10.0." + std::to_string(id / 250) + "." + std::to_string(id % 250)).c_str()), now);
    };
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.255.1"), 0).admitted);
    admission.progress(1, peer.observed(), 0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(arrive(0).admitted);
    std::optional<double> evicted;
    // Those waiting get a slot; one more comes to wait for each that did.
    auto handedOver = [&](const std::vector<StreamAdmission::Handover>& handed, double now) {
      for (const auto& h : handed) {
        if (h.idle == 1) evicted = now;
        others.erase(h.idle);
        ++companionsClosed;
      }
    };
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(arrive(0).admitted);
    for (int i = 1; !evicted && i * dt < 150; ++i) {
      const double now = i * dt;
      const bool picture = i % 10 == 0, checking = i % 25 == 0;
      peer.step(now, dt, picture);
      if (picture || checking) admission.progress(1, peer.observed(), now);
      for (auto& [id, other] : others) {
        if (!admission.holdsSlot(id)) continue;
        other.step(now, dt, picture);
        if (picture || checking) admission.progress(id, other.observed(), now);
      }
      if (!checking) continue;
      handedOver(admission.handOverIdleSlots(now), now);
      while (admission.waitingCount() < 2) {
        const auto a = arrive(now);
        handedOver(a.handovers, now);
        if (a.evicted) handedOver({{*a.evicted, nextId - 1}}, now);
      }
    }
    if (!evicted) continue;
    EXPECT_NE(kind, 1) << "a reader keeping up was closed at " << *evicted;
    EXPECT_NE(kind, 2) << "a reader that pauses was closed at " << *evicted << " having read " << peer.readBytes;
    if (kind == 3) {
      ++closedSlow;
      EXPECT_GE(*evicted - peer.lastTaking, 30 - late) << "evicted at " << *evicted;
    }
  }
  EXPECT_GE(companionsClosed, 900 * 20);  // they took turns all along
  std::printf("slow readers closed after standing 30 s: %d of 300; never-readers beside them closed: %d\n", closedSlow,
              companionsClosed);
}
