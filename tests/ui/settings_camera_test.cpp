// The Camera page over the simulated AJA cards and DeckLink devices: status
// texts, pickers, the SDI outputs that inputs' channels rule out, formats.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <sys/stat.h>
#include <unistd.h>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/project_state.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "library/restored_fields.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"
#include "settings_support.h"
#include "ui/settings/camera_page.h"
#include "ui/settings/settings_widgets.h"

namespace ox::settings_test {
namespace {

// Picks an entry by its text and then emits activated by hand, because setCurrentIndex alone does
// not emit activated; the page reacts to activated as it does to a user's pick. A text not in the
// list fails the assertion and ends only this helper.
void choose(QComboBox* c, const QString& text) {
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  c->setCurrentIndex(i);
  emit c->activated(i);
}

class SettingsCamera : public SettingsTest {
 protected:
  // Two simulated AJA cards are set before the base SetUp so the view's managers find them. The
  // counts behind later expectations: 4 + 1 = 5 SDI inputs, or 6 picker entries with None, and 4 +
  // 2 = 6 SDI outputs, or 7 entries with None.
  void SetUp() override {
    sim::AjaCardConfig a;
    a.name = "Kona A";
    a.sdiInputs = 4;
    a.hdmiInputs = 0;
    a.sdiOutputs = 4;
    a.outputFormats = {};
    sim::AjaCardConfig b;
    b.name = "Io B";
    b.sdiInputs = 1;
    b.hdmiInputs = 0;
    b.sdiOutputs = 2;
    sim::setAjaCards({a, b});
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    SettingsTest::SetUp();
    state_->inputs().setCaptureSourceSystem(CaptureSourceSystem::aja);
  }
  // Puts the default cards back after the base teardown, so tests that follow see the usual
  // hardware.
  void TearDown() override {
    SettingsTest::TearDown();
    sim::setAjaCards(sim::defaultAjaCards());
  }
  CameraPage& page() {
    auto& v = view();
    // Output listing comes after the scan, so the pickers are only filled once the manager has
    // outputs. A timeout counts as a failed expectation, and the page is still returned.
    EXPECT_TRUE(test::waitUntil([&] { return !v.ajaManager().outputs().empty(); }));
    return *v.cameraPage();
  }
};

TEST_F(SettingsCamera, AjaListsAndStatus) {
  auto& p = page();
  EXPECT_EQ(p.statusLabel()->text(), "5 input(s) found");
  const QStringList entries = items(p.devicePicker(InputSource::input1));
  ASSERT_EQ(entries.size(), 6);
  EXPECT_EQ(entries[0], "None");
  EXPECT_TRUE(entries[1].startsWith("Kona A — SDI 1 (")) << entries[1].toStdString();
  EXPECT_TRUE(entries[5].startsWith("Io B — SDI 1 ("));
  EXPECT_EQ(items(p.devicePicker(InputSource::input2)), entries);
  EXPECT_FALSE(p.videoOutBlock()->isHidden());
  EXPECT_TRUE(p.explanationLabel()->text().startsWith("AJA hardware (ioXT, Kona, Io, T-Tap, Corvid…)"));

  // entries[2] is Kona A's second SDI input, so its ID is card 0 and zero-based channel 1.
  choose(p.devicePicker(InputSource::input1), entries[2]);
  EXPECT_EQ(state_->capture().captureDeviceID(InputSource::input1), QString("aja:0:1"));
  choose(p.devicePicker(InputSource::input1), "None");
  EXPECT_EQ(state_->capture().captureDeviceID(InputSource::input1), std::nullopt);

  // With no cards left, Refresh rescans. The wait lets the empty result reach the status text,
  // both input pickers and the video out picker.
  sim::setAjaCards({});
  p.refreshButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return view().ajaManager().inputs().empty(); }));
  EXPECT_EQ(p.statusLabel()->text(), "No AJA devices found");
  EXPECT_EQ(items(p.devicePicker(InputSource::input1)), QStringList{"None"});
  EXPECT_EQ(items(p.videoOutPicker()), QStringList{"None"});
}

TEST_F(SettingsCamera, VideoOutLeavesOutTheInputsChannels) {
  state_->capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  state_->capture().setCaptureDeviceID(QString("aja:0:1"), InputSource::input2);
  // Inputs on Kona A's channels 0 and 1 take its SDI 1 and SDI 2, so 6 outputs minus 2 leaves 4,
  // plus None.
  auto& p = page();
  EXPECT_EQ(items(p.videoOutPicker()),
            (QStringList{"None", "Kona A — SDI 3", "Kona A — SDI 4", "Io B — SDI 1", "Io B — SDI 2"}));
  // Input 2 still counts with one input shown.
  p.inputCountControl()->segment(0)->click();
  EXPECT_EQ(state_->inputs().inputCount(), 1);
  EXPECT_TRUE(p.input2PickerBlock()->isHidden());
  EXPECT_FALSE(items(p.videoOutPicker()).contains("Kona A — SDI 2"));
  // DeckLink and system devices rule nothing out.
  state_->capture().setCaptureDeviceID(QString("bmd:0"), InputSource::input1);
  state_->capture().setCaptureDeviceID(QString("v4l2:/dev/video0"), InputSource::input2);
  // DeckLink and v4l2 IDs claim no AJA channel, so all 6 outputs plus None are listed.
  EXPECT_EQ(items(p.videoOutPicker()).size(), 7);
  p.inputCountControl()->segment(1)->click();
  // Showing two inputs again brings back input 2's device as it was stored, with no fresh choice.
  EXPECT_EQ(state_->capture().captureDeviceID(InputSource::input2), QString("v4l2:/dev/video0"));
  EXPECT_FALSE(p.input2PickerBlock()->isHidden());
}

TEST_F(SettingsCamera, VideoOutFormats) {
  auto& p = page();
  // The format block stays hidden until a video out is chosen. "Io B — SDI 2" maps to card 1,
  // channel 1.
  EXPECT_TRUE(p.formatBlock()->isHidden());
  choose(p.videoOutPicker(), "Io B — SDI 2");
  EXPECT_EQ(state_->output().videoOutDeviceID(), QString("ajaout:1:1"));
  EXPECT_FALSE(p.formatBlock()->isHidden());
  const QStringList formats = items(p.formatPicker());
  ASSERT_GT(formats.size(), 1);
  EXPECT_EQ(formats[0], "Match Input");
  QStringList expected{"Match Input"};
  // The list is "Match Input" followed by the labels that AJAOutputFormat::supported(1) gives, in
  // that order.
  for (const auto& f : AJAOutputFormat::supported(1)) expected << QString::fromStdString(f.label);
  EXPECT_EQ(formats, expected);
  choose(p.formatPicker(), formats[1]);
  EXPECT_EQ(state_->output().videoOutFormatLabel(), formats[1]);
  choose(p.formatPicker(), "Match Input");
  // "Match Input" is stored as no format label, not as its text.
  EXPECT_EQ(state_->output().videoOutFormatLabel(), std::nullopt);
  // For an ID that matches no listed output, the format picker holds only "Match Input".
  state_->output().setVideoOutDeviceID(QString("ajaout:x"));
  EXPECT_EQ(items(p.formatPicker()), QStringList{"Match Input"});
  choose(p.videoOutPicker(), "None");
  EXPECT_EQ(state_->output().videoOutDeviceID(), std::nullopt);
  EXPECT_TRUE(p.formatBlock()->isHidden());
}

TEST_F(SettingsCamera, OtherSourcesAndInputNames) {
  auto& p = page();
  // Segment 1 is the system source. Segment 2 below is Blackmagic, whose scan runs after the
  // click, hence the wait before the status text is checked.
  p.sourceControl()->segment(1)->click();
  EXPECT_EQ(state_->inputs().captureSourceSystem(), CaptureSourceSystem::system);
  EXPECT_EQ(p.statusLabel()->text(), "No devices found");
  EXPECT_TRUE(p.videoOutBlock()->isHidden());
  EXPECT_TRUE(p.warningLabel()->isHidden());
  EXPECT_EQ(p.explanationLabel()->text(), CameraPage::explanation(CaptureSourceSystem::system));

  p.sourceControl()->segment(2)->click();
  EXPECT_EQ(state_->inputs().captureSourceSystem(), CaptureSourceSystem::blackmagic);
  EXPECT_TRUE(p.explanationLabel()->text().endsWith("Selecting Blackmagic assigns a connected device on its own."));
  ASSERT_TRUE(test::waitUntil([&] { return !state_->blackmagicDeviceManager()->inputs().empty(); }));
  EXPECT_EQ(p.statusLabel()->text(),
            QString::number(state_->blackmagicDeviceManager()->inputs().size()) + " input(s) found");
  EXPECT_TRUE(items(p.devicePicker(InputSource::input1))[1].contains(" — SDI In ("));

  p.nameField(InputSource::input1)->field()->setText("A Cam");
  emit p.nameField(InputSource::input1)->field()->textEdited("A Cam");
  EXPECT_EQ(state_->project().inputName(InputSource::input1), "A Cam");
  state_->project().setInputName("B Cam", InputSource::input2);
  EXPECT_EQ(p.nameField(InputSource::input2)->field()->text(), "B Cam");
  EXPECT_EQ(p.nameField(InputSource::input2)->field()->placeholderText(), "Input 2 Name");
}

// An input name takes what a restored project keeps (255 bytes): pasted
// past that, it stops at the last whole character that fits, and the field,
// the state and a restored session hold the same text.
TEST_F(SettingsCamera, InputNamesTakeWhatARestoredProjectKeeps) {
  auto& p = page();
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    QLineEdit* field = p.nameField(input)->field();
    field->clear();
    // Each euro sign is 3 bytes in UTF-8. With "ab" taking 2 of the 255 bytes, 253 remain, which
    // hold 84 whole signs (252 bytes): 254 bytes in all.
    field->insert(QStringLiteral("ab") + QString(300, QChar(0x20AC)));
    const QByteArray held = state_->project().inputName(input).toUtf8();
    EXPECT_EQ(held.size(), 2 + 253 / 3 * 3);
    EXPECT_EQ(field->text(), state_->project().inputName(input));
    // One byte is left, so only "x" of "xyz" fits, giving exactly 255.
    field->insert(QStringLiteral("xyz"));
    EXPECT_EQ(state_->project().inputName(input).toUtf8(), held + "x") << "a full field takes no more";
    std::vector<std::string> changed;
    // The snapshot is encoded to JSON and decoded as a restored project, so the kept name must
    // survive the byte limit unchanged.
    const auto restored = RestoredFields::decode<ProjectSnapshot>(encodeJSON(state_->makeSnapshot()).value(),
                                                                  frameCountFromTimecode, changed);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(input == InputSource::input1 ? restored->input1Name : restored->input2Name, (held + "x").toStdString());
  }
}

TEST_F(SettingsCamera, TypingANameOrAnAccentLeavesThePickersAlone) {
  auto& p = page();
  QComboBox* pickers[] = {p.devicePicker(InputSource::input1), p.devicePicker(InputSource::input2),
                          p.videoOutPicker(), p.formatPicker()};
  choose(pickers[0], items(pickers[0])[2]);
  choose(pickers[2], items(pickers[2])[1]);
  const QString chosen = pickers[0]->currentText();
  int resets = 0;
  for (QComboBox* c : pickers) {
    // Any removed row or model reset means a picker was cleared and refilled, and that would lose
    // the user's current choice.
    QObject::connect(c->model(), &QAbstractItemModel::rowsRemoved, [&] { ++resets; });
    QObject::connect(c->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  }
  const QStringList formats = items(pickers[3]);
  // The name arrives one keystroke at a time, as typing sends it, and each keystroke updates the
  // state.
  for (const char* name : {"A", "A ", "A C", "A Ca", "A Cam"}) {
    p.nameField(InputSource::input1)->field()->setText(name);
    emit p.nameField(InputSource::input1)->field()->textEdited(name);
  }
  state_->appearance().setAccentColorChoice(AccentColorChoice::orange);
  p.refreshButton()->click();  // a scan that finds the same devices
  ASSERT_TRUE(test::waitUntil([&] { return !view().ajaManager().inputs().empty(); }));
  QApplication::processEvents();
  EXPECT_EQ(resets, 0) << "no picker was cleared and refilled";
  EXPECT_EQ(pickers[0]->currentText(), chosen);
  EXPECT_EQ(items(pickers[3]), formats);
  EXPECT_EQ(p.devicePicker(InputSource::input1), pickers[0]);
  EXPECT_EQ(state_->project().inputName(InputSource::input1), "A Cam");

  // A scan whose list really changes must still update the pickers. This part shows the no-reset
  // rule above holds only for an unchanged scan.
  sim::setAjaCards({});
  p.refreshButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return items(pickers[0]) == QStringList{"None"}; }))
      << "a changed list is put in";
}

TEST_F(SettingsCamera, DeniedCameraAccessWarnsOnlyForSystem) {
  // Root can open a file whatever its mode, so the denied access could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every device node";
  // A video0 node with mode 0 under the test folder, which a non-root user cannot open.
  writeFile(dir_.path() + "/dev/video0", "");
  ::chmod((dir_.path() + "/dev/video0").toLocal8Bit().constData(), 0);
  state_->inputs().setCaptureSourceSystem(CaptureSourceSystem::system);
  auto& p = page();
  EXPECT_FALSE(p.warningLabel()->isHidden());
  EXPECT_EQ(p.warningLabel()->text(), CameraPage::accessWarning());
  // Segment 0 is AJA. Its devices are not the system camera nodes, so the warning goes away.
  p.sourceControl()->segment(0)->click();
  EXPECT_TRUE(p.warningLabel()->isHidden());
}

}  // namespace
}  // namespace ox::settings_test
