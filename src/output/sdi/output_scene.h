#pragma once
// One picture of the SDI output described as layers of panels: where each
// panel's picture comes from, the input's key, colour and placement, the mix
// tool's media and the preview panel laid over it. A value: once handed to
// the renderer it is never changed, so its queue keeps a copy without locks.
#include <QImage>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/layer_transform.h"
#include "model/picture.h"
#include "model/tool_settings.h"
#include "playback/frame_tap.h"
#include "tools/media_overlay.h"

class QPainter;

namespace ox {

class LatestFrameBox;

struct OutputScene {
  struct Video {
    enum class Kind { none, live, disk };
    Kind kind = Kind::none;
    std::shared_ptr<LatestFrameBox> live;  // a capture engine's newest picture
    std::shared_ptr<const FrameTap> disk;        // the input's disk player

    static Video none() { return {}; }
    static Video fromBox(std::shared_ptr<LatestFrameBox> box) { return {Kind::live, std::move(box), nullptr}; }
    static Video fromTap(std::shared_ptr<const FrameTap> tap) { return {Kind::disk, nullptr, std::move(tap)}; }
  };

  // Neutral settings: every tool off, the picture filling its rectangle.
  struct Panel {
    QRectF rect;  // output pixels, origin top left
    Video video;
    QImage overlay;  // laid over the panel, scaled to rect
    ColorSettings color;
    ChromaKeySettings key;
    // Nothing of its own behind the picture: what lies under shows through.
    bool transparentBackground = false;
    LayerTransform picture;
    std::optional<MediaOverlayLayer> media;
  };

  struct Layer {
    std::vector<Panel> panels;  // later over earlier
    double opacity = 1;
  };

  int64_t outputHandle = 0;  // 0: nothing to draw
  int width = 0, height = 0;
  std::vector<Layer> layers;  // bottom first
};

// What a panel shows over its background, shared by the SDI output and the
// streamed views: the picture keyed, colour-adjusted and placed in `rect`, the
// mix tool's media, then the overlay scaled to `rect`. The painter's own
// transform is kept (the picture's placement is applied on top of it).
void paintPanelContent(QPainter& p, const QRectF& rect, const PicturePtr& picture, const ChromaKeySettings& key,
                       const ColorSettings& color, const LayerTransform& placement,
                       const std::optional<MediaOverlayLayer>& media, const QImage& overlay, double hostTime,
                       int filterParts);

// A frame rate as the output's log lines write it: "25.0", "29.97".
std::string frameRateText(double fps);

}  // namespace ox
