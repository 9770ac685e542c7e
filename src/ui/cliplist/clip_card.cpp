/*
 * Two clip list widgets. ClipThumbnailCard is a floating card that mouse events pass through,
 * showing a take's picture (or a missing-file placeholder) above a bar with name and duration.
 * present fills, shows and fades it in, dismiss fades it out, and the finished fade hides it only
 * if it was not presented again meanwhile. The widget exceeds the card by a margin on each side
 * for the painted shadow. ClipLiveRow paints a LIVE row whose look follows a live-state callback
 * and calls onTap on a left-button release inside it.
 */
#include "ui/cliplist/clip_card.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>

#include "playback/timecode.h"
#include "tools/look.h"
#include "ui/cliplist/clip_cells.h"

namespace ox {

namespace {
// Height of the name and duration bar under the picture.
constexpr int kBar = 32;
constexpr int kShadow = 16;  // room for the shadow around the card
constexpr int kFadeMs = 150;
}  // namespace

ClipThumbnailCard::ClipThumbnailCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  opacity_ = new QGraphicsOpacityEffect(this);
  // Starts invisible, so the first fade-in comes up from nothing.
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(kFadeMs);
  // If present ran again during a fade-out, presented_ is true and the card stays shown.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!presented_) hide();
  });
  hide();
}

void ClipThumbnailCard::present(const Clip& clip, PicturePtr image) {
  name_ = QString::fromStdString(clip.name);
  // Timecode of the frame count when known, otherwise the clip's placeholder text.
  duration_ = QString::fromStdString(clip.durationFrames ? timecodeFromFrames(*clip.durationFrames)
                                                         : clip.durationPlaceholder);
  image_ = std::move(image);
  resize(int(ClipCells::kPreviewWidth) + 2 * kShadow, int(cardHeight()) + 2 * kShadow);
  show();
  raise();
  update();
  // Only the first present fades in; presenting another clip while shown just repaints.
  if (!presented_) {
    presented_ = true;
    fadeTo(1);
  }
}

void ClipThumbnailCard::dismiss() {
  if (!presented_) return;
  presented_ = false;
  fadeTo(0);
}

void ClipThumbnailCard::fadeTo(double opacity) {
  fade_->stop();
  // Starting from the current opacity lets a reversal mid-fade continue smoothly instead of
  // jumping.
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(opacity);
  fade_->start();
}

double ClipThumbnailCard::cardHeight() const {
  std::optional<QSizeF> size;
  // No picture gives nullopt, which imageHeight turns into a 16:9 height.
  if (image_) size = QSizeF(image_->width(), image_->height());
  return ClipCells::imageHeight(size) + kBar;
}

void ClipThumbnailCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(kShadow, kShadow, ClipCells::kPreviewWidth, cardHeight());
  // Rings at i = 12, 9, 6, 3, each grown by i/2 and moved 4 down; the translucent fills stack
  // darker toward the card.
  for (int i = 12; i > 0; i -= 3) {  // soft shadow, 4 down
    QPainterPath shade;
    shade.addRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 4, i / 2.0, i / 2.0 + 4), 6 + i / 2.0, 6 + i / 2.0);
    p.fillPath(shade, look::black(0.12));
  }
  QPainterPath shape;
  shape.addRoundedRect(card, 6, 6);
  p.fillPath(shape, look::grey(0.1));
  p.save();
  p.setClipPath(shape);
  const QRectF picture(card.left(), card.top(), card.width(), card.height() - kBar);
  // A zero-width picture counts as none and shows the placeholder.
  if (image_ && image_->width() > 0) {
    p.drawImage(picture, image_->image());
  } else {
    p.fillRect(picture, Qt::black);
    const QColor dimmed = look::white(0.35);
    const QPointF c = picture.center() - QPointF(0, 10);
    look::paintSymbol(p, "film.slash", c, 22, dimmed);
    p.setPen(dimmed);
    p.setFont(look::textFont(11));
    p.drawText(QRectF(picture.left(), c.y() + 10, picture.width(), 18), Qt::AlignCenter,
               QStringLiteral("File not found"));
  }
  const QFont nameFont = look::textFont(11, QFont::DemiBold);
  const QFont mono = look::monoFont(11);
  const QRectF bar(card.left() + 8, card.bottom() - kBar, card.width() - 16, kBar);
  // The duration's width is measured so the name is elided to the rest of the bar, less 4 for
  // spacing.
  const int durationWidth = QFontMetrics(mono).horizontalAdvance(duration_);
  p.setFont(mono);
  p.setPen(look::white(0.7));
  p.drawText(bar, Qt::AlignVCenter | Qt::AlignRight, duration_);
  p.setFont(nameFont);
  p.setPen(Qt::white);
  const QString name =
      QFontMetrics(nameFont).elidedText(name_, Qt::ElideRight, int(bar.width()) - durationWidth - 4);
  p.drawText(bar, Qt::AlignVCenter | Qt::AlignLeft, name);
  p.restore();
  // After restore the clip is gone, so the outline's whole stroke shows.
  p.setPen(QPen(look::white(0.15), 1));
  p.drawPath(shape);
}

ClipLiveRow::ClipLiveRow(std::function<bool()> isLive, std::function<QColor()> accent, QWidget* parent)
    : QWidget(parent), isLive_(std::move(isLive)), accent_(std::move(accent)) {
  setFixedHeight(36);
  setCursor(Qt::PointingHandCursor);
}

void ClipLiveRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool live = isLive_();
  if (live) p.fillRect(rect(), look::white(0.08));
  look::paintSymbol(p, "dot.radiowaves.left.and.right", QPointF(12 + 6, height() / 2.0), 12,
                    live ? look::red() : look::white(0.4));
  p.setFont(look::textFont(12, QFont::Bold));
  p.setPen(live ? QColor(Qt::white) : look::white(0.6));
  p.drawText(QRectF(12 + 12 + 8, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("LIVE"));
}

void ClipLiveRow::mouseReleaseEvent(QMouseEvent* event) {
  // Fires only if the release is over the row, so dragging off before releasing cancels.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) onTap();
}

}  // namespace ox
