#pragma once
// Who among the stream's connections holds a viewer slot. The port is open
// to the whole network, so no peer may keep the others out, and no viewer
// that takes the stream may be pushed out.
//
// A slot is in use while its connection takes the stream, judged by where
// its peer lets us send (`progress`): the right edge of its receive window,
// the bytes it acknowledged plus the window it offers. A connection is
// taking the stream while that edge moves; its time taking nothing runs
// while bytes wait for it on our side (in our queue, or unsent in our
// kernel) and its window has no room for a segment, and starts again
// whenever the edge moves, whatever our own kernel sends: a window that
// has room our kernel has not used yet (its window probes back off) is
// never the viewer's doing. A full server gives a newcomer, or the first
// connection waiting, the slot of the connection that has taken nothing
// for the longest once that is `idleAfter` seconds (`idleAfterNothing` for
// one that has never read), and never any other: a connection taking the
// stream, however slowly, keeps its slot. Where the server is not full
// nobody is closed for it.
//
// A connection has read once that edge has moved beyond what its kernel
// could hold without reading (`couldHoldUnread`): a kernel takes no more
// than its buffer, offers at least half of what is free, and grows what it
// offers by twice each byte that comes, so its window is at least two
// fifths of its buffer before that fills. A kernel alone moves the edge
// once, as its buffer fills, and so does a buffer its peer grows; a
// reading program moves it for as long as it reads. A window that grows
// past twice the first as bytes are acknowledged, by no more than half as
// much again and from below its ramp, shows a program reading too: a
// kernel grows its window by at least twice each byte that comes until it
// begins to shrink, and grows its buffer only as its program reads. A
// window pinned at the most its window scale can express tells nothing of
// the buffer behind it: such a connection is not taken for a reader. A
// buffer its peer grows step by step may still pass for reading; it loses
// its slot once its edge has stood `idleAfter`. A kernel whose window is
// nearly its whole buffer (newer Linux) would show a reader by that edge
// only once it has read about one and a half buffers' worth; but a kernel
// alone, once it has offered its largest window, moves its edge no further
// than that window has shrunk since (an older Linux by half what comes,
// a newer one not at all): an edge that went beyond by an eighth of that
// window and a segment was moved by a program taking bytes out. A reader
// that pauses while its window still grows shows nothing a kernel alone
// with a larger buffer would not, but it took more of the stream than a
// kernel of its peers' usual size holds: one that never read keeps its
// slot while another viewer that never read took less than half as much.
// That one goes first, once its own 5 s are up, so a newcomer waits only
// until it has stood 5 s or shown that it reads; and a paused reader is
// kept beside connections that hold only what their kernels took.
//
// An address holds a few slots at most; everyone else waits, in a list
// bounded per address and in all. A waiting connection is never dropped
// for one that came later: when the list, or its address's share of it,
// is full, the newcomer is refused. An address whose connection lost its
// slot, or left it, without ever reading waits behind everyone else until
// one of its connections reads, so connections that never read cannot
// take turns in the slots ahead of the newcomers they keep out.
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
    double idleAfter = 30.0;        // seconds taking nothing while bytes wait for it
    double idleAfterNothing = 5.0;  // the same, for one that has never read
    // Addresses remembered for a connection that never read, the oldest
    // forgotten first.
    int rememberedAddresses = 1024;
  };
  // How far a kernel that reads nothing may let us send, given the largest
  // window it offered: two and a half times that, and a segment.
  static constexpr int64_t couldHoldUnread(int64_t largestWindow, int64_t segment) {
    return largestWindow * 5 / 2 + segment;
  }
  // The stream's progress to a connection, as its TCP state shows it.
  struct Progress {
    int64_t wentOut = 0;  // bytes sent to it
    int64_t acked = 0;    // of them, acknowledged by its peer
    // The receive window its peer offered last; none when the system does
    // not tell (then it counts as having read and its edge is what it
    // acknowledged: no guess closes a viewer).
    std::optional<int64_t> window;
    // The largest window its window scale can express.
    int64_t windowLimit = int64_t(65535) << 14;
    int64_t segment = 65536;  // our kernel sends once the window holds this much
    bool waiting = false;     // bytes wait for it in our queue or unsent in our kernel
  };
  // An idle viewer's slot goes to a waiting connection.
  struct Handover {
    uint64_t idle = 0;
    uint64_t waiting = 0;
    bool operator==(const Handover&) const = default;
  };
  struct Arrival {
    bool admitted = false;            // holds a viewer slot now; else it waits
    std::optional<uint64_t> evicted;  // the viewer whose slot it took
    bool refused = false;             // no place for it to wait: the caller closes it
    // Idle slots that went to connections waiting before it, which come
    // first: the idle ones are forgotten, the caller closes them.
    std::vector<Handover> handovers;
  };

  StreamAdmission() = default;
  explicit StreamAdmission(Limits limits) : limits_(limits) {}

  // A new connection; `id` is not known yet. The evicted connection, and
  // the new one when refused, are forgotten here: the caller closes them.
  Arrival arrive(uint64_t id, const PeerAddress& address, double now);
  // A connection is gone (unknown ids are ignored). Returns the waiting
  // connections that hold a viewer slot now, in the order they got it.
  std::vector<uint64_t> leave(uint64_t id);
  // Gives the slots of idle viewers to waiting connections; the idle ones
  // are forgotten here: the caller closes them.
  std::vector<Handover> handOverIdleSlots(double now);
  void clear();

  // The connection sent bytes: whether a message is whole now, and whether
  // one is begun and not finished.
  void received(uint64_t id, bool wholeMessage, bool midMessage);
  void progress(uint64_t id, const Progress& progress, double now);

  bool holdsSlot(uint64_t id) const;
  bool isWaiting(uint64_t id) const;
  bool hasRead(uint64_t id) const;
  int viewerCount() const;
  int waitingCount() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    PeerAddress address;
    uint64_t order = 0;  // arrival order: lower is older
    bool viewer = false;
    bool sentWholeMessage = false;
    bool midMessage = false;
    bool hasRead = false;
    int64_t edge = 0;           // the furthest its peer let us send
    int64_t window = 0;         // offered at the last look
    int64_t acked = 0;          // acknowledged at the last look
    bool looked = false;
    bool shut = false;          // its window has held less than a segment
    std::optional<int64_t> firstWindow;  // offered before any byte
    int64_t largestWindow = 0;  // offered, as far as seen
    int64_t edgeAtLargest = 0;  // its edge when that window was offered
    int64_t pendingPeak = 0;    // how wide it may have grown unseen before the last look
    bool pastPeak = false;      // shrunk since it last offered its largest window
    int steadyLooks = 0;        // looks in a row as wide as the one before, bytes acknowledged between
    bool windowPinned = false;  // offered the most its window scale expresses
    // Since when bytes have waited for it, its window without room, and
    // its edge standing still.
    std::optional<double> takingNothingSince;
  };
  struct Held {
    int viewers = 0;
    int waiting = 0;
  };
  // How long a viewer has taken nothing when that is long enough to lose
  // its slot.
  std::optional<double> idleFor(const Entry& e, double now) const {
    if (!e.viewer || !e.takingNothingSince) return std::nullopt;
    const double idle = now - *e.takingNothingSince;
    const double after = e.hasRead ? limits_.idleAfter : limits_.idleAfterNothing;
    return idle >= after ? std::optional<double>(idle) : std::nullopt;
  }
  std::map<PeerAddress, Held> heldByAddress() const;
  // Whether the address's connections wait behind everyone else.
  bool cameBack(const PeerAddress& address) const { return neverRead_.contains(address); }
  void rememberNeverRead(const PeerAddress& address);
  // The idle viewer whose slot a connection from `address` takes, if any:
  // the one that has taken nothing the longest, passing over one that never
  // read while another that never read took less than half as much.
  std::optional<uint64_t> victimFor(const PeerAddress& address, double now) const;
  // Waiting connections, the first to get a slot first: not from an
  // address that came back, then fewest slots at its address, then not
  // stuck mid-message, then the oldest. Nothing a peer sends moves it up.
  std::vector<uint64_t> waitingInPromotionOrder() const;
  void promote(uint64_t id);

  Limits limits_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextOrder_ = 0;
  // Addresses whose connection lost or left its slot without ever reading,
  // by when that was (a count, lower is older).
  std::map<PeerAddress, uint64_t> neverRead_;
  uint64_t nextNeverRead_ = 0;
};

}  // namespace ox
