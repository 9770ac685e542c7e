#pragma once
// Shared-session bookkeeping of the device interfaces: sessions hold
// subscribers, and a session leaves the list with its last subscriber.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ox {

// Removes the subscriber `handle` from whichever session holds it. Returns the
// session when that was its last subscriber (taken out of `list`, for the
// caller to tear down outside the locks), else null. The caller holds the
// list lock; each session's `subscriberLock` is taken inside it.
template <typename Session>
std::unique_ptr<Session> removeSubscriber(std::vector<std::unique_ptr<Session>>& list, int64_t handle) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    auto& s = **it;
    bool found = false, empty = false;
    {
      std::lock_guard subLock(s.subscriberLock);
      auto sub = std::find_if(s.subscribers.begin(), s.subscribers.end(),
                              [handle](const auto& x) { return x.handle == handle; });
      if (sub != s.subscribers.end()) {
        s.subscribers.erase(sub);
        found = true;
        empty = s.subscribers.empty();
      }
    }
    if (!found) continue;
    if (!empty) return nullptr;
    std::unique_ptr<Session> ended = std::move(*it);
    list.erase(it);
    return ended;
  }
  return nullptr;
}

// Takes every session out of `list` for the caller to tear down outside the
// locks, each with no subscriber left: a stop that then finds its handle in
// no session may free its subscriber's context at once, so no callback may
// reach one after this returns. The caller holds the list lock.
template <typename Session>
std::vector<std::unique_ptr<Session>> takeAllSessions(std::vector<std::unique_ptr<Session>>& list) {
  std::vector<std::unique_ptr<Session>> taken;
  taken.swap(list);
  for (auto& s : taken) {
    std::lock_guard subLock(s->subscriberLock);
    s->subscribers.clear();
  }
  return taken;
}

}  // namespace ox
