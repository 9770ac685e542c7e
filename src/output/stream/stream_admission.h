#pragma once
// Who among the stream's connections holds a viewer slot. The port is open
// to the whole network, so no peer may keep the others out, and no viewer
// that takes the stream, however slowly, nor one that pauses less than a
// minute, may be pushed out by peers that take nothing.
//
// While slots are free every connection gets one, however many its
// address holds (a set's viewers behind one router). On a full server a
// connection waiting takes, in this order:
// - a slot that stood still its time (below), of any address;
// - else, if its own address is under its share, a slot of the address
//   most over its share: the one standing still longest, else the newest
//   (a set's viewers were there before whoever came to take the rest),
//   until that address is down to its share. So no one host keeps every
//   slot, however well it reads. Only one from an address that came back
//   (below) takes no slot this way.
//
// Whether a peer reads cannot be known from here: its kernel, its buffer
// and its settings are its own. What can be known is where it lets us send:
// the right edge of its receive window, the bytes it acknowledged plus the
// window it offers (`progress`). A viewer stands still while that edge
// does not move with bytes waiting for it, its window without room for a
// segment (room our kernel has not used is never the peer's doing). Its
// slot goes to the one waiting first, whatever that one's address holds,
// once it has stood still for `standingStill` seconds. While the waiting
// list is more than half full the port is being flooded, and
// `standingStillFlooded` is enough for a viewer whose edge has never moved
// since it got its slot: it has taken nothing. One whose edge has moved
// keeps `standingStill`, flood or not. Of those past their time, a slot of
// an address holding more than its share goes first, then the one standing
// still longest; nothing else of its past counts.
//
// Those without a slot wait, in a list bounded per address and in all, and
// get slots in one order: not from an address that came back, then from
// an address under its share (one at its share would only put its address
// over it, for the next one under its share to take back), then not stuck
// mid-message, then the longest waiting. A waiting connection is never dropped for one that
// came later: when the list, or its address's share of it, is full, the
// newcomer is refused. An address whose connection was closed for
// standing still waits behind the others for `cameBackFor` seconds, so
// peers that never read cannot take turns in the slots ahead of the
// newcomers they keep out.
//
// Admission keeps its own account of who holds a slot and returns every
// change of it as a `Decision`, which the caller applies whole: it greets
// the promoted, closes those whose slots went to others and refuses the
// newcomer.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QHostAddress;

namespace ox {

// Whom a peer's connections count against: its IPv4 address; an IPv6 peer
// beyond our own links by its /64 (a site gets one whole, its hosts pick
// addresses in it freely), on our links by its whole address (every host
// there shares the link's /64). IPv4 is held as ::ffff:a.b.c.d.
struct PeerAddress {
  std::array<uint8_t, 16> bytes{};
  auto operator<=>(const PeerAddress&) const = default;
  static PeerAddress of(const QHostAddress& address, bool onOurLink = false);
};

class StreamAdmission {
 public:
  struct Limits {
    int viewers = 64;
    int viewersPerAddress = 4;           // an address's share of a full server's slots
    int waitingPerAddress = 4;
    int waiting = 64;
    double standingStill = 60.0;         // seconds, before a viewer's slot may go to another
    // The same while the waiting list is more than half full, for a viewer
    // that has taken nothing since it got its slot.
    double standingStillFlooded = 10.0;
    double cameBackFor = 600.0;          // an address closed for standing still waits behind the others
    int rememberedAddresses = 1024;      // of those, the soonest forgiven forgotten first
  };
  // The stream's progress to a connection, as its TCP state shows it.
  struct Progress {
    int64_t wentOut = 0;  // bytes sent to it
    int64_t acked = 0;    // of them, acknowledged by its peer
    // The receive window its peer offered last; none when the system does
    // not tell (then its edge is what it acknowledged).
    std::optional<int64_t> window;
    int64_t segment = 65536;  // our kernel sends once the window holds this much
    bool waiting = false;     // bytes wait for it in our queue or unsent in our kernel
  };
  // A viewer's slot went to a waiting connection.
  struct Handover {
    uint64_t from = 0;
    uint64_t to = 0;
    // Its address held more than its share of a full server; else it
    // stood still its time.
    bool overShare = false;
    bool operator==(const Handover&) const = default;
  };
  // Every change of who holds a slot that one event made.
  struct Decision {
    std::vector<uint64_t> promoted;  // hold a slot now, in the order they got it: greet them
    std::vector<Handover> closed;    // their slots went to others: close them
    bool refused = false;            // the newcomer has no place to wait: close it
    bool floodBegan = false;         // the waiting list has passed half full: say so
    bool operator==(const Decision&) const = default;
  };

  StreamAdmission() = default;
  explicit StreamAdmission(Limits limits) : limits_(limits) {}

  // A new connection; `id` is not known yet. It holds a slot when it is
  // among `promoted`, else it waits unless `refused`.
  Decision arrive(uint64_t id, const PeerAddress& address, double now);
  // A connection is gone (unknown ids are ignored).
  Decision leave(uint64_t id, double now);
  // Hands slots over to those waiting as the rule says; the caller asks
  // every so often, since standing still takes time.
  Decision check(double now);
  void clear();

  // Whether the connection has begun a message and not finished it: those
  // waiting that have come after those that have.
  void received(uint64_t id, bool midMessage);
  void progress(uint64_t id, const Progress& progress, double now);

  bool holdsSlot(uint64_t id) const;
  bool isWaiting(uint64_t id) const;
  // Whether the connection's address holds its share of slots or more.
  bool atItsShare(uint64_t id) const;
  // How long the viewer's edge has stood still with bytes waiting for it.
  std::optional<double> standingFor(uint64_t id, double now) const;
  std::vector<uint64_t> slotHolders() const;
  std::vector<uint64_t> waitingConnections() const;
  int viewerCount() const;
  int waitingCount() const;
  // Whether the waiting list is more than half full.
  bool flooded() const { return 2 * waitingCount() > limits_.waiting; }
  int rememberedCount() const { return int(cameBack_.size()); }
  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    PeerAddress address;
    uint64_t order = 0;  // arrival order: lower is older
    bool viewer = false;
    uint64_t heldFrom = 0;  // when it got its slot, in the same order
    bool midMessage = false;
    bool looked = false;
    int64_t edge = 0;      // the furthest its peer let us send
    bool tookAny = false;  // its edge has moved since it got its slot
    // Since when its edge has stood still with bytes waiting for it.
    std::optional<double> standingSince;
  };
  struct Held {
    int viewers = 0;
    int waiting = 0;
  };
  std::map<PeerAddress, Held> heldByAddress() const;
  bool cameBack(const PeerAddress& address, double now) const;
  void rememberCameBack(const PeerAddress& address, double now);
  // Viewers that have stood still their time.
  std::vector<uint64_t> standingPastTheirTime(double now) const;
  // Of those `standing`, the viewer whose slot goes first, if any: one from
  // an address over its share, then the one standing still longest, then
  // from the address holding the most, then the oldest.
  std::optional<uint64_t> victimFor(const std::vector<uint64_t>& standing, const std::map<PeerAddress, Held>& held,
                                    double now) const;
  // Of the address most over its share, the slot standing still longest,
  // else its newest, if any.
  std::optional<uint64_t> overShareSlot(const std::map<PeerAddress, Held>& held) const;
  // Waiting connections, the first to get a slot first: not from an address
  // that came back, then from an address under its share, then not stuck
  // mid-message, then the longest waiting.
  std::vector<uint64_t> waitingInPromotionOrder(const std::map<PeerAddress, Held>& held, double now) const;
  void promote(uint64_t id, Decision& d);
  // `from`'s slot to the first waiting.
  void handTo(uint64_t from, bool overShare, double now, Decision& d);
  // Free slots to those waiting.
  void fillFreeSlots(double now, Decision& d);
  // On a full server, one slot of the address most over its share to the
  // first waiting, if that one's address is under its share; false when
  // none was handed over.
  bool handOverShare(double now, Decision& d);
  // The slot of a viewer that stood still its time to the first waiting;
  // false when there was none to hand over.
  bool handOverStanding(double now, Decision& d);
  // Free slots, then slots that stood still their time, then slots of
  // addresses over their share, until none is left to hand over.
  void handOver(double now, Decision& d);
  void noteFlood(double now, Decision& d);

  Limits limits_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextOrder_ = 0;
  // Addresses closed for standing still, until when they wait behind.
  std::map<PeerAddress, double> cameBack_;
  // When the waiting list was last more than half full: a flood is told
  // once, and again only after a quiet spell.
  std::optional<double> floodSeen_;
};

}  // namespace ox
