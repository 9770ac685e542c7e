#include "ui/settings/question_box.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "ui/settings/plain_text.h"

namespace ox {

int ask(QWidget* parent, const Question& question) {
  QMessageBox box(parent);
  if (question.windowModal) box.setWindowModality(Qt::WindowModal);
  if (question.warning) box.setIcon(QMessageBox::Warning);
  setPlainTexts(box, question.windowTitle, question.text, question.detail);
  std::vector<QPushButton*> actions;
  for (int i = 0; i < question.actions.size(); ++i)
    actions.push_back(box.addButton(question.actions[i], i == question.destructive ? QMessageBox::DestructiveRole
                                                                                  : QMessageBox::AcceptRole));
  QPushButton* cancel = box.addButton(question.cancel, QMessageBox::RejectRole);
  box.setEscapeButton(cancel);
  // Default and focus both: Return presses the default, Space the focused.
  const bool destroys = question.destructive >= 0 && question.destructive < int(actions.size());
  box.setDefaultButton(destroys || actions.empty() ? cancel : actions.front());
  box.exec();
  for (size_t i = 0; i < actions.size(); ++i)
    if (box.clickedButton() == actions[i]) return int(i);
  return -1;
}

}  // namespace ox
