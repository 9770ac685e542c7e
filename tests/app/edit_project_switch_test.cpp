// A new or opened project leaves no Edit-room take of the old one playing.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "playback/playback_clock.h"
#include "test_app.h"

namespace ox {
namespace {

// Each test gets a temporary folder, a fake playback clock that only moves when advanced by hand,
// and an AppState built on both that has already saved a project named "First" under the folder's
// "Projects".
class EditProjectSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    test::ensureApp();
    oldData_ = qgetenv("XDG_DATA_HOME");
    // Points XDG_DATA_HOME into the temporary folder for the test; TearDown restores the old
    // value.
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    // The state's playback runs on this fake clock, so time passes only where a test calls
    // clock.advance.
    env.playbackClock = &clock;
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir_.path() + "/Projects");
    state->project().setProjectName("First");
    // Saved so that "First" exists on disk for the test to open again.
    state->saveProject();
  }
  void TearDown() override {
    // The state is destroyed before XDG_DATA_HOME is changed back.
    state.reset();
    qputenv("XDG_DATA_HOME", oldData_);
  }

  // A placeholder take on the timeline, looping on its own timer.
  Uuid playLoopingPlaceholder() {
    Clip c;
    c.name = "Placeholder";
    auto list = state->library().clips();
    list.append(c);
    // Appends to the library's current list rather than replacing it, so a second call keeps the
    // earlier placeholder.
    state->library().setClips(list);
    state->editRoom().createSequence("Scene");
    state->editRoom().loadTakeOntoTimeline(c.id);
    // The mode is set only when it differs, so a second call leaves it as it is.
    if (state->edit().editLoopMode() != EditLoopMode::oneTake) state->edit().setEditLoopMode(EditLoopMode::oneTake);
    state->editRoom().setEditPlayback(PlaybackState::playing);
    // Advancing 0.4 seconds lets playback run, so the check below finds a timer kept under the
    // take's id.
    clock.advance(0.4);
    EXPECT_TRUE(state->edit().editPlaybackTimers().contains(c.id));
    return c.id;
  }
  void expectNothingPlays() {
    EXPECT_TRUE(state->edit().editPlaybackTimers().empty());
    EXPECT_TRUE(state->edit().editPlaybackStatesByClip().empty());
    EXPECT_EQ(clock.pendingCount(), 0);
    // Twenty seconds later any timer left would have fired, yet no playback state may appear.
    clock.advance(20);
    EXPECT_TRUE(state->edit().editPlaybackStatesByClip().empty());
  }

  QTemporaryDir dir_;
  QByteArray oldData_;
  FakePlaybackClock clock;
  std::unique_ptr<AppState> state;
};

TEST_F(EditProjectSwitch, NewAndOpenedProjectsStopEveryEditTimer) {
  playLoopingPlaceholder();
  // std::nullopt means createNewProject returned no error.
  ASSERT_EQ(state->projects().createNewProject("Second"), std::nullopt);
  expectNothingPlays();

  playLoopingPlaceholder();
  ASSERT_EQ(state->projects().openProject(dir_.path() + "/Projects/First"), std::nullopt);
  expectNothingPlays();
  // Switching projects stops playback but keeps the loop mode set by the helper.
  EXPECT_EQ(state->edit().editLoopMode(), EditLoopMode::oneTake) << "the loop mode stays";
}

}  // namespace
}  // namespace ox
