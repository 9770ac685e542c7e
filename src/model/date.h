#pragma once
// A moment in time as saved in project files: seconds (with fraction) since
// 1 January 2001 00:00:00 UTC. Compared exactly.
#include <QDateTime>

#include <compare>
#include <cstddef>
#include <functional>

namespace ox {

struct Date {
  // 2001-01-01T00:00:00Z in Unix seconds.
  static constexpr double kReferenceUnixSeconds = 978307200.0;

  double secondsSinceReferenceDate = 0;

  static Date now();
  static Date fromUnixSeconds(double seconds) { return {seconds - kReferenceUnixSeconds}; }
  static Date fromQDateTime(const QDateTime& dt);

  double unixSeconds() const { return secondsSinceReferenceDate + kReferenceUnixSeconds; }
  // Millisecond resolution, UTC.
  QDateTime toQDateTime() const;

  auto operator<=>(const Date&) const = default;
};

}  // namespace ox

template <>
struct std::hash<ox::Date> {
  std::size_t operator()(const ox::Date& d) const noexcept {
    return std::hash<double>{}(d.secondsSinceReferenceDate);
  }
};
