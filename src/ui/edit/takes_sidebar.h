#pragma once
// The Edit room's right column: every take of the project in a table; a
// click puts a take on the timeline (at most three) or takes it off again.
// Takes on the timeline carry their position 1-3; while the timeline is full
// the other takes are dimmed.
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <optional>

#include "model/uuid.h"

class QLabel;

namespace ox {

class AppState;

struct TakesColumns {
  double number = 28;
  double name = 130;
  double source = 90;
  double timecode = 110;
  // The table is never narrower than the columns and 40 points more.
  double tableWidth() const { return number + name + source + timecode + 40; }
  // What a row needs: padding, the four cells, their spacing and the spacer.
  double rowWidth() const { return 12 + number + name + source + timecode + 4 * 8 + 4 + 12; }
  // The columns for a visible width that cannot hold a whole row: name and
  // source give way (not below their narrowest), then the timecode column
  // down to `timecodeText`, so the timecodes stay whole in view.
  TakesColumns fittedTo(double visibleWidth, double timecodeText) const;
  static constexpr double kNarrowestName = 70;
  static constexpr double kNarrowestSource = 50;
};

class TakesTable;

class TakesSidebar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 340;

  explicit TakesSidebar(AppState& state, TakesColumns columns = {}, QWidget* parent = nullptr);

  static QString toolTipFor(bool onTimeline);

  // --- what is shown ---
  QString headerCountText() const;
  bool isShowingEmptyText() const;
  TakesTable* table() const { return table_; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  AppState& state_;
  QLabel* count_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TakesTable* table_ = nullptr;
};

// The table itself: column titles and one row per take, painted.
class TakesTable final : public QWidget {
  Q_OBJECT
 public:
  TakesTable(AppState& state, TakesColumns columns, QWidget* parent = nullptr);

  int rowCount() const;
  QRectF rowRect(int row) const;
  // The row under a point, if any.
  std::optional<int> rowAt(QPointF point) const;
  // Position on the timeline (1-3) of the take in a row, none when it is not there.
  std::optional<int> numberShown(int row) const;
  double rowOpacity(int row) const;
  QString rowToolTip(int row) const;
  // The take a click on the row acts on.
  void clickRow(int row);

  // Sized to the larger of the visible area and what the table needs.
  void fitTo(QSize visible);
  const TakesColumns& shownColumns() const { return shown_; }
  double contentHeight() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double headerHeight() const;
  double rowHeight() const;
  bool isOnTimeline(int row) const;

  double widestTimecode() const;

  AppState& state_;
  TakesColumns columns_;
  // What the visible width leaves of the columns.
  TakesColumns shown_;
};

}  // namespace ox
