#include "output/stream/stream_admission.h"

#include <QHostAddress>

#include <algorithm>
#include <tuple>

namespace ox {

PeerAddress PeerAddress::of(const QHostAddress& address, bool onOurLink) {
  PeerAddress out;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  if (isV4) {
    out.bytes[10] = out.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) out.bytes[size_t(12 + i)] = uint8_t(v4 >> (24 - 8 * i));
    return out;
  }
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  const size_t kept = onOurLink ? 16 : 8;
  for (size_t i = 0; i < kept; ++i) out.bytes[i] = v6[int(i)];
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

bool StreamAdmission::cameBack(const PeerAddress& address, double now) const {
  const auto it = cameBack_.find(address);
  return it != cameBack_.end() && now < it->second;
}

void StreamAdmission::rememberCameBack(const PeerAddress& address, double now) {
  std::erase_if(cameBack_, [&](const auto& entry) { return entry.second <= now; });
  cameBack_[address] = now + limits_.cameBackFor;
  while (int(cameBack_.size()) > std::max(limits_.rememberedAddresses, 0)) {
    const auto soonest = std::min_element(cameBack_.begin(), cameBack_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    cameBack_.erase(soonest);
  }
}

std::optional<double> StreamAdmission::standingFor(uint64_t id, double now) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.viewer || !it->second.standingSince) return std::nullopt;
  return now - *it->second.standingSince;
}

std::vector<uint64_t> StreamAdmission::standingPastTheirTime(double now) const {
  const bool floodedNow = flooded();
  std::vector<uint64_t> out;
  for (const auto& [id, e] : entries_) {
    const double after = floodedNow && !e.tookAny ? limits_.standingStillFlooded : limits_.standingStill;
    if (const auto standing = standingFor(id, now); standing && *standing >= after) out.push_back(id);
  }
  return out;
}

std::optional<uint64_t> StreamAdmission::victimFor(const std::vector<uint64_t>& standing,
                                                   const std::map<PeerAddress, Held>& held, double now) const {
  std::optional<uint64_t> found;
  // Lowest goes: from an address over its share, then the longest
  // standing, then from the address holding the most, then the oldest.
  std::tuple<bool, double, int, uint64_t> best{};
  for (uint64_t id : standing) {
    const Entry& e = entries_.at(id);
    const int holds = held.at(e.address).viewers;
    const std::tuple<bool, double, int, uint64_t> key{holds <= limits_.viewersPerAddress, *e.standingSince - now, -holds,
                                                      e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::optional<uint64_t> StreamAdmission::overShareSlot(const std::map<PeerAddress, Held>& held) const {
  std::optional<uint64_t> found;
  // Lowest goes: from the address holding the most; of its slots, the one
  // standing still longest, else the newest (those there before it are a
  // set's viewers, not the one who came to take the rest).
  using Key = std::tuple<int, bool, double, int64_t>;
  Key best{};
  for (const auto& [id, e] : entries_) {
    const int holds = held.at(e.address).viewers;
    if (!e.viewer || holds <= limits_.viewersPerAddress) continue;
    const Key key{-holds, !e.standingSince, e.standingSince.value_or(0.0), -int64_t(e.heldFrom)};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::vector<uint64_t> StreamAdmission::waitingInPromotionOrder(const std::map<PeerAddress, Held>& held,
                                                               double now) const {
  std::vector<std::pair<std::tuple<bool, bool, bool, uint64_t>, uint64_t>> keyed;
  for (const auto& [id, e] : entries_)
    if (!e.viewer)
      keyed.push_back({{cameBack(e.address, now), held.at(e.address).viewers >= limits_.viewersPerAddress,
                        e.midMessage, e.order},
                       id});
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint64_t> order;
  for (const auto& [key, id] : keyed) order.push_back(id);
  return order;
}

void StreamAdmission::promote(uint64_t id, Decision& d) {
  Entry& e = entries_.at(id);
  e.viewer = true;
  e.heldFrom = nextOrder_++;
  e.looked = false;  // its edge is where its peer first lets us send as a viewer
  e.tookAny = false;
  e.standingSince.reset();
  d.promoted.push_back(id);
}

void StreamAdmission::handTo(uint64_t from, bool overShare, double now, Decision& d) {
  if (!overShare) rememberCameBack(entries_.at(from).address, now);
  entries_.erase(from);
  // Chosen once it is gone: one of its own address may be under its share now.
  const uint64_t to = waitingInPromotionOrder(heldByAddress(), now).front();
  promote(to, d);
  d.closed.push_back({from, to, overShare});
}

void StreamAdmission::fillFreeSlots(double now, Decision& d) {
  while (viewerCount() < limits_.viewers) {
    const auto order = waitingInPromotionOrder(heldByAddress(), now);
    if (order.empty()) return;
    promote(order.front(), d);
  }
}

bool StreamAdmission::handOverStanding(double now, Decision& d) {
  if (viewerCount() < limits_.viewers || waitingCount() == 0) return false;
  const auto idle = victimFor(standingPastTheirTime(now), heldByAddress(), now);
  if (!idle) return false;
  noteFlood(now, d);  // a flood may have shortened its time
  handTo(*idle, false, now, d);
  return true;
}

bool StreamAdmission::handOverShare(double now, Decision& d) {
  if (viewerCount() < limits_.viewers) return false;
  const auto held = heldByAddress();
  const auto order = waitingInPromotionOrder(held, now);
  if (order.empty()) return false;
  // One from an address that came back, just closed for taking nothing,
  // takes no viewer's slot this way.
  const Entry& first = entries_.at(order.front());
  if (cameBack(first.address, now) || held.at(first.address).viewers >= limits_.viewersPerAddress) return false;
  const auto taken = overShareSlot(held);
  if (!taken) return false;
  handTo(*taken, true, now, d);
  return true;
}

void StreamAdmission::handOver(double now, Decision& d) {
  noteFlood(now, d);
  // Each hand-over leaves one fewer waiting, so this ends.
  for (;;) {
    fillFreeSlots(now, d);
    if (!handOverStanding(now, d) && !handOverShare(now, d)) return;
  }
}

void StreamAdmission::noteFlood(double now, Decision& d) {
  if (!flooded()) return;
  d.floodBegan = d.floodBegan || !floodSeen_ || now - *floodSeen_ > limits_.standingStill;
  floodSeen_ = now;
}

StreamAdmission::Decision StreamAdmission::arrive(uint64_t id, const PeerAddress& address, double now) {
  Decision d;
  // What was due before it came goes to those waiting before it.
  handOver(now, d);
  Entry& e = entries_[id];
  e.address = address;
  e.order = nextOrder_++;
  // It takes what is left for it before it may be refused: were any waiting
  // before it, slots that stood still went to them.
  fillFreeSlots(now, d);
  if (!handOverStanding(now, d)) handOverShare(now, d);
  if (isWaiting(id)) {
    // Those waiting keep their places: a full list, or an address's full
    // share of it, refuses the newcomer (counted beside them).
    if (heldByAddress().at(address).waiting - 1 >= limits_.waitingPerAddress || waitingCount() - 1 >= limits_.waiting) {
      entries_.erase(id);
      d.refused = true;
    } else {
      handOver(now, d);
    }
  }
  noteFlood(now, d);
  return d;
}

StreamAdmission::Decision StreamAdmission::leave(uint64_t id, double now) {
  Decision d;
  if (entries_.erase(id) == 0) return d;
  handOver(now, d);
  return d;
}

StreamAdmission::Decision StreamAdmission::check(double now) {
  Decision d;
  handOver(now, d);
  return d;
}

void StreamAdmission::clear() {
  entries_.clear();
  cameBack_.clear();
  floodSeen_.reset();
}

void StreamAdmission::received(uint64_t id, bool midMessage) {
  const auto it = entries_.find(id);
  if (it != entries_.end()) it->second.midMessage = midMessage;
}

void StreamAdmission::progress(uint64_t id, const Progress& p, double now) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  const int64_t edge = p.acked + p.window.value_or(0);
  const bool moved = !e.looked || edge > e.edge;
  e.tookAny = e.tookAny || (e.looked && edge > e.edge);
  e.looked = true;
  e.edge = std::max(e.edge, edge);
  // Room for a segment that our kernel has not sent is never the peer's
  // doing (measured at the edge it offers now: a window may be taken back).
  const bool roomy = p.window && edge - p.wentOut >= p.segment;
  if (!p.waiting || roomy) {
    e.standingSince.reset();
  } else if (moved || !e.standingSince) {
    e.standingSince = now;
  }
}

bool StreamAdmission::holdsSlot(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.viewer;
}

bool StreamAdmission::atItsShare(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && heldByAddress().at(it->second.address).viewers >= limits_.viewersPerAddress;
}

bool StreamAdmission::isWaiting(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && !it->second.viewer;
}

std::vector<uint64_t> StreamAdmission::slotHolders() const {
  std::vector<uint64_t> out;
  for (const auto& [id, e] : entries_)
    if (e.viewer) out.push_back(id);
  return out;
}

std::vector<uint64_t> StreamAdmission::waitingConnections() const {
  std::vector<uint64_t> out;
  for (const auto& [id, e] : entries_)
    if (!e.viewer) out.push_back(id);
  return out;
}

int StreamAdmission::viewerCount() const {
  int n = 0;
  for (const auto& [id, e] : entries_) n += e.viewer ? 1 : 0;
  return n;
}

int StreamAdmission::waitingCount() const { return int(entries_.size()) - viewerCount(); }

}  // namespace ox
