#pragma once
// Shows single frames (the AJA and DeckLink live pictures) fitted into the
// widget with their aspect kept, after the chroma key and colour adjustment.
// A frame is filtered at most once, when it is first painted; a new frame or
// a changed (colour, key) pair is what makes it filter again.
#include "model/picture.h"
#include "tools/color_layer_host.h"

#include <functional>

namespace ox {

class FrameLayerView : public ColorLayerHost {
 public:
  // Seam for tests: what filtering a frame means. Defaults to filter.apply.
  using FilterRun = std::function<PicturePtr(const PicturePtr&, const PictureFilter&)>;

  explicit FrameLayerView(QWidget* parent = nullptr);
  using QWidget::update;

  void setImage(PicturePtr image);
  // One update from the owner: the newest frame and the current settings.
  void update(PicturePtr image, const ColorParams& color, const ChromaKeyParams& key);
  void update(PicturePtr image, const ColorSettings& color, const ChromaKeySettings& key) {
    update(std::move(image), colorParams(color), chromaKeyParams(key));
  }

  const PicturePtr& image() const { return image_; }
  // The filtered frame as last painted (null before the first paint).
  const PicturePtr& shown() const { return shown_; }
  // Where the frame lands inside the widget: aspect fit, centred.
  static QRectF fitRect(const QSizeF& picture, const QRectF& bounds);

  void setFilterRun(FilterRun run);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void filtersChanged() override;

 private:
  const PicturePtr& filteredFrame();

  PicturePtr image_;
  PicturePtr shown_;
  PicturePtr shownSource_;  // the frame shown_ was made from
  bool stale_ = true;       // the filter pair changed since shown_ was made
  FilterRun run_;
};

}  // namespace ox
