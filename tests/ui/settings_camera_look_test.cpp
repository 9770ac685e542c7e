// The Camera page at the window's default size: long device entries and
// every label fit, or end in "…" with the whole text in a tooltip.
#include <QComboBox>

#include "app/inputs_state.h"
#include "app/project_settings_tab.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "clipped_texts.h"
#include "tools/look_style.h"
#include "settings_support.h"
#include "ui/settings/camera_page.h"
#include "ui/settings/settings_widgets.h"

namespace ox::settings_test {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class SettingsCameraLook : public SettingsTest {
 protected:
  void SetUp() override {
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    SettingsTest::SetUp();
    state_->inputs().setInputCount(2);
  }
};

TEST_F(SettingsCameraLook, NoTextIsCutAtTheDefaultSize) {
  auto& v = view();
  v.resize(1100, 720);
  v.sidebarButton(ProjectSettingsTab::camera)->click();
  CameraPage& p = *v.cameraPage();
  ASSERT_TRUE(test::waitUntil([&] { return p.isVisible(); }));
  for (int source = 0; source < 3; ++source) {
    p.sourceControl()->segment(source)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(joined(test::clippedTexts(&p)), "") << "source " << source;
  }
  ASSERT_TRUE(test::waitUntil([&] { return !state_->blackmagicDeviceManager()->inputs().empty(); }));
  QComboBox* picker = p.devicePicker(InputSource::input1);
  ASSERT_GT(picker->count(), 1);
  picker->setCurrentIndex(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(picker->toolTip(), picker->currentText());
  EXPECT_EQ(joined(test::clippedTexts(&p)), "");
}

// The source pickers at the default size and at full HD: an entry shows
// whole where the page has room; a name too long for any room loses its
// middle, keeping the device's name and its format.
TEST_F(SettingsCameraLook, SourcePickersShowTheWholeEntryOrLoseItsMiddle) {
  static const bool darkLook = [] {
    look::applyAppearance();  // the program's fonts and style, as it measures them
    return true;
  }();
  (void)darkLook;
  auto devices = sim::defaultDeckLinkDevices();
  ASSERT_EQ(devices.size(), 2u);
  devices.push_back(devices[1]);
  devices[2].displayName = "Simulated DeckLink 8K Pro — Stage Left Camera Cart, Unit 2 of the Second Unit Crew";
  sim::setDeckLinkDevices(devices);
  auto& v = view();
  v.sidebarButton(ProjectSettingsTab::camera)->click();
  CameraPage& p = *v.cameraPage();
  p.sourceControl()->segment(0)->click();
  p.sourceControl()->segment(2)->click();  // choosing Blackmagic looks for its devices
  ASSERT_TRUE(test::waitUntil([&] { return state_->blackmagicDeviceManager()->inputs().size() >= 3; }));
  QComboBox* pickers[] = {p.devicePicker(InputSource::input1), p.devicePicker(InputSource::input2)};
  for (QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    v.resize(size);
    for (int entry = 1; entry <= 3; ++entry) {
      for (QComboBox* picker : pickers) picker->setCurrentIndex(entry);
      ASSERT_TRUE(test::waitUntil([&] { return pickers[0]->currentIndex() == entry && p.isVisible(); }));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      for (QComboBox* picker : pickers) {
        const QString full = picker->currentText();
        const QString shown = CameraPage::shownEntry(picker);
        const std::string where = std::to_string(size.width()) + ": " + full.toStdString();
        if (entry < 3) {
          EXPECT_EQ(shown, full) << where;
          EXPECT_EQ(joined(test::clippedTexts(&p)), "") << where;
        } else {
          // The longest entry takes the room the page has, and keeps both ends.
          EXPECT_GT(picker->width(), 300) << where;
          EXPECT_TRUE(shown == full || shown.contains(QChar(0x2026))) << where;
          EXPECT_TRUE(shown.startsWith("Simulated DeckLink 8K")) << shown.toStdString();
          EXPECT_TRUE(shown.endsWith(full.mid(full.lastIndexOf(" (")))) << shown.toStdString();
          EXPECT_EQ(picker->toolTip(), full);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ox::settings_test
