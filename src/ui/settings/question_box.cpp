#include "ui/settings/question_box.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <vector>

#include "ui/settings/plain_text.h"

namespace ox {

namespace {
// The texts' width: at least a readable column however short the title,
// a headline narrower than the most kept whole on its line, a longer one
// wrapped at the most, as the detail is.
constexpr int kTextWidth = 360;
constexpr int kMostTextWidth = 480;

// Room between a button's label and its frame on either side: the style's
// own measure leaves a long label ("Move to Trash") nearly touching it.
constexpr int kLabelRoom = 16;

QLabel* headlineOf(QMessageBox& box) { return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }

// Buttons that do not fit side by side under the texts stand one above the
// other, each as wide as the box, instead of running past its edge.
void layOutButtons(QMessageBox& box, int textWidth) {
  auto* buttons = box.findChild<QDialogButtonBox*>();
  if (!buttons) return;
  int width = 0;
  const int spacing = box.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
  for (QAbstractButton* b : buttons->buttons()) {
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 2 * kLabelRoom);
    width += std::max(b->sizeHint().width(), b->minimumWidth()) + spacing;
  }
  if (width <= textWidth) return;
  buttons->setOrientation(Qt::Vertical);
  // Upright, the box would keep to its widest button's width.
  buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The message box sizes itself anew whenever its layout asks, and by its
// own rule leaves the headline on one line until the box would pass half
// a screen (500 wide at most): below that the headline ran past the box's
// edge while the detail under it wrapped. Each time, the headline is
// wrapped at the texts' width, as the detail is, and the box given the
// height both take.
class QuestionBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    // Measured here, in the font the box is shown with.
    int textWidth = kTextWidth;
    if (QLabel* headline = headlineOf(*this)) {
      const int natural = headline->fontMetrics().size(Qt::TextExpandTabs, headline->text()).width() + 1;
      textWidth = std::clamp(natural, kTextWidth, kMostTextWidth);
      headline->setMinimumWidth(textWidth);
    }
    layOutButtons(*this, textWidth);
    QMessageBox::showEvent(event);
    wrapHeadline();
  }

  bool event(QEvent* event) override {
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible()) wrapHeadline();
    return handled;
  }

 private:
  void wrapHeadline() {
    QLabel* headline = headlineOf(*this);
    if (!headline || !layout()) return;
    headline->setWordWrap(true);
    // A name of one long word breaks where it must rather than run past the
    // edge (the box's own rule does this only past its widest).
    if (auto* document = headline->findChild<QTextDocument*>()) {
      QTextOption option = document->defaultTextOption();
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      document->setDefaultTextOption(option);
    }
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    headline->setSizePolicy(policy);
    layout()->activate();
    const int width = std::max(this->width(), layout()->totalMinimumSize().width());
    setFixedSize(width, layout()->totalHeightForWidth(width));
    // Its own requests, answered here: no second round of sizing.
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  }
};
}  // namespace

void QuestionCompletion::complete(const QString& text, const QString& detail) {
  if (complete_) return;
  complete_ = true;
  text_ = text;
  detail_ = detail;
  emit completed();
}

int ask(QWidget* parent, const Question& question, const QuestionCompletion* completion) {
  QuestionBox box(parent);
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
