// The Camera page at the window's default size: long device entries and
// every label fit, or end in "…" with the whole text in a tooltip.
#include <QComboBox>

#include "app/inputs_state.h"
#include "app/project_settings_tab.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "clipped_texts.h"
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

}  // namespace
}  // namespace ox::settings_test
