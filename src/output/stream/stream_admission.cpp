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
  std::optional<uint64_t> found;
  // Lowest goes: the longest taking nothing, then from the address holding
  // the most, then the oldest.
  std::tuple<double, int, uint64_t> best{};
  for (const auto& [id, e] : entries_) {
    const auto idle = idleFor(e, now);
    // An address at its limit only swaps an idle slot of its own.
    if (!idle || (ownAtLimit && e.address != address)) continue;
    const std::tuple<double, int, uint64_t> key{-*idle, -held.at(e.address).viewers, e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::optional<uint64_t> StreamAdmission::waitingToDrop(const PeerAddress& address) const {
  std::optional<uint64_t> found;
  std::tuple<bool, bool, uint64_t> best{};  // lowest goes
  for (const auto& [id, e] : entries_) {
    if (e.viewer || e.address != address) continue;
    const std::tuple<bool, bool, uint64_t> key{!e.midMessage, e.sentWholeMessage, e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::optional<uint64_t> StreamAdmission::waitingToDrop() const {
  const auto held = heldByAddress();
  std::optional<PeerAddress> largest;
  std::tuple<int, uint64_t> best{};  // (count, ~order) compared: more, then older
  for (const auto& [id, e] : entries_) {
    if (e.viewer) continue;
    const std::tuple<int, uint64_t> key{held.at(e.address).waiting, ~e.order};
    if (!largest || key > best) {
      largest = e.address;
      best = key;
    }
  }
  if (!largest) return std::nullopt;
  return waitingToDrop(*largest);
}

std::vector<uint64_t> StreamAdmission::waitingInPromotionOrder() const {
  const auto held = heldByAddress();
  std::vector<std::pair<std::tuple<int, bool, bool, uint64_t>, uint64_t>> keyed;
  for (const auto& [id, e] : entries_)
    if (!e.viewer) keyed.push_back({{held.at(e.address).viewers, e.midMessage, !e.sentWholeMessage, e.order}, id});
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

void StreamAdmission::received(uint64_t id, bool wholeMessage, bool midMessage) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.sentWholeMessage = it->second.sentWholeMessage || wholeMessage;
  it->second.midMessage = midMessage;
}

void StreamAdmission::progress(uint64_t id, int64_t wentOut, int64_t tailEnd, bool waiting, double now) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  e.tookAny = e.tookAny || wentOut > 0;
  if (!waiting) {
    e.takingNothingSince.reset();
  } else if (!e.takingNothingSince || wentOut > e.tailEnd) {
    e.takingNothingSince = now;
    e.tailEnd = tailEnd;
  }
}

StreamAdmission::Arrival StreamAdmission::arrive(uint64_t id, const PeerAddress& address, double now) {
  Arrival a;
  const auto held = heldByAddress();
  const auto it = held.find(address);
  const Held own = it == held.end() ? Held{} : it->second;
  if (own.viewers < limits_.viewersPerAddress && viewerCount() < limits_.viewers) {
    a.admitted = true;
  } else if (const auto victim = victimFor(address, now)) {
    a.admitted = true;
    a.evicted = victim;
    entries_.erase(*victim);
  }
  if (!a.admitted) {
    if (own.waiting >= limits_.waitingPerAddress) {
      a.dropped = waitingToDrop(address);
    } else if (waitingCount() >= limits_.waiting) {
      a.dropped = waitingToDrop();
    }
    if (a.dropped) {
      entries_.erase(*a.dropped);
    } else if (own.waiting >= limits_.waitingPerAddress || waitingCount() >= limits_.waiting) {
      a.dropped = id;  // limits of 0: nothing may wait
      return a;
    }
  }
  Entry e;
  e.address = address;
  e.order = nextOrder_++;
  e.viewer = a.admitted;
  entries_[id] = e;
  return a;
}

std::vector<uint64_t> StreamAdmission::leave(uint64_t id) {
  std::vector<uint64_t> promoted;
  if (entries_.erase(id) == 0) return promoted;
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
