#pragma once
// The hover card (the take's picture, its name and duration) and the "LIVE"
// row of the clip list.
#include <QWidget>

#include <functional>

#include "model/clip.h"
#include "model/picture.h"

namespace ox {

class ClipThumbnailCard final : public QWidget {
 public:
  explicit ClipThumbnailCard(QWidget* parent);
  void show(const Clip& clip, PicturePtr image);
  double cardHeight() const;
  bool hasPicture() const { return image_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QString duration_;
  PicturePtr image_;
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
