#pragma once
// What the footer's parts share: the panel title style, the transport tile
// contour, the group divider and the standard orange.
#include <QColor>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

class QPainter;
class QRectF;

namespace ox::footer {

// The toolkit's standard orange (warnings, the drop counter).
QColor orange();
// "TRANSPORT", "CLIP INFO": small bold capitals.
QString panelTitle(const QString& title);
void paintPanelTitle(QPainter& p, const QString& title, QPointF topLeft);

// The tile's rounded contour: tinted while active, faint white otherwise.
void paintContour(QPainter& p, const QRectF& rect, bool active, const QColor& tint);

// A thin line on a faint white background: `vertical` lines are 1 wide.
class DividerLine : public QWidget {
 public:
  DividerLine(bool vertical, double opacity, int length = 0, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double opacity_;
};

// A named symbol drawn as a fixed-size glyph in one colour.
class SymbolLabel : public QWidget {
 public:
  SymbolLabel(std::string_view symbol, double points, QColor colour, QWidget* parent = nullptr);
  void setSymbol(std::string_view symbol, QColor colour);
  const std::string& symbol() const { return symbol_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  double points_;
  QColor colour_;
};

}  // namespace ox::footer
