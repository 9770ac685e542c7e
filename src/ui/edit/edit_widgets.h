#pragma once
// Small painted pieces the Edit room's columns share: a symbol button and a
// one-point divider.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;

#include <string>

namespace ox {

// A plain button showing a named symbol, optionally on a rounded square.
class SymbolButton final : public QAbstractButton {
 public:
  SymbolButton(std::string symbol, double points, QWidget* parent = nullptr);

  void setSymbol(std::string symbol);
  const std::string& symbol() const { return symbol_; }
  void setColour(const QColor& colour);
  const QColor& colour() const { return colour_; }
  // A filled rounded square behind the symbol; transparent for none.
  void setBackground(const QColor& fill, double radius);
  const QColor& background() const { return fill_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  double points_;
  QColor colour_ = Qt::white;
  QColor fill_ = Qt::transparent;
  double radius_ = 0;
};

// The top of a sidebar: its caption on the left, room for controls on the
// right (added to row()), and the divider under it.
class SidebarHeader final {
 public:
  // Adds the header and its divider to `column` of `owner`.
  SidebarHeader(const QString& title, QWidget* owner, QBoxLayout* column);
  QWidget* widget() const { return widget_; }
  QHBoxLayout* row() const { return row_; }

 private:
  QWidget* widget_;
  QHBoxLayout* row_;
};

// A line of one point in a colour, across or along its parent.
class Divider final : public QWidget {
 public:
  Divider(Qt::Orientation orientation, QColor colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

}  // namespace ox
