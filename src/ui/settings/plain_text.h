#pragma once
// Names from files, folders, peers and the operator are shown as their own
// characters: Qt would otherwise take "<b>", "<img src=…>" and the like in
// labels, tooltips and message boxes as markup.
#include <QString>

class QLabel;
class QMessageBox;

namespace ox {

// The label shows its text as typed, whatever it holds.
void makePlain(QLabel* label);
// A tooltip text that shows as typed (tooltips take markup on sight).
QString plainToolTip(const QString& text);
// Title, text and detail of a message box, each shown as typed.
void setPlainTexts(QMessageBox& box, const QString& title, const QString& text, const QString& detail = QString());

}  // namespace ox
