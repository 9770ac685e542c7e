#pragma once
// The live picture of one capture device inside a preview panel: the AJA and
// DeckLink views draw their engine's newest picture or a waiting / error
// placeholder on black; the system camera view draws its engine's picture
// with the engine's error over it. Key and colour are applied by the panel
// (through the one shared picture filter) before the picture arrives here.
#include "model/picture.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <string>

class QPainter;

namespace ox {

class AJACaptureEngine;
class BlackmagicCaptureEngine;
class SystemCaptureEngine;

enum class LiveSystem { aja, deckLink, system };

// What a live view reads of its engine at a draw.
struct LiveFeed {
  PicturePtr image;
  std::optional<QString> errorMessage;
  bool hasSignal = true;  // DeckLink only
};

struct LivePlaceholder {
  std::string icon;  // symbol name
  QString text;
};

inline constexpr const char* kWaitingForAJA = "Waiting for AJA signal\u2026";
inline constexpr const char* kWaitingForBlackmagic = "Waiting for Blackmagic signal\u2026";
inline constexpr const char* kNoInputSignal = "No input signal";

// The placeholder shown instead of (AJA, DeckLink) or over (system camera)
// the picture; none when the picture shows alone.
std::optional<LivePlaceholder> livePlaceholder(LiveSystem system, const LiveFeed& feed);

// Draws the view into `area`; `picture` is the feed's image after the
// input's key and colour (or the image itself), `opaque` when it has no
// transparent pixels (the engine's own): the background then goes only
// where it does not cover.
void paintLiveView(QPainter& p, const QRectF& area, LiveSystem system, const LiveFeed& feed,
                   const PicturePtr& picture, bool transparentBackground, bool opaque = false);

LiveFeed readFeed(const AJACaptureEngine& engine);
LiveFeed readFeed(const BlackmagicCaptureEngine& engine);
LiveFeed readFeed(const SystemCaptureEngine& engine);

// Starting a view's engine when the view comes on screen. The AJA and
// DeckLink engines start only for a device ID that parses and ignore a
// start on the device they already run; returns whether a start was asked.
bool startLiveEngine(AJACaptureEngine& engine, const QString& deviceID);
bool startLiveEngine(BlackmagicCaptureEngine& engine, const QString& deviceID);
void startLiveEngine(SystemCaptureEngine& engine);

}  // namespace ox
