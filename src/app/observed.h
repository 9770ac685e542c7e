#pragma once
// The assignment rule shared by every observable object: a value equal to the
// stored one is stored silently; a different one is stored, its side effect
// runs, then the change is announced (a Qt signal). Types without a useful
// equality (or marked with AlwaysAnnounce) count as changed every time.
#include <concepts>
#include <utility>

namespace ox {

// Specialise to true for types whose assignments must always be announced.
template <class T>
struct AlwaysAnnounce : std::false_type {};

// When a member's side effect runs.
enum class SideEffectRuns { everyAssignment, onlyWhenChanged };

template <class T>
bool observedEqual(const T& a, const T& b) {
  if constexpr (AlwaysAnnounce<T>::value) {
    return false;
  } else if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}

// Stores `value` into `member` by the rule above. `announce` is called after
// the store (and after the side effect) when the value changed. Returns
// whether it changed.
template <class T, class U, class Announce>
bool assignObserved(T& member, U&& value, Announce&& announce) {
  if (observedEqual(member, static_cast<const T&>(value))) {
    member = std::forward<U>(value);
    return false;
  }
  member = std::forward<U>(value);
  announce();
  return true;
}

template <class T, class U, class Announce, class SideEffect>
bool assignObserved(T& member, U&& value, Announce&& announce, SideEffect&& sideEffect,
                    SideEffectRuns runs) {
  if (observedEqual(member, static_cast<const T&>(value))) {
    member = std::forward<U>(value);
    if (runs == SideEffectRuns::everyAssignment) sideEffect();
    return false;
  }
  member = std::forward<U>(value);
  sideEffect();
  announce();
  return true;
}

}  // namespace ox
