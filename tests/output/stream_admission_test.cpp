#include "output/stream/stream_admission.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <string>

namespace ox {
namespace {

PeerAddress admissionPeer(const char* text) { return PeerAddress::of(QHostAddress(QString::fromLatin1(text))); }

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

// A full server gives a newcomer only an idle slot; of slots idle as long,
// one from the address holding the most, its oldest first. Before the
// connections there have been idle long enough, or when the newcomer's
// address is at its limit, it waits.
TEST(StreamAdmissionTest, FullServerGivesOnlyIdleSlots) {
  StreamAdmission admission;
  uint64_t id = 1;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(admission.arrive(id++, admissionPeer(address), 0).admitted);
  ASSERT_EQ(admission.viewerCount(), 16);
  // Bytes wait for every one of them from the start; none takes any.
  for (uint64_t viewer = 1; viewer <= 16; ++viewer) admission.progress(viewer, 0, 100, true, 0);

  struct Case {
    const char* address;
    double at;
    bool admitted;
    std::optional<uint64_t> evicted;
  };
  const Case cases[] = {
      {"10.0.0.9", 4.9, false, {}},  // nobody idle yet
      {"10.0.0.8", 5, true, 1},      // all hold four: the oldest address gives its oldest
      {"10.0.0.8", 5, true, 5},      // 10.0.0.1 holds three now
      {"10.0.0.8", 5, true, 9},
      {"10.0.0.8", 5, true, 13},
      {"10.0.0.8", 5, false, {}},    // at its limit, and its own are new
      {"10.0.0.1", 5, true, 2},      // the four hold three each: the oldest idle goes, its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " as " + std::to_string(id));
    const auto arrival = admission.arrive(id, admissionPeer(c.address), c.at);
    EXPECT_EQ(arrival.admitted, c.admitted);
    EXPECT_EQ(arrival.evicted, c.evicted);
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
// in our queue 30 s without its taking any, whatever it sent; 5 s when it
// never took a byte and never sent a whole message. Bytes going out up to
// the tail end reported when it began to wait do not count; beyond it they
// do, and start the time again. One with nothing waiting has taken all it
// was given.
TEST(StreamAdmissionTest, OnlyAViewerTakingNothingLosesItsSlot) {
  struct Step {
    double at;
    int64_t wentOut;
    int64_t tailEnd;  // what may still go out without its taking any
  };
  struct Case {
    const char* name;
    bool wholeMessage;
    bool partOfAMessage;
    std::vector<Step> steps;  // bytes waiting in our queue after each
    double newcomerAt;
    bool kept;
  };
  std::vector<Step> every29s;  // each time beyond the tail before
  for (int k = 0; 1 + 29 * k < 600; ++k) every29s.push_back({1.0 + 29 * k, 1000 * k + 500, 1000 * k + 1000});
  const Case cases[] = {
      {"took bytes, then only its tail, 29.9 s", false, false, {{10, 100, 200}, {20, 200, 300}}, 39.9, true},
      {"took bytes, then only its tail, 30 s", false, false, {{10, 100, 200}, {20, 200, 300}}, 40, false},
      {"sent its hello, took bytes, then nothing for 30 s", true, false, {{10, 100, 200}}, 40, false},
      {"sent its hello, never took a byte, 29.9 s", true, false, {{10, 0, 200}}, 39.9, true},
      {"sent its hello, never took a byte, 30 s", true, false, {{10, 0, 200}}, 40, false},
      {"never took a byte, sent nothing, 4.9 s", false, false, {{10, 0, 200}}, 14.9, true},
      {"never took a byte, sent nothing, 5 s", false, false, {{10, 0, 200}}, 15, false},
      {"never took a byte, half a message, 5 s", false, true, {{10, 0, 200}}, 15, false},
      {"took a little every 29 s for ten minutes", false, false, every29s, 600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAdmission admission(StreamAdmission::Limits{1, 1, 4, 64});
    ASSERT_TRUE(admission.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
    if (c.wholeMessage || c.partOfAMessage) admission.received(1, c.wholeMessage, c.partOfAMessage);
    for (const Step& step : c.steps) admission.progress(1, step.wentOut, step.tailEnd, true, step.at);
    const auto arrival = admission.arrive(2, admissionPeer("10.0.0.2"), c.newcomerAt);
    EXPECT_EQ(admission.holdsSlot(1), c.kept);
    EXPECT_EQ(arrival.admitted, !c.kept);
    EXPECT_EQ(arrival.evicted, c.kept ? std::nullopt : std::optional<uint64_t>(1));
    EXPECT_EQ(admission.isWaiting(2), c.kept);
  }

  // Nothing waiting for it: it has taken all it was given, however long ago.
  StreamAdmission upToDate(StreamAdmission::Limits{1, 1, 4, 64});
  ASSERT_TRUE(upToDate.arrive(1, admissionPeer("10.0.0.1"), 0).admitted);
  upToDate.progress(1, 0, 100, true, 1);
  upToDate.progress(1, 100, 100, false, 2);
  EXPECT_FALSE(upToDate.arrive(2, admissionPeer("10.0.0.2"), 1000).admitted);
  EXPECT_TRUE(upToDate.holdsSlot(1));
}

// Of the idle, the one that has taken nothing the longest goes first,
// before an older one, whichever limit made it idle.
TEST(StreamAdmissionTest, TheLongestTakingNothingGoesFirst) {
  StreamAdmission admission(StreamAdmission::Limits{3, 4, 4, 64});
  for (uint64_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(admission.arrive(id, admissionPeer(("10.0.0." + std::to_string(id)).c_str()), 0).admitted);
  admission.progress(1, 100, 200, true, 20);  // took bytes: idle from 50
  admission.progress(2, 0, 200, true, 12);    // never took a byte: idle from 17
  admission.progress(3, 100, 200, true, 5);   // took bytes: idle from 35
  EXPECT_EQ(admission.arrive(4, admissionPeer("10.0.0.4"), 18).evicted, std::optional<uint64_t>(2));
  EXPECT_EQ(admission.arrive(5, admissionPeer("10.0.0.5"), 50).evicted, std::optional<uint64_t>(3));  // 45 s, 1 only 30 s
  EXPECT_TRUE(admission.holdsSlot(1) && admission.holdsSlot(4) && admission.holdsSlot(5));
}

// Fifteen connections for which bytes wait from the start and that take
// none, beside one reading viewer, fill the server: a newcomer waits until
// they are idle, then gets the oldest one's slot, never the reader's; a
// later newcomer takes an idle slot at once. A connection given a slot has
// had nothing to take: it is not idle.
TEST(StreamAdmissionTest, IdleSlotsGoToAnyoneWhoNeedsOne) {
  StreamAdmission admission;
  auto peer = [](int n) { return admissionPeer(("10.0.0." + std::to_string(n)).c_str()); };
  for (uint64_t id = 1; id <= 16; ++id) ASSERT_TRUE(admission.arrive(id, peer(int(id)), 0).admitted);
  const uint64_t reader = 16;
  for (uint64_t id = 1; id < reader; ++id) admission.progress(id, 0, 100, true, 0);
  const auto waiting = admission.arrive(17, peer(17), 1);
  ASSERT_FALSE(waiting.admitted);
  ASSERT_FALSE(waiting.evicted);
  for (double t = 1; t < 5; t += 0.5) {
    admission.progress(reader, int64_t(t * 1000), int64_t(t * 1000), t < 3, t);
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
  perAddress.progress(1, 0, 100, true, 0);
  perAddress.progress(2, 0, 100, true, 1);
  EXPECT_EQ(perAddress.arrive(3, peer(1), 10).evicted, std::optional<uint64_t>(2));
  EXPECT_TRUE(perAddress.holdsSlot(1));
}

}  // namespace
}  // namespace ox
