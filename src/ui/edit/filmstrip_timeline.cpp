/*
 * Draws and drives the timeline strip. The filmstrip helpers hold the pure geometry: blocks, trim
 * dims and handles, the red line and scrub targets. FilmstripTimeline rereads the loaded takes on
 * every paint and gesture and asks for each file's thumbnail once. A press chooses a gesture in
 * drag_, moves continue it, and release turns an unmoved click into focus; scrub and trim write
 * back to the edit room.
 */
#include "ui/edit/filmstrip_timeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "tools/look.h"

namespace ox {

namespace filmstrip {

std::vector<QRectF> blockRects(int count, double width, double height) {
  std::vector<QRectF> out;
  if (count <= 0) return out;
  // Gaps come off first and the rest is shared: 3 takes on 300 points give blocks 98.67 wide at x
  // 0, 100.67 and 201.33.
  const double w = std::max(0.0, (width - kGap * (count - 1)) / count);
  for (int i = 0; i < count; ++i) out.emplace_back(i * (w + kGap), 0, w, height);
  return out;
}

BlockParts blockParts(QSizeF size, double in, double out) {
  const double w = size.width();
  const double h = size.height();
  BlockParts parts;
  // At width 100, in 0.2 and out 0.9 dim 0–20 and 90–100; the in handle covers 18–22 and its hit
  // area 12–28.
  parts.dimBeforeIn = QRectF(0, 0, std::max(0.0, in * w), h);
  const double after = std::max(0.0, (1 - out) * w);
  parts.dimAfterOut = QRectF(w - after, 0, after, h);
  parts.inHandle = QRectF(in * w - kHandleWidth / 2, 0, kHandleWidth, h);
  parts.outHandle = QRectF(out * w - kHandleWidth / 2, 0, kHandleWidth, h);
  const QMarginsF slop(kHandleSlop, kHandleSlop, kHandleSlop, kHandleSlop);
  parts.inHit = parts.inHandle.marginsAdded(slop);
  parts.outHit = parts.outHandle.marginsAdded(slop);
  return parts;
}

// Clamped so the two-point line stays inside: fraction 1 on 300 points starts it at 298.
double progressLineX(double fraction, double width) { return std::max(0.0, std::min(fraction * width, width - 2)); }

std::optional<ScrubPoint> scrubPoint(double x, double width, int count) {
  if (count <= 0 || !(width > 0)) return std::nullopt;
  // Capping at kScrubTop keeps floor(f × count) below count, so x past the right edge lands in the
  // last take; x 250 of 300 with 3 takes gives take 2 at 0.5.
  const double f = std::clamp(x / width, 0.0, kScrubTop);
  const double d = f * count;
  const int i = std::clamp(static_cast<int>(std::floor(d)), 0, count - 1);
  return ScrubPoint{i, d - i};
}

}  // namespace filmstrip

namespace {

const QColor kCardColour = QColor::fromRgbF(0.32f, 0.11f, 0.11f);

// The picture scaled to cover `area`, cut to it.
void paintCovering(QPainter& p, const QImage& image, const QRectF& area) {
  if (image.isNull() || area.isEmpty()) return;
  // The image is scaled to fill the area while keeping its aspect, with the overflow clipped; save
  // and restore stop that clip from outlasting the call.
  const QSizeF scaled = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
  QRectF target(QPointF(), scaled);
  target.moveCenter(area.center());
  p.save();
  p.setClipRect(area, Qt::IntersectClip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image);
  p.restore();
}

}  // namespace

FilmstripTimeline::FilmstripTimeline(AppState& state, ThumbnailSource thumbnails, QWidget* parent)
    : QWidget(parent), state_(state), thumbnails_(std::move(thumbnails)) {
  setMouseTracking(false);
  setMinimumHeight(static_cast<int>(filmstrip::kHeight));
  auto redraw = [this] { update(); };
  // A new take list or new clips may bring files without pictures, so they also ask for
  // thumbnails; other changes just repaint.
  auto changed = [this] {
    askThumbnails();
    update();
  };
  const EditState& edit = state_.edit();
  connect(&edit, &EditState::editLoadedClipIDsChanged, this, changed);
  connect(&edit, &EditState::editFocusedClipIDChanged, this, redraw);
  connect(&edit, &EditState::editPlaybackStatesByClipChanged, this, redraw);
  connect(&state_.library(), &LibraryState::clipsChanged, this, changed);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, redraw);
  askThumbnails();
}

QList<Clip> FilmstripTimeline::loaded() const { return state_.clipLibrary().editLoadedClips(); }

std::vector<QRectF> FilmstripTimeline::blockRects() const {
  return filmstrip::blockRects(static_cast<int>(loaded().size()), width(), height());
}

PicturePtr FilmstripTimeline::thumbnailFor(const QUrl& file) const {
  const auto it = pictures_.find(file.toString());
  return it == pictures_.end() ? nullptr : it->second;
}

double FilmstripTimeline::timelineProgressFraction() const {
  const QList<Clip> clips = loaded();
  const auto& focused = state_.edit().editFocusedClipID();
  if (clips.isEmpty() || !focused) return 0;
  for (qsizetype i = 0; i < clips.size(); ++i) {
    if (clips[i].id != *focused) continue;
    const double p = state_.editRoom().editPlaybackState(*focused).playbackProgress;
    // Each take owns an equal share of the strip: the focused take at index 2 of 4 with progress
    // 0.5 gives 2.5 / 4 = 0.625. A focused take not on the timeline gives 0.
    return (static_cast<double>(i) + p) / static_cast<double>(clips.size());
  }
  return 0;
}

void FilmstripTimeline::askThumbnails() {
  if (!thumbnails_) return;
  for (const Clip& c : loaded()) {
    if (!c.fileURL) continue;
    const QString key = c.fileURL->toString();
    // The key is recorded before the answer, so pending or failed requests are never repeated.
    if (!asked_.insert(key).second) continue;
    QPointer<FilmstripTimeline> self(this);
    // The QPointer makes a completion arriving after the widget is gone do nothing.
    thumbnails_(*c.fileURL, [self, key](PicturePtr picture) {
      if (!self || !picture) return;
      self->pictures_[key] = std::move(picture);
      self->update();
    });
  }
}

void FilmstripTimeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), look::grey(0.05));
  const QList<Clip> clips = loaded();
  if (clips.isEmpty()) return;
  const auto rects = filmstrip::blockRects(static_cast<int>(clips.size()), width(), height());
  const auto& focused = state_.edit().editFocusedClipID();
  const QColor accent = look::accent(state_.appearance().accentColorChoice());

  for (qsizetype i = 0; i < clips.size(); ++i) {
    const Clip& clip = clips[i];
    const QRectF block = rects[static_cast<std::size_t>(i)];
    const bool isFocused = focused == clip.id;
    const double in = clip.editInFraction.value_or(0.0);
    const double out = clip.editOutFraction.value_or(1.0);
    p.save();
    p.translate(block.topLeft());
    const QRectF local(QPointF(), block.size());
    // Each block is painted in its own coordinates and clipped, so names and pictures never spill
    // into a neighbour.
    p.setClipRect(local);

    // The card: the take's picture where there is one, under its symbol and name.
    p.fillRect(local, kCardColour);
    if (clip.fileURL)
      if (PicturePtr picture = thumbnailFor(*clip.fileURL)) paintCovering(p, picture->image(), local);
    look::paintSymbol(p, "photo.on.rectangle.angled", QPointF(6 + 5, 6 + 5), 10, look::white(0.6));
    p.setFont(look::textFont(9, QFont::Medium));
    p.setPen(look::white(0.9));
    const QRectF nameBox(6, 0, std::max(0.0, local.width() - 12), local.height() - 4);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               p.fontMetrics().elidedText(QString::fromStdString(clip.name), Qt::ElideRight,
                                          static_cast<int>(nameBox.width())));

    const auto parts = filmstrip::blockParts(local.size(), in, out);
    p.fillRect(parts.dimBeforeIn, look::black(0.55));
    p.fillRect(parts.dimAfterOut, look::black(0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(parts.inHandle, 2, 2);
    p.drawRoundedRect(parts.outHandle, 2, 2);

    p.setBrush(Qt::NoBrush);
    const double line = isFocused ? 2 : 1;
    p.setPen(QPen(isFocused ? accent : look::black(0.5), line));
    p.drawRoundedRect(local.adjusted(line / 2, line / 2, -line / 2, -line / 2), 3, 3);
    p.restore();
  }

  const double x = filmstrip::progressLineX(timelineProgressFraction(), width());
  p.fillRect(QRectF(x, 0, 2, height()), look::red());
}

void FilmstripTimeline::mousePressEvent(QMouseEvent* event) {
  // Reset first, so a right click or a press on an empty strip leaves no gesture for move and
  // release.
  drag_ = Drag::none;
  if (event->button() != Qt::LeftButton) return;
  const QList<Clip> clips = loaded();
  if (clips.isEmpty()) return;
  const QPointF at = event->position();
  pressAt_ = at;
  const auto rects = filmstrip::blockRects(static_cast<int>(clips.size()), width(), height());
  // Handles first, the later ones drawn on top.
  for (auto i = clips.size() - 1; i >= 0; --i) {
    const QRectF block = rects[static_cast<std::size_t>(i)];
    const auto parts = filmstrip::blockParts(block.size(), clips[i].editInFraction.value_or(0.0),
                                             clips[i].editOutFraction.value_or(1.0));
    const QPointF local = at - block.topLeft();
    const bool onOut = parts.outHit.contains(local);
    if (onOut || parts.inHit.contains(local)) {
      drag_ = onOut ? Drag::trimOut : Drag::trimIn;
      dragClip_ = clips[i].id;
      dragBlock_ = block;
      return;
    }
  }
  for (qsizetype i = 0; i < clips.size(); ++i) {
    // A press on a block's body only arms a click; the mouse's next move decides between focus and
    // scrub.
    if (rects[static_cast<std::size_t>(i)].contains(at)) {
      drag_ = Drag::pendingClick;
      dragClip_ = clips[i].id;
      return;
    }
  }
  // A press between blocks scrubs at once.
  drag_ = Drag::scrub;
  scrub(at.x());
}

void FilmstripTimeline::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  switch (drag_) {
    case Drag::none:
      return;
    case Drag::trimIn:
    case Drag::trimOut:
      trim(at.x());
      return;
    case Drag::pendingClick:
      // Any movement from the press point, even one pixel, turns the pending click into a scrub.
      if (at == pressAt_) return;
      drag_ = Drag::scrub;
      [[fallthrough]];
    case Drag::scrub:
      scrub(at.x());
      return;
  }
}

void FilmstripTimeline::mouseReleaseEvent(QMouseEvent*) {
  if (drag_ == Drag::pendingClick && state_.edit().editLoadedClipIDs().contains(dragClip_))
    state_.edit().setEditFocusedClipID(dragClip_);
  drag_ = Drag::none;
}

void FilmstripTimeline::scrub(double x) {
  const QList<Clip> clips = loaded();
  const auto point = filmstrip::scrubPoint(x, width(), static_cast<int>(clips.size()));
  if (!point) return;
  const Uuid id = clips[point->index].id;
  // The scrubbed take gets focus and a paused state at that position, keeping its duration; the
  // room's timer is then updated.
  if (state_.edit().editLoadedClipIDs().contains(id)) state_.edit().setEditFocusedClipID(id);
  const double duration = state_.editRoom().editPlaybackState(id).durationSeconds;
  state_.editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::paused, point->position, duration}, id);
  state_.editRoom().updateEditPlaybackTimer(id);
}

void FilmstripTimeline::trim(double x) {
  const double w = dragBlock_.width();
  if (!(w > 0)) return;
  // Measured against the block captured at press: a block at x 100, 200 wide, dragged to x 150
  // gives 0.25.
  const double f = std::clamp((x - dragBlock_.left()) / w, 0.0, 1.0);
  if (drag_ == Drag::trimIn) {
    state_.editRoom().setEditInFraction(f, dragClip_);
  } else {
    state_.editRoom().setEditOutFraction(f, dragClip_);
  }
}

}  // namespace ox
