#pragma once
// Finds texts of labels, buttons and pickers that do not fit where they are
// shown: wider than the widget's text area, or cut by a parent or the window
// edge. A text that elides ("…") with its full form in a tooltip is fine.
#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStyleOptionComboBox>
#include <QTextDocument>

#include <string>
#include <vector>

namespace ox::test {

// The part of `w` that its parents (and so the window) leave visible, in
// `w`'s coordinates. What a scroll area holds is reached by scrolling: its
// viewport does not count as cutting it.
inline QRect visiblePart(const QWidget* w) {
  QRect r = w->rect();
  for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
    if (a->objectName() == QLatin1String("qt_scrollarea_viewport")) break;
    r &= QRect(w->mapFrom(a, QPoint(0, 0)), a->size());
  }
  return r;
}

inline bool elidedWithTooltip(const QString& text, const QWidget* w) {
  return text.contains(QChar(0x2026)) && !w->toolTip().isEmpty();
}

inline std::vector<std::string> clippedTexts(const QWidget* root) {
  std::vector<std::string> out;
  auto report = [&](const QWidget* w, const QString& text, int need, int have) {
    out.push_back(std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" needs " +
                  std::to_string(need) + " has " + std::to_string(have));
  };
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root->window()) || w->width() <= 0) continue;
    const int visible = visiblePart(w).width();
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
      if (l->text().isEmpty() || l->wordWrap() || l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text()))
        continue;
      if (elidedWithTooltip(l->text(), l)) continue;
      const int need = QFontMetrics(l->font()).horizontalAdvance(l->text());
      const int have = std::min(l->contentsRect().width(), visible) - 2 * std::max(0, l->margin());
      if (need > have + 1) report(l, l->text(), need, have);
    } else if (const auto* c = qobject_cast<const QComboBox*>(w)) {
      // A picker that ends a long entry in "…" shows it whole in its tooltip.
      if (c->currentText().isEmpty() || c->toolTip() == c->currentText()) continue;
      QStyleOptionComboBox option;
      option.initFrom(c);
      option.rect = c->rect();
      const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
      const int need = QFontMetrics(c->font()).horizontalAdvance(c->currentText());
      const int have = std::min(field.width(), visible - field.left());
      if (need > have + 1) report(c, c->currentText(), need, have);
    } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
      if (b->text().isEmpty() || elidedWithTooltip(b->text(), b)) continue;
      // A button that declares it may be narrower than its text ends the text
      // in "…" and must say in its tooltip what it does.
      if (!b->toolTip().isEmpty() && b->minimumSizeHint().isValid() && b->minimumSizeHint().width() <= b->width() &&
          b->minimumSizeHint().width() < b->sizeHint().width() && b->width() <= visible)
        continue;
      const int need = b->sizeHint().width();
      const int have = std::min(b->width(), visible);
      if (need > have + 1) report(b, b->text(), need, have);
    }
  }
  return out;
}

}  // namespace ox::test
