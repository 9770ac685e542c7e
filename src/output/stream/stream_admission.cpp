#include "output/stream/stream_admission.h"

#include <QHostAddress>

#include <algorithm>
#include <tuple>

namespace ox {

PeerAddress PeerAddress::of(const QHostAddress& address) {
  PeerAddress out;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  if (isV4) {
    out.bytes[10] = out.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) out.bytes[size_t(12 + i)] = uint8_t(v4 >> (24 - 8 * i));
    return out;
  }
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  for (size_t i = 0; i < 16; ++i) out.bytes[i] = v6[int(i)];
  return out;
}

std::map<PeerAddress, StreamAdmission::Held> StreamAdmission::heldByAddress() const {
  std::map<PeerAddress, Held> held;
  for (const auto& [id, e] : entries_) {
    Held& h = held[e.address];
    (e.viewer ? h.viewers : h.waiting)++;
  }
  return held;
}

std::optional<uint64_t> StreamAdmission::victimFor(const PeerAddress& address, double now) const {
  const auto held = heldByAddress();
  const auto own = held.find(address);
  const bool ownAtLimit = own != held.end() && own->second.viewers >= limits_.viewersPerAddress;
  // An address at its limit only swaps an idle slot of its own.
  const auto inReach = [&](const Entry& e) { return !ownAtLimit || e.address == address; };
  // One that never read waits behind another viewer that never read and
  // took less than half as much (one just given its slot has taken
  // nothing yet): that one goes first, once its own time is up (or it
  // reads, and shields no one). Edges are never negative, so the least of
  // them all, its own among them, tells.
  std::optional<int64_t> leastUnread;
  for (const auto& [id, e] : entries_)
    if (e.viewer && !e.hasRead && inReach(e)) leastUnread = std::min(leastUnread.value_or(e.edge), e.edge);
  std::optional<uint64_t> found;
  // Lowest goes: the longest taking nothing, then from the address holding
  // the most, then the oldest.
  std::tuple<double, int, uint64_t> best{};
  for (const auto& [id, e] : entries_) {
    const auto idle = idleFor(e, now);
    if (!idle || !inReach(e) || (!e.hasRead && 2 * *leastUnread < e.edge)) continue;
    const std::tuple<double, int, uint64_t> key{-*idle, -held.at(e.address).viewers, e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::vector<uint64_t> StreamAdmission::waitingInPromotionOrder() const {
  const auto held = heldByAddress();
  std::vector<std::pair<std::tuple<bool, int, bool, uint64_t>, uint64_t>> keyed;
  for (const auto& [id, e] : entries_)
    if (!e.viewer) keyed.push_back({{cameBack(e.address), held.at(e.address).viewers, e.midMessage, e.order}, id});
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint64_t> order;
  for (const auto& [key, id] : keyed) order.push_back(id);
  return order;
}

void StreamAdmission::promote(uint64_t id) {
  Entry& e = entries_.at(id);
  e.viewer = true;
  e.takingNothingSince.reset();
}

void StreamAdmission::rememberNeverRead(const PeerAddress& address) {
  neverRead_[address] = nextNeverRead_++;
  while (int(neverRead_.size()) > std::max(limits_.rememberedAddresses, 0)) {
    const auto oldest = std::min_element(neverRead_.begin(), neverRead_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    neverRead_.erase(oldest);
  }
}

void StreamAdmission::clear() {
  entries_.clear();
  neverRead_.clear();
}

void StreamAdmission::received(uint64_t id, bool wholeMessage, bool midMessage) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.sentWholeMessage = it->second.sentWholeMessage || wholeMessage;
  it->second.midMessage = midMessage;
}

void StreamAdmission::progress(uint64_t id, const Progress& p, double now) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  const int64_t edge = p.acked + p.window.value_or(0);
  const bool moved = edge > e.edge;
  if (!e.hasRead) {
    if (!p.window) {
      e.hasRead = true;
    } else if (e.looked && p.acked == e.acked && *p.window == e.window) {
      // Nothing new: whether it peaked unseen is still to be shown.
    } else {
      // A kernel alone grows its window by at least twice each byte that
      // comes (or at once, by a buffer its peer grows), and only until it
      // begins to shrink: a window narrower than at the last look, or one
      // that was shut (a buffer grown, then filled), or the first, may have
      // peaked in between, by at most how far the edge moved; so may one
      // that grew less, which shows only at the next look: had it grown
      // again, it had not begun to shrink. So a window that did not shrink
      // is judged as it was at the last look. Once it has shrunk, a kernel
      // alone grows no more: a window that shrinks again, never having
      // grown past its largest since, peaked at none of it.
      // One whole again, as wide as ever, is a reader's that took what came.
      // A window as wide at three looks with bytes acknowledged between each
      // was at its full width, and a kernel alone never is: it grows while
      // on its ramp and shrinks after, by at least half of what came, which
      // moves what it offers by a step of its window scale once four steps
      // came (two looks alike may straddle its peak). From such a look it
      // peaks at no more.
      const int64_t reach = std::max(edge, e.edge);
      const int64_t mayHavePeaked = e.steadyLooks >= 2 ? e.window : e.window + reach - e.edge;
      const int64_t scaleStep = std::max<int64_t>(1, p.windowLimit / 65535);
      const bool steady = e.looked && *p.window == e.window && p.acked - e.acked > 4 * scaleStep;
      const bool reopened = e.window < p.segment && *p.window < e.largestWindow;
      const bool shrank = *p.window < e.window || reopened || !e.looked;
      struct Seen {
        int64_t edge, window, largest, edgeAtLargest;
      };
      Seen judged{e.edge, e.window, e.largestWindow, e.edgeAtLargest};
      const bool pastPeak = e.pastPeak && !reopened;
      const int64_t peak =
          shrank && !pastPeak ? std::max({*p.window, mayHavePeaked, e.pendingPeak}) : *p.window;
      if (*p.window > e.largestWindow || reopened || !e.looked) {
        e.pastPeak = false;
      } else if (*p.window < e.window) {
        e.pastPeak = true;
      }
      if (peak > e.largestWindow) {
        e.largestWindow = peak;
        e.edgeAtLargest = reach;
      }
      e.steadyLooks = steady ? e.steadyLooks + 1 : 0;
      e.pendingPeak = shrank || e.steadyLooks >= 2 ? 0 : mayHavePeaked;
      if (shrank) judged = {reach, *p.window, e.largestWindow, e.edgeAtLargest};
      if (!e.looked && p.acked == 0) e.firstWindow = *p.window;
      e.looked = true;
      e.windowPinned = e.windowPinned || *p.window >= p.windowLimit;
      // A window that rose from below its ramp (the first window and twice
      // what was acknowledged) to over twice the first, by no more than half
      // as much again as was acknowledged, and never shut: a program that
      // reads grows its kernel's buffer as it reads. A kernel alone is on
      // its ramp or shrinking, and a buffer grown once it shut is no reading.
      const auto belowRamp = [&](int64_t window, int64_t acked) {
        return window + p.segment < *e.firstWindow + 2 * acked;
      };
      const bool grewAsRead = e.firstWindow && !e.shut && *p.window > e.window && belowRamp(e.window, e.acked) &&
                              *p.window > 2 * *e.firstWindow && (*p.window - *e.firstWindow) * 2 <= 3 * p.acked;
      e.shut = e.shut || *p.window < p.segment;
      // Since its largest window, a kernel alone moves its edge no further
      // than its window shrank: only a program taking bytes out moves it
      // beyond, give or take a segment and its window scale's step.
      const bool keptWhole = judged.edge - judged.edgeAtLargest - (judged.largest - judged.window) >
                             judged.largest / 8 + p.segment + scaleStep;
      e.window = *p.window;
      e.acked = p.acked;
      e.hasRead = !e.windowPinned &&
                  (grewAsRead || keptWhole || judged.edge > couldHoldUnread(judged.largest, p.segment));
    }
    if (e.hasRead) neverRead_.erase(e.address);
  }
  e.edge = std::max(e.edge, edge);
  // Room for a segment that our kernel has not sent is never the viewer's
  // doing (measured at the edge it offers now: a window may be taken
  // back); without a window known, bytes waiting are.
  const bool roomy = p.window && edge - p.wentOut >= p.segment;
  if (!p.waiting || roomy) {
    e.takingNothingSince.reset();
  } else if (moved || !e.takingNothingSince) {
    e.takingNothingSince = now;
  }
}

StreamAdmission::Arrival StreamAdmission::arrive(uint64_t id, const PeerAddress& address, double now) {
  Arrival a;
  const auto held = heldByAddress();
  const auto it = held.find(address);
  const bool slotFree = (it == held.end() || it->second.viewers < limits_.viewersPerAddress) &&
                        viewerCount() < limits_.viewers;
  Entry& e = entries_[id];
  e.address = address;
  e.order = nextOrder_++;
  if (slotFree) {
    e.viewer = true;
    a.admitted = true;
    return a;
  }
  // It waits; an idle slot is its only if nobody waiting comes before it.
  for (const Handover& h : handOverIdleSlots(now)) {
    if (h.waiting == id) {
      a.admitted = true;
      a.evicted = h.idle;
    } else {
      a.handovers.push_back(h);
    }
  }
  if (a.admitted) return a;
  int ownWaiting = 0;
  for (const auto& [other, entry] : entries_) ownWaiting += !entry.viewer && entry.address == address && other != id;
  // Those waiting keep their places: a full list, or an address's full
  // share of it, refuses the newcomer.
  a.refused = ownWaiting >= limits_.waitingPerAddress || waitingCount() - 1 >= limits_.waiting;
  if (a.refused) entries_.erase(id);
  return a;
}

std::vector<uint64_t> StreamAdmission::leave(uint64_t id) {
  std::vector<uint64_t> promoted;
  const auto gone = entries_.find(id);
  if (gone == entries_.end()) return promoted;
  // One that leaves a slot it let stand idle, having never read, came to
  // hold it and no more.
  if (gone->second.viewer && !gone->second.hasRead && gone->second.takingNothingSince)
    rememberNeverRead(gone->second.address);
  entries_.erase(gone);
  while (viewerCount() < limits_.viewers) {
    const auto held = heldByAddress();
    const auto order = waitingInPromotionOrder();
    const auto next = std::find_if(order.begin(), order.end(), [&](uint64_t w) {
      return held.at(entries_.at(w).address).viewers < limits_.viewersPerAddress;
    });
    if (next == order.end()) break;
    promote(*next);
    promoted.push_back(*next);
  }
  return promoted;
}

std::vector<StreamAdmission::Handover> StreamAdmission::handOverIdleSlots(double now) {
  std::vector<Handover> handed;
  for (bool again = true; again;) {
    again = false;
    for (uint64_t waiting : waitingInPromotionOrder()) {
      const auto idleViewer = victimFor(entries_.at(waiting).address, now);
      if (!idleViewer) continue;
      const Entry& idle = entries_.at(*idleViewer);
      if (!idle.hasRead) rememberNeverRead(idle.address);
      entries_.erase(*idleViewer);
      promote(waiting);
      handed.push_back({*idleViewer, waiting});
      again = true;
      break;
    }
  }
  return handed;
}

bool StreamAdmission::holdsSlot(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.viewer;
}

bool StreamAdmission::hasRead(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.hasRead;
}

bool StreamAdmission::isWaiting(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && !it->second.viewer;
}

int StreamAdmission::viewerCount() const {
  int n = 0;
  for (const auto& [id, e] : entries_) n += e.viewer ? 1 : 0;
  return n;
}

int StreamAdmission::waitingCount() const { return int(entries_.size()) - viewerCount(); }

}  // namespace ox
