// Banners over the room: where they show, what closing one does, and the
// AJA conflict warning that only goes when the tools quit.
#include <gtest/gtest.h>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/tools_state.h"
#include "ui/window/notice_banners.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;

class WindowBanners : public ::testing::Test, public WindowFixture {
 protected:
  bool shown() {
    QApplication::processEvents();
    return window->banners()->isVisible();
  }
};

TEST_F(WindowBanners, ShowOverOtherRoomsAndTheZoomButNotInTheLiveShootRoom) {
  state->notices().postNotice("Disk almost full", NoticesState::Notice::Level::critical);
  struct Case {
    AppRoom room;
    bool zoomed;
    bool statusPanel;
    bool banners;
  } cases[] = {
      {AppRoom::liveShoot, false, true, false}, {AppRoom::liveShoot, true, true, true},
      {AppRoom::edit, false, true, true},       {AppRoom::project, false, true, true},
      {AppRoom::edit, false, false, false},     {AppRoom::liveShoot, true, false, false},
  };
  for (const Case& c : cases) {
    state->appearance().setSelectedRoom(c.room);
    state->inputs().setIsPreviewZoomed(c.zoomed);
    state->appearance().setShowStatusPanel(c.statusPanel);
    EXPECT_EQ(shown(), c.banners) << int(c.room) << c.zoomed << c.statusPanel;
  }
}

TEST_F(WindowBanners, ClosingTheNoticeKeepsTheConflictWarningAndTheLog) {
  state->appearance().setSelectedRoom(AppRoom::edit);
  state->inputs().setConflictingAJAApps({"AJA Control Room"});
  state->notices().postNotice("Recording stopped", NoticesState::Notice::Level::warning);
  ASSERT_TRUE(shown());
  const auto banners = window->banners()->banners();
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_FALSE(banners[0].closable) << "the conflict warning comes first, without a close button";
  EXPECT_EQ(banners[0].text, state->capture().ajaConflictText());
  EXPECT_FALSE(banners[1].critical);
  const auto& hits = window->banners()->hits();
  ASSERT_EQ(hits.size(), 1u) << "one close button";
  hits[0].action();
  EXPECT_EQ(state->notices().notice(), std::nullopt);
  EXPECT_EQ(state->notices().noticeLog().size(), 1);
  EXPECT_TRUE(shown());
  state->inputs().setConflictingAJAApps({});
  EXPECT_FALSE(shown());
}

TEST_F(WindowBanners, StayTenBelowTheRoomAsTheToolBarOpensAndCloses) {
  state->appearance().setSelectedRoom(AppRoom::edit);
  state->notices().postNotice("Disk almost full", NoticesState::Notice::Level::warning);
  ASSERT_TRUE(shown());
  auto gap = [&] {
    QApplication::processEvents();
    const int roomTop = window->roomView()->mapTo(window.get(), QPoint(0, 0)).y();
    return window->banners()->geometry().top() + NoticeBanners::kShadowMargin - roomTop;
  };
  EXPECT_EQ(gap(), 10);
  const int roomTopBefore = window->roomView()->mapTo(window.get(), QPoint(0, 0)).y();
  state->tools().setExpandedTool(MonitorTool::transform);
  EXPECT_EQ(gap(), 10) << "the tool bar pushed the room down; the banner followed";
  EXPECT_GT(window->roomView()->mapTo(window.get(), QPoint(0, 0)).y(), roomTopBefore);
  EXPECT_GE(window->banners()->geometry().top() + NoticeBanners::kShadowMargin,
            window->toolBar()->mapTo(window.get(), QPoint(0, window->toolBar()->height())).y())
      << "no banner box over the tool bar";
  state->tools().setExpandedTool(std::nullopt);
  EXPECT_EQ(gap(), 10) << "closing the bar leaves no banner floating";
}

}  // namespace
}  // namespace ox
