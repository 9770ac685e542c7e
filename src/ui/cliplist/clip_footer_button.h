#pragma once
// A button of the clip list's footer: a symbol and a title side by side,
// centred on a rounded background, in the colours the footer gives it.
#include <QPushButton>

#include <string>
#include <string_view>

namespace ox {

class ClipFooterButton final : public QPushButton {
  Q_OBJECT
 public:
  ClipFooterButton(std::string_view symbol, const QString& title, QWidget* parent);

  // Repaints only on a change.
  void setColours(const QColor& label, const QColor& background, const QColor& border = Qt::transparent);
  const std::string& symbol() const { return symbol_; }
  QColor labelColour() const { return label_; }
  QColor backgroundColour() const { return background_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QColor label_, background_, border_;
};

}  // namespace ox
