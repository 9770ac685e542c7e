#include "output/stream/stream_admission.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

namespace ox {
namespace {

PeerAddress admissionPeer(const char* text, bool onOurLink = false) {
  return PeerAddress::of(QHostAddress(QString::fromLatin1(text)), onOurLink);
}
PeerAddress numberedPeer(int n) { return admissionPeer(("10." + std::to_string(n / 250) + ".0." + std::to_string(n % 250)).c_str()); }

using Progress = StreamAdmission::Progress;
using Decision = StreamAdmission::Decision;
using Handover = StreamAdmission::Handover;
using Limits = StreamAdmission::Limits;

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

Decision promoting(std::vector<uint64_t> ids, std::vector<Handover> closed = {}) {
  Decision d;
  d.promoted = std::move(ids);
  d.closed = std::move(closed);
  return d;
}
// Its address held more than its share of a full server.
Handover overShare(uint64_t from, uint64_t to) { return {from, to, true}; }
Decision floodBeganDecision() {
  Decision d;
  d.floodBegan = true;
  return d;
}
Decision refusing() {
  Decision d;
  d.refused = true;
  return d;
}

Limits limits(int viewers, int perAddress, int waitingPerAddress, int waiting) {
  return Limits{.viewers = viewers, .viewersPerAddress = perAddress, .waitingPerAddress = waitingPerAddress, .waiting = waiting};
}

TEST(StreamAdmissionTest, KeyedOnTheAddressNotItsText) {
  EXPECT_EQ(admissionPeer("192.168.1.20"), admissionPeer("::ffff:192.168.1.20"));
  EXPECT_EQ(admissionPeer("fe80::1", true), admissionPeer("fe80:0:0:0:0:0:0:1", true));
  EXPECT_NE(admissionPeer("192.168.1.20"), admissionPeer("192.168.1.21"));
  // Beyond our links an IPv6 peer counts by its /64; on them by its address.
  EXPECT_EQ(admissionPeer("2001:db8:1:2::a"), admissionPeer("2001:db8:1:2:ffff:1:2:b"));
  EXPECT_NE(admissionPeer("2001:db8:1:2::a"), admissionPeer("2001:db8:1:3::a"));
  EXPECT_NE(admissionPeer("2001:db8:1:2::a", true), admissionPeer("2001:db8:1:2::b", true));
  EXPECT_EQ(admissionPeer("10.0.0.5", true), admissionPeer("10.0.0.5"));

  // A full server of eight: 10.0.0.5 and the /64 of 2001:db8:: hold four each.
  StreamAdmission admission(limits(8, 4, 4, 64));
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_EQ(admission.arrive(id, admissionPeer("10.0.0.5"), 0), promoting({id}));
  for (uint64_t id = 6; id <= 9; ++id)
    EXPECT_EQ(admission.arrive(id, admissionPeer(("2001:db8::" + std::to_string(id)).c_str()), 0), promoting({id}));
  // The same peer written another way holds its share all the same.
  EXPECT_EQ(admission.arrive(5, admissionPeer("::ffff:10.0.0.5"), 0), Decision{});
  EXPECT_EQ(admission.arrive(10, admissionPeer("2001:db8::1:0:0:99"), 0), Decision{});
  EXPECT_EQ(admission.arrive(11, admissionPeer("10.0.0.6"), 0), Decision{});
  EXPECT_TRUE(admission.isWaiting(5) && admission.isWaiting(10) && admission.isWaiting(11));
  EXPECT_TRUE(admission.atItsShare(5));
  EXPECT_TRUE(admission.atItsShare(10));
  EXPECT_FALSE(admission.atItsShare(11));
}

// While slots are free every connection gets one, however many its
// address holds (five viewers behind one router, or sixteen). On a full
// server the share binds: each connection waiting from an address under
// its share takes a slot of the address over it at once, the one standing
// still first, then the newest, whether that slot's viewer reads or not,
// until that address is down to its share; its own later connections
// wait, four at most, the rest are refused.
TEST(StreamAdmissionTest, AnAddressShareBindsOnAFullServer) {
  StreamAdmission admission;
  EXPECT_EQ(admission.limits().viewers, 64);
  EXPECT_EQ(admission.limits().viewersPerAddress, 4);
  const PeerAddress a = admissionPeer("127.0.0.2");
  for (uint64_t id = 1; id <= 16; ++id) EXPECT_EQ(admission.arrive(id, a, 0), promoting({id}));
  for (uint64_t id = 17; id <= 64; ++id) EXPECT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
  admission.progress(1, at(0, 4000), 0);  // it reads
  admission.progress(2, shutAt(0), 0);
  for (uint64_t id = 65; id <= 68; ++id) EXPECT_EQ(admission.arrive(id, a, 0), Decision{});
  for (uint64_t id = 69; id <= 72; ++id) {
    EXPECT_EQ(admission.arrive(id, a, 0), refusing());
    EXPECT_FALSE(admission.isWaiting(id));
  }
  for (uint64_t id = 65; id <= 68; ++id) EXPECT_TRUE(admission.isWaiting(id) && admission.atItsShare(id));
  EXPECT_EQ(admission.arrive(73, numberedPeer(73), 1), promoting({73}, {overShare(2, 73)}));
  for (uint64_t id = 74; id <= 84; ++id)
    EXPECT_EQ(admission.arrive(id, numberedPeer(int(id)), 1), promoting({id}, {overShare(90 - id, id)}));
  const auto holders = admission.slotHolders();
  EXPECT_EQ(std::vector<uint64_t>(holders.begin(), holders.begin() + 5), (std::vector<uint64_t>{1, 3, 4, 5, 17}))
      << "a keeps its first four";
  EXPECT_EQ(admission.arrive(85, numberedPeer(85), 1), Decision{});
  EXPECT_FALSE(admission.atItsShare(85));
  EXPECT_EQ(admission.viewerCount(), 64);
  EXPECT_EQ(admission.waitingCount(), 5);
  // One of a's leaves: a is under its share again, and its first waiting
  // is older than 85.
  EXPECT_EQ(admission.leave(4, 2), promoting({65}));
  EXPECT_EQ(admission.leave(5, 2), promoting({66}));
}

// Where no address is over its share, the standing-still rule alone
// decides: of the slots that stood still their time, one of an address
// over its share goes first, before one that has stood longer. A
// connection at its address's share takes such a slot too, from any
// address, after those under their share: it would only put its address
// over, and the next under its share would take one of its slots back. One
// whose address was just closed for standing still takes no slot of an
// address over its share.
TEST(StreamAdmissionTest, ASlotThatStoodStillGoesToOneWaitingWhateverItsAddressHolds) {
  StreamAdmission admission(limits(8, 4, 4, 64));
  const PeerAddress nat = admissionPeer("10.0.0.1");
  for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(admission.arrive(id, nat, 0), promoting({id}));
  for (uint64_t id = 5; id <= 8; ++id) ASSERT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
  for (uint64_t id = 1; id <= 4; ++id) admission.progress(id, at(0, 4000), 0);  // they read
  for (uint64_t id = 5; id <= 8; ++id) admission.progress(id, shutAt(0), double(id));
  ASSERT_EQ(admission.arrive(9, nat, 1), Decision{});  // its fifth
  EXPECT_TRUE(admission.atItsShare(9));
  ASSERT_EQ(admission.arrive(10, numberedPeer(10), 30), Decision{});
  EXPECT_EQ(admission.check(64.9), Decision{});
  EXPECT_EQ(admission.check(65), promoting({10}, {{5, 10}}));
  EXPECT_EQ(admission.check(65.9), Decision{});
  EXPECT_EQ(admission.check(66), promoting({9}, {{6, 9}}));
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(admission.holdsSlot(id));
  // The nat holds five now. The never-reader closed comes back, and takes
  // no viewer's slot; a newcomer takes the nat's newest at once, none of
  // its slots standing still.
  EXPECT_EQ(admission.arrive(11, numberedPeer(5), 66), Decision{});
  EXPECT_EQ(admission.arrive(12, numberedPeer(12), 66), promoting({12}, {overShare(9, 12)}));

  // Standing still: 3 longest, 1 and 2 of an address over its share.
  StreamAdmission over(limits(4, 1, 4, 64));
  const PeerAddress a = admissionPeer("10.0.0.1"), b = admissionPeer("10.0.0.2");
  ASSERT_EQ(over.arrive(1, a, 0), promoting({1}));
  ASSERT_EQ(over.arrive(2, a, 0), promoting({2}));
  ASSERT_EQ(over.arrive(3, b, 0), promoting({3}));
  ASSERT_EQ(over.arrive(4, numberedPeer(4), 0), promoting({4}));
  over.progress(3, shutAt(0), 0);
  over.progress(1, shutAt(0), 5);
  over.progress(2, shutAt(0), 5);
  ASSERT_EQ(over.arrive(5, b, 10), Decision{});  // at its share
  EXPECT_EQ(over.check(65), promoting({5}, {{1, 5}}));
}

// A viewer gives up its slot to a waiting connection only once its
// window's edge has stood still 60 s while bytes waited for it and its
// window had no room for a segment; nothing else of its past counts. Room
// our kernel has not used (its window probes backing off) is never held
// against it, and one with nothing waiting has taken all it was given.
TEST(StreamAdmissionTest, OnlyAViewerStandingStillGivesUpItsSlot) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, Progress>> steps;  // after what it offered before any byte: 4000
    double newcomerAt;
    bool kept;
  };
  // It read 10 KB by 5 s, then its window shut.
  const std::vector<std::pair<double, Progress>> read = {
      {1, waitingAt(2000, 2000)}, {2, waitingAt(4000, 2000)}, {3, waitingAt(6000, 2000)},
      {4, waitingAt(8000, 2000)}, {5, waitingAt(10000, 2000)}, {6, shutAt(12000)}};
  auto then = [&](std::vector<std::pair<double, Progress>> steps) {
    steps.insert(steps.begin(), read.begin(), read.end());
    return steps;
  };
  std::vector<std::pair<double, Progress>> every59s = read;
  for (int k = 1; 5 + 59 * k < 600; ++k) every59s.push_back({5.0 + 59 * k, shutAt(12000 + 1000 * k)});
  // Its kernel took what its window let through and then shut: the edge
  // stood from the first byte.
  const std::vector<std::pair<double, Progress>> kernelOnly = {{1, waitingAt(3000, 1000)}, {2, shutAt(4000)}};
  // A buffer grown: its kernel takes bytes through a window that stays
  // 1000 wide, so its edge moves until it is full.
  std::vector<std::pair<double, Progress>> grown;
  for (int s = 1; s <= 20; ++s) grown.push_back({double(s), waitingAt(4000 + 10000 * s, 1000)});
  grown.push_back({21, shutAt(205000)});
  const Case cases[] = {
      {"read, then its edge still 59.9 s", read, 64.9, true},
      {"read, then its edge still 60 s", read, 65, false},
      {"its kernel took bytes, never read, 59.9 s", kernelOnly, 60.9, true},
      {"its kernel took bytes, never read, 60 s", kernelOnly, 61, false},
      {"its buffer grown, its kernel taking bytes until 20 s", grown, 79.9, true},
      {"its buffer grown, then full 60 s", grown, 80, false},
      // Our kernel waits for its next window probe: the viewer has room.
      {"read, then its window opened with room our kernel left unused", then({{7, observed(12000, 12000, 5000, true)}}),
       600, true},
      {"read, then its window opened by less than a segment, 60 s",
       then({{7, observed(12000, 12000, 500, true)}, {20, observed(12500, 12500, 0, true)}}), 67, false},
      {"read, then its edge moved a little every 59 s for ten minutes", every59s, 600, true},
      {"nothing waiting for it, however long", {{1, at(100, 0)}}, 1000, true},
      {"bytes waited only now and then", {{1, shutAt(0)}, {50, at(0, 0)}, {51, shutAt(0)}}, 110.9, true},
      {"no window known, its acknowledgements standing 59.9 s",
       {{10, observed(5000, 5000, std::nullopt, true)}, {11, observed(6000, 6000, std::nullopt, true)}}, 70.9, true},
      {"no window known, its acknowledgements standing 60 s",
       {{10, observed(5000, 5000, std::nullopt, true)}, {11, observed(6000, 6000, std::nullopt, true)}}, 71, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission(limits(1, 1, 4, 64));
    ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
    admission.progress(1, at(0, 4000), 0);
    ASSERT_EQ(admission.arrive(2, admissionPeer("10.0.0.2"), 0), Decision{});
    for (const auto& [when, progress] : c.steps) {
      admission.progress(1, progress, when);
      ASSERT_EQ(admission.check(when), Decision{}) << when;
    }
    EXPECT_EQ(admission.check(c.newcomerAt), c.kept ? Decision{} : promoting({2}, {{1, 2}}));
    EXPECT_EQ(admission.holdsSlot(1), c.kept);
    EXPECT_EQ(admission.isWaiting(2), c.kept);
  }
}

// Nobody is closed on a server that is not full, however long its edge
// has stood, and a newcomer there gets a slot whatever its address holds.
TEST(StreamAdmissionTest, OnlyAFullServerTakesASlotFromAnyone) {
  StreamAdmission admission(limits(3, 1, 4, 64));
  const PeerAddress a = admissionPeer("10.0.0.1");
  ASSERT_EQ(admission.arrive(1, a, 0), promoting({1}));
  ASSERT_EQ(admission.arrive(2, admissionPeer("10.0.0.2"), 0), promoting({2}));
  admission.progress(1, shutAt(0), 0);
  admission.progress(2, shutAt(0), 0);
  EXPECT_EQ(admission.check(1000), Decision{});
  EXPECT_EQ(admission.arrive(3, a, 1000), promoting({3}));
  EXPECT_EQ(admission.check(2000), Decision{});
  admission.progress(1, at(0, 4000), 2000);  // reads now
  // Full: one more from a waits, over its share, and takes the slot that
  // stood still, another address's.
  EXPECT_EQ(admission.arrive(4, a, 2000), promoting({4}, {{2, 4}}));
  EXPECT_TRUE(admission.holdsSlot(1) && admission.holdsSlot(3));
}

// While the waiting list is more than half full the port is flooded: 10 s
// standing still is enough. The flood is told once, and again only once
// it has been over as long as the usual rule's time.
TEST(StreamAdmissionTest, AFloodedWaitingListShortensTheTime) {
  StreamAdmission admission(limits(2, 1, 4, 4));
  ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
  ASSERT_EQ(admission.arrive(2, admissionPeer("10.0.0.2"), 0), promoting({2}));
  admission.progress(1, shutAt(0), 0);
  admission.progress(2, shutAt(0), 55);
  ASSERT_EQ(admission.arrive(3, admissionPeer("10.0.0.3"), 1), Decision{});
  ASSERT_EQ(admission.arrive(4, admissionPeer("10.0.0.4"), 1), Decision{});
  EXPECT_FALSE(admission.flooded());  // half full
  EXPECT_EQ(admission.check(59), Decision{});
  // Three waiting: 1 has stood 59 s, 2 only 4 s.
  Decision flood = promoting({3}, {{1, 3}});
  flood.floodBegan = true;
  EXPECT_EQ(admission.arrive(5, admissionPeer("10.0.0.5"), 59), flood);
  EXPECT_FALSE(admission.flooded());
  EXPECT_EQ(admission.arrive(6, admissionPeer("10.0.0.6"), 60), Decision{});  // told once
  EXPECT_TRUE(admission.flooded());
  EXPECT_EQ(admission.check(64.9), Decision{});
  EXPECT_EQ(admission.check(65), promoting({4}, {{2, 4}}));
  // Told again only after a quiet spell as long as the usual time.
  ASSERT_EQ(admission.arrive(7, admissionPeer("10.0.0.7"), 100), Decision{});
  ASSERT_EQ(admission.leave(7, 100), Decision{});
  EXPECT_EQ(admission.arrive(8, admissionPeer("10.0.0.8"), 160), Decision{});
  ASSERT_EQ(admission.leave(8, 160), Decision{});
  EXPECT_EQ(admission.arrive(9, admissionPeer("10.0.0.9"), 220.1), floodBeganDecision());
}

// During a flood the shorter time is for a viewer whose edge has never
// moved since it got its slot: it has taken nothing. One that took
// anything, even only its kernel's fill, keeps the usual time.
TEST(StreamAdmissionTest, AFloodShortensTheTimeOnlyForViewersThatTookNothing) {
  StreamAdmission admission(limits(3, 1, 4, 4));
  ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
  ASSERT_EQ(admission.arrive(2, admissionPeer("10.0.0.2"), 0), promoting({2}));
  ASSERT_EQ(admission.arrive(3, admissionPeer("10.0.0.3"), 0), promoting({3}));
  // 1 read and paused; 2's kernel took a little and shut; 3 took nothing.
  admission.progress(1, at(0, 4000), 0);
  admission.progress(1, shutAt(50000), 1);
  admission.progress(2, at(0, 4000), 0);
  admission.progress(2, waitingAt(100, 4000), 1);
  admission.progress(2, shutAt(4100), 1);
  admission.progress(3, waitingAt(0, 4000), 0);
  admission.progress(3, waitingAt(2000, 2000), 0.5);
  admission.progress(3, shutAt(4000), 1);
  for (uint64_t id = 4; id <= 6; ++id) ASSERT_FALSE(admission.arrive(id, numberedPeer(int(id)), 2).refused);
  ASSERT_TRUE(admission.flooded());
  EXPECT_EQ(admission.check(9.9), Decision{});
  EXPECT_EQ(admission.check(10), promoting({4}, {{3, 4}}));
  admission.progress(4, at(0, 4000), 10);  // it reads
  ASSERT_FALSE(admission.arrive(7, numberedPeer(7), 20).refused);
  ASSERT_TRUE(admission.flooded());
  EXPECT_EQ(admission.check(60.9), Decision{});
  EXPECT_EQ(admission.check(61), promoting({5, 6}, {{1, 5}, {2, 6}}));
}

// Of those standing past their time, the one standing longest goes first,
// whenever it last read; of those standing as long, one from the address
// holding the most, then the oldest.
TEST(StreamAdmissionTest, TheLongestStandingGoesFirst) {
  StreamAdmission admission(limits(5, 5, 4, 64));
  const PeerAddress a = admissionPeer("10.0.0.1"), b = admissionPeer("10.0.0.2");
  for (uint64_t id = 1; id <= 2; ++id) ASSERT_EQ(admission.arrive(id, b, 0), promoting({id}));
  for (uint64_t id = 3; id <= 5; ++id) ASSERT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
  // 3 read long, 4 never, 5 read briefly: only when their edges stopped counts.
  admission.progress(1, shutAt(0), 10);
  admission.progress(2, shutAt(0), 10);
  admission.progress(3, shutAt(0), 0);
  admission.progress(3, shutAt(900000), 20);
  admission.progress(4, shutAt(0), 10);
  admission.progress(5, shutAt(0), 0);
  admission.progress(5, shutAt(1000), 5);
  std::vector<uint64_t> order;
  for (uint64_t id = 6; id <= 10; ++id) {
    const Decision d = admission.arrive(id, a, 100);
    ASSERT_EQ(d.closed.size(), 1u);
    order.push_back(d.closed.front().from);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{5, 1, 2, 4, 3}));
}

// On a full server a newcomer takes a slot that stood still its time, of
// any address, before any of an address over its share; of such an
// address, the slot standing still longest goes first, then the newest: a
// set behind one router keeps its watching viewers while its idle
// connections stand, and the crew that came first keeps its slots beside a
// hog behind the same router.
TEST(StreamAdmissionTest, OfAnAddressOverItsShareAnIdleSlotGoesFirstThenTheNewest) {
  const PeerAddress set = admissionPeer("10.0.0.1");
  auto closedBy = [](StreamAdmission& admission, uint64_t id, const PeerAddress& from, double now) {
    const Decision d = admission.arrive(id, from, now);
    return d.closed.size() == 1 ? std::optional<Handover>(d.closed.front()) : std::nullopt;
  };
  {
    // Ten of the set: four idle among six watching; six others fill it.
    StreamAdmission admission(limits(16, 4, 4, 64));
    const std::set<uint64_t> idle{2, 4, 7, 9};
    for (uint64_t id = 1; id <= 10; ++id) ASSERT_EQ(admission.arrive(id, set, 0), promoting({id}));
    for (uint64_t id = 11; id <= 16; ++id) ASSERT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
    for (uint64_t id = 1; id <= 10; ++id) admission.progress(id, idle.contains(id) ? shutAt(0) : at(0, 4000), double(id) / 10);
    std::vector<uint64_t> closed;
    for (uint64_t id = 17; id <= 22; ++id) {
      const auto h = closedBy(admission, id, numberedPeer(int(id)), 5);
      ASSERT_TRUE(h && h->overShare) << id;
      closed.push_back(h->from);
    }
    // The idle ones, longest standing first, then the newest watching.
    EXPECT_EQ(closed, (std::vector<uint64_t>{2, 4, 7, 9, 10, 8}));
  }
  {
    // The crew's four came before a hog's 56 behind the same router; all read.
    StreamAdmission admission(limits(64, 4, 4, 64));
    for (uint64_t id = 1; id <= 60; ++id) ASSERT_EQ(admission.arrive(id, set, 0), promoting({id}));
    for (uint64_t id = 61; id <= 64; ++id) ASSERT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
    for (uint64_t id = 1; id <= 64; ++id) admission.progress(id, at(0, 4000), 0);
    for (uint64_t id = 65; id <= 120; ++id) {
      const auto h = closedBy(admission, id, numberedPeer(int(id)), 1);
      ASSERT_TRUE(h && h->overShare) << id;
      EXPECT_GT(h->from, 4u) << "a crew's viewer closed for " << id;
    }
    for (uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(admission.holdsSlot(id)) << id;
  }
  {
    // Five readers of one address beside 59 that stood still 100 s: those go.
    StreamAdmission admission(limits(64, 4, 4, 64));
    for (uint64_t id = 1; id <= 5; ++id) ASSERT_EQ(admission.arrive(id, set, 0), promoting({id}));
    for (uint64_t id = 6; id <= 64; ++id) ASSERT_EQ(admission.arrive(id, numberedPeer(int(id)), 0), promoting({id}));
    for (uint64_t id = 1; id <= 64; ++id) admission.progress(id, id <= 5 ? at(0, 4000) : shutAt(0), 0);
    for (uint64_t id = 65; id <= 70; ++id) {
      const auto h = closedBy(admission, id, numberedPeer(int(id)), 100);
      ASSERT_TRUE(h) << id;
      EXPECT_FALSE(h->overShare);
      EXPECT_GT(h->from, 5u) << "a reader closed for " << id;
    }
    for (uint64_t id = 1; id <= 5; ++id) EXPECT_TRUE(admission.holdsSlot(id)) << id;
  }
}

// A freed slot goes to a waiting connection from an address under its
// share, the oldest first, before one that would put its address over it.
TEST(StreamAdmissionTest, FreedSlotGoesToOneUnderItsShareThenTheOldest) {
  StreamAdmission admission(limits(4, 2, 4, 64));
  const PeerAddress a = admissionPeer("10.0.0.1"), b = admissionPeer("10.0.0.2"), c = admissionPeer("10.0.0.3");
  ASSERT_EQ(admission.arrive(1, a, 0), promoting({1}));
  ASSERT_EQ(admission.arrive(2, a, 0), promoting({2}));
  ASSERT_EQ(admission.arrive(3, b, 0), promoting({3}));
  ASSERT_EQ(admission.arrive(4, c, 0), promoting({4}));
  ASSERT_EQ(admission.arrive(5, a, 0), Decision{});  // a at its limit
  ASSERT_EQ(admission.arrive(6, b, 0), Decision{});  // full, one below a only
  ASSERT_EQ(admission.arrive(7, c, 0), Decision{});
  // b's viewer leaves: b holds none now, so its waiting one goes first.
  EXPECT_EQ(admission.leave(3, 1), promoting({6}));
  // c's: c holds none; 7 before a's older 5, whose address holds two.
  EXPECT_EQ(admission.leave(4, 1), promoting({7}));
  // One of a's: a holds one now, b and c one each; 5 is the only one waiting.
  EXPECT_EQ(admission.leave(1, 1), promoting({5}));
  EXPECT_EQ(admission.leave(99, 1), Decision{});  // unknown
  EXPECT_EQ(admission.leave(5, 1), Decision{});   // nobody waits
  EXPECT_EQ(admission.viewerCount(), 3);
}

// A waiting connection is never dropped for one that came later: a full
// waiting list, or an address's full share of it, refuses the newcomer,
// so a flood from fresh addresses cannot push out the one connection of
// another, nor can an address's own later connections push out its first.
TEST(StreamAdmissionTest, FullWaitingListRefusesTheNewcomer) {
  StreamAdmission admission(limits(1, 1, 3, 6));
  ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
  uint64_t id = 2;
  const uint64_t lone = id;
  ASSERT_FALSE(admission.arrive(id++, admissionPeer("10.0.0.50"), 0).refused);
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
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(admission.arrive(++id, numberedPeer(100 + i), 0).refused);
  EXPECT_TRUE(admission.isWaiting(lone));
  EXPECT_EQ(admission.waitingCount(), 6);
  // The slot that frees goes to the one waiting longest; then the list has
  // room, and an address below its bound waits again.
  EXPECT_EQ(admission.leave(1, 0), promoting({lone}));
  EXPECT_FALSE(admission.arrive(++id, admissionPeer("10.0.0.3"), 0).refused);
  EXPECT_TRUE(admission.isWaiting(id));

  // Limits of nothing waiting: the newcomer itself goes.
  for (const auto& none : {limits(1, 1, 0, 0), limits(1, 1, 0, 4)}) {
    StreamAdmission admission(none);
    ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
    EXPECT_TRUE(admission.arrive(2, admissionPeer("10.0.0.2"), 0).refused);
    EXPECT_EQ(admission.waitingCount(), 0);
  }
}

// A freed slot goes to a waiting connection that is not in the middle of
// a message before one stuck there; one stuck keeps its place against a
// later newcomer all the same (an unfinished message closes it in its time).
TEST(StreamAdmissionTest, StalledWaitingConnectionsComeLastButKeepTheirPlaces) {
  StreamAdmission admission(limits(1, 1, 2, 64));
  ASSERT_EQ(admission.arrive(1, admissionPeer("10.0.0.1"), 0), promoting({1}));
  const PeerAddress c = admissionPeer("10.0.0.3");
  ASSERT_EQ(admission.arrive(8, c, 0), Decision{});
  ASSERT_EQ(admission.arrive(9, c, 0), Decision{});
  admission.received(8, true);
  admission.received(9, false);
  EXPECT_TRUE(admission.arrive(10, c, 0).refused);
  EXPECT_TRUE(admission.isWaiting(8) && admission.isWaiting(9));
  EXPECT_EQ(admission.leave(1, 0), promoting({9}));  // before the older, stalled 8
}

// An address whose connection was closed for standing still waits behind
// the others for ten minutes; one that left by itself does not. The
// addresses remembered are bounded, the soonest forgiven forgotten first.
TEST(StreamAdmissionTest, ClosedForStandingStillComesBackBehind) {
  const PeerAddress bad = admissionPeer("10.0.0.66"), good = admissionPeer("10.0.0.7"), other = admissionPeer("10.0.0.8");
  StreamAdmission admission(limits(1, 1, 4, 64));
  ASSERT_EQ(admission.arrive(1, bad, 0), promoting({1}));
  admission.progress(1, shutAt(4000), 0);
  ASSERT_EQ(admission.arrive(2, good, 1), Decision{});
  ASSERT_EQ(admission.check(60), promoting({2}, {{1, 2}}));
  ASSERT_EQ(admission.arrive(3, bad, 60), Decision{});
  ASSERT_EQ(admission.arrive(4, other, 61), Decision{});
  EXPECT_EQ(admission.leave(2, 100), promoting({4}));  // not the older 3
  EXPECT_EQ(admission.leave(4, 100), promoting({3}));
  // It leaves by itself: nothing held against it.
  admission.progress(3, shutAt(0), 100);
  ASSERT_EQ(admission.arrive(5, good, 110), Decision{});
  ASSERT_EQ(admission.leave(3, 120), promoting({5}));
  // Ten minutes after it was closed it waits in its turn again.
  ASSERT_EQ(admission.arrive(6, bad, 650), Decision{});
  ASSERT_EQ(admission.arrive(7, other, 655), Decision{});
  EXPECT_EQ(admission.leave(5, 659.9), promoting({7}));
  ASSERT_EQ(admission.arrive(8, other, 660), Decision{});
  EXPECT_EQ(admission.leave(7, 660), promoting({6}));

  Limits few = limits(1, 1, 4, 64);
  few.rememberedAddresses = 2;
  StreamAdmission bounded(few);
  ASSERT_EQ(bounded.arrive(1, numberedPeer(1), 0), promoting({1}));
  for (uint64_t id = 2; id <= 4; ++id) {
    const double at = 100.0 * double(id - 1);
    bounded.progress(id - 1, shutAt(0), at);
    ASSERT_EQ(bounded.arrive(id, numberedPeer(int(id)), at), Decision{});
    ASSERT_EQ(bounded.check(at + 100), promoting({id}, {{id - 1, id}}));
  }
  EXPECT_EQ(bounded.rememberedCount(), 2);
  // 1 was forgotten first: it waits in its turn, 2 behind.
  ASSERT_EQ(bounded.arrive(5, numberedPeer(2), 400), Decision{});
  ASSERT_EQ(bounded.arrive(6, numberedPeer(1), 400), Decision{});
  EXPECT_EQ(bounded.leave(4, 400), promoting({6}));
}

// One arrival may find a slot due, hand it to one waiting before it, and
// be refused itself, all in one decision: every change it made is in it.
TEST(StreamAdmissionTest, OneArrivalReturnsEveryChangeItMade) {
  StreamAdmission admission(limits(2, 4, 4, 64));
  const PeerAddress a = admissionPeer("10.0.0.1"), b = admissionPeer("10.0.0.2"), c = admissionPeer("10.0.0.3");
  ASSERT_EQ(admission.arrive(1, a, 0), promoting({1}));
  ASSERT_EQ(admission.arrive(2, a, 0), promoting({2}));
  admission.progress(1, shutAt(0), 0);
  ASSERT_EQ(admission.arrive(3, c, 1), Decision{});
  for (uint64_t id = 4; id <= 7; ++id) ASSERT_EQ(admission.arrive(id, b, 2), Decision{});
  Decision d = promoting({3}, {{1, 3}});
  d.refused = true;
  EXPECT_EQ(admission.arrive(8, b, 60), d);
  EXPECT_EQ(admission.slotHolders(), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(admission.waitingConnections(), (std::vector<uint64_t>{4, 5, 6, 7}));
  // With nobody waiting before it, an arrival takes a slot due itself.
  admission.progress(2, shutAt(0), 60);
  admission.progress(3, shutAt(0), 60);
  for (uint64_t id = 4; id <= 7; ++id) ASSERT_EQ(admission.leave(id, 60), Decision{});
  EXPECT_EQ(admission.arrive(9, b, 120), promoting({9}, {{2, 9}}));
}

// A peer on the far side of a connection, as its kernel and its program
// behave, and our side's queue and kernel sending the stream to it, from
// when it got its slot. Its kernel holds at most `capacity` bytes unread
// and offers `ratio` of its free room (an older Linux half, a newer one
// nearly all), never more than it has grown to (from `initial`, by twice
// each byte that comes, up to `ratio` of its buffer as it was when the
// connection opened, or as it is now when `clampFollows`) nor than its
// window scale expresses; nothing once less than half is free and less
// than a segment or a sixteenth of it. It never moves its edge back, tells
// of room its program freed once that doubles what it offers (or when a
// window probe asks), and its program may grow its buffer once. Our kernel
// sends once the window holds a segment (at most half the largest window
// offered), else probes, backing off from 0.2 s to 120 s.
struct ModelPeer {
  int64_t capacity = 0;
  double ratio = 0.5;
  int64_t initial = 0;
  int64_t segment = 0;
  int64_t windowLimit = 0;
  bool clampFollows = false;
  std::optional<std::pair<double, int64_t>> grows;  // when after its start, to what capacity
  bool autotuned = false;                           // its kernel doubles its buffer as its program reads it, up to 6 MB
  int64_t readSinceGrown = 0;
  double rate = 0;                                  // what its program reads a second, outside its pauses
  std::vector<std::pair<double, double>> pauses;    // after its start
  double streamRate = 0;                            // bytes a second, a picture every 0.1 s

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
  double startedAt = 0;
  double edgeMovedAt = 0;  // its edge last moved
  int64_t startEdge = 0;   // where its edge was when it got its slot
  double lastTaking = 0;   // it last let us send further, had room for a segment, or had all it was given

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
      lastTaking = edgeMovedAt = now;
      largest = std::max(largest, edge - received);
    }
  }
  bool reading(double t) const {
    return rate > 0 && std::none_of(pauses.begin(), pauses.end(), [&](const auto& p) { return t >= p.first && t < p.second; });
  }
  void start(double now) {
    startedAt = lastTaking = edgeMovedAt = now;
    clamp = int64_t(ratio * double(capacity));
    grown = std::min(initial, clamp);
    tellWindow(now);
    startEdge = edge;
  }
  // Its edge has moved since it got its slot: its kernel or its program took something.
  bool tookAny() const { return edge > startEdge; }
  void deliver(int64_t out, double now) {
    sent += out;
    notSent -= out;
    received += out;
    held += out;
    grown = std::min(clamp, grown + 2 * out);
    tellWindow(now);
  }
  // One step of `dt` seconds; a picture is made when `picture`.
  void step(double now, double dt, bool picture) {
    const double t = now - startedAt;
    if (grows && t >= grows->first) {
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
    if (reading(t)) {
      readCarry += rate * dt;
      const int64_t r = std::min(held, int64_t(readCarry));
      readCarry = std::min(readCarry - double(r), rate);
      held -= r;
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

// The kinds of peers in the model.
enum class Kind { neverReads, keepsUp, pauses, slow, flood };

// A random peer of `kind`; its buffer of 4 KB to 16 MB or autotuned, grown
// by its program at any moment or not.
ModelPeer randomModelPeer(std::mt19937& random, Kind kind) {
  auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  auto pick = [&](double chance) { return uniform(0, 1) < chance; };
  ModelPeer peer;
  const bool autotuned = pick(0.3);
  peer.capacity = autotuned ? 131072 : int64_t(std::exp(uniform(std::log(4096.0), std::log(16e6))));
  peer.ratio = std::array{0.5, 0.9, 1.0}[size_t(uniform(0, 3))];
  peer.segment = pick(0.5) ? 1448 : 65483;
  peer.initial = pick(0.5) ? int64_t(peer.ratio * double(peer.capacity)) : std::min<int64_t>(10 * peer.segment, 65535);
  int scale = autotuned ? 10 : 0;
  while ((int64_t(65535) << scale) < peer.capacity && scale < 14) ++scale;
  peer.windowLimit = int64_t(65535) << scale;
  peer.clampFollows = pick(0.5);
  peer.streamRate = uniform(100e3, 1.2e6);
  peer.autotuned = autotuned && kind != Kind::neverReads && kind != Kind::flood;
  if (kind != Kind::flood && pick(0.3))
    peer.grows = {{uniform(0, 60), int64_t(std::exp(uniform(std::log(65536.0), std::log(16e6))))}};
  if (kind == Kind::keepsUp) peer.rate = peer.streamRate * uniform(1, 20);
  if (kind == Kind::pauses) {  // as a viewer app: all that has come, at once, 1-15 s, then 20-55 s not at all
    peer.rate = 1e9;
    for (double at = uniform(1, 15); at < 2000; at += uniform(1, 15)) {
      const double length = uniform(20, 55);
      peer.pauses.push_back({at, at + length});
      at += length;
    }
  }
  if (kind == Kind::slow) peer.rate = peer.streamRate * uniform(0.2, 1);
  return peer;
}

// Random peers against the rule, on a server of eight slots, an address's
// share two: readers on three addresses, and four behind a fourth that
// came while slots were free, that keep up, pause 20-55 s
// between reads of 1-15 s, or read slowly; peers that never read and
// connect again when closed; floods of fresh addresses at 4 and 20 a
// second; newcomers that connect again when refused or while they wait;
// buffers grown at any moment. A slot may change hands in two ways only.
// Its address held more than its share of a full server, the most of any
// address, no viewer of any address had stood past its time and none of
// that address had stood still longer than it (as what each peer took
// tells), and it went to one from an address under its share that was not
// closed for standing still in the last ten minutes. Or its edge had stood still 60 s (10 s while
// the waiting list was more than half full, only if its edge never moved
// since it got its slot), and it was no reader that keeps up, pauses or
// reads slowly, flood or not. It fails on any other, when a full server
// has one waiting under its share, not come back so, while an address is
// over it, when a
// viewer's edge stood past its time on a full server while anyone waited,
// and when the slot holders or waiting connections that the decisions told
// of differ from the admission's own.
TEST(StreamAdmissionTest, RandomPeersAgainstTheRule) {
  constexpr double dt = 0.01, end = 900;
  constexpr double margin = 0.25 + 0.1 + 1e-6;  // a check's interval and a picture's
  int closedNeverReaders = 0, closedTookNothing = 0, refusedCount = 0, floods = 0, grownBuffers = 0;
  int closedOverShare = 0, readersOverShare = 0;
  std::map<Kind, int> admittedKinds;
  for (const unsigned seed : {94u, 7u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
    const Limits rule = limits(8, 2, 2, 8);
    StreamAdmission admission(rule);
    struct Peer {
      Kind kind;
      int address;
      ModelPeer model;
      double arrivedAt = 0;
      bool reconnects = false;  // when closed or refused, at once
      std::optional<double> givesUpAt;  // while waiting: leaves and connects again
    };
    std::map<uint64_t, Peer> peers;  // every connection the admission holds
    std::set<uint64_t> served, waiting;  // as the decisions told
    std::vector<std::pair<double, Peer>> comingBack;  // connect again then
    uint64_t nextId = 1;
    std::map<int, double> cameBackUntil;  // addresses closed for standing still
    int nextFloodAddress = 100000;
    std::vector<std::pair<double, std::pair<double, double>>> floodSpans;  // from, to, rate

    auto flooded = [&](size_t count) { return 2 * int(count) > rule.waiting; };
    auto heldByAddress = [&] {
      std::map<int, int> held;
      for (uint64_t id : served) ++held[peers.at(id).address];
      return held;
    };
    auto cameBack = [&](int address, double now) {
      const auto it = cameBackUntil.find(address);
      return it != cameBackUntil.end() && now < it->second;
    };
    auto promote = [&](uint64_t id, double now) {
      ASSERT_TRUE(waiting.contains(id)) << id;
      waiting.erase(id);
      served.insert(id);
      Peer& p = peers.at(id);
      p.model.start(now);
      p.givesUpAt.reset();
      ++admittedKinds[p.kind];
      admission.progress(id, p.model.observed(), now);
    };
    // Free slots are given before any changes hands.
    auto apply = [&](const Decision& d, std::optional<uint64_t> newcomer, double now, bool floodedNow) {
      std::set<uint64_t> handedTo;
      for (const Handover& h : d.closed) handedTo.insert(h.to);
      for (uint64_t id : d.promoted)
        if (!handedTo.contains(id)) promote(id, now);
      for (const Handover& h : d.closed) {
        ASSERT_TRUE(served.contains(h.from)) << h.from;
        ASSERT_TRUE(waiting.contains(h.to)) << h.to;
        Peer& idle = peers.at(h.from);
        if (h.overShare) {
          auto held = heldByAddress();
          const int from = held[idle.address];
          ASSERT_EQ(int(served.size()), rule.viewers);
          ASSERT_GT(from, rule.viewersPerAddress);
          ASSERT_LT(held[peers.at(h.to).address], rule.viewersPerAddress);
          ASSERT_FALSE(cameBack(peers.at(h.to).address, now));
          for (const auto& [address, n] : held) ASSERT_LE(n, from) << address;
          // Judged by what the viewers took: no viewer of any address
          // stood past its time, and none of this address had stood still
          // longer than the one closed.
          const double closedStill = now - idle.model.lastTaking;
          for (uint64_t id : served) {
            const ModelPeer& other = peers.at(id).model;
            const bool shorter = floodedNow && !other.tookAny();
            ASSERT_LT(now - other.lastTaking, (shorter ? rule.standingStillFlooded : rule.standingStill) + margin)
                << "a slot over the share closed at " << now << " beside one standing past its time: " << other.describe();
            if (id != h.from && peers.at(id).address == idle.address) {
              ASSERT_LE(now - other.lastTaking, closedStill + margin)
                  << "closed at " << now << " after " << closedStill << " s still: " << idle.model.describe()
                  << "; kept: " << other.describe();
            }
          }
          ++closedOverShare;
          readersOverShare += idle.kind != Kind::neverReads && idle.kind != Kind::flood;
        } else {
          const double still = now - idle.model.edgeMovedAt;
          const bool tookNothing = !idle.model.tookAny();
          ASSERT_GE(still, floodedNow && tookNothing ? rule.standingStillFlooded : rule.standingStill)
              << (tookNothing ? "took nothing, " : "took something, ") << idle.model.describe();
          ASSERT_TRUE(idle.kind == Kind::neverReads || idle.kind == Kind::flood)
              << "a reader closed at " << now << (floodedNow ? " during a flood: " : ": ") << idle.model.describe();
          ++closedNeverReaders;
          closedTookNothing += floodedNow && tookNothing && still < rule.standingStill;
          cameBackUntil[idle.address] = now + rule.cameBackFor;
        }
        if (idle.reconnects) comingBack.push_back({now, Peer{idle.kind, idle.address, randomModelPeer(random, idle.kind), 0, true, std::nullopt}});
        served.erase(h.from);
        peers.erase(h.from);
        promote(h.to, now);
      }
      if (d.refused) {
        ASSERT_TRUE(newcomer);
        ++refusedCount;
        const Peer& p = peers.at(*newcomer);
        if (p.reconnects) comingBack.push_back({now + uniform(0, 2), Peer{p.kind, p.address, randomModelPeer(random, p.kind), 0, true, std::nullopt}});
        waiting.erase(*newcomer);
        peers.erase(*newcomer);
      }
      ASSERT_EQ(admission.slotHolders(), std::vector<uint64_t>(served.begin(), served.end()));
      ASSERT_EQ(admission.waitingConnections(), std::vector<uint64_t>(waiting.begin(), waiting.end()));
      floods += d.floodBegan;
      // A full server has nobody waiting under its share while an address
      // is over it, but from an address that came back.
      if (int(served.size()) < rule.viewers) return;
      auto held = heldByAddress();
      if (std::none_of(held.begin(), held.end(), [&](const auto& a) { return a.second > rule.viewersPerAddress; })) return;
      for (uint64_t w : waiting) {
        if (cameBack(peers.at(w).address, now)) continue;
        std::string state;
        for (const auto& [address, n] : held) state += " " + std::to_string(address) + ":" + std::to_string(n);
        ASSERT_GE(held[peers.at(w).address], rule.viewersPerAddress)
            << "waiting " << w << " from " << peers.at(w).address << " at " << now << ", held" << state << ", promoted "
            << d.promoted.size() << ", closed " << d.closed.size() << ", refused " << d.refused << ", newcomer "
            << newcomer.value_or(0);
      }
    };
    auto arrive = [&](Peer peer, double now) {
      const uint64_t id = nextId++;
      peer.arrivedAt = now;
      if (peer.kind != Kind::flood && uniform(0, 1) < 0.3) peer.givesUpAt = now + 2;  // a viewer app that tries again
      grownBuffers += bool(peer.model.grows);
      const bool floodedNow = flooded(waiting.size() + 1);
      peers.emplace(id, std::move(peer));
      waiting.insert(id);
      apply(admission.arrive(id, PeerAddress::of(QHostAddress(quint32(0x0A000000 + peers.at(id).address))), now), id, now,
            floodedNow);
    };
    auto leave = [&](uint64_t id, double now) {
      served.erase(id);
      waiting.erase(id);
      peers.erase(id);
      apply(admission.leave(id, now), std::nullopt, now, flooded(waiting.size()));
    };
    // A server full of readers and never-readers, readers on three addresses.
    auto reader = [&](Kind kind) { return Peer{kind, int(uniform(1, 4)), randomModelPeer(random, kind), 0, true, std::nullopt}; };
    for (Kind kind : {Kind::keepsUp, Kind::pauses, Kind::slow, Kind::pauses}) arrive(reader(kind), 0);
    // A set's readers behind one router, in while slots are free.
    for (Kind kind : {Kind::keepsUp, Kind::pauses, Kind::slow, Kind::keepsUp})
      arrive(Peer{kind, 4, randomModelPeer(random, kind), 0, true, std::nullopt}, 0);
    for (int i = 0; i < 6; ++i) arrive(Peer{Kind::neverReads, 10 + i, randomModelPeer(random, Kind::neverReads), 0, true, std::nullopt}, 0);
    for (double from = uniform(60, 200); from < end; from += uniform(150, 300)) {
      const double length = uniform(20, 60);
      floodSpans.push_back({from, {from + length, uniform(0, 1) < 0.5 ? 4.0 : 20.0}});
    }
    double nextFlood = 0;
    for (int i = 1; i * dt < end; ++i) {
      if (HasFatalFailure()) return;
      const double now = i * dt;
      const bool picture = i % 10 == 0, checking = i % 25 == 0;
      for (uint64_t id : served) {
        Peer& p = peers.at(id);
        p.model.step(now, dt, picture);
        if (picture || checking) admission.progress(id, p.model.observed(), now);
      }
      // Arrivals: those coming back, floods, a reader now and then.
      std::vector<Peer> due;
      for (auto it = comingBack.begin(); it != comingBack.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        due.push_back(std::move(it->second));
        it = comingBack.erase(it);
      }
      for (Peer& p : due) arrive(std::move(p), now);
      for (const auto& [from, span] : floodSpans) {
        if (now < from || now >= span.first || now < nextFlood) continue;
        arrive(Peer{Kind::flood, nextFloodAddress++, randomModelPeer(random, Kind::flood), 0, false, std::nullopt}, now);
        nextFlood = now + 1 / span.second;
      }
      if (uniform(0, 1) < dt / 20) arrive(reader(std::array{Kind::keepsUp, Kind::pauses, Kind::slow}[size_t(uniform(0, 3))]), now);
      // Readers leave now and then; those waiting may give up and try again.
      for (uint64_t id : std::vector<uint64_t>(served.begin(), served.end()))
        if (peers.at(id).kind != Kind::neverReads && uniform(0, 1) < dt / 600) leave(id, now);
      for (uint64_t id : std::vector<uint64_t>(waiting.begin(), waiting.end())) {
        const Peer& p = peers.at(id);
        if (!p.givesUpAt || now < *p.givesUpAt) continue;
        comingBack.push_back({now, Peer{p.kind, p.address, randomModelPeer(random, p.kind), 0, true, std::nullopt}});
        leave(id, now);
      }
      if (!checking) continue;
      apply(admission.check(now), std::nullopt, now, flooded(waiting.size()));
      // Nobody stands past its time on a full server while anyone waits.
      if (int(served.size()) < rule.viewers || waiting.empty()) continue;
      for (uint64_t id : served) {
        const Peer& p = peers.at(id);
        const bool shorter = flooded(waiting.size()) && !p.model.tookAny();
        ASSERT_LT(now - p.model.lastTaking, (shorter ? rule.standingStillFlooded : rule.standingStill) + margin)
            << "at " << now << ": " << p.model.describe();
      }
    }
  }
  for (const auto& [kind, count] : admittedKinds) EXPECT_GT(count, 0) << int(kind);
  EXPECT_GT(closedNeverReaders, 0);
  EXPECT_GT(closedTookNothing, 0);
  EXPECT_GT(refusedCount, 0);
  EXPECT_GT(floods, 0);
  EXPECT_GT(grownBuffers, 0);
  EXPECT_GT(readersOverShare, 0);
  std::printf("never-readers closed for standing still: %d, of them by a flood's shorter time: %d; slots of addresses "
              "over their share: %d, of them readers': %d; newcomers refused: %d; floods told: %d\n",
              closedNeverReaders, closedTookNothing, closedOverShare, readersOverShare, refusedCount, floods);
}

}  // namespace
}  // namespace ox
