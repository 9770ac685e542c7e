#pragma once
// The program's widget look, set once at start: Fusion under one dark
// palette, Inter as the application font, thin dark scroll bars, check boxes
// drawn for the dark palette, dark tooltips wrapped at a readable width,
// dialogs whose icons are symbols of the icon font instead of the toolkit's
// coloured pictures, a ring around the control that has the keyboard focus,
// and text shown as typed: labels are plain text unless they ask for markup,
// and tooltips (of widgets and of list cells) show markup literally.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

#include <map>
#include <string_view>

class QAction;
class QDialog;

namespace ox::look {

constexpr int kApplicationFontSize = 13;
constexpr int kTooltipFontSize = 12;
constexpr int kScrollBarWidth = 8;
// The focus ring: drawn this wide, this far outside the focused control.
constexpr double kFocusRingWidth = 2;
constexpr int kFocusRingMargin = 3;
// Tooltips longer than this wrap onto further lines.
constexpr int kTooltipWidth = 360;
// File choosers open at least this big (within their window).
constexpr int kFileDialogWidth = 780;
constexpr int kFileDialogHeight = 480;

QPalette darkPalette();
// What a tooltip shows of `text`: the text itself, unless it holds markup
// beyond paragraphs and line breaks; then the text as typed, escaped.
QString plainToolTipText(const QString& text);
QFont applicationFont();

// Style, palette, fonts and the tooltip and dialog helpers for the whole
// application. Needs the QApplication.
void applyAppearance();

// A symbol of the icon font as an icon (normal and dimmed when disabled).
QIcon symbolIcon(std::string_view symbol, const QColor& colour);

// A menu item that destroys something (a project to the Trash) is drawn in
// red, as a question's destructive button is (the button in the destructive
// role of its button box: its label is red).
void markDestructive(QAction* action);
bool isDestructive(const QAction* action);

// Shows `sheet` window-modal at the top centre of its parent's window, which
// is dimmed until the sheet closes.
void presentAsSheet(QDialog* sheet);

class DarkStyle final : public QProxyStyle {
 public:
  DarkStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* data = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;

 private:
  mutable std::map<int, QIcon> icons_;
};

}  // namespace ox::look
