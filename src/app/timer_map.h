#pragma once
// A map of running playback timers, one per view or take.
#include <map>

#include "playback/playback_clock.h"

namespace ox {

// Puts `timer` (none: nothing) in place of `key`'s timer, stopping the old
// one. False when there was neither, so the caller need not announce a
// change.
template <class Key>
bool replaceTimer(std::map<Key, PlaybackClock::TimerPtr>& timers, const Key& key, PlaybackClock::TimerPtr timer) {
  if (auto it = timers.find(key); it != timers.end()) {
    if (it->second) it->second->stop();
    timers.erase(it);
  } else if (!timer) {
    return false;
  }
  if (timer) timers[key] = std::move(timer);
  return true;
}

}  // namespace ox
