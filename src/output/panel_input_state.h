#pragma once
// One input as the SDI output and the stream see it: what its panel shows
// and with which tools, its name and the take it shows from disk.
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

#include "model/layer_transform.h"
#include "model/tool_settings.h"
#include "playback/frame_tap.h"
#include "tools/media_overlay.h"

namespace ox {

struct PanelInputState {
  bool showsDisk = false;        // the input shows a take from disk
  bool hasPlaybackFile = false;  // that take has a media file
  std::shared_ptr<const FrameTap> diskOutput;  // the input's disk player; may be null
  std::optional<QString> captureDeviceID;
  std::optional<QSizeF> onScreenPanelSize;  // points
  ColorSettings color;
  ChromaKeySettings key;
  std::optional<LayerTransform> transform;  // set while the transform tool is on
  std::optional<MediaOverlayLayer> media;   // the mix tool's media, when loaded
  SideBySideSettings sideBySide;
  QString name;            // the input's display name
  QString loadedClipName;  // the take shown from disk, empty when none

  // The size the preview panel is drawn at for an output: the on-screen
  // panel's, or 960 x 540 when there is none or it is too small to draw.
  QSizeF overlayPanelSize() const {
    if (!onScreenPanelSize || onScreenPanelSize->width() < 16 || onScreenPanelSize->height() < 9)
      return QSizeF(960, 540);
    return *onScreenPanelSize;
  }
};

}  // namespace ox
