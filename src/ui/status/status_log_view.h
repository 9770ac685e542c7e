#pragma once
// The full status log in the popover: a header with the entry count, "Copy
// All" and "Clear", then every notice, newest first; rows are made as they
// scroll into view.
#include <QWidget>

#include <functional>

#include "ui/status/status_lines.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ox {

class NoticesState;

class StatusLogView : public QWidget {
  Q_OBJECT
 public:
  StatusLogView(NoticesState& notices, StatusTimeFormat format, std::function<void(const QString&)> setClipboardText,
                QWidget* parent = nullptr);

  // Puts the whole log on the clipboard as text.
  void copyAll();
  // Empties the log and removes the current notice.
  void clear();

  QPushButton* copyAllButton() const { return copyAll_; }
  QPushButton* clearButton() const { return clear_; }
  QLabel* countLabel() const { return count_; }
  QLabel* emptyText() const { return empty_; }
  bool showsEmptyText() const;
  // Rows made so far (they are made in batches as the list scrolls).
  int rowsMade() const { return rowsMade_; }
  QScrollArea* list() const { return scroll_; }

  static constexpr int kBatch = 20;

  QSize sizeHint() const override { return {560, 420}; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void rebuild();
  void addRows(int count);
  void maybeMore();

  NoticesState& notices_;
  StatusTimeFormat format_;
  std::function<void(const QString&)> setClipboardText_;
  QLabel* count_ = nullptr;
  QPushButton* copyAll_ = nullptr;
  QPushButton* clear_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  int rowsMade_ = 0;
  bool rowsStale_ = true;
};

}  // namespace ox
