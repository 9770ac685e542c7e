#pragma once
// One picture of the SDI output described as layers of panels. A value: once
// handed to the renderer it is never changed, so its queue keeps a copy
// without locks.
#include <cstdint>
#include <string>
#include <vector>

#include "output/output_panel.h"

namespace ox {

struct OutputScene {
  struct Layer {
    std::vector<OutputPanel> panels;  // later over earlier
    double opacity = 1;
  };

  int64_t outputHandle = 0;  // 0: nothing to draw
  int width = 0, height = 0;
  std::vector<Layer> layers;  // bottom first
};

// A frame rate as the output's log lines write it: "25.0", "29.97".
std::string frameRateText(double fps);

}  // namespace ox
