#include "ui/cliplist/clip_card.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>

#include "playback/timecode.h"
#include "ui/cliplist/clip_cells.h"

namespace ox {

namespace {
constexpr int kBar = 32;
constexpr int kShadow = 16;  // room for the shadow around the card
constexpr int kFadeMs = 150;
}  // namespace

ClipThumbnailCard::ClipThumbnailCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(kFadeMs);
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!presented_) hide();
  });
  hide();
}

void ClipThumbnailCard::present(const Clip& clip, PicturePtr image) {
  name_ = QString::fromStdString(clip.name);
  duration_ = QString::fromStdString(clip.durationFrames ? timecodeFromFrames(*clip.durationFrames)
                                                         : clip.durationPlaceholder);
  image_ = std::move(image);
  resize(int(ClipCells::kPreviewWidth) + 2 * kShadow, int(cardHeight()) + 2 * kShadow);
  show();
  raise();
  update();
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
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(opacity);
  fade_->start();
}

double ClipThumbnailCard::cardHeight() const {
  std::optional<QSizeF> size;
  if (image_) size = QSizeF(image_->width(), image_->height());
  return ClipCells::imageHeight(size) + kBar;
}

void ClipThumbnailCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(kShadow, kShadow, ClipCells::kPreviewWidth, cardHeight());
  for (int i = 12; i > 0; i -= 3) {  // soft shadow, 4 down
    QPainterPath shade;
    shade.addRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 4, i / 2.0, i / 2.0 + 4), 6 + i / 2.0, 6 + i / 2.0);
    p.fillPath(shade, QColor(0, 0, 0, 30));
  }
  QPainterPath shape;
  shape.addRoundedRect(card, 6, 6);
  p.fillPath(shape, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
  p.save();
  p.setClipPath(shape);
  const QRectF picture(card.left(), card.top(), card.width(), card.height() - kBar);
  if (image_ && image_->width() > 0) {
    p.drawImage(picture, image_->image());
  } else {
    p.fillRect(picture, Qt::black);
    p.setPen(QColor(255, 255, 255, 90));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    // A film frame struck through stands for the missing file.
    const QPointF c = picture.center() - QPointF(0, 10);
    p.drawRect(QRectF(c.x() - 10, c.y() - 7, 20, 14));
    p.drawLine(QPointF(c.x() - 12, c.y() + 9), QPointF(c.x() + 12, c.y() - 9));
    p.drawText(QRectF(picture.left(), c.y() + 10, picture.width(), 18), Qt::AlignCenter,
               QStringLiteral("File not found"));
  }
  QFont nameFont = font();
  nameFont.setPixelSize(11);
  nameFont.setWeight(QFont::DemiBold);
  QFont mono = nameFont;
  mono.setFamily(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setWeight(QFont::Normal);
  const QRectF bar(card.left() + 8, card.bottom() - kBar, card.width() - 16, kBar);
  const int durationWidth = QFontMetrics(mono).horizontalAdvance(duration_);
  p.setFont(mono);
  p.setPen(QColor(255, 255, 255, 180));
  p.drawText(bar, Qt::AlignVCenter | Qt::AlignRight, duration_);
  p.setFont(nameFont);
  p.setPen(Qt::white);
  const QString name =
      QFontMetrics(nameFont).elidedText(name_, Qt::ElideRight, int(bar.width()) - durationWidth - 4);
  p.drawText(bar, Qt::AlignVCenter | Qt::AlignLeft, name);
  p.restore();
  p.setPen(QPen(QColor(255, 255, 255, int(0.15 * 255)), 1));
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
  if (live) p.fillRect(rect(), QColor(255, 255, 255, int(0.08 * 255)));
  // Radio waves around a dot.
  const QPointF c(12 + 6, height() / 2.0);
  const QColor symbol = live ? QColor(255, 59, 48) : QColor(255, 255, 255, int(0.4 * 255));
  p.setPen(Qt::NoPen);
  p.setBrush(symbol);
  p.drawEllipse(c, 2, 2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(symbol, 1.3));
  for (double r : {4.5, 7.0}) {
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 135 * 16, 90 * 16);
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
  QFont f = font();
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  p.setPen(live ? Qt::white : QColor(255, 255, 255, int(0.6 * 255)));
  p.drawText(QRectF(12 + 12 + 8, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("LIVE"));
}

void ClipLiveRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) onTap();
}

}  // namespace ox
