#pragma once
// The clip table: one model over the displayed takes, shown by two views
// (the pinned "#" and "Name" columns, and the twelve that scroll sideways),
// with painted cells and a header that sorts through AppState.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <optional>
#include <vector>

#include "model/clip.h"
#include "ui/cliplist/clip_cells.h"

namespace ox {

class AppState;

class ClipTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Role { ClipRowRole = Qt::UserRole + 1, DimmedRole, LoadedRole, SelectedRole };

  // `now` dates the "Today" and "Yesterday" texts (tests pass a fixed one).
  explicit ClipTableModel(AppState& state, std::function<QDateTime()> now = {}, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const Clip& clipAt(int row) const { return rows_[row]; }
  int numberAt(int row) const { return numbers_[size_t(row)]; }
  // The row of a take, or -1.
  int rowOf(const Uuid& id) const;
  // The take shown in the active view from disk, if any.
  const std::optional<Uuid>& loadedClipID() const { return loaded_; }
  AppState& state() const { return state_; }

 private:
  void rebuild();
  void loadedMayHaveChanged();
  void repaintAll();

  AppState& state_;
  std::function<QDateTime()> now_;
  QList<Clip> rows_;
  std::vector<int> numbers_;
  std::optional<Uuid> loaded_;
};

// Paints a row half's cells: badge, stars, dimmed marks, cut texts, and the
// loaded or selected highlight; a tap on a star rates the take.
class ClipCellDelegate final : public QStyledItemDelegate {
 public:
  explicit ClipCellDelegate(AppState& state, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  AppState& state_;
};

// Upper-case titles with the sort chevron; a click toggles the sort.
class ClipHeaderView final : public QHeaderView {
 public:
  explicit ClipHeaderView(AppState& state, QWidget* parent = nullptr);

  enum class Chevron { none, up, down };
  struct TitleLook {
    QString text;
    QColor colour;
    Chevron chevron = Chevron::none;
  };
  // How a column's title is drawn now.
  TitleLook look(int section) const;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  AppState& state_;
};

// One half of the table.
class ClipTableView final : public QTableView {
 public:
  ClipTableView(AppState& state, ClipTableModel* model, bool pinned, QWidget* parent = nullptr);
  bool isPinned() const { return pinned_; }
  // Room kept below the rows, so a half without a horizontal scroll bar
  // scrolls to the same bottom as the half with one.
  void setBottomMargin(int margin);

 protected:
  void updateGeometries() override;

 private:
  bool pinned_;
  int bottomMargin_ = 0;
};

}  // namespace ox
