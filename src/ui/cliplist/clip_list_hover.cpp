/*
 * Drives the hover card for the clip table. The event filter turns mouse moves and leaves on
 * either table half into hoverActive and hoverEnded calls. hoverActive records the take and the
 * pointer's height and, after a half-second rest, asks for a thumbnail; hoverEnded clears the card
 * only if no newer hover arrives within 50 ms. Two counters keep stale callbacks out:
 * hoverGeneration_ counts every hover update and hoverTask_ counts each change of take or ended
 * hover. refreshCard places the card from cardRect.
 */
#include "app/appearance_state.h"
#include "app/library_state.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include <QMouseEvent>
#include <QPointer>

#include "app/app_state.h"
#include "ui/cliplist/clip_table.h"

namespace ox {

namespace {
constexpr int kHoverWaitMs = 500;
constexpr int kHoverEndMs = 50;
}  // namespace

// Runs fn after ms through the environment's timer and skips it if the sidebar is gone by then.
void ClipListSidebar::later(int ms, std::function<void()> fn) {
  QPointer<ClipListSidebar> self(this);
  env_.after(ms, [self, fn = std::move(fn)] {
    if (self) fn();
  });
}

void ClipListSidebar::hoverActive(const Clip& clip, double y) {
  // Every move raises the generation, which cancels a pending hoverEnded; moving from one half of
  // a row to the other therefore keeps the card up.
  ++hoverGeneration_;
  hoverY_ = y;
  if (hoverClipID_ == clip.id) {
    refreshCard();  // follows the pointer's height
    return;
  }
  hoverClipID_ = clip.id;
  previewClipID_.reset();
  previewImage_.reset();
  // A new take raises the task counter, so a thumbnail still on its way for the previous take is
  // dropped when it arrives.
  ++hoverTask_;
  refreshCard();
  if (!state_.appearance().showClipThumbnails() || !clip.fileURL) return;
  startPreviewTask(clip);
}

void ClipListSidebar::startPreviewTask(const Clip& clip) {
  const std::uint64_t task = hoverTask_;
  const Uuid id = clip.id;
  const QUrl file = *clip.fileURL;
  // current stays true only while no other take has been hovered and no hover has ended since this
  // task began.
  auto current = [this, task, id] { return hoverTask_ == task && hoverClipID_ == id; };
  later(kHoverWaitMs, [this, current, file, id] {
    if (!current()) return;  // crossed in under half a second: nothing asked
    QPointer<ClipListSidebar> self(this);
    // self is checked before current, because current reads members through this.
    env_.thumbnail(file, [self, current, id](PicturePtr image) {
      if (!self || !current()) return;
      self->previewImage_ = std::move(image);
      self->previewClipID_ = id;
      self->refreshCard();
    });
  });
}

void ClipListSidebar::hoverEnded(const Clip& clip) {
  const std::int64_t generation = hoverGeneration_;
  const Uuid id = clip.id;
  later(kHoverEndMs, [this, generation, id] {
    // The hover ends only if nothing was hovered since and the same take is still the hovered one.
    if (hoverGeneration_ == generation && hoverClipID_ == id) endHover();
  });
}

void ClipListSidebar::endHover() {
  ++hoverTask_;
  hoverClipID_.reset();
  previewClipID_.reset();
  previewImage_.reset();
  refreshCard();
}

std::optional<QRectF> ClipListSidebar::cardRect() const {
  // There is no card while thumbnails are off or before a take's picture has arrived, because
  // previewClipID_ is set only when the picture arrives.
  if (!state_.appearance().showClipThumbnails() || !previewClipID_) return std::nullopt;
  // The card floats over the room, above all of it: while a panel is open
  // over the room (the rating picker) it waits, and comes back as it closes.
  if (state_.appearance().isRatingPickerOpen()) return std::nullopt;
  std::optional<QSizeF> size;
  if (previewImage_) size = QSizeF(previewImage_->width(), previewImage_->height());
  // 32 is added to the picture's height. The card's left edge is at kCardX, 292 left of the
  // sidebar, so its 280 width ends 12 short of the sidebar.
  const double h = ClipCells::imageHeight(size) + 32;
  return QRectF(ClipCells::kCardX, ClipCells::cardTop(height(), hoverY_, h), ClipCells::kPreviewWidth, h);
}

void ClipListSidebar::refreshCard() {
  if (!card_) return;
  const std::optional<QRectF> place = cardRect();
  const Clip* clip = nullptr;
  // The take is looked up by id, so a take that has been removed dismisses the card.
  if (place)
    for (const Clip& c : state_.library().clips())
      if (c.id == *previewClipID_) {
        clip = &c;
        break;
      }
  if (!clip) {
    card_->dismiss();
    return;
  }
  // The card floats left of the sidebar over the preview panels: it lives in
  // the window, not in the sidebar that would clip it.
  QWidget* host = window() != this ? window() : this;
  if (card_->parentWidget() != host) card_->setParent(host);
  // mapTo converts from sidebar to host coordinates, so the card's negative x lands left of the
  // sidebar within the window.
  const QPoint topLeft = mapTo(host, place->topLeft().toPoint()) - QPoint(16, 16);
  card_->move(topLeft);
  card_->present(*clip, previewImage_);
}

bool ClipListSidebar::eventFilter(QObject* watched, QEvent* event) {
  // Half 0 is the pinned viewport and half 1 the scrolling one; other watched objects pass
  // straight through, and each half tracks its own take under the pointer.
  const int half = watched == pinned_->viewport() ? 0 : watched == scrolling_->viewport() ? 1 : -1;
  if (half < 0) return QWidget::eventFilter(watched, event);
  auto* viewport = static_cast<QWidget*>(watched);
  ClipTableView* view = half == 0 ? pinned_ : scrolling_;
  std::optional<Uuid>& under = underPointer_[half];
  auto leave = [&] {
    if (!under) return;
    for (const Clip& c : state_.library().clips())
      if (c.id == *under) {
        hoverEnded(c);
        break;
      }
    under.reset();
  };
  if (event->type() == QEvent::MouseMove) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) {
      leave();
    } else {
      const Clip& clip = model_->clipAt(index.row());
      // Moving onto a different row ends the old take's hover before the new one starts.
      if (under && *under != clip.id) leave();
      under = clip.id;
      // The height is given in sidebar coordinates so cardTop can centre the card on the pointer.
      hoverActive(clip, viewport->mapTo(this, pos).y());
    }
  } else if (event->type() == QEvent::Leave) {
    leave();
  }
  return QWidget::eventFilter(watched, event);
}

void ClipListSidebar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshCard();
}

void ClipListSidebar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refreshCard();
}

void ClipListSidebar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  selfTestHoverIfRequested();
}

}  // namespace ox
