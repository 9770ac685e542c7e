#pragma once
// Base of the widgets that show an input's picture with the chroma key and
// colour adjustment on it. It remembers the (colour, key) pair last applied
// and prepares the filters only when that pair changes, not per frame.
#include "model/image/image_params.h"
#include "model/image/picture_filter.h"
#include "model/image/settings_params.h"

#include <QWidget>

#include <optional>

namespace ox {

class ColorLayerHost : public QWidget {
 public:
  struct Applied {
    ColorParams color;
    ChromaKeyParams key;
    bool operator==(const Applied&) const = default;
  };

  explicit ColorLayerHost(QWidget* parent = nullptr);

  // Does nothing when the pair equals the one applied last.
  void setColor(const ColorParams& color, const ChromaKeyParams& key);
  void setColor(const ColorSettings& color, const ChromaKeySettings& key) {
    setColor(colorParams(color), chromaKeyParams(key));
  }

  const std::optional<Applied>& applied() const { return applied_; }
  // Key then colour for the applied pair; the identity before the first call.
  const PictureFilter& filter() const { return filter_; }

 protected:
  // The pair changed: derived views re-filter what they show.
  virtual void filtersChanged() {}

 private:
  std::optional<Applied> applied_;
  PictureFilter filter_;
};

}  // namespace ox
