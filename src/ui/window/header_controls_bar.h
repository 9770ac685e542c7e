#pragma once
// The second bar of the window: the SDI output mode, one button per
// monitoring tool, the layout of two inputs, the active input and whether it
// shows the live picture or a take. Of four arrangements, from the roomiest
// to the most compact, the first that fits the width is drawn.
#include "ui/window/painted_bar.h"

namespace ox {

class AppState;

class HeaderControlsBarView : public PaintedBar {
  Q_OBJECT
 public:
  struct Arrangement {
    bool toolLabels = false;
    bool compact = false;
    bool tightTools = false;
    double spacing = 14;
  };
  static constexpr int kArrangements = 4;
  static Arrangement arrangement(int index);

  explicit HeaderControlsBarView(AppState& state, QWidget* parent = nullptr);

  // The arrangement drawn at the current width (0..3).
  int chosenArrangement() const;
  // Width the arrangement needs.
  double requiredWidth(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void draw(QPainter& p, paint::HitList& hits) override;

 private:
  // Everything one arrangement draws, measured and placed for a bar width.
  struct Layout;
  Layout measure(int index, double barWidth) const;
  void paint(QPainter& p, const Layout& layout, paint::HitList& hits) const;

  AppState& state_;
};

}  // namespace ox
