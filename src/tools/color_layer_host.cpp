/*
 * Keeps the last (colour, key) pair applied. Only when a new pair differs from it does it rebuild
 * the picture filter and notify derived views through filtersChanged.
 */
#include "tools/color_layer_host.h"

#include <cmath>

namespace ox {
namespace {

// NaN counts as equal to NaN here, so a broken value does not re-filter every frame.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Compares field by field through same() rather than the defaulted ==, so a NaN setting counts as
// unchanged.
bool samePair(const ColorLayerHost::Applied& a, const ColorLayerHost::Applied& b) {
  const auto& c = a.color;
  const auto& d = b.color;
  const auto& k = a.key;
  const auto& l = b.key;
  return c.isEnabled == d.isEnabled && same(c.exposure, d.exposure) && same(c.contrast, d.contrast) &&
         same(c.saturation, d.saturation) && same(c.temperature, d.temperature) && k.isEnabled == l.isEnabled &&
         k.color == l.color && same(k.tolerance, l.tolerance) && same(k.softness, l.softness);
}

}  // namespace

ColorLayerHost::ColorLayerHost(QWidget* parent) : QWidget(parent) {}

void ColorLayerHost::setColor(const ColorParams& color, const ChromaKeyParams& key) {
  const Applied pair{color, key};
  // The first call always applies, because nothing has been applied yet.
  if (applied_ && samePair(*applied_, pair)) return;
  applied_ = pair;
  filter_ = PictureFilter(key, color);
  filtersChanged();
}

}  // namespace ox
