#pragma once
// The Edit room's left column: the project's sequences in creation order, a
// row for naming a new one, selection by click, and deletion after the
// operator confirms.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "model/uuid.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ox {

class AppState;
class SymbolButton;

// The texts of the delete confirmation.
struct SequenceDeleteConfirmation {
  QString title;
  QString message;
  QString confirmButton;
  QString cancelButton;
};

// Asks the operator; true when they chose to delete.
using ConfirmSequenceDelete = std::function<bool(QWidget* parent, const SequenceDeleteConfirmation&)>;
// The real question: a message box with Cancel as its default.
bool askToDeleteSequence(QWidget* parent, const SequenceDeleteConfirmation& texts);

class SequenceListSidebar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 220;

  // Without a confirmation the platform's message box asks.
  explicit SequenceListSidebar(AppState& state, ConfirmSequenceDelete confirm = {}, QWidget* parent = nullptr);

  static SequenceDeleteConfirmation deleteConfirmation();
  // "0 takes", "1 take", "3 takes".
  static QString takeCountText(std::size_t count);

  // --- what the header button, the create row and the rows do ---
  void toggleCreateRow();
  void create();
  void requestDelete(const Uuid& sequenceID);

  // --- what is shown ---
  bool isCreatingSequence() const { return isCreatingSequence_; }
  QString newSequenceName() const;
  bool canCreate() const;
  const std::optional<Uuid>& pendingDeleteSequenceID() const { return pendingDeleteSequenceID_; }
  SymbolButton* headerButton() const { return headerButton_; }
  QLineEdit* nameField() const { return nameField_; }
  SymbolButton* createButton() const { return createButton_; }
  bool isShowingEmptyText() const;
  // The rows in list order.
  std::vector<QWidget*> rows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildRows();
  void placeRows();
  void refreshCreateButton();
  bool eventFilter(QObject* watched, QEvent* event) override;

  AppState& state_;
  ConfirmSequenceDelete confirm_;
  bool isCreatingSequence_ = false;
  std::optional<Uuid> pendingDeleteSequenceID_;

  SymbolButton* headerButton_ = nullptr;
  QWidget* createRow_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  SymbolButton* createButton_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  // Only the rows the window can show exist; scrolling places others.
  std::vector<QWidget*> shown_;
  // The rows shown (first, past the last) at the list's width: a scroll or a
  // resize that keeps them places nothing anew. Reset when the list changes.
  std::optional<std::tuple<qsizetype, qsizetype, int>> placed_;
};

}  // namespace ox
