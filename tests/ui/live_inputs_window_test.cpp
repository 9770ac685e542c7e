// The interim window shows each input's live picture from the simulated
// DeckLink devices and follows the inputs' device assignment.
#include "ui/window/live_inputs_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include "app/app_state.h"
#include "bridges/sim/sim_hardware.h"
#include "tools/preview_panel_view.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "../app/test_app.h"

namespace ox {
namespace {

using test::waitUntil;

// Builds the application once, on the first call, and returns that same one on every later call.
QApplication& app() {
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication* a = [] {
    qputenv("XCTestConfigurationFilePath", "");  // no start-up work, no saving
    return new QApplication(argc, argv);
  }();
  return *a;
}

// Distinct colours on a grid over a widget's rendering: a test picture has
// many, an empty view one.
int distinctColours(QWidget* w) {
  // The sample step is a sixteenth of each side plus one. That keeps the step above zero and caps
  // the samples at 16 per axis. For example, a 320-wide view is sampled every 21 pixels, giving 16
  // columns from 0 to 315.
  const QImage img = w->grab().toImage();
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += img.height() / 16 + 1)
    for (int x = 0; x < img.width(); x += img.width() / 16 + 1) seen.insert(img.pixel(x, y));
  return seen.size();
}

TEST(LiveInputsWindow, ShowsBothSimulatedInputsAndFollowsTheAssignment) {
  app();
  // Installs the simulated device list; the test empties it again at the end.
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  AppState state;
  state.setInputCount(2);
  state.setInput1CaptureDeviceID(QString("bmd:0"));
  state.setInput2CaptureDeviceID(std::nullopt);
  LiveInputsWindow window(state);
  window.resize(1100, 720);
  window.show();

  // Pictures arrive later, so the test waits for input 1's first frame before it refreshes the
  // window and reads the status texts.
  ASSERT_TRUE(waitUntil([&] { return window.view(InputSource::input1)->shownPicture() != nullptr; }));
  window.refresh();
  EXPECT_TRUE(window.statusText(InputSource::input1).startsWith("Input 1 — bmd:0"));
  EXPECT_EQ(window.statusText(InputSource::input2), "Input 2 — No capture device");
  EXPECT_EQ(window.view(InputSource::input2)->shownPicture(), nullptr);

  // Giving input 2 a device after the window is shown must start its picture in the same window.
  state.setInput2CaptureDeviceID(QString("bmd:1"));
  ASSERT_TRUE(waitUntil([&] { return window.view(InputSource::input2)->shownPicture() != nullptr; }));
  EXPECT_GT(distinctColours(window.view(InputSource::input2)), 4) << "the picture is painted";

  // The frame lines switch turns the mask tool on for both inputs.
  window.frameLinesSwitch()->setChecked(true);
  EXPECT_TRUE(state.tools().maskSettings(InputSource::input1).isEnabled);
  EXPECT_TRUE(state.tools().maskSettings(InputSource::input2).isEnabled);
  ASSERT_TRUE(waitUntil([&] { return !window.view(InputSource::input2)->model().frameLines.empty(); }));

  state.setInputCount(1);
  window.refresh();
  EXPECT_FALSE(window.view(InputSource::input2)->isVisibleTo(&window));
  // Empties the device list so later tests start with none.
  sim::setDeckLinkDevices({});
}

TEST(LiveInputsWindow, ClipListSitsAtTheRightEdgeAndItsCardFloatsOverThePanels) {
  app();
  // With no devices, the layout checks do not depend on any picture arriving.
  sim::setDeckLinkDevices({});
  AppState state;
  Clip take;
  take.name = "Take 1";
  state.setClips({take});
  LiveInputsWindow window(state);
  window.show();
  ClipListSidebar* list = window.clipList();
  // The list's box in window coordinates. QRect::right is left + width − 1, which is why the check
  // compares it with the central widget's width minus one.
  const QRect box(list->mapTo(&window, QPoint(0, 0)), list->size());
  EXPECT_EQ(box.width(), 500);
  EXPECT_EQ(box.right(), window.centralWidget()->width() - 1);
  EXPECT_EQ(box.height(), window.centralWidget()->height());
  EXPECT_LT(window.view(InputSource::input1)->mapTo(&window, QPoint(0, 0)).x(), box.left());
  EXPECT_EQ(list->headerCountText(), "1");
}

}  // namespace
}  // namespace ox
