#include "output/stream/stream_admission.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace ox {
namespace {

PeerAddress admissionPeer(const char* text) { return PeerAddress::of(QHostAddress(QString::fromLatin1(text))); }

using Progress = StreamAdmission::Progress;

Progress observed(int64_t wentOut, int64_t acked, std::optional<int64_t> window, bool waiting) {
  return Progress{.wentOut = wentOut, .acked = acked, .window = window, .segment = 1000, .waiting = waiting};
}
// Bytes wait for it; its peer took `acked` bytes and offers `window` more,
// all of which went out.
Progress waitingAt(int64_t acked, int64_t window) { return observed(acked + window, acked, window, true); }
// Its peer's window shut at `acked` with bytes waiting.
Progress shutAt(int64_t acked) { return waitingAt(acked, 0); }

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
// waiting connection drops its own oldest, never the newcomer, and never
// touches the slots of others.
TEST(StreamAdmissionTest, OneAddressHoldsAFewSlotsAndAFewWaitingPlaces) {
  StreamAdmission admission;
  const PeerAddress a = admissionPeer("127.0.0.2");
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(admission.arrive(id, a, 0).admitted);
  for (uint64_t id = 5; id <= 8; ++id) {
    const auto arrival = admission.arrive(id, a, 0);
    EXPECT_FALSE(arrival.admitted);
    EXPECT_FALSE(arrival.dropped);
  }
  for (uint64_t id = 9; id <= 16; ++id) {
    const auto arrival = admission.arrive(id, a, 0);
    EXPECT_FALSE(arrival.admitted);
    EXPECT_EQ(arrival.dropped, std::optional<uint64_t>(id - 4));  // its oldest waiting
  }
  EXPECT_EQ(admission.viewerCount(), 4);
  EXPECT_EQ(admission.waitingCount(), 4);
  for (uint64_t id = 13; id <= 16; ++id) EXPECT_TRUE(admission.isWaiting(id));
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

// A full waiting list drops the oldest of the address waiting with the
// most, not the newcomer: a flood from many addresses cannot push out the
// one connection of another.
TEST(StreamAdmissionTest, FullWaitingListDropsTheOldestOfTheLargest) {
  StreamAdmission admission(StreamAdmission::Limits{1, 1, 3, 6});
  ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  uint64_t id = 2;
  const uint64_t lone = id;
  ASSERT_FALSE(admission.arrive(id++, admissionPeer("10.0.0.50"), 0).admitted);
  for (const char* address : {"10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.3", "10.0.0.2"})
    ASSERT_FALSE(admission.arrive(id++, admissionPeer(address), 0).dropped);
  ASSERT_EQ(admission.waitingCount(), 6);
  const auto arrival = admission.arrive(id, admissionPeer("10.0.0.4"), 0);
  EXPECT_EQ(arrival.dropped, std::optional<uint64_t>(3));  // 10.0.0.2's oldest: three waiting there
  EXPECT_TRUE(admission.isWaiting(id));
  for (int i = 0; i < 20; ++i) admission.arrive(++id, admissionPeer(i % 2 ? "10.0.0.2" : "10.0.0.3"), 0);
  EXPECT_TRUE(admission.isWaiting(lone));
  EXPECT_EQ(admission.waitingCount(), 6);

  // Limits of nothing waiting: the newcomer itself goes.
  StreamAdmission none(StreamAdmission::Limits{1, 1, 0, 0});
  ASSERT_TRUE(none.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  EXPECT_EQ(none.arrive(2, admissionPeer("10.0.0.2"), 0).dropped, std::optional<uint64_t>(2));
  EXPECT_EQ(none.waitingCount(), 0);
}

// Of an address's waiting connections, one stuck mid-message goes first
// when the list is full, then one that has sent no whole message; a freed
// slot goes to one that has sent a whole message before one stuck.
TEST(StreamAdmissionTest, StalledAndUnprovenWaitingConnectionsGoFirst) {
  StreamAdmission admission(StreamAdmission::Limits{1, 1, 2, 64});
  ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  const PeerAddress c = admissionPeer("10.0.0.3");
  ASSERT_FALSE(admission.arrive(8, c, 0).admitted);
  ASSERT_FALSE(admission.arrive(9, c, 0).admitted);
  admission.received(8, true, false);
  EXPECT_EQ(admission.arrive(10, c, 0).dropped, std::optional<uint64_t>(9));  // not the older 8
  admission.received(8, false, true);
  admission.received(10, true, false);
  EXPECT_EQ(admission.arrive(11, c, 0).dropped, std::optional<uint64_t>(8));  // stuck: before the newer 10
  admission.received(11, false, true);
  EXPECT_EQ(admission.leave(1), std::vector<uint64_t>{10});  // before the newer, stalled 11
}

// A viewer loses its slot to a newcomer only once bytes have waited for it
// on our side 30 s without its taking any, whatever it sent; 5 s when it
// has never read. Bytes going out up to the tail end of the window it
// offered when it began to wait do not count; beyond it they do, and start
// the time again. One with nothing waiting has taken all it was given.
TEST(StreamAdmissionTest, OnlyAViewerTakingNothingLosesItsSlot) {
  struct Case {
    const char* name;
    bool wholeMessage;
    bool partOfAMessage;
    std::vector<std::pair<double, Progress>> steps;  // bytes waiting on our side after each
    double newcomerAt;
    bool kept;
  };
  // Shut at 2000, opened again to 3000 at 10 s: it has read. 500 of that
  // went out; the last 500, under a segment, wait for a window probe.
  const std::vector<std::pair<double, Progress>> read = {{1, shutAt(2000)}, {10, observed(2500, 2000, 1000, true)}};
  auto then = [&](std::vector<std::pair<double, Progress>> steps) {
    steps.insert(steps.begin(), read.begin(), read.end());
    return steps;
  };
  std::vector<std::pair<double, Progress>> every29s = read;  // each time beyond the tail before
  for (int k = 1; 10 + 29 * k < 600; ++k) every29s.push_back({10.0 + 29 * k, shutAt(3000 + 1000 * k)});
  const Progress taking = observed(1000, 1000, 3000, false);  // its kernel takes all it is sent
  const Case cases[] = {
      {"read, then only its tail, 29.9 s", false, false, then({{20, shutAt(3000)}}), 39.9, true},
      {"read, then only its tail, 30 s", false, false, then({{20, shutAt(3000)}}), 40, false},
      {"sent its hello, read, then nothing for 30 s", true, false, read, 40, false},
      {"sent its hello, its kernel took bytes, never read, 4.9 s", true, false, {{1, taking}, {10, shutAt(4000)}}, 14.9, true},
      {"sent its hello, its kernel took bytes, never read, 5 s", true, false, {{1, taking}, {10, shutAt(4000)}}, 15, false},
      {"its window shut again where it shut: never read, 5 s", false, false, {{10, shutAt(4000)}, {12, shutAt(4000)}}, 15, false},
      {"never took a byte, sent nothing, 5 s", false, false, {{10, shutAt(0)}}, 15, false},
      {"never took a byte, half a message, 5 s", false, true, {{10, shutAt(0)}}, 15, false},
      {"took a little every 29 s for ten minutes", false, false, every29s, 600, true},
      {"no window known: taken as read, 29.9 s", false, false, {{10, observed(0, 0, std::nullopt, true)}}, 39.9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    admission.progress(1, observed(0, 0, 4000, false), 0);  // what it offered before any byte
    if (c.wholeMessage || c.partOfAMessage) admission.received(1, c.wholeMessage, c.partOfAMessage);
    for (const auto& [at, progress] : c.steps) admission.progress(1, progress, at);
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

// Whether a connection has read, from what its TCP state shows: a window
// opened again after it shut, bytes acknowledged beyond three times the
// largest window offered, or a window more than twice the first. A kernel
// taking bytes into its buffer, offering more while it learns, and shutting
// where it stands is no reading.
TEST(StreamAdmissionTest, ReadingIsAWindowOpenedAgain) {
  struct Case {
    const char* name;
    std::vector<Progress> observed;
    bool read;
  };
  auto at = [](int64_t acked, int64_t window) { return observed(acked, acked, window, false); };
  const Case cases[] = {
      {"its buffer filled", {at(0, 65536), at(60000, 35000), at(129000, 700), at(129700, 0), at(129700, 0)}, false},
      {"it offered more as it took bytes, then shut", {at(0, 1000), at(1000, 2000), at(3000, 2000), at(5000, 0)}, false},
      {"twice its first window, as a Linux kernel may take", {at(0, 50000), at(100000, 0)}, false},
      {"shut, then offered again", {at(0, 4000), at(4000, 0), at(4000, 2000)}, true},
      {"shut, then more acknowledged", {at(0, 4000), at(4000, 0), at(6000, 0)}, true},
      {"shut twice where it stood", {at(0, 4000), at(4000, 0), at(4000, 0)}, false},
      {"shut before any window was seen", {at(4000, 0), at(4000, 0)}, false},
      {"three times its largest window", {at(0, 4000), at(6000, 4000), at(12000, 4000)}, false},
      {"beyond three times its largest window", {at(0, 4000), at(6000, 4000), at(12001, 4000)}, true},
      {"no window known", {observed(0, 0, std::nullopt, false)}, true},
      {"twice the window it offered before any byte", {at(0, 4000), at(1000, 8000), at(9000, 0)}, false},
      {"more than twice the window it offered before any byte", {at(0, 4000), at(1000, 8001)}, true},
      {"more than twice a window offered after bytes went out", {at(1000, 4000), at(2000, 8001)}, false},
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
  admission.progress(2, shutAt(1000), 6);
  admission.progress(2, waitingAt(1000, 3000), 7);
  EXPECT_TRUE(admission.hasRead(2));
  EXPECT_EQ(admission.leave(2), std::vector<uint64_t>{4});
  admission.progress(4, shutAt(0), 8);
  EXPECT_EQ(admission.leave(4), std::vector<uint64_t>{3});
  ASSERT_FALSE(admission.arrive(5, other, 9).admitted);
  ASSERT_FALSE(admission.arrive(6, third, 10).admitted);
  EXPECT_EQ(admission.leave(3), std::vector<uint64_t>{6});

  // A full waiting list drops it first, though another is older.
  StreamAdmission full(StreamAdmission::Limits{1, 1, 4, 3});
  ASSERT_TRUE(full.arrive(1, bad, 0).admitted);
  full.progress(1, shutAt(0), 0);
  ASSERT_FALSE(full.arrive(2, good, 1).admitted);
  EXPECT_EQ(full.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 2}}));
  ASSERT_FALSE(full.arrive(3, other, 5).dropped);
  ASSERT_FALSE(full.arrive(4, bad, 5.5).dropped);
  ASSERT_FALSE(full.arrive(5, third, 6).dropped);
  EXPECT_EQ(full.arrive(6, fourth, 6).dropped, std::optional<uint64_t>(4));

  // Once a connection from its address reads, it is forgiven.
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "it read" : "it did not read");
    StreamAdmission forgiving(StreamAdmission::Limits{1, 4, 4, 2});
    ASSERT_TRUE(forgiving.arrive(1, bad, 0).admitted);
    forgiving.progress(1, shutAt(0), 0);
    ASSERT_FALSE(forgiving.arrive(2, bad, 1).admitted);
    EXPECT_EQ(forgiving.handOverIdleSlots(5), (std::vector<StreamAdmission::Handover>{{1, 2}}));
    forgiving.progress(2, shutAt(100), 5);
    if (reads) forgiving.progress(2, waitingAt(100, 100), 6);
    ASSERT_FALSE(forgiving.arrive(3, other, 7).dropped);
    ASSERT_FALSE(forgiving.arrive(4, bad, 8).dropped);
    EXPECT_EQ(forgiving.arrive(5, third, 9).dropped, std::optional<uint64_t>(reads ? 3 : 4));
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
  // 1 and 3 read (their windows opened again), 2 never did.
  admission.progress(1, shutAt(100), 0);
  admission.progress(1, waitingAt(100, 100), 20);  // idle from 50
  admission.progress(2, shutAt(100), 12);          // idle from 17
  admission.progress(3, shutAt(100), 0);
  admission.progress(3, waitingAt(100, 100), 5);  // idle from 35
  EXPECT_EQ(admission.arrive(4, admissionPeer("10.0.0.4"), 18).evicted, std::optional<uint64_t>(2));
  EXPECT_EQ(admission.arrive(5, admissionPeer("10.0.0.5"), 50).evicted, std::optional<uint64_t>(3));  // 45 s, 1 only 30 s
  EXPECT_TRUE(admission.holdsSlot(1) && admission.holdsSlot(4) && admission.holdsSlot(5));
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
// The kernel holds at most `capacity` bytes unread. It offers `initial` of
// them at first and more as bytes come (a Linux kernel offers half its
// buffer at first); it never shrinks what it offered, offers nothing once
// less than half is free and less than a segment or a sixteenth of it, and
// tells of room its program freed only once that doubles what it offers,
// or when our kernel's window probe asks. Our kernel sends a segment (at
// most half the largest window offered) once the window holds one, less
// only by a probe. The program reads `rate` bytes a second outside its
// pauses, or never.
struct ModelPeer {
  int64_t capacity = 0;
  int64_t initial = 0;
  int64_t segment = 0;
  double rate = 0;
  std::vector<std::pair<double, double>> pauses;
  double streamRate = 0;  // bytes a second, a picture every 0.1 s

  // Its kernel.
  int64_t received = 0;  // what it acknowledged
  int64_t held = 0;      // unread
  int64_t edge = 0;      // how far it lets us send
  int64_t grown = 0;     // the most it offers now
  int64_t largest = 0;   // the largest window it offered
  // Ours.
  int64_t queued = 0;   // in our queue
  int64_t notSent = 0;  // in our kernel, not sent
  int64_t sent = 0;
  double nextProbe = 0;
  double readCarry = 0;
  // What truly happened.
  int64_t readBytes = 0;
  std::optional<int64_t> shutEdge;
  std::optional<double> readAt;       // it opened a window again after it shut
  std::optional<double> shutWaiting;  // bytes first waited on our side with its window shut
  double edgeMoved = 0;               // when it last let us send further

  int64_t offer() const {
    const int64_t free = capacity - held;
    if (free < capacity / 2 && (free < capacity / 16 || free < segment)) return 0;
    return std::min(free, grown);
  }
  int64_t ourSegment() const { return std::max<int64_t>(1, std::min(segment, largest / 2)); }
  void tellWindow(double now) {
    const int64_t to = received + offer();
    if (to > edge) {
      if (shutEdge && !readAt && to > *shutEdge) readAt = now;
      edge = to;
      edgeMoved = now;
      largest = std::max(largest, edge - received);
    }
    if (edge == received) shutEdge = edge;
  }
  bool paused(double now) const {
    return std::any_of(pauses.begin(), pauses.end(), [&](const auto& p) { return now >= p.first && now < p.second; });
  }
  void start() {
    grown = initial;
    edge = initial;
    largest = initial;
  }
  // One step of `dt` seconds; a picture is made when `picture`.
  void step(double now, double dt, bool picture) {
    if (picture && queued <= 3'000'000) queued += int64_t(streamRate / 10);  // the fan-out drops beyond 3 MB
    const int64_t take = std::max<int64_t>(0, std::min(queued, 128 * 1024 - notSent));
    queued -= take;
    notSent += take;
    const int64_t room = edge - sent;
    int64_t out = 0;
    if (room >= std::min(ourSegment(), notSent)) {
      out = std::min(notSent, room);
    } else if (notSent > 0 && now >= nextProbe) {  // a window probe, with what fits
      out = std::min(notSent, room);
      nextProbe = now + 1;
      if (out == 0) tellWindow(now);
    }
    if (out > 0) {
      sent += out;
      notSent -= out;
      received += out;
      held += out;
      grown = std::min(capacity, grown + 2 * out);
      tellWindow(now);
    }
    if (queued + notSent > 0 && edge == received && !shutWaiting) shutWaiting = now;
    if (rate > 0 && !paused(now)) {
      readCarry += rate * dt;
      const int64_t r = std::min(held, int64_t(readCarry));
      readCarry -= double(r);
      held -= r;
      readBytes += r;
      if (offer() >= 2 * (edge - received)) tellWindow(now);
    }
  }
  StreamAdmission::Progress observed() const {
    return {.wentOut = sent,
            .acked = received,
            .window = edge - received,
            .segment = ourSegment(),
            .waiting = queued > 0 || notSent > 0};
  }
  std::string describe() const {
    std::string out = "capacity " + std::to_string(capacity) + ", offered first " + std::to_string(initial) + ", segment " +
                      std::to_string(segment) + ", stream " + std::to_string(int(streamRate)) + " B/s, reads " +
                      std::to_string(int(rate)) + " B/s, pauses";
    for (const auto& [from, to] : pauses) out += " " + std::to_string(from) + "-" + std::to_string(to);
    return out;
  }
};

// Random peers of every kind against the rule, on a full server with a
// newcomer waiting: one that never reads is never taken for a reader and
// loses its slot within 5 s of bytes waiting at its shut window; no peer
// loses it while its kernel let us send further in the last 5 s, nor, once
// it has opened a shut window again, in the last 30 s; a program reading as
// fast as the stream comes is never closed.
TEST(StreamAdmissionTest, RandomPeersAgainstAModelOfTheirKernels) {
  std::mt19937 random(79);
  auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  constexpr double dt = 0.01, check = 0.25;
  int neverReaders = 0, evictedReaders = 0, keptReaders = 0;
  for (int n = 0; n < 300; ++n) {
    ModelPeer peer;
    peer.capacity = int64_t(std::exp(uniform(std::log(4096.0), std::log(16e6))));
    peer.initial = uniform(0, 1) < 0.5 ? peer.capacity / 2 : peer.capacity;
    peer.segment = uniform(0, 1) < 0.5 ? 1448 : 65483;
    peer.streamRate = uniform(100e3, 1e6);
    const int kind = n % 3;  // never, steadily, with pauses
    if (kind != 0) peer.rate = peer.streamRate * uniform(0.2, 2);
    if (kind == 2)
      for (double at = uniform(0, 20); at < 150; at += uniform(10, 60)) {
        const double length = uniform(1, 25);
        peer.pauses.push_back({at, at + length});
        at += length;
      }
    peer.start();
    SCOPED_TRACE(peer.describe());

    StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    admission.progress(1, peer.observed(), 0);
    ASSERT_FALSE(admission.arrive(2, admissionPeer("10.0.0.2"), 0).admitted);
    const double end = kind == 0 ? double(peer.capacity) / peer.streamRate + 20 : 150;
    std::optional<double> evicted;
    for (int i = 1; !evicted && i * dt < end; ++i) {
      const double now = i * dt;
      const bool picture = i % 10 == 0, checking = i % 25 == 0;
      peer.step(now, dt, picture);
      if (picture || checking) admission.progress(1, peer.observed(), now);
      if (kind == 0) {
        ASSERT_FALSE(admission.hasRead(1)) << "at " << now;
      }
      if (admission.hasRead(1)) {
        ASSERT_GT(peer.readBytes, 0) << "at " << now;
      }
      if (checking && !admission.handOverIdleSlots(now).empty()) evicted = now;
    }
    if (kind == 0) {
      ++neverReaders;
      ASSERT_TRUE(peer.shutWaiting);
      ASSERT_TRUE(evicted) << "its window shut at " << *peer.shutWaiting;
      EXPECT_LE(*evicted, *peer.shutWaiting + 5 + check + 0.1 + 1e-6);  // seen at the next picture
      continue;
    }
    if (!evicted) {
      ++keptReaders;
      continue;
    }
    ++evictedReaders;
    EXPECT_GE(*evicted - peer.edgeMoved, 5 - check - 0.1) << "evicted at " << *evicted;
    if (peer.readAt && *peer.readAt < *evicted - 1) {
      EXPECT_GE(*evicted - peer.edgeMoved, 30 - check - 0.1) << "it read at " << *peer.readAt << ", evicted at " << *evicted;
    }
    if (kind == 1) {
      EXPECT_LT(peer.rate, peer.streamRate) << "a reader keeping up was closed at " << *evicted;
    }
  }
  // The cases were of every kind.
  EXPECT_EQ(neverReaders, 100);
  EXPECT_GT(keptReaders, 50);
  std::printf("%d never-readers, %d readers kept, %d readers that took nothing long enough closed\n", neverReaders,
              keptReaders, evictedReaders);
}
