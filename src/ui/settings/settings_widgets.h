#pragma once
// The building blocks every page of the Project room is made of: section
// blocks, labelled fields, switch rows, segmented controls and symbols.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

#include "tools/look.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ox::settings {

using look::css;
// A label in a font and colour; `wrap` lets it take as many lines as needed.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = false);
void setLabelColour(QLabel* label, const QColor& colour);
// A bordered push button in the dark style of the pages.
QPushButton* makeButton(const QString& text, QWidget* parent);
// A plain text field on a dark fill with rounded corners.
QLineEdit* makeField(const QString& placeholder, QWidget* parent, double points = 12,
                     QFont::Weight weight = QFont::Normal);
// Text fields, pickers and menus share this sheet.
QString controlSheet();

// A block with its title in capitals above the content, 10 points apart.
class Section : public QWidget {
  Q_OBJECT
 public:
  Section(const QString& title, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }
  QLabel* titleLabel() const { return title_; }

 private:
  QLabel* title_;
  QVBoxLayout* content_;
};

// A caption label above a plain text field whose placeholder is the label.
class LabeledField : public QWidget {
  Q_OBJECT
 public:
  LabeledField(const QString& label, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }

 private:
  QLineEdit* field_;
};

// A switch drawn as a pill with its title beside it; tinted when on.
class PillSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  PillSwitch(const QString& title, QWidget* parent = nullptr);
  void setTint(const QColor& tint);
  QColor tint() const { return tint_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor tint_;
};

// A switch with a wrapping detail text under it (4 points apart).
class SwitchRow : public QWidget {
  Q_OBJECT
 public:
  SwitchRow(const QString& title, const QString& detail, QWidget* parent = nullptr);
  PillSwitch* toggle() const { return toggle_; }
  QLabel* detail() const { return detail_; }

 private:
  PillSwitch* toggle_;
  QLabel* detail_;
};

// Exclusive segments in one row of fixed width; `chosen` fires only for the
// operator's choice, never for setCurrent.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  SegmentedControl(const QStringList& segments, int width, QWidget* parent = nullptr);
  void setCurrent(int index);
  int current() const;
  QAbstractButton* segment(int index) const;
  void setTint(const QColor& tint);

 signals:
  void chosen(int index);

 private:
  QButtonGroup* group_;
  QColor tint_;
};

// One line of text shortened in the middle to the width it is given.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  ElidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor colour_;
};

// One system symbol drawn as its icon glyph.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(std::string symbol, double points, QColor colour, QWidget* parent = nullptr);
  void setColour(const QColor& c);
  const std::string& symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  double points_;
  QColor colour_;
};

}  // namespace ox::settings
