#include "ui/settings/plain_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace ox {

void makePlain(QLabel* label) { label->setTextFormat(Qt::PlainText); }

QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

void setPlainTexts(QMessageBox& box, const QString& title, const QString& text, const QString& detail) {
  if (!title.isEmpty()) box.setWindowTitle(title);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (detail.isEmpty()) return;
  box.setInformativeText(detail);
  // The box makes the detail's label with its first text and gives it no
  // format setter of its own.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  else
    box.setInformativeText(plainToolTip(detail));
}

}  // namespace ox
