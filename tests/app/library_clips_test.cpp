// Clip library operations of the state object: selection, sort, rating,
// loading and stepping through takes, import and delete.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/clip_library_operations.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "library/export/clip_export.h"
#include "library/export/file_reveal.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "test_app.h"

namespace ox {
namespace {

// Saves are written on a worker: what a test reads from disk waits for them.
AppState* gClipsSaving = nullptr;

// Waits for the worker's pending saves on the current test's state, then reads the clip list back
// from the project file on disk. A missing file and one that fails to decode both give an empty
// list, so a zero count cannot tell them apart.
std::vector<Clip> savedClips(const QString& folder) {
  if (gClipsSaving) gClipsSaving->waitForSaves();
  auto bytes = ProjectStore::readWholeFile((folder + "/project.oxproj.json").toStdString());
  if (!bytes) return {};
  auto decoded = decodeJSON<ProjectSnapshot>(*bytes);
  return decoded ? decoded.value().clips : std::vector<Clip>{};
}

// Records each path it is asked to reveal and shows nothing. The export test treats the first
// recorded path as the sign that the export has finished.
struct FakeRevealer : FileRevealer {
  std::vector<std::filesystem::path> shown;
  void reveal(const std::filesystem::path& item) override { shown.push_back(item); }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    test::ensureApp();
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    // Counts every project save. The counter is reset at the end of SetUp, so the saves caused by
    // seeding the library are not counted.
    env.projectSaveHook = [this] { ++saves_; };
    env.revealer = revealer_;
    state_ = std::make_unique<AppState>(std::move(env));
    // Points savedClips at this test's state. Each SetUp replaces it.
    gClipsSaving = state_.get();
    state_->project().setRecordingDestinationPath(dir_.path());
    state_->project().setProjectName("P");
    // The project folder is the recording destination joined with the project name. Tests read the
    // saved project from here and write take files under it.
    project_ = dir_.path() + "/P";
    // Stored newest first: c3, c2, c1; c2 shares c1's file.
    for (int i = 3; i >= 1; --i) {
      // The loop runs i = 3, 2, 1, so clips_ holds Take 3, Take 2, Take 1 in that order. When i is
      // 2 the file name uses 1, so Take 2 and Take 1 both point at take1.mov. Only Take 3 gets an
      // in point, an out point and one marked range.
      Clip c;
      c.name = "Take " + std::to_string(i);
      c.fileURL = QUrl::fromLocalFile(project_ + "/Videos/take" + QString::number(i == 2 ? 1 : i) + ".mov");
      if (i == 3) {
        c.inPoint = "00:00:01:00";
        c.outPoint = "00:00:02:00";
        c.markedRanges = std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}};
      }
      clips_ << c;
    }
    state_->library().setClips(clips_);
    saves_ = 0;
  }

  // Returns input1's player when input1 is active and input2's player in every other case.
  const PlayerState& active() {
    return state_->inputs().activeInput() == InputSource::input1 ? state_->players().playerState(InputSource::input1) : state_->players().playerState(InputSource::input2);
  }

  QTemporaryDir dir_;
  QString project_;
  QList<Clip> clips_;
  std::shared_ptr<FakeRevealer> revealer_ = std::make_shared<FakeRevealer>();
  // Declared after dir_ and revealer_, so it is destroyed before them, while its folders and
  // revealer still exist.
  std::unique_ptr<AppState> state_;
  int saves_ = 0;
};

// Toggling a, then b, then a again leaves only b selected. Turning select mode on keeps the
// selection, and turning it off clears it.
TEST_F(LibraryTest, SelectionSelectModeAndSort) {
  const Uuid a = clips_[0].id, b = clips_[1].id;
  state_->clipLibrary().toggleClipSelection(a);
  state_->clipLibrary().toggleClipSelection(b);
  state_->clipLibrary().toggleClipSelection(a);
  EXPECT_EQ(state_->library().selectedClipIDs(), (std::unordered_set<Uuid>{b}));
  state_->clipLibrary().setAllClipsSelected(true);
  EXPECT_EQ(state_->library().selectedClipIDs().size(), 3u);
  state_->clipLibrary().toggleClipSelectMode();  // on: the selection stays
  EXPECT_TRUE(state_->library().isClipSelectModeActive());
  EXPECT_EQ(state_->library().selectedClipIDs().size(), 3u);
  state_->clipLibrary().toggleClipSelectMode();  // off: the selection goes
  EXPECT_TRUE(state_->library().selectedClipIDs().empty());

  EXPECT_EQ(state_->clipLibrary().displayedClips(), clips_);
  state_->clipLibrary().toggleClipSort(ClipSort::Key::rating);
  // The first toggle of a key selects it with false as the second field.
  EXPECT_EQ(state_->library().clipSort(), (ClipSort{ClipSort::Key::rating, false}));
  state_->clipLibrary().toggleClipSort(ClipSort::Key::number);
  // Sorting by number shows Take 1, the last stored clip, first.
  EXPECT_EQ(state_->clipLibrary().displayedClips().first().id, clips_.last().id);  // oldest first
  EXPECT_EQ(state_->library().clips(), clips_);                      // the stored order stays
  state_->clipLibrary().loadClipIntoActiveView(clips_[0]);
  state_->clipLibrary().stepLoadedClip(1);
  EXPECT_EQ(saves_, 0);  // selecting, sorting, loading and stepping save nothing
}

// A known identity gets the rating exactly as passed and causes one save. An unknown identity
// changes no clip and causes no save.
TEST_F(LibraryTest, RatingSavesAndUnknownIdentitiesAreIgnored) {
  state_->clipLibrary().setRating(7, clips_[1].id);  // stored as given
  EXPECT_EQ(state_->library().clips()[1].rating, 7);
  EXPECT_EQ(saves_, 1);
  ASSERT_EQ(savedClips(project_).size(), 3u);
  EXPECT_EQ(savedClips(project_)[1].rating, 7);
  state_->clipLibrary().setRating(3, Uuid::random());
  EXPECT_EQ(state_->library().clips()[0].rating, 0);
  EXPECT_EQ(saves_, 1);
  // The edit list keeps the given order and drops the identity that matches no clip, so two of the
  // three remain.
  state_->edit().setEditLoadedClipIDs({clips_[2].id, Uuid::random(), clips_[0].id});
  const auto timeline = state_->clipLibrary().editLoadedClips();
  ASSERT_EQ(timeline.size(), 2);
  EXPECT_EQ(timeline[0].id, clips_[2].id);
  EXPECT_EQ(timeline[1].id, clips_[0].id);
}

// Before each load the active input's rate is set to 24. The rate survives only when the newly
// loaded clip uses the same file as the clip already shown. Trace: loading from live drops it.
// Loading Take 2 after Take 1 (both take1.mov) keeps it. Loading Take 3 drops it. Going live drops
// it. Loading Take 2 right after live drops it again.
TEST_F(LibraryTest, LoadingKeepsTheFrameRateOnlyForTheSameFile) {
  const InputSource input = state_->inputs().activeInput();
  struct Step {
    std::optional<int> load;  // index into clips_, none = live
    bool rateKept;
  };
  // clips_[1] and clips_[2] share one file.
  const Step steps[] = {{2, false}, {1, true}, {0, false}, {std::nullopt, false}, {1, false}};
  for (const auto& s : steps) {
    state_->players().setClipFrameRates({{input, 24.0}});
    state_->clipLibrary().loadClipIntoActiveView(s.load ? std::optional<Clip>(clips_[*s.load]) : std::nullopt);
    // The streamed index tells which step failed, with -1 meaning live.
    EXPECT_EQ(state_->players().clipFrameRates().count(input) == 1, s.rateKept) << s.load.value_or(-1);
  }
  // Loading Take 3 copies its in point and marked range into the active player, shows it from disk
  // and leaves it paused.
  state_->clipLibrary().loadClipIntoActiveView(clips_[0]);
  EXPECT_EQ(active().mode, ViewSourceMode::disk);
  EXPECT_EQ(active().inPoint, "00:00:01:00");
  EXPECT_EQ(active().markedRanges.size(), 1u);
  EXPECT_EQ(active().durationSeconds, 10.0);
  EXPECT_EQ(active().playbackState, PlaybackState::paused);
}

// Each step moves through the displayed order and stops at both ends. From live, +1 gives Take 1
// and +1 gives Take 2. Then +5 stops at Take 3, and a further +1 stays on Take 3. Then -2 gives
// Take 1. A -1 from the first clip goes live, clearing the loaded clip, in point and marks, and a
// second -1 stays live.
TEST_F(LibraryTest, SteppingThroughTheDisplayedOrder) {
  // Displayed oldest first: Take 1, Take 2, Take 3.
  state_->clipLibrary().toggleClipSort(ClipSort::Key::number);
  struct Case {
    int by;
    std::optional<std::string> expect;  // none = live
  };
  const Case cases[] = {{+1, "Take 1"}, {+1, "Take 2"}, {+5, "Take 3"}, {+1, "Take 3"},
                        {-2, "Take 1"}, {-1, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    state_->clipLibrary().stepLoadedClip(c.by);
    if (c.expect) {
      ASSERT_EQ(active().mode, ViewSourceMode::disk);
      EXPECT_EQ(state_->playback().loadedClip(state_->inputs().activeInput())->name, *c.expect);
    } else {
      EXPECT_EQ(active().mode, ViewSourceMode::live);
      EXPECT_FALSE(active().loadedClipID);
      EXPECT_FALSE(active().inPoint);
      EXPECT_TRUE(active().markedRanges.empty());
    }
  }
  // With no clips, stepping leaves the view live.
  state_->library().setClips({});
  state_->clipLibrary().stepLoadedClip(+1);
  EXPECT_EQ(active().mode, ViewSourceMode::live);
}

// An empty import sets no status message. The three files go above the existing clips in the order
// given. Each is named after its file name without the extension, and z, which has none, keeps its
// whole name.
TEST_F(LibraryTest, ImportPutsNewClipsOnTopInTheGivenOrder) {
  state_->clipLibrary().importClips({});
  EXPECT_FALSE(state_->library().libraryStatusMessage());
  const QList<QUrl> files{QUrl::fromLocalFile("/card/x.mov"), QUrl::fromLocalFile("/card/y.mp4"),
                          QUrl::fromLocalFile("/card/z")};
  state_->library().setSelectedClipIDs({clips_[0].id});
  state_->clipLibrary().importClips(files);
  const auto clips = state_->library().clips();
  ASSERT_EQ(clips.size(), 6);
  EXPECT_EQ(clips[0].name, "x");
  EXPECT_EQ(clips[1].name, "y");
  EXPECT_EQ(clips[2].name, "z");
  EXPECT_EQ(clips[2].fileURL, files[2]);
  EXPECT_EQ(clips[3], clips_[0]);
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Imported 3 clips");
  // The selection made before the import is left as it was.
  EXPECT_EQ(state_->library().selectedClipIDs().size(), 1u);
  EXPECT_EQ(savedClips(project_).size(), 6u);
  state_->clipLibrary().importClips({QUrl::fromLocalFile("/card/one.mov")});
  // The message says "clip" for one and "clips" for more.
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Imported 1 clip");
}

// The imported file lies outside the project folder. The project's take files are written so their
// removal can be observed.
TEST_F(LibraryTest, DeleteRemovesProjectMediaAndKeepsOutsideOriginals) {
  const QString outside = dir_.path() + "/card/original.mov";
  test::writeFile(outside);
  test::writeFile(project_ + "/Videos/take3.mov");
  test::writeFile(project_ + "/Videos/take1.mov");
  state_->clipLibrary().importClips({QUrl::fromLocalFile(outside)});
  const QList<Clip> all = state_->library().clips();  // imported, c3, c2, c1
  const Uuid imported = all[0].id, c3 = all[1].id, c2 = all[2].id, c1 = all[3].id;

  // Input2 shows Take 3 half played, so deleting Take 3 has to reset that player.
  PlayerState shown;
  shown.mode = ViewSourceMode::disk;
  shown.loadedClipID = c3;
  shown.playbackProgress = 0.5;
  shown.playbackState = PlaybackState::playing;
  shown.inPoint = "00:00:01:00";
  state_->players().setPlayerState(shown, InputSource::input2);
  EditSequence seq;
  seq.clipIDs = {c3, c1, imported};
  state_->edit().setSequences({seq});
  state_->edit().setEditLoadedClipIDs({c1, c3, imported});
  state_->edit().setEditFocusedClipID(imported);
  state_->library().setIsClipSelectModeActive(true);
  // The random identity matches no clip but still counts toward the number reported as deleted.
  state_->library().setSelectedClipIDs({imported, c3, Uuid::random()});

  state_->clipLibrary().deleteSelectedClips();
  EXPECT_TRUE(QFileInfo::exists(outside));  // not ours to delete
  // Removed off the window's thread, once no other project is found to list it.
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(project_ + "/Videos/take3.mov"); }));
  // take1.mov is kept, and both remaining clips still point at it.
  EXPECT_TRUE(QFileInfo::exists(project_ + "/Videos/take1.mov"));
  ASSERT_EQ(state_->library().clips().size(), 2);
  EXPECT_EQ(state_->library().clips()[0].id, c2);
  EXPECT_EQ(state_->library().clips()[1].id, c1);
  EXPECT_EQ(state_->players().playerState(InputSource::input2).mode, ViewSourceMode::live);
  EXPECT_FALSE(state_->players().playerState(InputSource::input2).loadedClipID);
  EXPECT_EQ(state_->players().playerState(InputSource::input2).playbackProgress, 0);
  EXPECT_EQ(state_->players().playerState(InputSource::input2).playbackState, PlaybackState::paused);
  EXPECT_EQ(state_->players().playerState(InputSource::input2).inPoint, "00:00:01:00");  // marks are left as they were
  // The sequence and both edit lists lose every deleted identity. The focus, which was on a
  // deleted clip, moves to c1, the only clip left in the edit list.
  EXPECT_EQ(state_->edit().sequences()[0].clipIDs, (std::vector<Uuid>{c1}));
  EXPECT_EQ(state_->edit().editLoadedClipIDs(), (QList<Uuid>{c1}));
  EXPECT_EQ(state_->edit().editFocusedClipID(), c1);
  EXPECT_TRUE(state_->library().selectedClipIDs().empty());
  // Deleting clears the selection but leaves select mode on.
  EXPECT_TRUE(state_->library().isClipSelectModeActive());
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Deleted 3 clips");  // every selected identity counts
  EXPECT_EQ(savedClips(project_).size(), 2u);

  // A take whose file is already gone is still removed.
  ASSERT_TRUE(QFile::remove(project_ + "/Videos/take1.mov"));
  state_->library().setSelectedClipIDs({c2});
  state_->clipLibrary().deleteSelectedClips();
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Deleted 1 clip");
  EXPECT_EQ(state_->library().clips().size(), 1);
  // With nothing selected, the message from the previous delete is left unchanged.
  state_->clipLibrary().deleteSelectedClips();  // nothing selected: nothing happens
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Deleted 1 clip");
}

// Export with nothing selected sets no message. With a selection, the "Exporting" message appears
// at once. The finished message appears after the export folder has been revealed, and it names
// that folder.
TEST_F(LibraryTest, ExportOfTheSelectionReportsInTheStatusLine) {
  const auto& revealer = revealer_;
  state_->clipLibrary().exportSelectedClips(dir_.path() + "/out", ClipExportOptions{false, false, true});
  EXPECT_FALSE(state_->library().libraryStatusMessage());  // nothing selected: nothing happens

  state_->library().setSelectedClipIDs({clips_[0].id, clips_[2].id});
  state_->clipLibrary().exportSelectedClips(dir_.path() + "/out", ClipExportOptions{false, false, true});
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Exporting 2 clips…");
  QElapsedTimer timer;
  timer.start();
  while (revealer->shown.empty() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(revealer->shown.size(), 1u);
  const QString folder = QString::fromStdString(revealer->shown[0].string());
  // The export folder is created under the chosen destination, and its name starts with the
  // project name followed by "Export".
  EXPECT_TRUE(folder.startsWith(dir_.path() + "/out/P Export")) << folder.toStdString();
  EXPECT_EQ(state_->library().libraryStatusMessage(), "Exported 2 clips to " + QFileInfo(folder).fileName());
}

}  // namespace
}  // namespace ox
