// Project operations of the state object: new, open, recording destination,
// rename, duplicate, Trash, export and import, with their refusal texts.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

#include "app/appearance_state.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "library/project_store.h"
#include "project_file_support.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "test_app.h"

namespace ox {
namespace {

// Saves are written on a worker: what a test reads from disk waits for them.
AppState* gSaving = nullptr;
// Waits first for the open project's saves, then for project-file writes to folders that are not
// open. Outside a test, between TearDown and the next SetUp, no state is set and it does nothing.
void flushSaves() {
  if (!gSaving) return;
  gSaving->waitForSaves();
  gSaving->projects().waitForProjectFiles();  // rewrites of projects that are not open
}

// Flushing first means the read sees every save queued so far. Without it, the worker might not
// yet have written the file the test reads.
ProjectSnapshot readProject(const QString& folder) {
  flushSaves();
  return test::readProjectFile(folder);
}

// Builds a take that has only a name and a local file URL; every other Clip field keeps its
// default.
Clip take(const QString& name, const QString& file) {
  Clip c;
  c.name = name.toStdString();
  c.fileURL = QUrl::fromLocalFile(file);
  return c;
}

// Polls done while pumping Qt events in 20 ms slices, so callbacks posted to this thread can run,
// for at most 30 s. It checks done once more at the end, so a condition met right at the deadline
// still counts. False means it timed out.
template <class Done>
bool waitFor(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Each test starts with one open, saved project "First" in root_. It holds one take, A001, at
// scene 12, take 4, with the next clip number 2.
class ProjectsTest : public ::testing::Test {
 protected:
  // The data home and temporary folder point inside dir_, so the Trash and any temporary files
  // land in the test's own folder. The trash test expects data/Trash/files there.
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    test::ensureApp();
    oldData_ = qgetenv("XDG_DATA_HOME");
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    // The temporary folder is made before TMPDIR names it, so it already exists when anything uses
    // it.
    QDir().mkpath(dir_.path() + "/tmp");
    qputenv("TMPDIR", (dir_.path() + "/tmp").toUtf8());
    root_ = dir_.path() + "/Projects";
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    // The hook calls onSave only when a test has set it; the export test counts saves through it.
    env.projectSaveHook = [this] {
      if (onSave) onSave();
    };
    state_ = std::make_unique<AppState>(std::move(env));
    // Registered so flushSaves and readProject can wait on this state's workers.
    gSaving = state_.get();
    // With destination root_ and name First, the open project's folder is root_/First, which
    // first_ records and projectFolderPath reports.
    state_->project().setRecordingDestinationPath(root_);
    state_->project().setProjectName("First");
    first_ = root_ + "/First";
    // The take's file is written before the clip names it, so the clip points at a real file
    // inside the project's Videos folder.
    test::writeFile(first_ + "/Videos/A001.mov");
    state_->library().setClips({take("A001", first_ + "/Videos/A001.mov")});
    state_->slate().setSlateScene("12");
    state_->slate().setSlateTake("4");
    state_->take().setNextClipNumber(2);
    // This baseline save is what later tests read back from first_.
    state_->saveProject();
  }
  // gSaving is cleared before the state is destroyed, so no helper reaches a destroyed state. The
  // environment is then restored for the next test.
  void TearDown() override {
    gSaving = nullptr;
    state_.reset();
    qputenv("XDG_DATA_HOME", oldData_);
    qputenv("TMPDIR", oldTmp_);
  }

  // Newest first, as the new and open tests show.
  QStringList recent() { return state_->recentProjectPaths(); }

  // Declared first, so it is destroyed last, after state_: the folder outlives the state and its
  // workers.
  QTemporaryDir dir_;
  QByteArray oldData_, oldTmp_;
  QString root_, first_;
  std::function<void()> onSave;  // each save, before it is written
  // Declared after onSave, so it is destroyed before it. The save hook, which calls onSave, never
  // outlives the function it calls.
  std::unique_ptr<AppState> state_;
};

// Every refusal returns its text and leaves the open project, its clips and the disk as they were.
TEST_F(ProjectsTest, NewProjectRefusals) {
  test::writeFile(root_ + "/Plain File");
  QDir().mkpath(root_ + "/Taken");
  struct Case {
    QString name;
    QString text;
  };
  // A name of only whitespace counts as empty. " Taken " is trimmed to "Taken" before the folder
  // check. A plain file of that name blocks it just as a folder does.
  const Case cases[] = {
      {"  \n ", "Enter a project name."},
      {"Day/Night", "A project name can't contain / or :."},
      {"Day:Night", "A project name can't contain / or :."},
      {".secret", "A project name can't start with a dot."},
      {" Taken ", "A folder named “Taken” already exists in " + root_ + ". Pick another name, or open it from the list."},
      {"Plain File", "A folder named “Plain File” already exists in " + root_ +
                         ". Pick another name, or open it from the list."},
  };
  // A nullopt would mean the project was created; each case here must return exactly its refusal
  // text.
  for (const auto& c : cases) EXPECT_EQ(state_->projects().createNewProject(c.name), c.text) << c.name.toStdString();
  // "Fine" is a valid free name, so recording is the only reason it is refused.
  state_->take().setIsRecording(true);
  EXPECT_EQ(state_->projects().createNewProject("Fine"), "Stop recording before starting a new project.");
  EXPECT_EQ(state_->project().projectName(), "First");
  EXPECT_EQ(state_->library().clips().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Fine"));
}

// A new project resets what belongs to a project: takes, slate, selection, what each player shows,
// and the status panel. It keeps the recording setup and the player's loop setting.
TEST_F(ProjectsTest, NewProjectThenOpenTheFirstAgain) {
  PlayerState looping;
  looping.loopEnabled = true;
  looping.mode = ViewSourceMode::disk;
  looping.loadedClipID = state_->library().clips()[0].id;
  state_->players().setPlayerState(looping, InputSource::input2);
  state_->recordingFormat().setVideoCodec(VideoCodec::h264);
  state_->appearance().setShowStatusPanel(false);
  state_->library().setSelectedClipIDs({state_->library().clips()[0].id});
  state_->library().setIsClipSelectModeActive(true);

  // Nullopt is success. The surrounding spaces are trimmed, so the folder and the name are both
  // "Second".
  ASSERT_EQ(state_->projects().createNewProject(" Second  "), std::nullopt);
  EXPECT_EQ(state_->project().projectName(), "Second");
  EXPECT_EQ(state_->project().recordingDestinationPath(), root_);
  EXPECT_TRUE(state_->library().clips().isEmpty());
  EXPECT_EQ(state_->slate().slateTake(), "1");
  EXPECT_EQ(state_->slate().slateScene(), "");
  EXPECT_EQ(state_->take().nextClipNumber(), 1);
  EXPECT_TRUE(state_->library().selectedClipIDs().empty());
  EXPECT_FALSE(state_->library().isClipSelectModeActive());
  EXPECT_EQ(state_->players().playerState(InputSource::input2).mode, ViewSourceMode::live);
  EXPECT_FALSE(state_->players().playerState(InputSource::input2).loadedClipID);
  EXPECT_TRUE(state_->players().playerState(InputSource::input2).loopEnabled);
  EXPECT_EQ(state_->recordingFormat().videoCodec(), VideoCodec::h264);  // the setup carries over
  EXPECT_TRUE(state_->appearance().showStatusPanel());
  // A new project gets its three subfolders at once.
  for (const char* sub : {"Videos", "Screenshots", "Extra"}) EXPECT_TRUE(QFileInfo(root_ + "/Second/" + sub).isDir());
  EXPECT_EQ(readProject(root_ + "/Second").projectName, "Second");
  EXPECT_EQ(readProject(first_).clips.size(), 1u);  // the first was saved before the switch
  // The new project goes to the front, and the first stays in the list behind it.
  EXPECT_EQ(recent(), (QStringList{root_ + "/Second", first_}));

  // Reopening restores First's own takes, slate and clip number from its file.
  ASSERT_EQ(state_->projects().openProject(first_), std::nullopt);
  EXPECT_EQ(state_->project().projectName(), "First");
  ASSERT_EQ(state_->library().clips().size(), 1);
  EXPECT_EQ(state_->library().clips()[0].name, "A001");
  EXPECT_EQ(state_->slate().slateScene(), "12");
  EXPECT_EQ(state_->slate().slateTake(), "4");
  EXPECT_EQ(state_->take().nextClipNumber(), 2);
  EXPECT_EQ(state_->recordingFormat().videoCodec(), VideoCodec::h264);
  EXPECT_EQ(readProject(first_).videoCodec, VideoCodec::h264);  // the setup in use is written into it
  EXPECT_EQ(recent(), (QStringList{first_, root_ + "/Second"}));
}

// A banner tells of the project it was raised in (one of its takes, its
// folder): it goes when another project opens, and the status log keeps it.
TEST_F(ProjectsTest, ABannerAboutATakeStaysWithItsProject) {
  using Level = NoticesState::Notice::Level;
  NoticesState& notices = state_->notices();
  const QString lost = QStringLiteral("A001: 59 frames lost while recording (59 dropped by the encoder, 0 missing from the input).");
  notices.postNotice(lost, Level::warning);
  QDir().mkpath(root_ + "/Empty");
  // Empty has no project file, so the open is refused and First stays open with its banner.
  EXPECT_NE(state_->projects().openProject(root_ + "/Empty"), std::nullopt);
  ASSERT_TRUE(notices.notice()) << "a refused switch keeps the project, and its banner";
  // The rename succeeds; the project is still the same one, so the banner stays.
  ASSERT_EQ(state_->projects().renameProject(first_, "First Day"), std::nullopt);
  ASSERT_TRUE(notices.notice()) << "a renamed project is the same project";

  ASSERT_EQ(state_->projects().createNewProject("Second"), std::nullopt);
  EXPECT_FALSE(notices.notice()) << "a new project";
  // Searches the whole status log for a notice with exactly this text.
  auto logged = [&](const QString& text) {
    return std::any_of(notices.noticeLog().begin(), notices.noticeLog().end(),
                       [&](const NoticesState::Notice& n) { return n.text == text; });
  };
  EXPECT_TRUE(logged(lost)) << "the status log keeps it";

  const QString moved = QStringLiteral("Clip 001: the take isn't being written to disk.");
  // Posted while Second is open; it must go when First Day opens.
  notices.postNotice(moved, Level::critical);
  ASSERT_EQ(state_->projects().openProject(root_ + "/First Day"), std::nullopt);
  EXPECT_FALSE(notices.notice()) << "an opened project";
  EXPECT_TRUE(logged(lost) && logged(moved));

  // The drive is the next project's too.
  const QString full = QStringLiteral("Recording stopped: the recording drive is almost full (2 GB left).");
  // Marked as about the drive, this notice outlives the switch to Second, unlike the two above.
  notices.postNotice(full, Level::critical, NoticesState::About::drive);
  ASSERT_EQ(state_->projects().openProject(root_ + "/Second"), std::nullopt);
  ASSERT_TRUE(notices.notice());
  EXPECT_EQ(notices.notice()->text, full);
}

// A save that failed is never followed by a switch's clear: the switch is
// refused, naming the folder, and the open project keeps every edit until a
// save reaches the disk, then switches.
TEST_F(ProjectsTest, ASwitchAfterAFailedSaveIsRefusedUntilTheSaveLands) {
  // "Other" is built from the current snapshot with no takes and written straight to disk, so it
  // can be opened without making it through the state.
  ProjectSnapshot other = state_->makeSnapshot();
  other.projectName = "Other";
  other.clips = {};
  test::writeFile(root_ + "/Other/project.oxproj.json", QByteArray::fromStdString(encodeJSON(other).value()));
  // The project's folder gave way to a file, as a drive that went away can,
  // once every save so far has landed (a save makes its folder again), and
  // then an edit.
  flushSaves();
  // The folder is moved aside, not deleted, so it can be put back once the refusal has been seen.
  ASSERT_TRUE(QDir().rename(first_, first_ + " away"));
  // A plain file now sits where the project folder was, so the next save fails with "Not a
  // directory".
  test::writeFile(first_, "not a folder");
  // This edit sets off the save that fails.
  state_->slate().setSlateScene("99");
  const QString refusal = "Couldn't save the open project to " + first_ +
                          ": Not a directory. It stays open with your changes; check the drive, then try "
                          "again.";
  // Both a switch and a new project are refused with the same text, and the open project keeps its
  // folder, the edit and its takes.
  EXPECT_EQ(state_->projects().openProject(root_ + "/Other"), refusal);
  EXPECT_EQ(state_->projects().createNewProject("Second"), refusal);
  EXPECT_EQ(state_->projectFolderPath(), first_);
  EXPECT_EQ(state_->slate().slateScene(), "99");
  EXPECT_EQ(state_->library().clips().size(), 1);
  // The refused save stands as the one condition, told as it is.
  ASSERT_TRUE(test::waitUntil([&] { return state_->files().refusedSave().has_value(); }));
  const QString told = ProjectFiles::refusedSaveText(*state_->files().refusedSave());
  EXPECT_TRUE(told.endsWith("Couldn't save " + first_ + "/project.oxproj.json."))
      << told.toStdString();
  // The refused new project made no folder.
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Second"));

  // With the folder back, the pending save can land, and the switch goes through.
  ASSERT_TRUE(QFile::remove(first_));
  ASSERT_TRUE(QDir().rename(first_ + " away", first_));
  ASSERT_EQ(state_->projects().openProject(root_ + "/Other"), std::nullopt);
  EXPECT_EQ(state_->project().projectName(), "Other");
  // The edit made while saves were failing reached First's file before the switch.
  EXPECT_EQ(readProject(first_).slateScene, "99");
  EXPECT_EQ(readProject(first_).clips.size(), 1u);
  EXPECT_FALSE(state_->files().refusedSave());
}

// Every refusal here leaves First open with its one take.
TEST_F(ProjectsTest, OpenRefusesWithoutAProjectFileAndChangesNothing) {
  QDir().mkpath(root_ + "/Empty");
  // A projectName that is a number does not decode, so this file counts as unreadable.
  test::writeFile(root_ + "/Broken/project.oxproj.json", "{\"projectName\": 1}");
  EXPECT_EQ(state_->projects().openProject(root_ + "/Empty"),
            "No readable project.oxproj.json in " + root_ + "/Empty.");
  // The trailing slash in the path is dropped from the message.
  EXPECT_EQ(state_->projects().openProject(root_ + "/Broken/"),
            "No readable project.oxproj.json in " + root_ + "/Broken.");
  state_->take().setIsRecording(true);
  EXPECT_EQ(state_->projects().openProject(first_), "Stop recording before switching projects.");
  EXPECT_EQ(state_->project().projectName(), "First");
  EXPECT_EQ(state_->library().clips().size(), 1);
}

// A saved rating of 3 stays 3, 2^40 is shown as 5, and -2^40 is shown as 0. Each case opens a
// fresh folder, "Rated 1", "Rated 2" and so on, so each open is a real switch.
TEST_F(ProjectsTest, OpeningClampsTheSlateRatingAsRestoringDoes) {
  const struct {
    std::int64_t saved;
    int shown;
  } cases[] = {{3, 3}, {int64_t{1} << 40, 5}, {-(int64_t{1} << 40), 0}};
  int n = 0;
  for (const auto& c : cases) {
    // Reading first_ flushes saves, so the record holds First as last saved.
    ProjectSnapshot record = readProject(first_);
    record.slateRating = c.saved;
    const QString other = root_ + "/Rated " + QString::number(++n);
    test::writeFile(other + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
    ASSERT_EQ(state_->projects().openProject(other), std::nullopt);
    EXPECT_EQ(state_->slate().slateRating(), c.shown) << c.saved;
  }
}

// Opening the project already open saves it and then reads it back. The slate keeps its edits,
// while players go back to live and paused and the selection is cleared.
TEST_F(ProjectsTest, OpeningTheOpenProjectReloadsItsContent) {
  PlayerState shown;
  shown.mode = ViewSourceMode::disk;
  shown.loadedClipID = state_->library().clips()[0].id;
  shown.playbackState = PlaybackState::playing;
  state_->players().setPlayerState(shown, InputSource::input1);
  state_->library().setSelectedClipIDs({state_->library().clips()[0].id});
  state_->slate().setSlateTake("9");  // saved by the open, then read back

  ASSERT_EQ(state_->projects().openProject(first_), std::nullopt);
  EXPECT_EQ(state_->library().clips().size(), 1);
  EXPECT_EQ(state_->slate().slateTake(), "9");
  EXPECT_EQ(state_->players().playerState(InputSource::input1).mode, ViewSourceMode::live);
  EXPECT_EQ(state_->players().playerState(InputSource::input1).playbackState, PlaybackState::paused);
  EXPECT_TRUE(state_->library().selectedClipIDs().empty());
}

// The record claims destination /Volumes/Card and name Original, so its takes live under
// /Volumes/Card/Original, but the file sits in Disk/Copied.
TEST_F(ProjectsTest, OpeningACopiedProjectRelocatesItsTakes) {
  const QString copied = dir_.path() + "/Disk/Copied";
  ProjectSnapshot record = readProject(first_);
  record.projectName = "Original";
  record.recordingDestinationPath = "/Volumes/Card";
  // It lies under the recorded project folder, so it is rebased into copied.
  Clip inside = take("inside", "/Volumes/Card/Original/Videos/in.mov");
  // It lies outside and exists, so it is kept as is.
  Clip outside = take("outside", dir_.path() + "/elsewhere/out.mov");
  // Its path is gone, but copied/Videos holds a file of the same name, which the test expects it
  // to use.
  Clip found = take("found", "/gone/away/found.mov");
  record.clips = {inside, outside, found};
  record.slateComment = "wide";
  std::vector<Uuid> timeline{inside.id, outside.id};
  record.editLoadedClipIDs = timeline;
  test::writeFile(dir_.path() + "/elsewhere/out.mov");
  test::writeFile(copied + "/Videos/found.mov");
  test::writeFile(copied + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));

  ASSERT_EQ(state_->projects().openProject(copied), std::nullopt);
  const auto clips = state_->library().clips();
  ASSERT_EQ(clips.size(), 3);
  EXPECT_EQ(clips[0].fileURL->toLocalFile(), copied + "/Videos/in.mov");
  EXPECT_EQ(clips[1].fileURL->toLocalFile(), dir_.path() + "/elsewhere/out.mov");
  EXPECT_EQ(clips[2].fileURL->toLocalFile(), copied + "/Videos/found.mov");
  // Three takes give next clip number 4.
  EXPECT_EQ(state_->take().nextClipNumber(), 4);
  EXPECT_EQ(state_->slate().slateComment(), "wide");
  // The test expects the focus on outside.id, the second of the two timeline ids.
  EXPECT_EQ(state_->edit().editFocusedClipID(), outside.id);
  // The destination becomes the copy's parent folder, and the name becomes the folder's own name.
  EXPECT_EQ(state_->project().recordingDestinationPath(), dir_.path() + "/Disk");
  EXPECT_EQ(readProject(copied).projectName, "Copied");
}

// A destination inside First's Videos folder is raised to First's parent folder, with a warning
// that says so.
TEST_F(ProjectsTest, RecordingDestinationInsideAProjectMovesNextToIt) {
  state_->projects().setRecordingDestination(first_ + "/Videos");
  EXPECT_EQ(state_->project().recordingDestinationPath(), root_);
  ASSERT_TRUE(state_->notices().notice());
  EXPECT_EQ(state_->notices().notice()->text,
            "“First” is already a project, so no project folder is made inside it. "
            "Projects are kept next to it, in " +
                root_ + ".");
  EXPECT_EQ(state_->notices().notice()->level, NoticesState::Notice::Level::warning);

  // The banner is cleared and the log's length noted, so the next call can be shown to post
  // nothing.
  state_->notices().setNotice(std::nullopt);
  const auto logSize = state_->notices().noticeLog().size();
  // The trailing slash is removed, so this is the same destination and no notice is posted.
  state_->projects().setRecordingDestination(root_ + "/");
  EXPECT_FALSE(state_->notices().notice());
  EXPECT_EQ(state_->notices().noticeLog().size(), logSize);

  QDir().mkpath(dir_.path() + "/Elsewhere");
  // The "/." is normalised away.
  state_->projects().setRecordingDestination(dir_.path() + "/Elsewhere/.");
  EXPECT_EQ(state_->project().recordingDestinationPath(), dir_.path() + "/Elsewhere");
}

// The projects root is normally the destination. Once root_ holds a project file itself, it counts
// as a project, and the root climbs to dir_.
TEST_F(ProjectsTest, ProjectsRootSkipsAnEnclosingProject) {
  EXPECT_EQ(state_->projects().projectsRootPath(), root_);
  test::writeFile(root_ + "/project.oxproj.json", "{}");
  EXPECT_EQ(state_->projects().projectsRootPath(), dir_.path());
}

// These refusal texts end after the folder, without the new-project hint, and a name equal to the
// folder's own, once trimmed, is accepted with nothing done.
TEST_F(ProjectsTest, RenameRefusals) {
  QDir().mkpath(root_ + "/Other");
  QDir().mkpath(root_ + "/Taken");
  QDir().mkpath(root_ + "/OTHER");  // a different folder on a case-sensitive volume
  struct Case {
    QString name;
    std::optional<QString> text;
  };
  const Case cases[] = {
      {"", "Enter a project name."},
      {"a:b", "A project name can't contain / or :."},
      {".x", "A project name can't start with a dot."},
      {"Taken", "A folder named “Taken” already exists in " + root_ + "."},
      {"OTHER", "A folder named “OTHER” already exists in " + root_ + "."},
      {"  Other ", std::nullopt},  // its own name: nothing to do
  };
  // Each case renames Other, which must still be a folder afterwards.
  for (const auto& c : cases) EXPECT_EQ(state_->projects().renameProject(root_ + "/Other", c.name), c.text);
  EXPECT_TRUE(QFileInfo(root_ + "/Other").isDir());
  state_->take().setIsRecording(true);
  EXPECT_EQ(state_->projects().renameProject(root_ + "/Other", "New"), "Stop recording before renaming a project.");
  state_->take().setIsRecording(false);
  // A folder that holds the open project is not moved from under it.
  state_->project().setRecordingDestinationPath(root_ + "/Other");
  EXPECT_EQ(state_->projects().renameProject(root_ + "/Other", "New"),
            "Open another project before renaming the folder that holds it.");
  EXPECT_TRUE(QFileInfo(root_ + "/Other").isDir());
}

// Paths inside the project folder follow the rename: the take and the mix's media file. A take
// outside keeps its path.
TEST_F(ProjectsTest, RenamingTheOpenProjectMovesItsPaths) {
  test::writeFile(first_ + "/Extra/Overlays/logo.png");
  MixSettings mix;
  mix.mediaPath = (first_ + "/Extra/Overlays/logo.png").toStdString();
  state_->tools().setMixSettings(mix, InputSource::input1);
  test::writeFile(dir_.path() + "/outside.mov");
  state_->library().setClips(QList<Clip>(state_->library().clips()) << take("outside", dir_.path() + "/outside.mov"));

  ASSERT_EQ(state_->projects().renameProject(first_, "Renamed"), std::nullopt);
  const QString renamed = root_ + "/Renamed";
  EXPECT_FALSE(QFileInfo::exists(first_));
  EXPECT_EQ(state_->project().projectName(), "Renamed");
  EXPECT_EQ(state_->library().clips()[0].fileURL->toLocalFile(), renamed + "/Videos/A001.mov");
  EXPECT_EQ(state_->library().clips()[1].fileURL->toLocalFile(), dir_.path() + "/outside.mov");
  EXPECT_EQ(state_->tools().mixSettings(InputSource::input1).mediaPath, (renamed + "/Extra/Overlays/logo.png").toStdString());
  const auto record = readProject(renamed);
  EXPECT_EQ(record.projectName, "Renamed");
  EXPECT_EQ(record.clips[0].fileURL->toLocalFile(), renamed + "/Videos/A001.mov");
  flushSaves();
  // The session file in the support folder set in SetUp names the renamed project too.
  const auto session = ProjectStore::readWholeFile((dir_.path() + "/support/lastSession.json").toStdString());
  ASSERT_TRUE(session);
  EXPECT_EQ(decodeJSON<ProjectSnapshot>(*session).value().projectName, "Renamed");
  // The recent list holds the new path at the front and drops the old one.
  EXPECT_EQ(recent().value(0), renamed);
  EXPECT_FALSE(recent().contains(first_));
}

// The open project's folder is renamed on a worker; a slow drive holds the
// rename. R meanwhile starts the take once the folder has its new name (the
// old one is never made again), a second R calls a waiting start off, and so
// does the end of the camera's REC flag that started it (Auto-REC); what
// changed meanwhile is saved under the new name.
TEST_F(ProjectsTest, ATakeStartedWhileTheOpenProjectIsRenamedStartsInItsNewFolder) {
  // One row per rename of the open project. Each row renames the folder left by the row before.
  struct Row {
    const char* name;
    int presses;                // of R while the rename is held
    std::vector<bool> camera;   // the camera's REC flag meanwhile, with Auto-REC on
    bool recording;
  };
  // One R press starts a waiting take. A second press calls it off. The camera's flag turning on
  // starts one, and turning off calls it off. A second off changes nothing more.
  const Row rows[] = {{"Renamed", 1, {}, true},
                      {"Renamed Again", 2, {}, false},
                      {"Camera", 0, {true}, true},
                      {"Camera Stopped", 0, {true, false}, false},
                      {"Camera Stopped Twice", 0, {true, false, false}, false}};
  // Carried across rows, since each rename works on the previous row's result.
  QString folder = first_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, open = false;
    // The worker stops here, before moving the folder, until the main thread sets open. reached
    // tells the main thread the rename is being held.
    state_->projects().setBeforeFolderMove([&] {
      std::unique_lock lock(m);
      reached = true;
      cv.wait(lock, [&] { return open; });
    });
    // The outer optional is empty until the callback runs; an inner nullopt is success.
    std::optional<std::optional<QString>> result;
    state_->projects().renameProject(folder, row.name, [&](const std::optional<QString>& r) { result = r; });
    // Waiting until the hook is reached makes sure every press and signal below falls inside the
    // held rename.
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(m);
      return reached;
    }));
    for (int i = 0; i < row.presses; ++i) state_->recording().toggleRecording();
    state_->inputs().setAutoRecUsesRecordFlag(!row.camera.empty());
    for (bool recording : row.camera) state_->recording().receiveExternalRecordSignal(recording);
    state_->slate().setSlateScene(row.name);  // an edit while the rename is held
    // While the rename is held, nothing records; at most a start waits.
    EXPECT_FALSE(state_->take().isRecording());
    EXPECT_EQ(state_->recording().startIsWaiting(), row.recording);
    {
      std::lock_guard lock(m);
      // The flag is set under the lock before notifying, so the worker's wait sees it.
      open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    const QString renamed = root_ + "/" + row.name;
    EXPECT_EQ(state_->take().isRecording(), row.recording);
    EXPECT_FALSE(state_->recording().startIsWaiting());
    // A running take is stopped, since renames are refused while recording and the next row
    // renames again.
    if (state_->take().isRecording()) state_->recording().toggleRecording();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(renamed + "/Videos").isDir());
    EXPECT_EQ(readProject(renamed).slateScene, row.name);
    // Checked again after readProject flushed saves: no late save made the old folder again.
    EXPECT_FALSE(QFileInfo::exists(folder));
    folder = renamed;
  }
}

// Creating Other first means First is no longer open, so this renames a project that is not open.
TEST_F(ProjectsTest, CaseOnlyRenameAndRenameOfAnotherProject) {
  ASSERT_EQ(state_->projects().createNewProject("Other"), std::nullopt);  // First is no longer open
  ASSERT_EQ(state_->projects().renameProject(first_, "FIRST"), std::nullopt);
  EXPECT_TRUE(QFileInfo(root_ + "/FIRST").isDir());
  EXPECT_FALSE(QFileInfo::exists(first_));
  // The test expects no hidden entry matching ".*renaming*" left in root_ after a rename that
  // changes only case.
  EXPECT_TRUE(QDir(root_).entryList({".*renaming*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  const auto record = readProject(root_ + "/FIRST");
  EXPECT_EQ(record.projectName, "FIRST");
  EXPECT_EQ(record.clips[0].fileURL->toLocalFile(), root_ + "/FIRST/Videos/A001.mov");
  EXPECT_EQ(state_->project().projectName(), "Other");
  EXPECT_TRUE(recent().contains(root_ + "/FIRST"));
}

// Each copy takes the first free name, "First copy" and then "First copy 2". Paths inside the
// folder follow the copy, and a take outside keeps its path.
TEST_F(ProjectsTest, DuplicatingTwiceGivesCopyAndCopy2) {
  test::writeFile(dir_.path() + "/outside.mov");
  state_->library().setClips(QList<Clip>(state_->library().clips()) << take("outside", dir_.path() + "/outside.mov"));
  // Saved so the copy's file lists the added outside take.
  state_->saveProject();
  // A named pipe in the folder stays behind, as in an exported archive.
  QDir().mkpath(first_ + "/Extra");
  // The named pipe is left out of the copy, as the check after each copy shows.
  ASSERT_EQ(::mkfifo(QFile::encodeName(first_ + "/Extra/pipe").constData(), 0600), 0);
  const QStringList recentBefore = recent();
  for (const QString& name : {QString("First copy"), QString("First copy 2")}) {
    std::optional<std::optional<QString>> result;
    state_->projects().duplicateProject(first_, [&](const std::optional<QString>& e) { result = e; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    const auto record = readProject(root_ + "/" + name);
    EXPECT_EQ(record.projectName, name.toStdString());
    EXPECT_EQ(record.recordingDestinationPath, root_.toStdString());
    EXPECT_EQ(record.clips[0].fileURL->toLocalFile(), root_ + "/" + name + "/Videos/A001.mov");
    EXPECT_EQ(record.clips[1].fileURL->toLocalFile(), dir_.path() + "/outside.mov");
    EXPECT_TRUE(QFileInfo::exists(root_ + "/" + name + "/Videos/A001.mov"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/" + name + "/Extra/pipe"));
  }
  // Duplicating neither opens the copy nor adds it to the recent list.
  EXPECT_EQ(state_->project().projectName(), "First");
  EXPECT_EQ(recent(), recentBefore);

  std::optional<QString> missing;
  bool called = false;
  state_->projects().duplicateProject(root_ + "/Nothing",
                                      [&](const std::optional<QString>& e) { missing = e, called = true; });
  ASSERT_TRUE(waitFor([&] { return called; }));
  ASSERT_TRUE(missing);
  // A missing source gives an error through the callback and makes no copy folder.
  EXPECT_TRUE(missing->startsWith("Couldn't duplicate “Nothing”: ")) << missing->toStdString();
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Nothing copy"));

  state_->take().setIsRecording(true);
  state_->projects().duplicateProject(first_, [&](const std::optional<QString>& e) { missing = e; });
  // The recording refusal arrives through the callback before duplicateProject returns, so no wait
  // is needed.
  EXPECT_EQ(missing, "Stop recording before duplicating a project — copying takes would slow the recording drive.");
}

// A project is refused while it is open, and also while the destination lies inside it.
TEST_F(ProjectsTest, TrashRefusesTheOpenProjectAndForgetsTrashedOnes) {
  EXPECT_EQ(state_->projects().trashProject(first_), "Open another project before deleting this one.");
  state_->project().setRecordingDestinationPath(root_ + "/First/Nested");
  EXPECT_EQ(state_->projects().trashProject(first_), "Open another project before deleting this one.");
  EXPECT_TRUE(QFileInfo::exists(first_));

  // The projects root skips the enclosing First, so Second lands beside it.
  ASSERT_EQ(state_->projects().createNewProject("Second"), std::nullopt);
  ASSERT_EQ(state_->projectFolderPath(), root_ + "/Second");
  ASSERT_TRUE(recent().contains(first_));
  state_->take().setIsRecording(true);  // trashing is allowed while recording
  // Trashing while recording is allowed once First is no longer open.
  EXPECT_EQ(state_->projects().trashProject(first_), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(first_));
  // The Trash is under the data home that SetUp pointed into dir_.
  EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/data/Trash/files/First/project.oxproj.json"));
  EXPECT_FALSE(recent().contains(first_));

  // A folder that does not exist gives an error naming it.
  const auto failed = state_->projects().trashProject(root_ + "/Gone");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->startsWith("Couldn't move “Gone” to the Trash: ")) << failed->toStdString();
}

// A trailing slash on the folder is accepted, and exporting saves the open project exactly once,
// before the archive is built.
TEST_F(ProjectsTest, ExportAndImportThroughTheState) {
  const QString zip = dir_.path() + "/First.zip";
  int saves = 0;
  onSave = [&] { ++saves; };
  std::optional<std::optional<QString>> exported;
  state_->projects().exportProject(first_ + "/", zip, false, [&](const std::optional<QString>& e) { exported = e; });
  EXPECT_EQ(saves, 1);  // the open project is saved before it is archived
  ASSERT_TRUE(waitFor([&] { return exported.has_value(); }));
  ASSERT_EQ(*exported, std::nullopt);

  // Import into the same projects root: the name is taken, so " 2".
  std::optional<QString> name, error;
  bool done = false;
  // The callback gives the new folder's name on success and an error text otherwise.
  state_->projects().importProject(zip, [&](const std::optional<QString>& n, const std::optional<QString>& e) {
    name = n, error = e, done = true;
  });
  ASSERT_TRUE(waitFor([&] { return done; }));
  ASSERT_EQ(error, std::nullopt);
  EXPECT_EQ(name, "First 2");
  const auto record = readProject(root_ + "/First 2");
  EXPECT_EQ(record.projectName, "First 2");
  // The imported record points at this projects root, and its take path is rebased into "First 2".
  EXPECT_EQ(record.recordingDestinationPath, root_.toStdString());
  EXPECT_EQ(record.clips[0].fileURL->toLocalFile(), root_ + "/First 2/Videos/A001.mov");
  // The test expects Videos in the import to be empty, even though the record still names A001.mov
  // there.
  EXPECT_TRUE(QDir(root_ + "/First 2/Videos").isEmpty());
  // An import goes to the front of the recent list without being opened.
  EXPECT_EQ(recent().value(0), root_ + "/First 2");
  EXPECT_EQ(state_->project().projectName(), "First");  // not opened

  state_->take().setIsRecording(true);
  // While recording, both refusals arrive before the calls return, so the checks read them without
  // waiting.
  state_->projects().exportProject(first_, zip, true, [&](const std::optional<QString>& e) { exported = e; });
  EXPECT_EQ(*exported, "Stop recording before exporting a project.");
  state_->projects().importProject(zip, [&](const std::optional<QString>& n, const std::optional<QString>& e) {
    name = n, error = e;
  });
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(error, "Stop recording before importing a project.");
}

// folderSize is at least the 6000 bytes written. uniqueFolder skips the taken "First" and gives
// "First 2".
TEST_F(ProjectsTest, FolderSizeAndUniqueNamesThroughTheState) {
  test::writeFile(root_ + "/Sized/a", QByteArray(1000, 'a'));
  test::writeFile(root_ + "/Sized/b", QByteArray(5000, 'b'));
  EXPECT_GE(ProjectOperations::folderSize(root_ + "/Sized"), 6000);
  EXPECT_EQ(ProjectOperations::uniqueFolder("First", root_), root_ + "/First 2");
}

}  // namespace
}  // namespace ox
