#pragma once
// Drawing pieces the window's painted bars share: rounded boxes, text
// measures, and the clickable areas a paint lays out.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace ox::paint {

// The system orange and red of the dark appearance (warnings, errors, live).
QColor orange();
QColor red();

double textWidth(const QFont& font, const QString& text);
double textHeight(const QFont& font);
void roundedBox(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& stroke = Qt::transparent,
                double strokeWidth = 1.0);
void text(QPainter& p, const QRectF& r, const QFont& font, const QColor& colour, const QString& s,
          int flags = 0x0081 /* AlignLeft | AlignVCenter */);
// A font with extra space between letters (points).
QFont spaced(QFont font, double spacing);

// A clickable area of a painted view and what a click does there.
struct Hit {
  QRectF rect;
  std::function<void()> action;
  QString tooltip;
  bool enabled = true;
};

class HitList {
 public:
  void clear() { hits_.clear(); }
  void add(Hit hit) { hits_.push_back(std::move(hit)); }
  const Hit* at(QPointF point) const;
  const std::vector<Hit>& all() const { return hits_; }

 private:
  std::vector<Hit> hits_;
};

}  // namespace ox::paint
