/*
 * Checks which placeholder text the live view shows for each capture system and feed state, and
 * that paintLiveView draws the picture fitted on black.
 */
#include "tools/live_camera_view.h"

#include "tools_test_support.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace ox {
namespace {

PicturePtr solid(QColor c) {
  QImage img(32, 18, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return Picture::fromImage(img);
}

// For aja and deckLink, a picture hides any error. The system source shows its error even over the
// picture, and with neither a picture nor an error it shows no placeholder. deckLink picks its
// waiting text or its no-signal text by the feed's third field.
TEST(LiveCameraView, PlaceholdersFollowTheFeed) {
  const PicturePtr picture = solid(Qt::red);
  const QString error = QStringLiteral("Device busy");
  struct Case {
    LiveSystem system;
    LiveFeed feed;
    std::optional<QString> text;  // none: the picture alone
  } cases[] = {
      {LiveSystem::aja, {picture, error, true}, std::nullopt},
      {LiveSystem::aja, {nullptr, error, true}, error},
      {LiveSystem::aja, {nullptr, std::nullopt, true}, QString::fromUtf8(kWaitingForAJA)},
      {LiveSystem::deckLink, {picture, std::nullopt, false}, std::nullopt},
      {LiveSystem::deckLink, {nullptr, error, false}, error},
      {LiveSystem::deckLink, {nullptr, std::nullopt, true}, QString::fromUtf8(kWaitingForBlackmagic)},
      {LiveSystem::deckLink, {nullptr, std::nullopt, false}, QString::fromUtf8(kNoInputSignal)},
      {LiveSystem::system, {picture, error, true}, error},  // drawn over the picture
      {LiveSystem::system, {picture, std::nullopt, true}, std::nullopt},
      {LiveSystem::system, {nullptr, std::nullopt, true}, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto ph = livePlaceholder(c.system, c.feed);
    // Mapping a placeholder to its text lets the "none" cases compare as `nullopt` against
    // `nullopt`.
    EXPECT_EQ(ph ? std::optional<QString>(ph->text) : std::nullopt, c.text) << i++;
  }
}

// The 32x18 picture scales by 2 to 64x36 in the 64x64 square. It sits at y 14..50, so the centre
// is red and row 2 falls in the black band.
TEST(LiveCameraView, PaintsThePictureFittedOnBlack) {
  testing::toolsApp();
  QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  const PicturePtr picture = solid(Qt::red);
  paintLiveView(p, QRectF(0, 0, 64, 64), LiveSystem::aja, LiveFeed{picture, std::nullopt, true}, picture, false);
  p.end();
  EXPECT_EQ(out.pixelColor(32, 32), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(32, 2), QColor(Qt::black));  // above the fitted 64 x 36 picture
}

}  // namespace
}  // namespace ox
