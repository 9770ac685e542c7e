// The window at its default size of 1100 x 720: no text of the footer or of
// any tool bar is cut by its neighbour or the window edge.
#include <gtest/gtest.h>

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

TEST(WindowLook, NoTextIsCutInTheFooterOrAnyToolBarAtTheDefaultSize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1100, 720);
  QCoreApplication::processEvents();
  EXPECT_EQ(joined(test::clippedTexts(f.window.get())), "") << "no tool bar open";
  for (MonitorTool tool : allCases<MonitorTool>()) {
    f.state->tools().setExpandedTool(tool);
    QCoreApplication::processEvents();
    auto* bar = f.window->findChild<ToolSubmenuBarView*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible()) << rawValue(tool);
    EXPECT_EQ(joined(test::clippedTexts(f.window.get())), "") << rawValue(tool);
  }
}

}  // namespace
}  // namespace ox
