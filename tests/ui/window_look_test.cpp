// The window at its default size of 1100 x 720: no text of any tool bar is
// cut by its neighbour or the window edge, and no bar needs scrolling. With
// room to spare the controls keep their full widths.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "clipped_texts.h"
#include "ui/tools/tool_bar_blocks.h"
#include "ui/tools/tool_submenu_bar_view.h"
#include "window_test_support.h"

namespace ox {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

ToolSubmenuBarView* openBar(window_test::WindowFixture& f, MonitorTool tool) {
  f.state->tools().setExpandedTool(tool);
  settle();
  return f.window->findChild<ToolSubmenuBarView*>();
}

TEST(WindowLook, NoTextIsCutAndNoBarScrollsAtTheDefaultSize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1100, 720);
  settle();
  for (MonitorTool tool : allCases<MonitorTool>()) {
    auto* bar = openBar(f, tool);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible()) << rawValue(tool);
    EXPECT_EQ(joined(test::clippedTexts(bar)), "") << rawValue(tool);
    auto* panelScroll = bar->findChild<QScrollArea*>("panelScroll");
    ASSERT_NE(panelScroll, nullptr);
    EXPECT_EQ(panelScroll->horizontalScrollBar()->maximum(), 0)
        << rawValue(tool) << ": needs " << bar->panel()->minimumSizeHint().width() << " has "
        << panelScroll->viewport()->width();
    for (auto* copy : bar->findChildren<CopyToOtherViewButton*>())
      if (copy->isVisibleTo(bar))
        EXPECT_GE(copy->width(), copy->sizeHint().width()) << rawValue(tool) << ": \"" << copy->text().toStdString()
                                                           << "\" is shortened";
  }
}

TEST(WindowLook, ControlsKeepTheirFullWidthsWhereThereIsRoom) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1920, 1080);
  settle();
  for (MonitorTool tool : {MonitorTool::chromaKey, MonitorTool::color}) {
    auto* bar = openBar(f, tool);
    ASSERT_NE(bar, nullptr);
    for (auto* a : bar->findChildren<AdjustmentSlider*>())
      EXPECT_EQ(a->slider()->width(), 110) << rawValue(tool) << " " << a->objectName().toStdString();
    for (auto* s : bar->findChildren<SegmentedRow*>())
      EXPECT_EQ(s->segments()->width(), 200) << rawValue(tool) << " " << s->objectName().toStdString();
  }
}

}  // namespace
}  // namespace ox
