// The Output Format, Audio, Appearance, Automation and Network Stream pages.
#include <QComboBox>

#include "base/main_thread.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/project_settings_tab.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/take_state.h"
#include "output/stream/network_stream_service.h"
#include "../support/stream_test_viewer.h"
#include "settings_support.h"
#include "tools/audio_meter_view.h"
#include "ui/settings/appearance_pages.h"
#include "ui/settings/audio_page.h"
#include "ui/settings/output_format_page.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/stream_page.h"

namespace ox::settings_test {
namespace {

using SettingsPages = SettingsTest;

// The codec and container pickers list fixed entries, and each scale segment both sets the state
// and updates the example text.
TEST_F(SettingsPages, OutputFormatPickersAndSizeExamples) {
  auto* page = view().outputPage();
  EXPECT_EQ(items(page->codecPicker()),
            (QStringList{"Apple ProRes 422", "Apple ProRes 422 HQ", "H.264", "DNxHD"}));
  EXPECT_EQ(items(page->containerPicker()), (QStringList{"MOV  (.mov)", "MP4  (.mp4)", "MXF  (.mxf)"}));
  // Each example divides both sizes: for half, 1920×1080 becomes 960×540; for third, 640×360; for
  // quarter, 480×270.
  struct Case {
    int segment;
    RecordingScale scale;
    QString example;
  };
  const Case cases[] = {
      {0, RecordingScale::full, "1920×1080 → 1920×1080    3840×2160 → 3840×2160"},
      {1, RecordingScale::half, "1920×1080 → 960×540    3840×2160 → 1920×1080"},
      {2, RecordingScale::third, "1920×1080 → 640×360    3840×2160 → 1280×720"},
      {3, RecordingScale::quarter, "1920×1080 → 480×270    3840×2160 → 960×540"},
  };
  for (const auto& c : cases) {
    page->scaleControl()->segment(c.segment)->click();
    EXPECT_EQ(state_->recordingFormat().recordingScale(), c.scale);
    EXPECT_EQ(page->exampleLabel()->text(), c.example);
    EXPECT_EQ(page->scaleControl()->segment(c.segment)->text(), QString::fromStdString(label(c.scale)));
  }
  // The picker follows the state and writes it.
  page->containerPicker()->setCurrentIndex(1);
  emit page->containerPicker()->activated(1);
  EXPECT_EQ(state_->recordingFormat().containerFormat(), VideoContainerFormat::mp4);
  // The reverse direction: a change in the state moves the picker.
  state_->recordingFormat().setVideoCodec(VideoCodec::dnxhd);
  EXPECT_EQ(page->codecPicker()->currentText(), "DNxHD");
}

// The chosen source "gone-7" is not among the fake devices, so the picker adds a "Not connected"
// entry for it.
TEST_F(SettingsPages, AudioSourcesWithAMissingDeviceAndItsMeters) {
  fakes.audioDevices = {{"usb-1", "USB Interface"}};
  state_->project().setAudioSourceID("gone-7");
  state_->appearance().setProjectSettingsTab(ProjectSettingsTab::audio);
  auto* page = view().audioPage();
  // The empty entry is the divider between the two fixed sources and the device list.
  EXPECT_EQ(items(page->sourcePicker()),
            (QStringList{"SDI — embedded in the camera signal", "System — default input of the sound server", "",
                         "USB Interface", "Not connected"}));
  EXPECT_EQ(page->sourcePicker()->currentText(), "Not connected");
  EXPECT_EQ(page->meterRowNames(), QStringList{"Not connected"});
  EXPECT_EQ(page->hint()->text(), "Turn on to see levels.");
  // With audio recording off, the meters are dimmed to 0.35 and the hint asks the user to turn it
  // on.
  EXPECT_DOUBLE_EQ(page->meterOpacity(), 0.35);

  // The device comes back: the entry goes and the row takes its name.
  fakes.audioDevices.push_back({"gone-7", "Lavalier"});
  // Refresh reads fakes.audioDevices again; the chosen ID is kept, and its entry takes the
  // device's name.
  page->refreshButton()->click();
  EXPECT_EQ(items(page->sourcePicker()).back(), "Lavalier");
  EXPECT_EQ(page->meterRowNames(), QStringList{"Lavalier"});
  EXPECT_EQ(state_->project().audioSourceID(), "gone-7");

  // No devices: no divider, only the fixed entries.
  fakes.audioDevices.clear();
  state_->project().setAudioSourceID("system");
  page->refreshButton()->click();
  EXPECT_EQ(items(page->sourcePicker()),
            (QStringList{"SDI — embedded in the camera signal", "System — default input of the sound server"}));
  EXPECT_EQ(page->meterRowNames(), QStringList{"System input"});
  EXPECT_TRUE(page->explanation()->text().startsWith("Channels 1-2 of this input"));

  // For SDI there is one meter row per capture input, named from the project's input names.
  state_->project().setAudioSourceID("sdi");
  state_->project().setInputName("A Cam", InputSource::input1);
  state_->project().setInputName("B Cam", InputSource::input2);
  state_->capture().setInputCount(2);
  EXPECT_EQ(page->meterRowNames(), (QStringList{"A Cam", "B Cam"}));
  // Typing a name renames the row: the meters and their timers stay.
  const std::vector<AudioMeterView*> meters = page->meters();
  QComboBox* picker = page->sourcePicker();
  // Counting rowsRemoved on the picker's model detects a rebuild; zero shows the entries were
  // edited in place.
  int resets = 0;
  QObject::connect(picker->model(), &QAbstractItemModel::rowsRemoved, [&] { ++resets; });
  // Successive names stand for typing, one change per keystroke.
  for (const char* name : {"B", "B C", "B Cam 2"}) state_->project().setInputName(name, InputSource::input2);
  // An accent change must not rebuild the rows either.
  state_->appearance().setAccentColorChoice(AccentColorChoice::orange);
  EXPECT_EQ(page->meterRowNames(), (QStringList{"A Cam", "B Cam 2"}));
  EXPECT_EQ(page->meters(), meters);
  EXPECT_EQ(resets, 0);
  // Dropping to one input removes the second row.
  state_->capture().setInputCount(1);
  EXPECT_EQ(page->meterRowNames(), QStringList{"A Cam"});
  // Turning recording on raises the meters to full opacity and starts their polling, which the
  // test allows up to 5000 ms to begin.
  page->recordSwitch()->click();
  EXPECT_TRUE(state_->project().recordAudio());
  EXPECT_EQ(page->hint()->text(), "Meters move when the source sends audio.");
  EXPECT_DOUBLE_EQ(page->meterOpacity(), 1.0);
  ASSERT_EQ(page->meters().size(), 1u);
  EXPECT_TRUE(test::waitUntil([&] { return page->meters()[0]->isPolling(); }, 5000));
}

// Blue is the current accent here, so clicking its swatch emits nothing; after orange is picked,
// summing isCurrent over all choices must give 1.
TEST_F(SettingsPages, AccentSwatchesHaveOneCurrent) {
  auto* page = view().appearancePage();
  int changes = 0;
  QObject::connect(&state_->appearance(), &AppearanceState::accentColorChoiceChanged, [&] { ++changes; });
  page->swatch(AccentColorChoice::blue)->click();
  EXPECT_EQ(changes, 0);
  page->swatch(AccentColorChoice::orange)->click();
  EXPECT_EQ(state_->appearance().accentColorChoice(), AccentColorChoice::orange);
  int current = 0;
  for (AccentColorChoice c : allCases<AccentColorChoice>()) current += page->swatch(c)->isCurrent();
  EXPECT_EQ(current, 1);
  // The toggles work both ways: clicking writes the state, and a state change moves the toggle.
  page->thumbnailRow()->toggle()->click();
  EXPECT_FALSE(state_->appearance().showClipThumbnails());
  state_->appearance().setShowStatusPanel(false);
  EXPECT_FALSE(page->statusPanelRow()->toggle()->isChecked());
}

// With auto-REC off, the debug switch only simulates a recording camera and starts no take.
TEST_F(SettingsPages, DebugSwitchStartsATakeOnlyWithAutoRecOn) {
  auto* page = view().automationPage();
  EXPECT_EQ(page->statusLine()->text(), "Auto-REC is off. Recording only starts with the REC button or R.");
  page->debugSwitch()->click();
  EXPECT_TRUE(page->debugSwitch()->isChecked());
  EXPECT_TRUE(state_->inputs().simulatedCameraIsRecording());
  EXPECT_FALSE(state_->take().isRecording());
  // The switch is turned off before the record flag is enabled, so the next click starts from
  // idle.
  page->debugSwitch()->click();

  page->recordFlagRow()->toggle()->click();
  EXPECT_TRUE(state_->inputs().autoRecUsesRecordFlag());
  EXPECT_EQ(page->statusLine()->text(), "Auto-REC is on for the active input.");
  // With the record flag on, the simulated camera REC now starts a take, and turning it off ends
  // the take asynchronously.
  page->debugSwitch()->click();
  EXPECT_TRUE(state_->take().isRecording());
  page->debugSwitch()->click();
  EXPECT_TRUE(test::waitUntil([&] { return !state_->take().isRecording(); }));
  // A camera's REC shows on the switch.
  state_->recording().receiveExternalRecordSignal(true);
  EXPECT_TRUE(page->debugSwitch()->isChecked());
}

TEST_F(SettingsPages, StreamQualityChangeIsSaved) {
  auto* page = view().streamPage();
  // Without a running service the page has no network block; the summary matches the default
  // quality.
  EXPECT_EQ(page->summaryLabel()->text(), "1280×720 · 5 Mb/s per view. Lower it on busy or weak Wi-Fi.");
  EXPECT_EQ(page->networkBlock(), nullptr);
  EXPECT_FALSE(page->errorLine()->isVisible());
  // Segment 2 selects high quality, which raises the summary to 1920×1080 at 10 Mb/s.
  page->qualityControl()->segment(2)->click();
  EXPECT_EQ(state_->networkStream().quality(), StreamQuality::high);
  EXPECT_EQ(page->summaryLabel()->text(), "1920×1080 · 10 Mb/s per view. Lower it on busy or weak Wi-Fi.");
  state_->waitForSaves();
  QFile f(state_->projectFolderPath() + "/project.oxproj.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The project file is decoded after saves finish, to confirm the quality was written.
  const auto decoded = decodeJSON<ProjectSnapshot>(f.readAll().toStdString());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->streamQualityOrFallback(), StreamQuality::high);
  // Under a test host the switch stores the setting without starting the service.
  page->streamSwitch()->click();
  EXPECT_TRUE(state_->output().streamEnabled());
  EXPECT_EQ(page->networkBlock(), nullptr);
}

// An advertiser that reports itself registered at once.
struct ReportingAdvertiser : ServiceAdvertiser {
  // It ignores the name and port and reports success at once, so the announced case needs no
  // network service.
  void advertise(const std::string&, uint16_t) override { reportAvailability(true); }
};

TEST_F(SettingsPages, StreamPageFollowsTheService) {
  NetworkStreamService::Options options;
  // The base options bind to localhost with no advertiser, and the copies below vary one field
  // each.
  options.server.address = QHostAddress::LocalHost;
  options.server.makeAdvertiser = nullptr;
  options.hostName = [] { return std::string(); };  // a host without a name
  {
    // Found by itself once the advertisement is registered.
    NetworkStreamService::Options announced = options;
    announced.server.makeAdvertiser = [] { return std::make_unique<ReportingAdvertiser>(); };
    const EndOfRunScope outsideTheRun;  // a service of the test's own, ended by it
    NetworkStreamService service(announced);
    StreamPage page(*state_, service, [&] { return service.advertisedName(); });
    service.start({});
    // isAdvertised holds a value only once the advertising outcome is known.
    ASSERT_TRUE(test::waitUntil([&] { return service.isAdvertised().has_value(); }));
    EXPECT_EQ(page.networkLines(), (QStringList{"On the network as “Oxbrill”",
                                                "No viewers yet. Open Oxbrill Monitor on the iPhone or iPad."}));
    // The service is stopped inside the block, before the next one is made.
    service.stop();
  }
  const EndOfRunScope outsideTheRun;  // a service of the test's own, ended by it
  NetworkStreamService service(options);
  StreamPage page(*state_, service, [&] { return service.advertisedName(); });
  page.show();
  EXPECT_EQ(page.networkBlock(), nullptr);
  service.start({});
  // Not advertised: the page says so and gives the address and port.
  ASSERT_TRUE(test::waitUntil([&] { return service.isAdvertised().has_value(); }));
  // With no advertiser, the page gives the loopback address and the server's bound port instead.
  const QString notAnnounced = "Not announced on the network (Avahi unavailable). Viewers can connect to 127.0.0.1, port " +
                               QString::number(service.server().port()) + ".";
  EXPECT_EQ(page.networkLines(),
            (QStringList{notAnnounced, "No viewers yet. Open Oxbrill Monitor on the iPhone or iPad."}));
  test::StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(service.server().port()));
  viewer.sendViewerHello("Director iPad");
  // Once a viewer says hello, the second line turns from the no-viewers hint into the viewer's
  // name.
  ASSERT_TRUE(test::waitUntil([&] { return page.networkLines().size() == 2 && page.networkLines()[1] == "Director iPad"; }));
  EXPECT_EQ(page.networkLines()[0], notAnnounced);
  // Updates keep the block and its name line.
  QWidget* block = page.networkBlock();
  QLabel* nameLine = page.nameLine();
  state_->appearance().setAccentColorChoice(AccentColorChoice::orange);
  EXPECT_EQ(page.networkBlock(), block);
  EXPECT_EQ(page.nameLine(), nameLine);

  // A second server on the same port fails; its text stays after the stop.
  NetworkStreamService::Options same = options;
  // Reusing the running server's port makes this second service fail to start.
  same.server.port = service.server().port();
  NetworkStreamService clash(same);
  StreamPage clashPage(*state_, clash, [&] { return clash.advertisedName(); });
  clashPage.show();
  clash.start({});
  ASSERT_TRUE(test::waitUntil([&] { return clash.errorMessage().has_value(); }));
  EXPECT_TRUE(clashPage.errorLine()->text().startsWith("Network stream couldn't start: "))
      << clashPage.errorLine()->text().toStdString();
  // The error line stays visible after the stop, so the failure is not lost.
  EXPECT_FALSE(clashPage.errorLine()->isHidden());
  clash.stop();
  EXPECT_FALSE(clashPage.errorLine()->isHidden());
  service.stop();
  // Stopping the service removes the network block.
  EXPECT_EQ(page.networkBlock(), nullptr);
}

}  // namespace
}  // namespace ox::settings_test
