// A last session holding lists far past their bounds: the window paints
// both rooms from lists within the bounds (rows made for what it shows), and
// what is saved back is within the bounds. How long the first paint takes is
// the window bench's to measure.
#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "app/appearance_state.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "../support/json_list_repeat.h"
#include "ui/edit/sequence_list_sidebar.h"
#include "window_test_support.h"

namespace ox {
namespace {

namespace RF = RestoredFields;

// Wraps the assertion so a failed repeat reports the list marker and item; ASSERT_TRUE needs a
// function returning void.
void repeat(std::string& json, const std::string& before, const std::string& item, std::size_t times) {
  ASSERT_TRUE(test::repeatListItem(json, before, item, times)) << before << item;
}

class RestoredLists : public ::testing::Test {
 protected:
  // No window is made here: each test writes a session file, then paintAndSave loads it and builds
  // a window of its own.
  void SetUp() override {
    window_test::ensureWidgetsApp();
    AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    // Free space is reported as a fixed large amount.
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    state = std::make_unique<AppState>(std::move(env));
    // The record starts from the state's own snapshot, so the encoded JSON is a whole session with
    // only the tested lists grown.
    record = state->makeSnapshot();
    record.projectName = "Big";
    record.recordingDestinationPath = (dir.path() + "/dest").toStdString();
  }

  void writeSession(const std::string& bytes) {
    QDir().mkpath(dir.path() + "/session");
    QFile f(session());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  QString session() const { return dir.path() + "/session/" + ProjectStore::kLastSessionFileName; }

  // Loads the session, paints both rooms, saves and reads back what was saved.
  ProjectSnapshot paintAndSave() {
    EXPECT_TRUE(state->loadLastSession());
    WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    RootWindow window(*state, std::move(wenv));
    window.resize(1100, 720);
    window.show();
    // Each grab forces a full paint: first the Live Shoot room, then the Edit room after the
    // switch.
    window.grab();
    state->appearance().setSelectedRoom(AppRoom::edit);
    window.grab();
    auto* sidebar = window.findChild<SequenceListSidebar*>();
    EXPECT_TRUE(sidebar && sidebar->rows().size() < 200u) << "rows are made for what the window shows";

    state->saveProject();
    // Saving runs on its own; waiting makes sure the file read below is the new one.
    state->waitForSaves();
    QFile saved(session());
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
    auto back = decodeJSON<ProjectSnapshot>(saved.readAll().toStdString());
    EXPECT_TRUE(back) << back.error();
    // An empty snapshot on a decode failure makes the size checks fail instead of touching an
    // empty value.
    return back ? back.value() : ProjectSnapshot{};
  }

  QTemporaryDir dir;
  std::unique_ptr<AppState> state;
  ProjectSnapshot record;
};

TEST_F(RestoredLists, FrameLinesPastTheirBound) {
  FrameLineLayer line;
  line.isEnabled = true;
  line.scale = 77.5;
  record.input1MaskSettings.isEnabled = true;
  record.input1MaskSettings.frameLines = {line};
  // The Mask tool and its settings are turned on so the frame lines are in use when the window
  // paints.
  record.toolEnabled["Mask"] = true;
  std::string json = encodeJSON(record).value();
  // The frameLines list is grown with 300000 more copies of the same encoded line.
  repeat(json, "\"frameLines\":[", encodeJSON(line).value(), 300000);
  writeSession(json);

  EXPECT_EQ(paintAndSave().input1MaskSettings.frameLines.size(), RF::kMaxFrameLines);
}

// The bound's 10,000 sequences are what the Edit room's list draws.
TEST_F(RestoredLists, SequencesPastTheirBound) {
  const EditSequence sequence{Uuid::random(), "Many", {}};
  record.sequences = std::vector<EditSequence>{sequence};
  // Selecting the sequence makes the Edit room's list show it.
  record.selectedSequenceID = sequence.id;
  std::string json = encodeJSON(record).value();
  repeat(json, "\"sequences\":[", encodeJSON(sequence).value(), 200000);
  writeSession(json);

  const ProjectSnapshot back = paintAndSave();
  ASSERT_TRUE(back.sequences);
  EXPECT_EQ(back.sequences->size(), RF::kMaxSequences);
}

TEST_F(RestoredLists, TakeIDsPastTheirBoundInASequenceAndOnTheTimeline) {
  Clip take;
  take.name = "A001";
  record.clips = {take};
  // One take referenced by both lists; only its id is repeated, so every entry names a take that
  // exists.
  record.sequences = std::vector<EditSequence>{EditSequence{Uuid::random(), "Long", {take.id}}};
  record.editLoadedClipIDs = std::vector<Uuid>{take.id};
  std::string json = encodeJSON(record).value();
  // The id is encoded the same way it appears in the lists, so the repeated items are valid list
  // members.
  const std::string id = encodeJSON(take.id).value();
  repeat(json, "\"clipIDs\":[", id, 1000000);
  repeat(json, "\"editLoadedClipIDs\":[", id, 300000);
  writeSession(json);

  const ProjectSnapshot back = paintAndSave();
  ASSERT_TRUE(back.sequences && back.editLoadedClipIDs);
  EXPECT_EQ(back.sequences->at(0).clipIDs.size(), RF::kMaxTakeIDs);
  EXPECT_EQ(back.editLoadedClipIDs->size(), RF::kMaxTakeIDs);
}

}  // namespace
}  // namespace ox
