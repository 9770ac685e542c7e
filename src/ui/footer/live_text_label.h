#pragma once
// A one-line readout that keeps itself current: while shown it asks its
// content for (text, lit) 25 times a second and repaints only when the answer
// changed, so a running take's length counts without the footer being rebuilt.
#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ox {

class LiveTextLabel : public QWidget {
 public:
  struct Shown {
    QString text;
    bool isOn = false;
    bool operator==(const Shown&) const = default;
  };
  using Content = std::function<Shown()>;
  static constexpr int kPollMilliseconds = 40;

  explicit LiveTextLabel(QWidget* parent = nullptr);

  // Replaces the content, colours and font, then polls once.
  void apply(Content content, QColor onColor, QColor offColor, QFont font);
  // One poll step (the timer's tick).
  void refresh();

  const Shown& shown() const { return shown_; }
  QColor onColor() const { return onColor_; }
  QColor offColor() const { return offColor_; }
  bool isPolling() const { return timer_.isActive(); }
  int repaintRequests() const { return repaintRequests_; }

  // Right-aligned, vertically centred, no background.
  static void paint(QPainter& p, QSizeF size, const Shown& shown, const QFont& font, const QColor& colour);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  Content content_;
  QColor onColor_{Qt::white};
  QColor offColor_{Qt::gray};
  QFont font_;
  Shown shown_;
  QTimer timer_;
  int repaintRequests_ = 0;
};

}  // namespace ox
