#pragma once
// One panel of an output picture, as the SDI output and the streamed views
// both draw it: where its picture comes from, the input's key, colour and
// placement, the mix tool's media and the preview panel laid over it. A
// value: once handed to a renderer or streamer it is never changed, so they
// keep a copy without locks.
#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>

#include "model/layer_transform.h"
#include "model/picture.h"
#include "model/tool_settings.h"
#include "playback/frame_tap.h"
#include "tools/media_overlay.h"

class QPainter;

namespace ox {

class LatestFrameBox;

// Where a panel's picture comes from.
struct PanelVideo {
  enum class Kind { none, live, disk };
  Kind kind = Kind::none;
  std::shared_ptr<LatestFrameBox> live;  // a capture engine's newest picture
  std::shared_ptr<const FrameTap> disk;  // the input's disk player

  static PanelVideo none() { return {}; }
  static PanelVideo fromBox(std::shared_ptr<LatestFrameBox> box) { return {Kind::live, std::move(box), nullptr}; }
  static PanelVideo fromTap(std::shared_ptr<const FrameTap> tap) { return {Kind::disk, nullptr, std::move(tap)}; }
};

// Neutral settings: every tool off, the picture filling its rectangle.
struct OutputPanel {
  // Output pixels, origin top left. A streamed view is one panel over its
  // whole frame and draws at the stream's size, whatever this says.
  QRectF rect;
  PanelVideo video;
  QImage overlay{};  // laid over the panel, scaled to rect
  ColorSettings color{};
  ChromaKeySettings key{};
  // Nothing of its own behind the picture: what lies under shows through.
  bool transparentBackground = false;
  LayerTransform picture{};
  std::optional<MediaOverlayLayer> media{};
};

// What a panel shows over its background: the picture keyed, colour-adjusted
// and placed in `rect`, the mix tool's media, then the overlay scaled to
// `rect`. The painter's own transform is kept (the picture's placement is
// applied on top of it). `filtered`, when given, takes the keyed and adjusted
// picture on this thread, reusing its pixels from frame to frame; the caller
// must not hand it on while it is still read.
void paintPanelContent(QPainter& p, const QRectF& rect, const PicturePtr& picture, const OutputPanel& panel,
                       double hostTime, int filterParts, QImage* filtered = nullptr);

}  // namespace ox
