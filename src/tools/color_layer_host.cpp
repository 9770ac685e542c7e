#include "tools/color_layer_host.h"

namespace ox {

ColorLayerHost::ColorLayerHost(QWidget* parent) : QWidget(parent) {}

void ColorLayerHost::setColor(const ColorParams& color, const ChromaKeyParams& key) {
  const Applied pair{color, key};
  if (applied_ && *applied_ == pair) return;
  applied_ = pair;
  filter_ = PictureFilter(key, color);
  filtersChanged();
}

}  // namespace ox
