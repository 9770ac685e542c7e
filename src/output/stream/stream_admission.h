#pragma once
// Who among the stream's connections holds a viewer slot. The port is open
// to the whole network, so no peer may keep the others out, and no viewer
// may be pushed out by a connection that has shown nothing yet.
//
// A connection shows it is a viewer by sending a whole message or by
// reading what it is sent. Only a connection that has sent nothing and read
// nothing for `idleAfter` seconds since it got its slot is idle; a full
// server gives its slot to a newcomer, or to the first connection waiting,
// and never any other: one that sent its hello keeps its slot however long
// it then stops reading, a new one has the idle time to show itself, and
// one stuck in the middle of a message is closed at its deadline anyway.
// An address holds a few slots at most; everyone else waits, in a list
// bounded per address and in all, whose oldest entry goes when it is full,
// not the newcomer.
#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QHostAddress;

namespace ox {

// A peer's host address in IPv6 form (IPv4 as ::ffff:a.b.c.d).
struct PeerAddress {
  std::array<uint8_t, 16> bytes{};
  auto operator<=>(const PeerAddress&) const = default;
  static PeerAddress of(const QHostAddress& address);
};

class StreamAdmission {
 public:
  struct Limits {
    int viewers = 16;
    int viewersPerAddress = 4;
    int waitingPerAddress = 4;
    int waiting = 64;
    double idleAfter = 5.0;  // seconds without sending or reading
  };
  struct Arrival {
    bool admitted = false;            // holds a viewer slot now; else it waits
    std::optional<uint64_t> evicted;  // the viewer whose slot it took
    std::optional<uint64_t> dropped;  // the waiting connection dropped to make room for it
  };
  // An idle viewer's slot goes to a waiting connection.
  struct Handover {
    uint64_t idle = 0;
    uint64_t waiting = 0;
    bool operator==(const Handover&) const = default;
  };

  StreamAdmission() = default;
  explicit StreamAdmission(Limits limits) : limits_(limits) {}

  // A new connection; `id` is not known yet. The evicted and dropped
  // connections are forgotten here: the caller closes them.
  Arrival arrive(uint64_t id, const PeerAddress& address, double now);
  // A connection is gone (unknown ids are ignored). Returns the waiting
  // connections that hold a viewer slot now, in the order they got it.
  std::vector<uint64_t> leave(uint64_t id, double now);
  // Gives the slots of idle viewers to waiting connections; the idle ones
  // are forgotten here: the caller closes them.
  std::vector<Handover> handOverIdleSlots(double now);
  void clear() { entries_.clear(); }

  // The connection sent bytes: whether a message is whole now, and whether
  // one is begun and not finished.
  void received(uint64_t id, bool wholeMessage, bool midMessage);
  // The connection took bytes it was sent.
  void read(uint64_t id, double now);

  bool holdsSlot(uint64_t id) const;
  bool isWaiting(uint64_t id) const;
  int viewerCount() const;
  int waitingCount() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    PeerAddress address;
    uint64_t order = 0;  // arrival order: lower is older
    bool viewer = false;
    bool sentAnything = false;
    bool sentWholeMessage = false;
    bool midMessage = false;
    double slotSince = 0;
    double lastRead = -1e300;
  };
  struct Held {
    int viewers = 0;
    int waiting = 0;
  };
  bool idle(const Entry& e, double now) const {
    return e.viewer && !e.sentAnything && now - std::max(e.slotSince, e.lastRead) >= limits_.idleAfter;
  }
  std::map<PeerAddress, Held> heldByAddress() const;
  // The idle viewer whose slot a connection from `address` takes, if any.
  std::optional<uint64_t> victimFor(const PeerAddress& address, double now) const;
  // The first to go of the address with the most waiting, ties going to
  // the address whose oldest is oldest.
  std::optional<uint64_t> waitingToDrop() const;
  // Of an address's waiting connections: one mid-message first, then one
  // without a whole message, then the oldest.
  std::optional<uint64_t> waitingToDrop(const PeerAddress& address) const;
  // Waiting connections, the first to get a slot first: fewest slots at
  // its address, then not stuck mid-message, then one that has sent a
  // whole message, then the oldest.
  std::vector<uint64_t> waitingInPromotionOrder() const;
  void promote(uint64_t id, double now);

  Limits limits_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextOrder_ = 0;
};

}  // namespace ox
