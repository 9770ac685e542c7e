#pragma once
// The pieces every tool's controls are made of: card, tool-cards row, slider
// row, segmented row, opacity row, adjustment slider, checkbox, switch and
// the copy-to-other-view button. They hold no settings: a panel shows values
// with show(...) and writes what their signals deliver into the state.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace ox {

// Colours the controls draw with (white at an opacity unless accent).
struct ToolBarColours {
  QColor accent;
};

// A horizontal slider over a range of doubles, `resolution` positions per
// unit (1/step for stepped sliders). Emits only what the operator moves.
class ValueSlider : public QSlider {
  Q_OBJECT
 public:
  ValueSlider(double lo, double hi, double resolution, QWidget* parent = nullptr);
  // Shows a stored value; values outside the range sit at its ends.
  void showValue(double value);
  double shownValue() const;
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  // Moves the knob as a drag would, delivering the value at that position.
  void slideTo(double value);
  // Where the knob is drawn, in the slider's coordinates.
  QRect knobRect() const;
  // `preferred` wide where the bar has room, down to `minimum` where it has
  // not (a row of them then still fits a narrow window).
  void setWidths(int preferred, int minimum);
  QSize sizeHint() const override;

 signals:
  void delivered(double value);

 private:
  int positionOf(double value) const;
  double lo_, hi_, resolution_;
  int preferredWidth_ = 0;
};

// A text that reports double clicks (the readouts that reset).
class Readout : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QColor textColour() const { return palette().color(QPalette::WindowText); }
  void setTextColour(const QColor& c);

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A titled panel: the title in upper case above the content.
class ToolCard : public QFrame {
  Q_OBJECT
 public:
  ToolCard(const QString& title, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QVBoxLayout* content_ = nullptr;
};

// Cards side by side in a row that scrolls sideways when too wide, and the
// caption on one line below.
class ToolCardsRow : public QWidget {
  Q_OBJECT
 public:
  ToolCardsRow(const QString& caption, QWidget* parent = nullptr);
  // Where the row is short of room its cards narrow (their sliders first)
  // before it scrolls; a card that must show its texts whole keeps its width.
  void addCard(ToolCard* card, bool mayNarrow = true);
  std::vector<ToolCard*> visibleCards() const;
  QLabel* caption() const { return caption_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();
  QScrollArea* scroll_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* cards_ = nullptr;
  QLabel* caption_ = nullptr;
};

// Label, slider and readout of one number with a reset value. The slider's
// values are rounded to whole numbers; a double click on the readout gives
// the reset value exactly.
class SliderRow : public QWidget {
  Q_OBJECT
 public:
  SliderRow(const QString& label, double lo, double hi, double reset, const QString& unit,
            QWidget* parent = nullptr);
  void showValue(double value, const ToolBarColours& colours);
  ValueSlider* slider() const { return slider_; }
  Readout* readout() const { return readout_; }

 signals:
  void valueChanged(double value);

 private:
  double reset_;
  QString unit_;
  ValueSlider* slider_ = nullptr;
  Readout* readout_ = nullptr;
};

// A choice among display texts, shown as segments.
class SegmentedRow : public QWidget {
  Q_OBJECT
 public:
  // The segments are `width` wide where the bar has room, and no narrower
  // than their texts where it has not.
  SegmentedRow(const QString& title, const QStringList& options, int width = 200, QWidget* parent = nullptr);
  // Replaces the segments (the row keeps its width).
  void setOptions(const QStringList& options);
  QStringList options() const;
  QWidget* segments() const { return segments_; }
  // -1 (or an index past the segments) shows none chosen.
  void showIndex(int index);
  int shownIndex() const;
  // Chooses a segment as a click would.
  void choose(int index);

 signals:
  void chosen(int index);

 private:
  QWidget* segments_ = nullptr;
  QHBoxLayout* segmentLayout_ = nullptr;
  QButtonGroup* group_ = nullptr;
};

// A percentage slider that writes what it delivers, unrounded.
class OpacityRow : public QWidget {
  Q_OBJECT
 public:
  OpacityRow(const QString& title, QWidget* parent = nullptr);
  void showValue(double value);
  ValueSlider* slider() const { return slider_; }
  QLabel* readout() const { return readout_; }

 signals:
  void valueChanged(double value);

 private:
  ValueSlider* slider_ = nullptr;
  QLabel* readout_ = nullptr;
};

// Label, stepped slider and value text of a number whose neutral value is
// 0; a double click on the text writes 0.
class AdjustmentSlider : public QWidget {
  Q_OBJECT
 public:
  using Format = std::function<QString(double)>;
  AdjustmentSlider(const QString& label, double lo, double hi, double step, Format format,
                   QWidget* parent = nullptr);
  void showValue(double value, const ToolBarColours& colours);
  ValueSlider* slider() const { return slider_; }
  Readout* readout() const { return readout_; }

 signals:
  void valueChanged(double value);

 private:
  double step_;
  Format format_;
  ValueSlider* slider_ = nullptr;
  Readout* readout_ = nullptr;
};

// A checkbox whose clicks report the new state; showValue changes nothing.
class ToolCheckbox : public QCheckBox {
  Q_OBJECT
 public:
  ToolCheckbox(const QString& label, QWidget* parent = nullptr, double points = 11);
  void showValue(bool on);
};

// An on/off switch with its label beside it, tinted with the accent when on.
class SwitchToggle : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Size { regular, mini };
  SwitchToggle(const QString& label, Size size, QWidget* parent = nullptr);
  void showValue(bool on);
  void setTint(const QColor& c);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Size size_;
  QColor tint_;
};

// A system symbol drawn with the icon font.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(std::string symbol, double points, QColor colour, QWidget* parent = nullptr);
  void setSymbol(std::string symbol);
  void setColour(const QColor& c);
  const QColor& colour() const { return colour_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  double points_;
  QColor colour_;
};

// The plain "Copy to <other input>" button.
class CopyToOtherViewButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CopyToOtherViewButton(QWidget* parent = nullptr);
  // The texts follow the input names and the tool's title.
  void setNames(const QString& activeName, const QString& otherName, const QString& toolTitle);
  QSize sizeHint() const override;
  // Narrower than its text when the bar is short of room: the text then ends
  // in "…" and the tooltip says what the button does.
  QSize minimumSizeHint() const override;
  // The label as drawn at the button's width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A bordered push button at the small control size, with an optional symbol.
QPushButton* smallButton(const QString& title, QWidget* parent, const std::string& symbol = {});

// A hint line in the caption2 style at opacity 0.35.
QLabel* hintLabel(const QString& text, QWidget* parent);
// A label in a font and white at an opacity.
QLabel* plainLabel(const QString& text, const QFont& font, double opacity, QWidget* parent);
void setTextColour(QWidget* w, const QColor& c);

}  // namespace ox
