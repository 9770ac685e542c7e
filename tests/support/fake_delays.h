#pragma once
// Delayed calls that run only when a test moves time on: stands in for
// QTimer::singleShot where a widget takes its delays through a seam.
#include <cstdint>
#include <functional>
#include <map>

namespace ox::test {

struct FakeDelays {
  std::int64_t now = 0;  // ms
  std::multimap<std::int64_t, std::function<void()>> due;
  void after(int ms, std::function<void()> fn) { due.emplace(now + ms, std::move(fn)); }
  // Runs every call due within `ms`, in time order, each at its own time.
  void advance(int ms) {
    const std::int64_t end = now + ms;
    while (!due.empty() && due.begin()->first <= end) {
      auto it = due.begin();
      now = it->first;
      auto fn = std::move(it->second);
      due.erase(it);
      fn();
    }
    now = end;
  }
};

}  // namespace ox::test
