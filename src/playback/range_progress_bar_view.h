#pragma once
// The position bar of a take: a rounded track, the filled IN-to-OUT span,
// highlighted marked ranges, a thin outline and a round thumb at the play
// head. Pressing or dragging anywhere on it moves the play head. The owner
// supplies every value; the bar keeps only whether a press is in progress.
#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ox {

class RangeProgressBarView : public QWidget {
 public:
  using Range = std::pair<double, double>;  // closed, fractions 0...1

  explicit RangeProgressBarView(QWidget* parent = nullptr);

  // The play head (0...1). The bar writes it back through `onProgressChange`
  // while the operator presses or drags.
  double progress() const { return progress_; }
  void setProgress(double value);
  std::function<void(double)> onProgressChange;
  // Told where each press begins, once, before the play head moves there.
  std::function<void(double)> onPress;

  void setInFraction(std::optional<double> value);
  void setOutFraction(std::optional<double> value);
  void setFillColor(const QColor& color);
  void setShowFill(bool on);
  void setShowThumb(bool on);
  // Presses move the play head; also switches the animations off.
  void setInteractive(bool on);
  void setHighlightRanges(std::vector<Range> ranges);
  void setHighlightColor(const QColor& color);
  void setTrackHeight(double points);
  void setThumbSize(double points);

  bool isPressing() const { return pressing_; }
  bool isInteractive() const { return interactive_; }
  // The values being drawn (they trail the set values while animating).
  double shownProgress() const { return shownProgress_; }
  double shownOutFraction() const { return shownOut_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void drag(double x);
  void animate(QVariantAnimation& animation, double& shown, double target);

  double progress_ = 0;
  std::optional<double> in_;
  std::optional<double> out_;
  QColor fill_ = Qt::white;
  bool showFill_ = true;
  bool showThumb_ = true;
  bool interactive_ = true;
  std::vector<Range> ranges_;
  QColor highlight_ = Qt::yellow;
  double trackHeight_ = 12;
  double thumbSize_ = 13;
  bool pressing_ = false;

  double shownProgress_ = 0;
  double shownOut_ = 1;
  QVariantAnimation progressAnimation_;
  QVariantAnimation outAnimation_;
};

}  // namespace ox
