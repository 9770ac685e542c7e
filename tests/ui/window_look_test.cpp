// The window at its default size of 1100 x 720: no text of any tool bar is
// cut by its neighbour or the window edge.
#include <gtest/gtest.h>

#include "app/inputs_state.h"
#include "app/tools_state.h"
#include "clipped_texts.h"
#include "ui/tools/tool_submenu_bar_view.h"
#include "window_test_support.h"

namespace ox {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(WindowLook, NoTextIsCutInAnyToolBarAtTheDefaultSize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1100, 720);
  auto settle = [] {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  };
  settle();
  for (MonitorTool tool : allCases<MonitorTool>()) {
    f.state->tools().setExpandedTool(tool);
    settle();
    auto* bar = f.window->findChild<ToolSubmenuBarView*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible()) << rawValue(tool);
    EXPECT_EQ(joined(test::clippedTexts(bar)), "") << rawValue(tool);
  }
}

}  // namespace
}  // namespace ox
