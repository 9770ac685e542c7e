#pragma once
// One 44 x 40 transport tile: a symbol or a short bold text over a small
// caption, on a rounded contour lit in the tile's tint while active. A click
// runs `onClick`; with `onHold` set, a press held 1 s without moving more
// than 10 points runs that instead.
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

namespace ox {

class ControlTile : public QWidget {
 public:
  struct Face {
    std::string symbol;  // drawn when set, else `text`
    QString text;
    QString caption;
    QColor captionColour;
    bool captionShrinks = false;  // to 60 % before it is cut
    bool active = false;
    QColor tint;
    bool operator==(const Face&) const = default;
  };
  using After = std::function<void(int ms, std::function<void()> fn)>;
  static constexpr int kHoldMilliseconds = 1000;
  static constexpr double kHoldSlop = 10;

  explicit ControlTile(QWidget* parent = nullptr);

  void setFace(const Face& face);
  const Face& face() const { return face_; }
  // Drawn at 35 % (the transport group while it does not apply).
  void setDimmed(bool dimmed);
  bool isDimmed() const { return dimmed_; }
  // How the hold is timed; none: a Qt timer.
  void setAfter(After after) { after_ = std::move(after); }

  std::function<void()> onClick;
  std::function<void()> onHold;

  // The caption's font after shrinking to fit (tests read its size).
  QFont captionFont() const;
  // The one paint routine.
  static void paint(QPainter& p, QSizeF size, const Face& face, const QFont& captionFont);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  Face face_;
  bool dimmed_ = false;
  After after_;
  bool pressing_ = false;
  bool held_ = false;
  bool strayed_ = false;
  QPointF pressAt_;
  int pressSerial_ = 0;
};

}  // namespace ox
