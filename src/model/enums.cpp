/*
 * Gives the fixed per-case data of the monitor tools, accent colours and frame-line standards.
 * Each switch names every case, and the return after it handles a value outside the declared
 * cases: an empty symbol name, a default colour, or no ratio.
 */
#include "model/enums.h"


namespace ox {

std::string_view monitorToolIcon(MonitorTool tool) {
  switch (tool) {
    case MonitorTool::crop: return "crop";
    case MonitorTool::transform: return "arrow.up.left.and.down.right.and.arrow.up.right.and.down.left";
    case MonitorTool::mask: return "circle.lefthalf.filled";
    case MonitorTool::mix: return "square.stack.3d.up";
    case MonitorTool::mixOverlay: return "square.2.stack.3d";
    case MonitorTool::sideBySide: return "rectangle.split.2x1";
    case MonitorTool::infoOverlay: return "info.circle";
    case MonitorTool::chromaKey: return "camera.filters";
    case MonitorTool::color: return "paintpalette";
    case MonitorTool::speed: return "gauge.with.dots.needle.67percent";
  }
  return {};
}

std::optional<MonitorTool> monitorToolForDigit(int digit) {
  constexpr auto tools = allCases<MonitorTool>();
  // The digit keys follow the tool bar: 1 gives the first tool, crop, and 0 the tenth, speed,
  // since allCases keeps declaration order.
  if (digit == 0) return tools[9];
  if (digit >= 1 && digit <= 9) return tools[static_cast<std::size_t>(digit - 1)];
  return std::nullopt;
}

SrgbColor accentColor(AccentColorChoice choice) {
  switch (choice) {
    // Colour components run from 0 to 1; every accent is fully opaque.
    case AccentColorChoice::purple: return {0.68, 0.36, 0.98, 1};
    case AccentColorChoice::green: return {0.30, 0.85, 0.45, 1};
    case AccentColorChoice::orange: return {0.98, 0.45, 0.16, 1};
    case AccentColorChoice::blue: return {0.25, 0.55, 0.98, 1};
  }
  return {};
}

std::optional<double> frameLineAspectRatio(FrameLineStandard standard) {
  switch (standard) {
    case FrameLineStandard::none: return std::nullopt;
    // The 1.33 and 1.77 choices return exact 4:3 and 16:9 ratios, not their rounded labels.
    case FrameLineStandard::r1_33: return 4.0 / 3.0;
    case FrameLineStandard::r1_66: return 1.66;
    case FrameLineStandard::r1_77: return 16.0 / 9.0;
    case FrameLineStandard::r1_85: return 1.85;
    case FrameLineStandard::r2_35: return 2.35;
    case FrameLineStandard::r2_39: return 2.39;
  }
  return std::nullopt;
}

}  // namespace ox
