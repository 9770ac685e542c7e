#include "tools/preview_panel.h"

#include "model/image/settings_params.h"
#include "tools/fit_rect.h"
#include "tools/look.h"
#include "tools/test_photo_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

constexpr double kBackgroundLevel = 0.07;
constexpr double kStripInset = 10;
constexpr double kStripSpacing = 8;
constexpr double kLineWidth = 1.5;
constexpr double kLineOpacity = 0.85;
constexpr double kCrossArm = 9;
constexpr double kPlaceholderSpacing = 10;
constexpr double kProgressWidth = 120;
constexpr double kProgressHeight = 3;

// One line of a centred placeholder stack.
struct StackItem {
  enum class Kind { symbol, text, progress } kind;
  double height = 0;
  std::string symbol;
  double points = 0;
  QColor colour;
  QFont font;
  QString text;
};

StackItem symbolItem(const std::string& symbol, double points, QColor colour) {
  StackItem i{StackItem::Kind::symbol, points, symbol, points, colour, {}, {}};
  return i;
}

StackItem textItem(const QString& text, const QFont& font, QColor colour) {
  StackItem i{StackItem::Kind::text, QFontMetricsF(font).height(), {}, 0, colour, font, text};
  return i;
}

void paintStack(QPainter& p, QSizeF size, const std::vector<StackItem>& items, double progress,
                const QColor& accent) {
  double total = 0;
  for (const auto& i : items) total += i.height;
  total += kPlaceholderSpacing * (items.size() > 1 ? items.size() - 1 : 0);
  double y = (size.height() - total) / 2;
  const double cx = size.width() / 2;
  for (const auto& i : items) {
    switch (i.kind) {
      case StackItem::Kind::symbol:
        look::paintSymbol(p, i.symbol, QPointF(cx, y + i.height / 2), i.points, i.colour);
        break;
      case StackItem::Kind::text: {
        p.save();
        p.setFont(i.font);
        p.setPen(i.colour);
        const QFontMetricsF fm(i.font);
        const QString shown = fm.elidedText(i.text, Qt::ElideRight, std::max(1.0, size.width() - 8));
        p.drawText(QRectF(0, y, size.width(), i.height), Qt::AlignHCenter | Qt::AlignVCenter, shown);
        p.restore();
        break;
      }
      case StackItem::Kind::progress: {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track(cx - kProgressWidth / 2, y, kProgressWidth, kProgressHeight);
        p.setBrush(look::white(0.15));
        p.drawRoundedRect(track, kProgressHeight / 2, kProgressHeight / 2);
        const double share = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
        if (share > 0) {
          p.setBrush(accent);
          p.drawRoundedRect(QRectF(track.left(), y, kProgressWidth * share, kProgressHeight), kProgressHeight / 2,
                            kProgressHeight / 2);
        }
        p.restore();
        break;
      }
    }
    y += i.height + kPlaceholderSpacing;
  }
}

void paintDiskPlaceholder(QPainter& p, QSizeF size, const PreviewPanelModel& m) {
  std::vector<StackItem> items;
  items.push_back(symbolItem(m.playbackStateIcon, 34, look::withOpacity(m.accentColor, 0.75)));
  items.push_back(textItem(QString::fromLatin1(kDiskPlayback), look::captionFont(QFont::DemiBold), look::white(0.65)));
  items.push_back(textItem(m.playbackClipName.value_or(QString()), look::caption2Font(), look::white(0.4)));
  StackItem bar{StackItem::Kind::progress, kProgressHeight, {}, 0, {}, {}, {}};
  items.push_back(bar);
  paintStack(p, size, items, m.playbackProgress, m.accentColor);
}

void paintNoSignal(QPainter& p, QSizeF size) {
  std::vector<StackItem> items;
  items.push_back(symbolItem("video.slash.fill", 36, look::white(0.22)));
  items.push_back(textItem(QString::fromLatin1(kNoSignal), look::captionFont(), look::white(0.32)));
  paintStack(p, size, items, 0, {});
}

// The part of the picture the panel can show: the panel inside its crop
// bars, mapped back through the content transform and the fitted placement,
// with a margin for smooth scaling. Filtering more would be work no one sees.
QRect visiblePictureRegion(const PreviewPanelModel& m, QSizeF size, QSize picture) {
  const QRect whole(QPoint(0, 0), picture);
  const double w = size.width();
  const double h = size.height();
  auto part = [](double percent) { return std::isfinite(percent) && percent > 0 ? percent / 100 : 0.0; };
  const QRectF visible(w * part(m.cropLeft), h * part(m.cropTop), w * (1 - part(m.cropLeft) - part(m.cropRight)),
                       h * (1 - part(m.cropTop) - part(m.cropBottom)));
  if (!(visible.width() > 0) || !(visible.height() > 0)) return {};
  bool invertible = false;
  const QTransform inverse = previewPanelContentTransform(m.pictureTransform, size).inverted(&invertible);
  const QRectF placed = fitRect(QSizeF(picture), QRectF(QPointF(0, 0), size));
  if (!invertible || !(placed.width() > 0) || !(placed.height() > 0)) return whole;
  const QRectF content = inverse.mapRect(visible);
  const double sx = picture.width() / placed.width();
  const double sy = picture.height() / placed.height();
  const double x0 = (content.left() - placed.left()) * sx - 2;
  const double y0 = (content.top() - placed.top()) * sy - 2;
  const double x1 = (content.right() - placed.left()) * sx + 2;
  const double y1 = (content.bottom() - placed.top()) * sy + 2;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return whole;
  auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, double(hi))); };
  const int left = clampTo(std::floor(x0), picture.width()), right = clampTo(std::ceil(x1), picture.width());
  const int top = clampTo(std::floor(y0), picture.height()), bottom = clampTo(std::ceil(y1), picture.height());
  return QRect(left, top, right - left, bottom - top);
}

// The pixel size the picture is drawn at on `p`: filtering more pixels than
// that is work the scaling throws away, and the filters act pixel by pixel,
// so filtering the scaled picture looks the same. Empty when it is drawn at
// full size or larger.
QSize drawnPictureSize(const QPainter& p, const PreviewPanelModel& m, QSizeF size, QSize picture) {
  if (picture.isEmpty()) return {};
  const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const double world = std::sqrt(std::abs(p.worldTransform().determinant()));
  const double sx = std::abs(m.pictureTransform.scaleX) / 100;
  const double sy = std::abs(m.pictureTransform.effectiveScaleY()) / 100;
  const QRectF placed = fitRect(QSizeF(picture), QRectF(QPointF(0, 0), size));
  const double f = placed.width() / picture.width() * ratio * world * std::max(sx, sy);
  if (!std::isfinite(f) || f >= 0.75) return {};
  // Unturned: exactly the pixels it lands on, so it is copied, not scaled again.
  if (const auto pixels = devicePixels(p, placed); pixels && !pixels->isEmpty()) return pixels->size();
  return QSize(std::max(1, static_cast<int>(std::ceil(picture.width() * f))),
               std::max(1, static_cast<int>(std::ceil(picture.height() * f))));
}

PicturePtr filteredPicture(const QPainter& p, const PreviewPanelModel& m, QSizeF size,
                           const PreviewPanelPictures& pics) {
  if (!pics.picture) return nullptr;
  const QSize picture = pics.picture->image().size();
  const QRect region = visiblePictureRegion(m, size, picture);
  const QSize drawn = drawnPictureSize(p, m, size, picture);
  if (pics.cache) return pics.cache->filtered(pics.picture, m.chromaKey, m.color, pics.filterParts, region, drawn);
  return filterPicture(pics.picture, pictureFilter(m.chromaKey, m.color), region, drawn, pics.filterParts);
}

void paintContent(QPainter& p, QSizeF size, const PreviewPanelModel& m, const PreviewPanelPictures& pics) {
  const QRectF frame(QPointF(0, 0), size);
  const PanelContent content = previewPanelContent(m);
  switch (content) {
    case PanelContent::clear:
      return;
    case PanelContent::clipPlayer: {
      const PicturePtr shown = filteredPicture(p, m, size, pics);
      if (shown && !shown->isNull()) drawFitted(p, shown->image(), frame);
      return;
    }
    case PanelContent::diskPlaceholder:
      paintDiskPlaceholder(p, size, m);
      return;
    case PanelContent::liveAJA:
    case PanelContent::liveDeckLink:
    case PanelContent::liveSystem: {
      const LiveSystem system = content == PanelContent::liveAJA        ? LiveSystem::aja
                                : content == PanelContent::liveDeckLink ? LiveSystem::deckLink
                                                                        : LiveSystem::system;
      // The engine's pictures are opaque; a key may make the filtered one transparent.
      const PicturePtr shown = filteredPicture(p, m, size, pics);
      paintLiveView(p, frame, system, pics.live, shown, m.transparentBackground, shown && shown == pics.picture);
      return;
    }
    case PanelContent::testPicture:
      TestPhotoView{m.photoVariant}.paint(p, frame);
      return;
    case PanelContent::noSignal:
      paintNoSignal(p, size);
      return;
  }
}

void paintCropBars(QPainter& p, QSizeF size, const PreviewPanelModel& m) {
  const double w = size.width();
  const double h = size.height();
  auto bar = [&](double x, double y, double bw, double bh) {
    if (bw > 0 && bh > 0) p.fillRect(QRectF(x, y, bw, bh), Qt::black);
  };
  const double top = h * m.cropTop / 100;
  const double bottom = h * m.cropBottom / 100;
  const double left = w * m.cropLeft / 100;
  const double right = w * m.cropRight / 100;
  bar(0, 0, w, top);
  bar(0, h - bottom, w, bottom);
  bar(0, 0, left, h);
  bar(w - right, 0, right, h);
}

// The info line as lines of at most `room` wide: its items stay whole where
// they fit, a longer item wraps at its spaces, and a word longer than the
// room is cut. At most `maxLines` lines; the last one shown ends in "…" when
// more did not fit.
QStringList infoLines(const QString& text, const QFontMetricsF& fm, double room, int maxLines) {
  QStringList lines;
  QString line;
  auto fits = [&](const QString& t) { return fm.horizontalAdvance(t) <= room; };
  auto put = [&](const QString& piece, const QString& joint) {
    if (!line.isEmpty() && fits(line + joint + piece)) {
      line += joint + piece;
      return;
    }
    if (!line.isEmpty()) lines << line;
    line = fits(piece) ? piece : fm.elidedText(piece, Qt::ElideRight, room);
  };
  for (const QString& item : text.split(QStringLiteral(" · "))) {
    if (fits(item) || item.indexOf(' ') < 0) {
      put(item, QStringLiteral(" · "));
      continue;
    }
    bool first = true;
    for (const QString& word : item.split(' ')) {
      put(word, first ? QStringLiteral(" · ") : QStringLiteral(" "));
      first = false;
    }
  }
  if (!line.isEmpty()) lines << line;
  if (lines.size() > maxLines) {
    lines.resize(maxLines);
    const QString last = lines.back() + QStringLiteral(" …");
    lines.back() = fits(last) ? last : fm.elidedText(last, Qt::ElideRight, room);
  }
  return lines;
}

void paintStatusStrip(QPainter& p, QSizeF size, const PreviewPanelModel& m) {
  const auto badge = cameraStatus(m);
  const double w = size.width();
  const double h = size.height();

  QSizeF badgeSize;
  QFont badgeFont = look::textFont(14, QFont::Bold);
  if (badge) {
    const QFontMetricsF fm(badgeFont);
    badgeSize = QSizeF(fm.horizontalAdvance(badge->text) + 20, fm.height() + 10);
  }
  // The badge's place in its row: at the trailing end, lifted off it.
  auto badgeBox = [&](double rowCentre) {
    return QRectF(w - kStripInset - badgeSize.width() - 12, rowCentre - badgeSize.height() / 2 - 15,
                  badgeSize.width(), badgeSize.height());
  };
  double rowCentre = h - kStripInset - badgeSize.height() / 2;
  QRectF badgeAt = badgeBox(rowCentre);

  // The info line sits at the leading end beside the badge and wraps there.
  // Where that leaves too little room for its items (a half of Side by
  // Side), it takes the whole row and the badge stands above it. It never
  // grows past the panel's top: what does not fit ends in "…".
  const QFont infoFont = look::monoFont(10);
  const QFontMetricsF fm(infoFont);
  QStringList lines;
  QRectF infoBox;
  if (m.infoOverlayText && !m.infoOverlayText->isEmpty()) {
    const QString& info = *m.infoOverlayText;
    const double whole = w - 2 * kStripInset - 16;
    double widest = 0;
    for (const QString& item : info.split(QStringLiteral(" · "))) widest = std::max(widest, fm.horizontalAdvance(item));
    const double beside = whole - (badge ? badgeSize.width() + kStripSpacing : 0);
    const bool stacked = badge && beside < std::min(widest, whole);
    const double room = std::max(1.0, stacked ? whole : beside);
    const double height = h - 2 * kStripInset - 8 - (stacked ? badgeSize.height() + kStripSpacing : 0);
    const int maxLines = int(height / fm.lineSpacing());
    if (maxLines > 0) lines = infoLines(info, fm, room, maxLines);
    double textWidth = 0;
    for (const QString& line : lines) textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    const QSizeF infoSize(std::min(textWidth, room) + 16, lines.size() * fm.lineSpacing() + 8);
    if (lines.isEmpty()) {
      // No line fits the panel: the badge alone.
    } else if (stacked) {
      infoBox = QRectF(QPointF(kStripInset, h - kStripInset - infoSize.height()), infoSize);
      badgeAt.moveBottom(infoBox.top() - kStripSpacing);
    } else {
      rowCentre = h - kStripInset - std::max(badgeSize.height(), infoSize.height()) / 2;
      infoBox = QRectF(QPointF(kStripInset, rowCentre - infoSize.height() / 2), infoSize);
      badgeAt = badgeBox(rowCentre);
    }
  }

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!lines.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(look::black(0.55));
    p.drawRoundedRect(infoBox, 4, 4);
    p.setFont(infoFont);
    p.setPen(look::white(0.7));
    for (int i = 0; i < lines.size(); ++i)
      p.drawText(QRectF(infoBox.left() + 8, infoBox.top() + 4 + i * fm.lineSpacing(), infoBox.width() - 16,
                        fm.lineSpacing()),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
  }
  if (badge) {
    p.setPen(Qt::NoPen);
    p.setBrush(badge->fill);
    p.drawRoundedRect(badgeAt, 4, 4);
    p.setFont(badgeFont);
    p.setPen(Qt::black);
    p.drawText(badgeAt, Qt::AlignCenter, badge->text);
  }
  p.restore();
}

void paintFrameLines(QPainter& p, QSizeF size, const PreviewPanelModel& m) {
  if (m.frameLines.empty() && !m.showCenterCross) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  for (const auto& line : m.frameLines) {
    const auto r = frameLineRect(line, size);
    if (!r) continue;
    QPen pen(look::withOpacity(frameLineColour(line.color), kLineOpacity), kLineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.drawRect(*r);
  }
  if (m.showCenterCross) {
    const QPointF c(size.width() / 2, size.height() / 2);
    p.setPen(QPen(look::white(kLineOpacity), kLineWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - kCrossArm, c.y()), QPointF(c.x() + kCrossArm, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - kCrossArm), QPointF(c.x(), c.y() + kCrossArm));
  }
  p.restore();
}

// The ring between two rectangles, as the panel's border is filled.
QPainterPath ring(const QRectF& outer, const QRectF& inner) {
  QPainterPath path;
  path.addRect(outer);
  path.addRect(inner);
  path.setFillRule(Qt::OddEvenFill);
  return path;
}

void paintBorder(QPainter& p, QSizeF size, const PreviewPanelModel& m) {
  const QColor colour = borderColor(m);
  if (colour.alpha() == 0) return;
  // A stroke along the bounds, clipped to them: only its inner half shows.
  const double band = borderWidth(m) / 2;
  const double w = size.width(), h = size.height();
  const QRectF outer(QPointF(0, 0), size);
  const QRectF inner = outer.adjusted(band, band, -band, -band);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // Filled whole, the ring's rows go to Qt's thread pool (it hands over any
  // blend of more than about 64 rows), and the painter waits for it. In
  // pieces cut along device pixel lines past its inner edge, the sides in
  // bands of fewer rows, each pixel gets the very coverage it gets from the
  // whole ring (the same edges cross it), on this thread.
  const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const QTransform t = p.worldTransform() * QTransform::fromScale(ratio, ratio);
  const double sx = t.m11(), sy = t.m22(), dx = t.dx(), dy = t.dy();
  const bool cuttable = t.type() <= QTransform::TxScale && sx > 0 && sy > 0;
  const double top = cuttable ? (std::ceil(band * sy + dy) - dy) / sy : 0;
  const double bottom = cuttable ? (std::floor((h - band) * sy + dy) - dy) / sy : 0;
  const double left = cuttable ? (std::ceil(band * sx + dx) - dx) / sx : 0;
  const double right = cuttable ? (std::floor((w - band) * sx + dx) - dx) / sx : 0;
  if (!cuttable || !(top < bottom) || !(left < right)) {
    p.drawPath(ring(outer, inner));
  } else {
    p.drawPath(ring(QRectF(0, 0, w, top), QRectF(band, band, w - 2 * band, top - band)));
    p.drawPath(ring(QRectF(0, bottom, w, h - bottom), QRectF(band, bottom, w - 2 * band, h - band - bottom)));
    constexpr double kRowsAtOnce = 48;
    for (double y = top; y < bottom;) {
      const double next = std::min(bottom, (std::round(y * sy + dy) + kRowsAtOnce - dy) / sy);
      p.drawPath(ring(QRectF(0, y, left, next - y), QRectF(band, y, left - band, next - y)));
      p.drawPath(ring(QRectF(right, y, w - right, next - y), QRectF(right, y, w - band - right, next - y)));
      y = next;
    }
  }
  p.restore();
}

}  // namespace

PicturePtr filterPicture(const PicturePtr& source, const PictureFilter& filter, const QRect& region, QSize scaledTo,
                         int parts, QImage* into) {
  if (!source || filter.isIdentity()) return source;
  const QSize full = source->image().size();
  if (scaledTo.isEmpty() || scaledTo.width() >= full.width() || scaledTo.height() >= full.height())
    return filter.apply(source, region, parts);
  QImage local;
  QImage& out = into ? *into : local;
  filter.applyScaled(source->image(), scaledTo, region, out, parts);
  if (out.isNull()) return source;  // out of memory: show the picture unfiltered
  return std::make_shared<const Picture>(out);
}

PicturePtr FilteredPictureCache::filtered(const PicturePtr& source, const ChromaKeySettings& key,
                                          const ColorSettings& color, int parts, const std::optional<QRect>& region,
                                          QSize scaledTo) {
  if (!source) return nullptr;
  const QRect wanted = region.value_or(source->image().rect());
  const bool covered = region_ == wanted || (!wanted.isEmpty() && region_.contains(wanted));
  if (source == source_ && key == key_ && color == color_ && scaledTo == scaledTo_ && covered && result_)
    return result_;
  const PictureFilter filter = pictureFilter(key, color);
  // Let go of the last result first: its pixels are then reused unless a
  // draw still holds them.
  result_.reset();
  result_ = filterPicture(source, filter, wanted, scaledTo, parts, &pixels_);
  if (!filter.isIdentity()) ++runs_;
  source_ = source;
  key_ = key;
  color_ = color;
  region_ = wanted;
  scaledTo_ = scaledTo;
  return result_;
}

QTransform previewPanelContentTransform(const LayerTransform& t, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  const double sx = t.scaleX / 100;
  const double sy = t.effectiveScaleY() / 100;
  QTransform out;
  out.translate(w / 2 + w * t.offsetX / 100, h / 2 + h * t.offsetY / 100);
  out.rotate(t.rotation);
  out.scale(sx, sy);
  out.translate(-w / 2, -h / 2);
  return out;
}

QSize livePictureFrame(QSizeF size, double pixelRatio, const LayerTransform& t) {
  const double scale = std::max(std::abs(t.scaleX), std::abs(t.effectiveScaleY())) / 100;
  const double w = size.width() * pixelRatio * scale, h = size.height() * pixelRatio * scale;
  if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h)) return {};
  // Beyond any frame's size: a whole picture however large.
  const double most = 1 << 16;
  return QSize(int(std::ceil(std::min(w, most))), int(std::ceil(std::min(h, most))));
}

void paintPreviewPanel(QPainter& p, QSizeF size, const PreviewPanelModel& m, const PreviewPanelPictures& pics) {
  if (!(size.width() > 0) || !(size.height() > 0)) return;
  const QRectF bounds(QPointF(0, 0), size);
  p.save();
  p.setClipRect(bounds, Qt::IntersectClip);

  // A DeckLink or SDI live view left in place covers the panel with its own black.
  const QTransform placement = previewPanelContentTransform(m.pictureTransform, size);
  const PanelContent content = previewPanelContent(m);
  const bool coveredByLiveView =
      (content == PanelContent::liveAJA || content == PanelContent::liveDeckLink) && placement.isIdentity();
  if (!m.outputOverlay && !m.transparentBackground && !coveredByLiveView)
    p.fillRect(bounds, look::grey(kBackgroundLevel));

  // Picture layer: content placed by the transform, then the overlay media
  // and the crop bars, which stay at the panel's edges.
  p.save();
  p.setTransform(placement, true);
  paintContent(p, size, m, pics);
  p.restore();
  if (m.mediaOverlay && !m.outputOverlay) m.mediaOverlay->paint(p, bounds, pics.hostTime);
  paintCropBars(p, size, m);

  paintStatusStrip(p, size, m);
  paintFrameLines(p, size, m);
  paintBorder(p, size, m);
  p.restore();
}

void renderPreviewPanel(QImage& target, const PreviewPanelModel& m, QSizeF size, double scale,
                        const PreviewPanelPictures& pics) {
  const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
  const QSize pixels(std::max(0, static_cast<int>(std::lround(size.width() * s))),
                     std::max(0, static_cast<int>(std::lround(size.height() * s))));
  if (target.size() != pixels || target.format() != QImage::Format_ARGB32_Premultiplied)
    target = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  if (target.isNull()) return;
  target.fill(Qt::transparent);
  QPainter p(&target);
  p.scale(s, s);
  paintPreviewPanel(p, size, m, pics);
}

QImage renderPreviewPanel(const PreviewPanelModel& m, QSizeF size, double scale, const PreviewPanelPictures& pics) {
  QImage out;
  renderPreviewPanel(out, m, size, scale, pics);
  return out;
}

}  // namespace ox
