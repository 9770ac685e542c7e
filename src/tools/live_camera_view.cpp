/*
 * Decides and paints what a live preview shows. readFeed takes a snapshot of an engine's picture,
 * error and signal state as a LiveFeed. livePlaceholder picks a waiting or error message from that
 * snapshot for each capture system. paintLiveView then paints background, fitted picture and
 * placeholder into one area, in that order. The startLiveEngine overloads start an engine only
 * when its device ID parses.
 */
#include "tools/live_camera_view.h"

#include "capture/aja/aja_capture_engine.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/system_capture_engine.h"
#include "tools/fit_rect.h"
#include "tools/look.h"

#include <QFontMetricsF>
#include <QPainter>

namespace ox {

namespace {

constexpr double kIconPoints = 26;
constexpr double kSpacing = 8;
constexpr double kTextInset = 20;

void paintPlaceholder(QPainter& p, const QRectF& area, const LivePlaceholder& ph) {
  const QFont font = look::captionFont();
  const QFontMetricsF fm(font);
  // The text box is the area less kTextInset on each side, never narrower than 1 so wrapping still
  // has a width.
  const double textWidth = std::max(1.0, area.width() - 2 * kTextInset);
  // The very tall box lets the wrap measure the full height of the text.
  const QRectF textBox =
      fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, ph.text);
  // Icon, gap and text are centred as one block: for text 40 high the block is 74 high and starts
  // 37 above the area's centre.
  const double total = kIconPoints + kSpacing + textBox.height();
  const double top = area.center().y() - total / 2;
  look::paintSymbol(p, ph.icon, QPointF(area.center().x(), top + kIconPoints / 2), kIconPoints,
                    look::withOpacity(look::yellow(), 0.85));
  p.save();
  p.setFont(font);
  p.setPen(look::white(0.6));
  p.drawText(QRectF(area.left() + kTextInset, top + kIconPoints + kSpacing, textWidth, textBox.height()),
             Qt::AlignHCenter | Qt::TextWordWrap, ph.text);
  p.restore();
}

}  // namespace

std::optional<LivePlaceholder> livePlaceholder(LiveSystem system, const LiveFeed& feed) {
  switch (system) {
    case LiveSystem::aja:
      // A picture takes the place of both the error and the waiting message.
      if (feed.image) return std::nullopt;
      if (feed.errorMessage) return LivePlaceholder{"exclamationmark.triangle.fill", *feed.errorMessage};
      return LivePlaceholder{"hourglass", QString::fromUtf8(kWaitingForAJA)};
    case LiveSystem::deckLink:
      if (feed.image) return std::nullopt;
      if (feed.errorMessage) return LivePlaceholder{"exclamationmark.triangle.fill", *feed.errorMessage};
      // hasSignal tells a signal not yet turned into pictures apart from no signal at all.
      if (feed.hasSignal) return LivePlaceholder{"hourglass", QString::fromUtf8(kWaitingForBlackmagic)};
      return LivePlaceholder{"exclamationmark.triangle.fill", QString::fromUtf8(kNoInputSignal)};
    case LiveSystem::system:
      // The system camera's error shows even over a picture, and its picture alone needs no
      // placeholder.
      if (feed.errorMessage) return LivePlaceholder{"exclamationmark.triangle.fill", *feed.errorMessage};
      return std::nullopt;
  }
  return std::nullopt;
}

void paintLiveView(QPainter& p, const QRectF& area, LiveSystem system, const LiveFeed& feed,
                   const PicturePtr& picture, bool transparentBackground, bool opaque) {
  const bool shown = picture && !picture->isNull();
  // The system view and a transparent background get no black fill, so whatever lies behind shows
  // through.
  if (system != LiveSystem::system && !transparentBackground) {
    // An opaque picture copied pixel for pixel covers its rectangle exactly, so black goes only
    // around it; any other picture gets a full fill beneath it.
    const auto covered = shown && opaque ? unscaledPixels(p, picture->image().size(), area) : std::nullopt;
    if (covered)
      fillAround(p, area, *covered, Qt::black);
    else
      p.fillRect(area, Qt::black);
  }
  if (shown) drawFitted(p, picture->image(), area);
  // Drawn last, so the placeholder lies on top of the picture.
  if (auto ph = livePlaceholder(system, feed)) paintPlaceholder(p, area, *ph);
}

LiveFeed readFeed(const AJACaptureEngine& engine) {
  LiveFeed f;
  f.image = engine.latestImage();
  if (engine.errorMessage()) f.errorMessage = QString::fromStdString(*engine.errorMessage());
  return f;
}

LiveFeed readFeed(const BlackmagicCaptureEngine& engine) {
  LiveFeed f;
  f.image = engine.latestImage();
  if (engine.errorMessage()) f.errorMessage = QString::fromStdString(*engine.errorMessage());
  f.hasSignal = engine.hasSignal();
  return f;
}

LiveFeed readFeed(const SystemCaptureEngine& engine) {
  LiveFeed f;
  f.image = engine.latestPicture();
  // No signal state is read here, so hasSignal keeps its default of true, as it does for the other
  // non-DeckLink engine.
  f.errorMessage = engine.errorMessage();
  return f;
}

bool startLiveEngine(AJACaptureEngine& engine, const QString& deviceID) {
  const auto where = AJAInputEntry::parse(deviceID.toStdString());
  // An unparsable ID leaves the engine untouched and reports false.
  if (!where) return false;
  engine.start(where->first, where->second);
  return true;
}

bool startLiveEngine(BlackmagicCaptureEngine& engine, const QString& deviceID) {
  const auto index = BlackmagicInputEntry::parse(deviceID.toStdString());
  if (!index) return false;
  engine.start(*index);
  return true;
}

void startLiveEngine(SystemCaptureEngine& engine) { engine.start(); }

}  // namespace ox
