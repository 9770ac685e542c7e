#pragma once
// What one streamed view shows: where its picture comes from, the input's
// key, colour and placement, the mix tool's media and the rendered preview
// panel laid over it. A value: the stream service makes a new one every
// 0.1 s and the streamer copies it under its lock.
#include <QImage>
#include <QSize>

#include <memory>
#include <optional>

#include "model/layer_transform.h"
#include "model/picture.h"
#include "model/tool_settings.h"
#include "playback/frame_tap.h"
#include "tools/media_overlay.h"

namespace ox {

class LatestFrameBox;

struct StreamPanel {
  enum class Video { none, live, disk };
  Video video = Video::none;
  std::shared_ptr<const LatestFrameBox> live;
  // The input's disk player; the streamer reads it with its own frame serial.
  std::shared_ptr<const FrameTap> disk;

  QImage overlay;  // the preview panel, scaled to the whole frame
  ColorSettings color;
  ChromaKeySettings key;
  LayerTransform picture;
  std::optional<MediaOverlayLayer> media;  // the mix tool's media, when loaded
};

}  // namespace ox
