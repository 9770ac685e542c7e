// The header bars: the machine's readout texts and levels, the clock, the
// arrangement chosen for the width, and what their buttons change.
#include <gtest/gtest.h>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/players_state.h"
#include "app/tools_state.h"
#include "ui/window/header_controls_bar.h"
#include "ui/window/header_tab_bar.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;

// Each case joins the space text with the time-left text and compares the result. The last case
// holds 45 minutes of data at 2.5e6 bytes/s: that is 6.75 GB, shown rounded as "7 GB", while the
// time reads exactly "45m". That matches the h264 case above it: 1234e9 / 2.5e6 = 493,600 s, about
// 137.11 h, shown as "137h 06m". A rate of 0 or -1 gives no time part. 999.6 rounds to "1000 GB",
// while exactly 1000 moves to TB.
TEST(WindowHeaderReadout, SpaceAndRecordingTimeTexts) {
  struct Case {
    double gigabytes;
    double rate;
    const char* text;
  } cases[] = {
      {500, recordBytesPerSecond(VideoCodec::proRes422HQ, RecordingScale::full), "500 GB · 6h 02m"},
      {1234, recordBytesPerSecond(VideoCodec::h264, RecordingScale::full), "1.2 TB · 137h 06m"},
      {999.6, 0, "1000 GB"},
      {1000.0, -1, "1.0 TB"},
      {0.4, recordBytesPerSecond(VideoCodec::proRes422, RecordingScale::full), "0 GB · 0m"},
      {45 * 60 * 2.5e6 / 1e9, recordBytesPerSecond(VideoCodec::h264, RecordingScale::full), "7 GB · 45m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeaderTabBarView::formatSpace(c.gigabytes) + HeaderTabBarView::timeLeft(c.gigabytes, c.rate), c.text);
  // The scale shrinks the rate by its square: half scale is a quarter and a third is a ninth.
  // 5,750,000 × 4 = 23 MB/s, and 500e9 / 23e6 ≈ 21,739 s, which is the "6h 02m" of the first case.
  EXPECT_EQ(recordBytesPerSecond(VideoCodec::proRes422HQ, RecordingScale::half), 5'750'000);
  EXPECT_EQ(recordBytesPerSecond(VideoCodec::dnxhd, RecordingScale::third), 15'250'000.0 / 9);
}

// With no viewer count the readout has three items, in the order CPU, memory and free disk.
// Passing a count puts a STREAM item first.
TEST(WindowHeaderReadout, ItemsAndLevels) {
  const double rate = recordBytesPerSecond(VideoCodec::h264, RecordingScale::full);
  // As the cases below use it, a SystemSample is {CPU percent, memory used, memory total, free
  // disk bytes}. An empty disk value is shown as "--".
  auto items = [&](SystemSample s, std::optional<int> viewers = std::nullopt) {
    return HeaderTabBarView::readout(s, viewers, rate, "~/Videos/Oxbrill");
  };
  const quint64 gib = 1ull << 30;
  struct CpuCase {
    double percent;
    const char* text;
    int level;
  } cpus[] = {{79.6, "80%", 0}, {80.0, "80%", 1}, {94.9, "95%", 1}, {95.0, "95%", 2}};
  for (const CpuCase& c : cpus) {
    const auto list = items({c.percent, gib, 2 * gib, {}});
    EXPECT_EQ(list[0].value, c.text);
    EXPECT_EQ(list[0].level, c.level) << c.percent;
  }
  struct DiskCase {
    qint64 bytes;
    int level;
  } disks[] = {{19'900'000'000, 2}, {20'000'000'000, 1}, {99'999'000'000, 1}, {100'000'000'000, 0}};
  for (const DiskCase& c : disks) EXPECT_EQ(items({0, 0, 0, c.bytes})[2].level, c.level) << c.bytes;

  const auto plain = items({10, 3 * gib + gib / 2, 16 * gib, {}});
  ASSERT_EQ(plain.size(), 3u) << "no STREAM item while the stream is off";
  EXPECT_EQ(plain[1].value, "3.5 / 16 GB");
  EXPECT_EQ(plain[1].level, 0);
  EXPECT_EQ(items({10, 15 * gib, 16 * gib, {}})[1].level, 1);
  EXPECT_EQ(items({10, 1, 0, {}})[1].level, 0) << "an unknown total is no fraction";
  EXPECT_EQ(plain[2].value, "--");
  EXPECT_EQ(plain[2].tooltip,
            "Free space on the recording drive (~/Videos/Oxbrill), and roughly how much recording time that is at "
            "the current codec and size");
  const char* viewers[] = {"0 viewers", "1 viewer", "2 viewers"};
  for (int n = 0; n < 3; ++n) {
    const auto list = items({10, 1, 2, {}}, n);
    EXPECT_EQ(list[0].label, "STREAM");
    EXPECT_EQ(list[0].value, viewers[n]);
  }
}

class WindowHeader : public ::testing::Test, public WindowFixture {};

TEST_F(WindowHeader, ClockShowsTheDateAndTime) {
  // The clock reads a fixed instant through setNow. The texts are then checked against it, with a
  // default locale set on the next line because the date text follows it. That default stays set
  // for later tests in the same process.
  window->tabBar()->setNow([] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)); });
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(window->tabBar()->dateText(), "Mar 7, 2026");
  EXPECT_EQ(window->tabBar()->timeText(), "09:05:03");
}

TEST_F(WindowHeader, TabsChooseRoomsAndTheSelectedTabSavesNothing) {
  HeaderTabBarView* bar = window->tabBar();
  const auto hits = bar->hits();
  ASSERT_GE(hits.size(), 3u);
  // The third hit is the Edit tab. Choosing a new room saves once; pressing the tab of the room
  // already selected saves nothing more.
  hits[2].action();
  EXPECT_EQ(state->appearance().selectedRoom(), AppRoom::edit);
  EXPECT_EQ(saves, 1);
  bar->hits()[2].action();
  EXPECT_EQ(saves, 1);
}

TEST_F(WindowHeader, TheWidestArrangementThatFitsIsChosen) {
  HeaderControlsBarView* bar = window->controlsBar();
  double previous = 1e9;
  for (int i = 0; i < HeaderControlsBarView::kArrangements; ++i) {
    // Widths must fall strictly with the index, so the first index whose width fits is also the
    // widest arrangement that fits.
    EXPECT_LT(bar->requiredWidth(i), previous) << "each arrangement is narrower than the one before";
    previous = bar->requiredWidth(i);
  }
  for (int i = 0; i < HeaderControlsBarView::kArrangements; ++i) {
    // Widths are fractional, so the bar is sized to the rounded-up width. That is just enough for
    // arrangement i and too little for every wider one.
    bar->resize(int(std::ceil(bar->requiredWidth(i))), bar->height());
    EXPECT_EQ(bar->chosenArrangement(), i);
  }
  // 50 px short of index 3, the chooser must not give up; index 3 is kept as the most compact.
  bar->resize(int(bar->requiredWidth(3)) - 50, bar->height());
  EXPECT_EQ(bar->chosenArrangement(), 3) << "the most compact stays when nothing fits";
}

TEST_F(WindowHeader, ControlsChangeTheState) {
  HeaderControlsBarView* bar = window->controlsBar();
  // A width of 2000 makes the widest arrangement fit, so every control below has a hit to find.
  bar->resize(2000, bar->height());
  // The lambda returns false only when no hit has that tooltip. A disabled hit counts as found but
  // its action is not run, which is why the first click on Disk leaves the player live.
  auto click = [&](const QString& tooltip) {
    const paint::Hit* hit = bar->hitWithTooltip(tooltip);
    if (!hit) return false;
    if (hit->enabled) hit->action();
    return true;
  };
  ASSERT_TRUE(click("Mask (Ctrl+3)"));
  EXPECT_EQ(state->tools().expandedTool(), MonitorTool::mask);
  ASSERT_TRUE(click("Speed (Ctrl+0)"));
  EXPECT_EQ(state->tools().expandedTool(), MonitorTool::speed);
  ASSERT_TRUE(click("Speed (Ctrl+0)"));
  EXPECT_EQ(state->tools().expandedTool(), std::nullopt);

  const QString processed =
      "Video Out: Processed — toggle whether the AJA output carries the Oxbrill-processed signal or a raw live "
      "passthrough";
  ASSERT_TRUE(click(processed));
  EXPECT_FALSE(state->output().videoOutProcessingEnabled());
  // The processed toggle changes its own tooltip, so looking it up by the old text now finds
  // nothing.
  EXPECT_EQ(bar->hitWithTooltip(processed), nullptr) << "the tooltip follows the mode";

  ASSERT_TRUE(click("Full"));
  EXPECT_EQ(state->inputs().viewLayoutMode(), ViewLayoutMode::full);
  ASSERT_TRUE(click("Disk"));
  EXPECT_EQ(state->players().playerState(InputSource::input1).mode, ViewSourceMode::live) << "no takes: Disk is disabled";
  addTake("Clip 001");
  ASSERT_TRUE(click("Disk"));
  EXPECT_EQ(state->players().playerState(InputSource::input1).mode, ViewSourceMode::disk);
  ASSERT_TRUE(click("Live"));
  EXPECT_EQ(state->players().playerState(InputSource::input1).mode, ViewSourceMode::live);

  // With one input the layout switcher is gone, so its Full hit no longer exists.
  state->capture().setInputCount(1);
  EXPECT_EQ(bar->hitWithTooltip("Full"), nullptr) << "one input: no layout switcher";
}

}  // namespace
}  // namespace ox
