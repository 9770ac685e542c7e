#pragma once
// The "Size", "Position" and "Rotation" cards that edit one placement (the
// transform tool's, or the mix medium's), and the "Actions" card with
// "Reset" and the copy button.
#include <QPushButton>

#include <functional>

#include "model/layer_transform.h"
#include "ui/tools/tool_bar_blocks.h"

namespace ox {

// Reads and writes the placement being edited, whole.
struct PlacementLink {
  std::function<LayerTransform()> get;
  std::function<void(const LayerTransform&)> set;
};

class PlacementCards {
 public:
  PlacementCards(PlacementLink link, QWidget* parent);

  ToolCard* sizeCard() const { return size_; }
  ToolCard* positionCard() const { return position_; }
  ToolCard* rotationCard() const { return rotation_; }
  // The "Actions" card: "Reset" to the default placement, then `copy`.
  ToolCard* makeActionsCard(QWidget* copy, QWidget* parent);

  void refresh(const ToolBarColours& colours);

 private:
  void change(const std::function<LayerTransform(LayerTransform)>& edit);

  PlacementLink link_;
  ToolCard* size_ = nullptr;
  ToolCard* position_ = nullptr;
  ToolCard* rotation_ = nullptr;
  ToolCheckbox* lockAspect_ = nullptr;
  SliderRow* scale_ = nullptr;
  SliderRow* width_ = nullptr;
  SliderRow* height_ = nullptr;
  SliderRow* offsetX_ = nullptr;
  SliderRow* offsetY_ = nullptr;
  SliderRow* angle_ = nullptr;
  QPushButton* reset_ = nullptr;
};

}  // namespace ox
