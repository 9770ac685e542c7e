// The scenarios that set up screens of the window (status panel, rating
// picker, the screenshot and documentation tours), end to end: the real
// program runs each and its printed lines, pictures and saved project are
// checked.
#include <gtest/gtest.h>

#include <QImage>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

// Temporary home for one program run. The project file path joins the destination that startViews
// writes (home/dest) with the project name it sets ("Views"), and the tests read the saved project
// back from there. Screenshot pictures are looked for under the logs folder.
struct ViewsHome {
  QTemporaryDir dir;
  QString path() const { return dir.path(); }
  QString projectFile() const { return dir.path() + "/dest/Views/project.oxproj.json"; }
  QString logs() const { return dir.path() + "/state/Oxbrill/logs"; }
};

// A last session (saved on quit, unlike a scratch session) with these takes.
std::unique_ptr<ProgramRun> startViews(const ViewsHome& home, const std::vector<Clip>& clips,
                                      std::map<QString, QString> env, AppRoom room = AppRoom::liveShoot) {
  // The snapshot is written to lastSession.json before the program starts, so the run opens it as
  // its last session. A failed start is only an EXPECT, so the run is still returned and the
  // caller's later waits fail on their own.
  ProjectSnapshot s;
  s.selectedRoom = room;
  s.projectName = "Views";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.clips = clips;
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);
  // The run takes the environment map by move; each caller builds a fresh one.
  auto run = std::make_unique<ProgramRun>(home.path(), std::move(env));
  EXPECT_TRUE(run->start());
  return run;
}

// Callers assert the optional is present before reading any field.
std::optional<ProjectSnapshot> savedProject(const ViewsHome& home) { return test::readSnapshot(home.projectFile()); }

using test::selftestLines;

// Keeps the text after the seven-character "[SHOT] " prefix, in printed order; "[SHOT]
// 01-live-dual" gives "01-live-dual".
QStringList shotNames(ProgramRun& run) {
  QStringList out;
  for (const QString& l : run.lines())
    if (l.startsWith("[SHOT] ")) out << l.mid(7);
  return out;
}

// The earlier span among the marked ranges, the last as the take's IN and OUT.
bool hasTwoSpans(const Clip& take) {
  // True only with exactly one stored range and both IN and OUT set, and with IN after that
  // range's out point. A range ending at 3.0 with IN at 4.0 passes; with IN at 2.0 it fails.
  return take.markedRanges && take.markedRanges->size() == 1 && take.inPoint && take.outPoint &&
         *take.inPoint > take.markedRanges->front().outPoint;
}

// Every printed line joined, streamed into failure messages so a failed check shows the whole run.
std::string dump(ProgramRun& run) { return run.lines().join("\n").toStdString(); }

// The line a tour prints for the take it recorded, once listed.
QString recordedLine(const QString& tour, const Clip& take) {
  // A take without a file URL prints "no file"; otherwise only the last part of the path is
  // printed, not the full path.
  const QString file = take.fileURL ? take.fileURL->fileName() : QStringLiteral("no file");
  return "[SELFTEST] " + tour + ": recorded " + QString::fromStdString(take.name) + " (" + file + ")";
}

// Neither scenario quits the program, so the test waits for a line, checks the process is still
// alive, then terminates it. The saved room is read only after exit, because the last session is
// saved on quit.
TEST(ViewScenarios, StatusPanelAndRatingPickerRunSideBySideAndLeaveTheProgramRunning) {
  ViewsHome home;
  // Started in the Project room: both go to Live Shoot before they act.
  auto run = startViews(home, {}, {{"OXBRILL_SELFTEST_STATUS", ""}, {"OXBRILL_SELFTEST_RATING", "ignored"}},
                       AppRoom::project);
  // The wait is on the log line because it comes after the count, so by then every earlier
  // selftest line has been printed.
  ASSERT_TRUE(run->waitForLine("[SELFTEST] log open")) << dump(*run);
  EXPECT_TRUE(run->isRunning());
  const QStringList lines = selftestLines(*run);
  EXPECT_TRUE(lines.contains("[SELFTEST] rating picker open")) << dump(*run);
  // The four samples on an empty log; the log opens after the count.
  const qsizetype filled = lines.indexOf("[SELFTEST] status panel filled: 4 lines");
  // indexOf gives -1 when the line is missing, so this guard must pass before the order check
  // below means anything.
  ASSERT_GE(filled, 0) << dump(*run);
  EXPECT_GT(lines.indexOf("[SELFTEST] log open"), filled);
  run->terminate();
  EXPECT_EQ(run->waitForExit(), 0);
  const auto saved = savedProject(home);
  ASSERT_TRUE(saved);
  // The run started in the Project room, so Live Shoot here shows the scenarios switched rooms and
  // the switch was saved.
  EXPECT_EQ(saved->selectedRoom, AppRoom::liveShoot);
}

// The screenshot tour quits on its own. The test waits for exit without terminating, and a
// non-zero exit code fails it at once.
TEST(ViewScenarios, ScreenshotTourWritesItsThirteenPicturesAndKeepsItsTake) {
  ViewsHome home;
  const QString movie = home.path() + "/media/c071.mov";
  test::makeMovie(movie, 2);
  const Clip sample = test::take("Clip 071", movie);
  auto run = startViews(home, {test::take("Clip 070", std::nullopt), sample},
                       {{"OXBRILL_SELFTEST_SCREENSHOTS", ""}, {"OXBRILL_SELFTEST_PACE", "0.6"}});
  ASSERT_EQ(run->waitForExit(), 0) << dump(*run);
  const QStringList names = {"01-live-dual",        "02-tool-mask",        "03-tool-color",
                             "04-tool-chromakey",   "05-recording-marks",  "06-disk-playback-pairs",
                             "07-project-projects", "08-project-camera",   "09-project-output",
                             "10-project-audio",    "11-project-autorec",  "12-edit-room",
                             "13-notice"};
  EXPECT_EQ(shotNames(*run), names) << dump(*run);
  const QDir logs(home.logs());
  QImage projects, edit;
  for (const QString& name : names) {
    // Each name must match exactly one picture, whatever comes before "-name.png".
    const QStringList found = logs.entryList({"*-" + name + ".png"}, QDir::Files);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    const QImage picture(logs.filePath(found.front()));
    EXPECT_GE(picture.width(), 400) << name.toStdString();
    if (name == "07-project-projects") projects = picture;
    if (name == "12-edit-room") edit = picture;
  }
  // Identical pictures would mean the window had not yet changed room when the later marker was
  // taken.
  EXPECT_NE(projects, edit) << "each room is on screen at its marker";

  const auto saved = savedProject(home);
  ASSERT_TRUE(saved) << home.projectFile().toStdString();
  // Two takes were seeded; the tour's take is expected as the first stored clip, ahead of them.
  ASSERT_EQ(saved->clips.size(), 3u) << "the tour's take joins the two" << dump(*run);
  const Clip& recorded = saved->clips.front();
  // The filter keeps only selftest lines, so the tour must print exactly one, naming the take that
  // was saved.
  EXPECT_EQ(run->lines({"[SELFTEST]"}), QStringList{recordedLine("screenshots", recorded)}) << dump(*run);
  EXPECT_TRUE(hasTwoSpans(recorded)) << "one closed span and the open one closed by STOP";
  // The player must hold the seeded take with a movie, not the take the tour just recorded.
  EXPECT_EQ(saved->input1PlayerState.loadedClipID, sample.id) << "the take named Clip 071 played, not the new one";
  EXPECT_TRUE(saved->input1MaskSettings.isEnabled);
  EXPECT_EQ(saved->input1MaskSettings.frameLines.at(1).standard, FrameLineStandard::r1_85);
  EXPECT_EQ(saved->input1MaskSettings.frameLines.at(1).color, FrameLineColor::yellow);
  EXPECT_TRUE(saved->input1InfoOverlaySettings.isEnabled);
  ASSERT_TRUE(saved->input1ColorSettings);
  EXPECT_FALSE(saved->input1ColorSettings->isEnabled) << "colour off, its values kept";
  EXPECT_EQ(saved->input1ColorSettings->contrast, 12);
  EXPECT_EQ(saved->recordAudio, false);
  EXPECT_EQ(saved->audioSourceID, "system");
  EXPECT_EQ(saved->autoRecUsesRecordFlag, false);
}

TEST(ViewScenarios, DocsTourLiveRecordsATakeWithTwoSpans) {
  ViewsHome home;
  auto run = startViews(home, {}, {{"OXBRILL_SELFTEST_DOCS", "live"}, {"OXBRILL_SELFTEST_PACE", "0.7"}});
  // Like the screenshot tour, each docs variant exits by itself.
  ASSERT_EQ(run->waitForExit(), 0) << dump(*run);
  EXPECT_EQ(shotNames(*run), (QStringList{"01-live-dual", "02-tool-mask", "03-tool-color", "04-tool-chromakey",
                                          "05-recording-marks"}));
  const auto saved = savedProject(home);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u) << dump(*run);
  EXPECT_EQ(run->lines({"[SELFTEST]"}), QStringList{recordedLine("docs", saved->clips.front())}) << dump(*run);
  EXPECT_TRUE(hasTwoSpans(saved->clips.front()));
  // Frame lines and the info overlay on both inputs.
  for (const MaskSettings* mask : {&saved->input1MaskSettings, &saved->input2MaskSettings}) {
    EXPECT_TRUE(mask->isEnabled && mask->centerCrossEnabled);
    EXPECT_EQ(mask->frameLines.at(0).standard, FrameLineStandard::r2_39);
  }
  EXPECT_TRUE(saved->input2InfoOverlaySettings.isEnabled);
}

// Five seeded takes with two-second movies give the disk tour something to play. The overlay path
// deliberately names a file that does not exist.
TEST(ViewScenarios, DocsTourDiskShowsTheOverlayAndLeavesSpeedAndSyncOff) {
  ViewsHome home;
  const std::vector<Clip> clips =
      test::takesWithMovies(home.path() + "/media", {"Clip 001", "Clip 003", "Clip 005", "Clip 006", "Clip 007"}, 2);
  auto run = startViews(home, clips,
                       {{"OXBRILL_SELFTEST_DOCS", "disk"},
                        {"OXBRILL_DOCS_OVERLAY", home.path() + "/no-such-logo.png"},
                        {"OXBRILL_SELFTEST_PACE", "0.7"}});
  ASSERT_EQ(run->waitForExit(), 0) << dump(*run);
  EXPECT_EQ(shotNames(*run), (QStringList{"06-disk-playback-pairs", "07-tool-transform", "08-tool-mix",
                                          "09-tool-speed", "11-rating-picker", "12-status-panel",
                                          "12b-status-log"}));
  const auto saved = savedProject(home);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->input1MixSettings.isEnabled);
  EXPECT_EQ(saved->input1MixSettings.mediaPath, (home.path() + "/no-such-logo.png").toStdString())
      << "the overlay is taken whether or not the file exists";
  EXPECT_EQ(saved->input1MixSettings.opacity, 92);
  ASSERT_TRUE(saved->input1TransformSettings);
  EXPECT_FALSE(saved->input1TransformSettings->isEnabled);
  EXPECT_EQ(saved->input1TransformSettings->transform.scaleX, 72);
  ASSERT_TRUE(saved->input2SpeedSettings);
  EXPECT_FALSE(saved->input2SpeedSettings->isEnabled);
  EXPECT_EQ(saved->input2SpeedSettings->percent, 100);
  // value_or(true) makes a missing field fail the check instead of passing as off.
  EXPECT_EQ(saved->playSyncEnabled.value_or(true), false);
  EXPECT_EQ(saved->clips.size(), 5u) << "the tour creates no takes";
}

TEST(ViewScenarios, DocsTourProjectLeavesAudioAndAutoRecOff) {
  ViewsHome home;
  auto run = startViews(home, {}, {{"OXBRILL_SELFTEST_DOCS", "project"}, {"OXBRILL_SELFTEST_PACE", "0.7"}});
  ASSERT_EQ(run->waitForExit(), 0) << dump(*run);
  EXPECT_EQ(shotNames(*run), (QStringList{"13-project-projects", "14-project-camera", "15-project-output",
                                          "16-project-audio", "17-project-autorec", "18-project-appearance",
                                          "19-project-stream", "20-edit-room"}));
  const auto saved = savedProject(home);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->recordAudio, false);
  EXPECT_EQ(saved->audioSourceID, "system");
  EXPECT_EQ(saved->autoRecUsesRecordFlag, false);
  EXPECT_EQ(saved->selectedRoom, AppRoom::edit);
}

// The window is capped at 1680x1000: a 2560x1415 screen gives 1680x1000, while a 1440x875 screen
// gives a window the size of the screen.
TEST(ViewScenarios, DocsTourFitsTheWindowToTheScreenUpTo1680By1000) {
  struct Case {
    QSize screen, window;
  } cases[] = {{{2560, 1415}, {1680, 1000}}, {{1440, 875}, {1440, 875}}};
  for (const Case& c : cases) {
    ViewsHome home;
    const QString config = home.path() + "/screen.json";
    // A one-screen layout file passed to Qt's offscreen platform through QT_QPA_PLATFORM, so the
    // program sees that screen size.
    test::writeAll(config, QString(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                               .arg(c.screen.width())
                               .arg(c.screen.height())
                               .toUtf8());
    auto run = startViews(home, {},
                         {{"OXBRILL_SELFTEST_DOCS", "project"},
                          {"OXBRILL_SELFTEST_PACE", "0.2"},
                          {"QT_QPA_PLATFORM", "offscreen:configfile=" + config}});
    ASSERT_EQ(run->waitForExit(), 0) << dump(*run);
    const QDir logs(home.logs());
    const QStringList found = logs.entryList({"*-13-project-projects.png"}, QDir::Files);
    ASSERT_EQ(found.size(), 1) << dump(*run);
    // The picture is taken of the window, so its size stands in for the window size.
    EXPECT_EQ(QImage(logs.filePath(found.front())).size(), c.window) << c.screen.width();
  }
}

TEST(ViewScenarios, DocsTourStartsOnlyForItsThreeVariants) {
  // "Live" differs from "live" only by case; "" and "all" are not variants either. None of the
  // three may start a tour.
  for (const char* value : {"Live", "", "all"}) {
    ViewsHome home;
    // The status scenario is the clock: by its last line a started tour
    // would have printed markers and quit.
    auto run = startViews(home, {},
                         {{"OXBRILL_SELFTEST_DOCS", value},
                          {"OXBRILL_SELFTEST_STATUS", ""},
                          {"OXBRILL_SELFTEST_PACE", "0.2"}});
    ASSERT_TRUE(run->waitForLine("[SELFTEST] log open")) << value << dump(*run);
    // Five more seconds give a wrongly started tour time to print markers or quit before the
    // checks.
    QThread::msleep(5000);
    EXPECT_TRUE(run->isRunning()) << value;
    EXPECT_TRUE(shotNames(*run).isEmpty()) << value;
    run->terminate();
    EXPECT_EQ(run->waitForExit(), 0);
  }
}

}  // namespace
}  // namespace ox
