#pragma once
// Who among the stream's connections holds a viewer slot. The port is open
// to the whole network, so no peer address may keep the others out: an
// address holds a few slots at most; a full server gives a newcomer from an
// address below its share the slot of the oldest viewer of the address that
// holds the most; everyone else waits, in a list bounded per address and in
// all, whose oldest entry goes when it is full, not the newcomer. Within
// an address, a connection stuck in the middle of a message (a stalled
// peer, closed at its deadline anyway) goes first, then one that has not
// sent a whole message yet, then the oldest: peers stalling on a viewer's
// own address do not push that viewer out.
// Keyed on the address itself, so one peer is one peer whatever text its
// address is written as. Plain logic: the server acts on what it returns.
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
  };
  struct Arrival {
    bool admitted = false;            // holds a viewer slot now; else it waits
    std::optional<uint64_t> evicted;  // the viewer whose slot it took
    std::optional<uint64_t> dropped;  // the waiting connection dropped to make room for it
  };

  StreamAdmission() = default;
  explicit StreamAdmission(Limits limits) : limits_(limits) {}

  // A new connection; `id` is not known yet. The evicted and dropped
  // connections are forgotten here: the caller closes them.
  Arrival arrive(uint64_t id, const PeerAddress& address);
  // A connection is gone (unknown ids are ignored). Returns the waiting
  // connections that hold a viewer slot now, in the order they got it.
  std::vector<uint64_t> leave(uint64_t id);
  void clear() { entries_.clear(); }
  // Whether the connection has begun a message it has not finished.
  void setMidMessage(uint64_t id, bool midMessage);
  // The connection has sent a whole message.
  void setSentWholeMessage(uint64_t id);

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
    bool midMessage = false;
    bool sentWholeMessage = false;
  };
  struct Held {
    int viewers = 0;
    int waiting = 0;
  };
  std::map<PeerAddress, Held> heldByAddress() const;
  // The first to go of the address holding the most viewers (or waiting
  // connections), ties going to the address whose oldest is oldest.
  std::optional<uint64_t> firstToGoOfLargest(bool viewers) const;
  // Of an address's viewers (or waiting connections): one mid-message
  // first, then one without a whole message, then the oldest.
  std::optional<uint64_t> firstToGo(const PeerAddress& address, bool viewer) const;
  std::optional<uint64_t> nextToPromote() const;

  Limits limits_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextOrder_ = 0;
};

}  // namespace ox
