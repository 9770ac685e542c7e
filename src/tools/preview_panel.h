#pragma once
// The one drawing of an input view: background, picture (placed by the
// transform, filtered by the input's key and colour), media overlay, crop
// bars, info text, status badge, frame lines, centre cross and border. The
// same routine paints on screen (PreviewPanelView) and into transparent
// images for the SDI output and the stream (renderPreviewPanel).
#include "model/image/picture_filter.h"
#include "model/picture.h"
#include "model/tool_settings.h"
#include "tools/live_camera_view.h"
#include "tools/preview_panel_model.h"

#include <QImage>
#include <QSizeF>
#include <optional>

class QPainter;

namespace ox {

// Keeps the filtered picture while the frame and the (key, colour) pair stay
// the same, so a repaint without a new frame filters nothing. One per user
// (not shared between threads).
class FilteredPictureCache {
 public:
  // The picture after key then colour (the picture itself when both are
  // off). `parts`: slices for the shared row pool (1 = the calling thread).
  // `region`: the pixels that must be filtered (none: all); others may be
  // transparent. `scaledTo`: filter the picture scaled down to this size
  // (empty: at its own size).
  PicturePtr filtered(const PicturePtr& source, const ChromaKeySettings& key, const ColorSettings& color,
                      int parts, const std::optional<QRect>& region = std::nullopt, QSize scaledTo = {});
  int runs() const { return runs_; }
  // The newest result (for tests).
  const PicturePtr& result() const { return result_; }

 private:
  PicturePtr source_;
  PicturePtr result_;
  QImage pixels_;  // the reduced pictures' pixels, kept between frames
  ChromaKeySettings key_;
  ColorSettings color_;
  QRect region_;
  QSize scaledTo_;
  int runs_ = 0;
};

// `source` after `filter`, only inside `region` (source pixels), first
// scaled down to `scaledTo` when that is smaller (empty: not scaled); a
// scaled result is written into `into`'s pixels when given.
PicturePtr filterPicture(const PicturePtr& source, const PictureFilter& filter, const QRect& region, QSize scaledTo,
                         int parts, QImage* into = nullptr);

// What a draw shows besides the record: the content's newest picture and
// the live engine's state, and the time for the overlay media.
struct PreviewPanelPictures {
  // Live engine's newest picture or the clip player's frame, unfiltered.
  PicturePtr picture;
  // Error and signal state of the live engine (live contents only).
  LiveFeed live;
  // Host time in seconds: which frame of an animated or video overlay shows.
  double hostTime = 0;
  // Reused between draws when given; else the picture is filtered anew.
  FilteredPictureCache* cache = nullptr;
  // Row-pool slices for the filter; 0 = as many as pay off.
  int filterParts = 0;
};

// Paints the panel into the rectangle (0, 0, size) of `p`, in points.
void paintPreviewPanel(QPainter& p, QSizeF size, const PreviewPanelModel& m,
                       const PreviewPanelPictures& pictures = {});

// Off screen: the panel of `size` points rendered at `scale` pixels per
// point into a transparent ARGB32 premultiplied image (size x scale,
// rounded). `target` is reused when it already has that size and format.
QImage renderPreviewPanel(const PreviewPanelModel& m, QSizeF size, double scale,
                          const PreviewPanelPictures& pictures = {});
void renderPreviewPanel(QImage& target, const PreviewPanelModel& m, QSizeF size, double scale,
                        const PreviewPanelPictures& pictures = {});

// The content's placement in the panel: the content frame (0, 0, w, h)
// scaled about its centre, turned, then moved.
QTransform previewPanelContentTransform(const LayerTransform& t, QSizeF size);

// The device pixels a panel of `size` points shows its live picture in: the
// content frame at `pixelRatio`, times the larger of the transform's two
// scales (a transform that enlarges the picture shows more of its pixels;
// the crop bars only cover the panel's edges). Empty for a panel without area.
QSize livePictureFrame(QSizeF size, double pixelRatio, const LayerTransform& t);

}  // namespace ox
