#pragma once
// The hover card (the take's picture, its name and duration) and the "LIVE"
// row of the clip list.
#include <QWidget>

#include <functional>

#include "model/clip.h"
#include "model/picture.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace ox {

// Comes and goes with a short fade.
class ClipThumbnailCard final : public QWidget {
 public:
  explicit ClipThumbnailCard(QWidget* parent);
  void present(const Clip& clip, PicturePtr image);
  void dismiss();
  // Shown or coming in (a card fading out no longer counts).
  bool isPresented() const { return presented_; }
  double cardHeight() const;
  bool hasPicture() const { return image_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void fadeTo(double opacity);

  QString name_;
  QString duration_;
  PicturePtr image_;
  bool presented_ = false;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

class ClipLiveRow final : public QWidget {
 public:
  ClipLiveRow(std::function<bool()> isLive, std::function<QColor()> accent, QWidget* parent);
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<bool()> isLive_;
  std::function<QColor()> accent_;
};

}  // namespace ox
