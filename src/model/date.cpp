/*
 * Converts the system clock and Qt date-times into seconds since the reference date, and back to
 * UTC.
 */
#include "model/date.h"

#include <chrono>
#include <cmath>

namespace ox {

Date Date::now() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return fromUnixSeconds(static_cast<double>(ns) / 1e9);
}

Date Date::fromQDateTime(const QDateTime& dt) {
  return fromUnixSeconds(static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toQDateTime() const {
  // The value is rounded to the nearest millisecond, the finest step QDateTime holds.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

}  // namespace ox
