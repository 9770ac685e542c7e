#include "ui/settings/question_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <vector>

#include "ui/settings/plain_text.h"

namespace ox {

namespace {
// The box's own measure makes it as narrow as its title or its buttons, so a
// short title wraps its message into a tall column: the texts get a
// readable width of their own.
constexpr int kTextWidth = 360;

// Room between a button's label and its frame on either side: the style's
// own measure leaves a long label ("Move to Trash") nearly touching it.
constexpr int kLabelRoom = 16;

// Buttons that do not fit side by side under the texts stand one above the
// other, each as wide as the box, instead of running past its edge.
void layOutButtons(QMessageBox& box) {
  auto* buttons = box.findChild<QDialogButtonBox*>();
  if (!buttons) return;
  int width = 0;
  const int spacing = box.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
  for (QAbstractButton* b : buttons->buttons()) {
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 2 * kLabelRoom);
    width += std::max(b->sizeHint().width(), b->minimumWidth()) + spacing;
  }
  if (width <= kTextWidth) return;
  buttons->setOrientation(Qt::Vertical);
  // Upright, the box would keep to its widest button's width.
  buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
}  // namespace

void QuestionCompletion::complete(const QString& text, const QString& detail) {
  if (complete_) return;
  complete_ = true;
  text_ = text;
  detail_ = detail;
  emit completed();
}

int ask(QWidget* parent, const Question& question, const QuestionCompletion* completion) {
  QMessageBox box(parent);
  if (question.windowModal) box.setWindowModality(Qt::WindowModal);
  if (question.warning) box.setIcon(QMessageBox::Warning);
  const bool waits = completion && !completion->isComplete();
  if (completion && !waits)
    setPlainTexts(box, question.windowTitle, completion->text(), completion->detail());
  else
    setPlainTexts(box, question.windowTitle, question.text, question.detail);
  std::vector<QPushButton*> actions;
  for (int i = 0; i < question.actions.size(); ++i)
    actions.push_back(box.addButton(question.actions[i], i == question.destructive ? QMessageBox::DestructiveRole
                                                                                  : QMessageBox::AcceptRole));
  QPushButton* cancel = box.addButton(question.cancel, QMessageBox::RejectRole);
  box.setEscapeButton(cancel);
  if (auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) text->setMinimumWidth(kTextWidth);
  layOutButtons(box);
  // Default and focus both: Return presses the default, Space the focused.
  const bool destroys = question.destructive >= 0 && question.destructive < int(actions.size());
  box.setDefaultButton(destroys || actions.empty() ? cancel : actions.front());
  // An action chosen on half the facts could do what the question didn't say.
  if (waits) {
    for (QPushButton* action : actions) action->setEnabled(false);
    QObject::connect(completion, &QuestionCompletion::completed, &box, [&box, &question, &actions, completion] {
      setPlainTexts(box, question.windowTitle, completion->text(), completion->detail());
      for (QPushButton* action : actions) action->setEnabled(true);
    });
  }
  box.exec();
  if (completion && !completion->isComplete()) return -1;
  for (size_t i = 0; i < actions.size(); ++i)
    if (box.clickedButton() == actions[i]) return int(i);
  return -1;
}

}  // namespace ox
