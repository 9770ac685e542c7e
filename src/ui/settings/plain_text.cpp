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
  // The detail label has no format of its own to set before it exists, so
  // text that would be taken as markup goes in escaped.
  box.setInformativeText(plainToolTip(detail));
}

}  // namespace ox
