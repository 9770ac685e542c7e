#pragma once
// The Edit room's transport: reverse, pause and play of the focused take,
// the whole timeline as a sequence, edit IN and OUT (click to mark, hold one
// second to clear) and the loop mode. Without a focused take the row is
// dimmed and takes no clicks.
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "model/enums.h"

namespace ox {

class AppState;

// Runs `fn` on the main thread after `ms` milliseconds.
using AfterDelay = std::function<void(int ms, std::function<void()> fn)>;

// One 40 x 36 button on a contour; a symbol or a short text.
class TransportButton final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHoldMs = 1000;
  static constexpr double kHoldSlop = 10;

  TransportButton(std::string symbol, QString text, AfterDelay after, QWidget* parent = nullptr);

  void setSymbol(std::string symbol);
  const std::string& symbol() const { return symbol_; }
  const QString& text() const { return text_; }
  void setActive(bool active, const QColor& accent);
  bool isActive() const { return active_; }
  void onClick(std::function<void()> fn) { click_ = std::move(fn); }
  // A hold of one second runs this instead of the click.
  void onHold(std::function<void()> fn) { hold_ = std::move(fn); }

  QSize sizeHint() const override { return {40, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::string symbol_;
  QString text_;
  AfterDelay after_;
  std::function<void()> click_;
  std::function<void()> hold_;
  bool active_ = false;
  QColor accent_;
  bool pressed_ = false;
  bool held_ = false;
  bool strayed_ = false;
  int pressSerial_ = 0;
  QPointF pressAt_;
};

class EditTransportRow final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;

  EditTransportRow(AppState& state, AfterDelay after, QWidget* parent = nullptr);

  static QString loopToolTip(EditLoopMode mode);
  static QString markToolTip(const QString& mark);

  TransportButton* reverseButton() const { return reverse_; }
  TransportButton* pauseButton() const { return pause_; }
  TransportButton* playButton() const { return play_; }
  TransportButton* sequenceButton() const { return sequence_; }
  TransportButton* inButton() const { return in_; }
  TransportButton* outButton() const { return out_; }
  TransportButton* loopButton() const { return loop_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  AppState& state_;
  TransportButton* reverse_ = nullptr;
  TransportButton* pause_ = nullptr;
  TransportButton* play_ = nullptr;
  TransportButton* sequence_ = nullptr;
  TransportButton* in_ = nullptr;
  TransportButton* out_ = nullptr;
  TransportButton* loop_ = nullptr;
};

}  // namespace ox
