/*
 * Formats tool-bar values as display text and applies the controls' value rules through free
 * functions that touch no widget or state. The settings helpers take their struct by value and
 * return the edited copy for the caller to store. Every whole-number text goes through wholePart,
 * so even NaN or out-of-range doubles can be printed.
 */
#include "ui/tools/tool_bar_text.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace ox::toolbar {

std::int64_t wholePart(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The comparisons in double come before the cast because casting a value outside the int64 range
  // is undefined; 1e19 or +infinity read as the maximum here.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

QString wholeNumberText(double value, const QString& unit) {
  return QString::asprintf("%lld", static_cast<long long>(wholePart(value))) + unit;
}

QString signedWholeText(double value) {
  return QString::asprintf("%+lld", static_cast<long long>(wholePart(value)));
}

QString signedTenthsText(double value) { return QString::asprintf("%+.1f", value); }

double roundedSliderValue(double value) { return std::round(value); }

double clampedTo(double value, double lo, double hi) {
  // NaN fails both comparisons below and would pass through unchanged, so it maps to lo first.
  if (std::isnan(value)) return lo;
  return value < lo ? lo : value > hi ? hi : value;
}

CropSettings withCropEdge(CropSettings s, CropEdge edge, double value) {
  if (s.aspectLockEnabled) {
    s.left = s.right = s.top = s.bottom = value;
    return s;
  }
  switch (edge) {
    case CropEdge::left: s.left = value; break;
    case CropEdge::right: s.right = value; break;
    case CropEdge::top: s.top = value; break;
    case CropEdge::bottom: s.bottom = value; break;
  }
  return s;
}

LayerTransform defaultPlacement() { return LayerTransform{}; }

bool isDefaultPlacement(const LayerTransform& t) {
  return t.scaleX == 100 && t.scaleY == 100 && t.offsetX == 0 && t.offsetY == 0 && t.aspectLocked &&
         t.rotation == 0;
}

LayerTransform withAspectLock(LayerTransform t, bool on) {
  // Unlocking copies scaleX into scaleY so both axes start from the scale that was shown; locking
  // changes neither scale.
  if (!on && t.aspectLocked) t.scaleY = t.scaleX;
  t.aspectLocked = on;
  return t;
}

namespace {
double offsetInRange(double v) {
  if (v <= -100) return -100;
  if (v > 100) return 100;
  return v;
}
}  // namespace

LayerTransform nudged(LayerTransform t, double x, double y) {
  t.offsetX = offsetInRange(t.offsetX + x);
  t.offsetY = offsetInRange(t.offsetY + y);
  return t;
}

LayerTransform rotated(LayerTransform t, double degrees) {
  // fmod keeps the sign of its first argument, so a lies in (-360, 360) and one correction is
  // enough: 170 + 20 = 190 becomes -170, -170 - 30 = -200 becomes 160, and exactly 180 or -180
  // stay as they are.
  double a = std::fmod(t.rotation + degrees, 360.0);
  if (a > 180) a -= 360;
  if (a < -180) a += 360;
  t.rotation = a;
  return t;
}

QString speedEquivalenceText(const SpeedSettings& s, double nativeFPS) {
  if (s.unit == SpeedUnit::percent) return QString::asprintf("= %.1f fps", nativeFPS * s.percent / 100);
  return QString::asprintf("= %.0f%% of %g fps", s.fps / nativeFPS * 100, nativeFPS);
}

// The unit is set back to percent as well; every other field of s keeps its value.
SpeedSettings speedReset(SpeedSettings s) {
  s.unit = SpeedUnit::percent;
  s.percent = 100;
  s.fps = 25;
  return s;
}

QString presetTitle(double value, const QString& unit) { return wholeNumberText(value, unit); }

QString speedFieldText(double value) {
  const QLocale locale;
  QString text = locale.toString(value, 'f', 2);
  const QString point = locale.decimalPoint();
  // Zeros are stripped only when a decimal point is present, so "100" stays whole, while "12.50"
  // becomes "12.5" and "3.00" loses zeros and point to read "3".
  if (text.contains(point)) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
  }
  return text;
}

std::optional<double> speedFieldValue(const QString& text, double lo, double hi) {
  bool ok = false;
  const double v = QLocale().toDouble(text.trimmed(), &ok);
  if (!ok || std::isnan(v)) return std::nullopt;
  return clampedTo(v, lo, hi);
}

std::optional<QString> playSyncNoteText(std::optional<double> t1, std::optional<double> t2, const QString& name1,
                                        const QString& name2) {
  if (!t1 || !t2) return std::nullopt;
  // Example: times 12.4 and 15.0 give "Shorter: ", then name1, then " — 12.4 s".
  const bool first = *t1 <= *t2;
  const QString& name = first ? name1 : name2;
  const double t = first ? *t1 : *t2;
  return QStringLiteral("Shorter: ") + name + QString::asprintf(" — %.1f s", t);
}

}  // namespace ox::toolbar
