#pragma once
// The Edit room's strip of the timeline's takes: equal blocks in timeline
// order, each with its picture, name, dimmed trims and two trim handles, the
// focused one outlined, and a red line at the focused take's position. A
// click on a block focuses it, a drag on a handle trims, any other drag on
// the strip scrubs.
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/clip.h"
#include "model/picture.h"
#include "model/uuid.h"

namespace ox {

class AppState;

namespace filmstrip {

constexpr double kHeight = 56;
constexpr double kGap = 2;
constexpr double kHandleWidth = 4;
constexpr double kHandleSlop = 6;
constexpr double kScrubTop = 0.9999;

// Blocks of equal width side by side, kGap apart.
std::vector<QRectF> blockRects(int count, double width, double height);

// The parts of one block of `size` (in the block's coordinates).
struct BlockParts {
  QRectF dimBeforeIn;
  QRectF dimAfterOut;
  QRectF inHandle;
  QRectF outHandle;
  // The handles' hit areas, grown by kHandleSlop on every side.
  QRectF inHit;
  QRectF outHit;
};
BlockParts blockParts(QSizeF size, double in, double out);

// Where the red line starts for a fraction of the strip; never past W - 2.
double progressLineX(double fraction, double width);

// Which take a scrub at x lands on and where in it.
struct ScrubPoint {
  int index = 0;
  double position = 0;
};
std::optional<ScrubPoint> scrubPoint(double x, double width, int count);

}  // namespace filmstrip

class FilmstripTimeline final : public QWidget {
  Q_OBJECT
 public:
  // The take's small picture; the completion runs on the main thread.
  using ThumbnailSource = std::function<void(const QUrl& file, std::function<void(PicturePtr)> done)>;

  explicit FilmstripTimeline(AppState& state, ThumbnailSource thumbnails, QWidget* parent = nullptr);

  // Where the red line stands, as a fraction of the strip.
  double timelineProgressFraction() const;
  std::vector<QRectF> blockRects() const;
  // The picture a block shows for a take's file, when one has arrived.
  PicturePtr thumbnailFor(const QUrl& file) const;

  QSize sizeHint() const override { return {600, static_cast<int>(filmstrip::kHeight)}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Drag { none, trimIn, trimOut, pendingClick, scrub };

  QList<Clip> loaded() const;
  void scrub(double x);
  void trim(double x);
  void askThumbnails();

  AppState& state_;
  ThumbnailSource thumbnails_;
  std::map<QString, PicturePtr> pictures_;
  std::set<QString> asked_;
  Drag drag_ = Drag::none;
  Uuid dragClip_;
  QRectF dragBlock_;
  QPointF pressAt_;
};

}  // namespace ox
