/*
 * Checks the project file written to disk after each saving operation, not just the save count.
 * The fixture places the session folder and recording destination in a temporary directory and
 * loads a 10 s take on input 1 at progress 0.2. It reads the file back through decodeJSON into a
 * ProjectSnapshot. Marks, comments, ratings, the slate and sequence edits must reach the file,
 * while transport, timers, frame steps and edit-room playback and trims must not write it on their
 * own.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/edit_room_operations.h"
#include "app/playback_control.h"
#include "app/project_state.h"
#include "app/take_marks.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

// The project file itself after each operation that saves.
class PlaybackProjectFile : public PlaybackFixture {
 protected:
  void SetUp() override {
    // The temporary directory must exist before the base SetUp builds the state that writes into
    // it.
    ASSERT_TRUE(dir.isValid());
    PlaybackFixture::SetUp();
    s().project().setRecordingDestinationPath(dir.filePath("projects"));
    take = addTake(false, "take");
    load(I::input1, take, 10, 0.2);
  }
  // Runs inside the base SetUp before AppState is constructed, so the state starts with this
  // session folder.
  void configure(AppEnvironment& env) override { env.sessionFolder = dir.filePath("session"); }
  QString projectFile() { return s().projectFolderPath() + "/" + ProjectStore::kProjectFileName; }
  // Runs `op` and returns the project file it wrote, if any.
  std::optional<ProjectSnapshot> written(const std::function<void()>& op) {
    // Pending saves are flushed first so an earlier save cannot recreate the file after it is
    // removed. If the file is missing after op, op saved nothing.
    s().waitForSaves();
    QFile::remove(projectFile());
    op();
    s().waitForSaves();  // saves are written on a worker
    QFile f(projectFile());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    auto decoded = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
    // A file that exists but fails to decode fails the test and yields nullopt.
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    if (!decoded) return std::nullopt;
    return decoded.value();
  }
  // Returns nullptr when the snapshot does not hold the clip.
  static const Clip* find(const ProjectSnapshot& p, const Uuid& id) {
    for (const Clip& c : p.clips) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  QTemporaryDir dir;
  Clip take;
};

TEST_F(PlaybackProjectFile, MarksReachTheTakeInTheFile) {
  // Progress 0.2 of 10 s puts IN at 2 s.
  auto p = written([&] { s().marks().markIn(); });
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->inPoint, "00:00:02:00");
  EXPECT_EQ(p->input1PlayerState.inPoint, "00:00:02:00");

  edit(I::input1, [](PlayerState& q) { q.playbackProgress = 0.5; });
  p = written([&] { s().marks().markOut(); });
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->outPoint, "00:00:05:00");
  EXPECT_FALSE(find(*p, take.id)->markedRanges.has_value());

  p = written([&] { s().marks().markIn(); });  // files the pair
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->markedRanges,
            (std::optional<std::vector<MarkerPair>>{{{"00:00:02:00", "00:00:05:00"}}}));
  EXPECT_EQ(find(*p, take.id)->outPoint, std::nullopt);

  // Selecting filed span 0 restores it as the take's IN and OUT, which makes a save.
  p = written([&] { s().playback().selectSpan(0, I::input1); });
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->inPoint, "00:00:02:00");
  EXPECT_EQ(find(*p, take.id)->outPoint, "00:00:05:00");

  p = written([&] { s().marks().clearInOut(); });
  ASSERT_TRUE(p);
  EXPECT_FALSE(find(*p, take.id)->inPoint || find(*p, take.id)->outPoint || find(*p, take.id)->markedRanges);
  // clearInOut also writes the playhead back to 0 in the saved player state.
  EXPECT_EQ(p->input1PlayerState.playbackProgress, 0);

  // Transport, timers and frame steps write nothing.
  EXPECT_FALSE(written([&] {
    s().playback().setPlayback(PlaybackState::playing);
    clock.advance(0.5);
    s().playback().stepActiveViewFrame(1);
    s().playback().setActiveSpeedSettings({true, SpeedUnit::percent, 50, 25});
  }));
}

TEST_F(PlaybackProjectFile, CommentRatingAndSlate) {
  auto p = written([&] { s().playback().setLoadedClipComment("boom in shot", I::input1); });
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->comment, "boom in shot");
  p = written([&] { s().playback().setLoadedClipRating(5, I::input1); });
  ASSERT_TRUE(p);
  EXPECT_EQ(find(*p, take.id)->rating, 5);
  p = written([&] { s().playback().setLoadedClipComment("next", I::input2); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slateComment, "next");
  p = written([&] { s().playback().setLoadedClipRating(2, I::input2); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slateRating, 2);
}

TEST_F(PlaybackProjectFile, Sequences) {
  auto p = written([&] { s().editRoom().createSequence("Scene 12"); });
  ASSERT_TRUE(p);
  ASSERT_EQ(p->sequencesOrFallback().size(), 1u);
  const Uuid seq = p->sequencesOrFallback()[0].id;
  EXPECT_EQ(p->sequencesOrFallback()[0].name, "Scene 12");
  EXPECT_EQ(p->selectedSequenceID, seq);

  // The sequence is saved as the take joins it; the timeline goes with the
  // next save.
  p = written([&] { s().editRoom().loadTakeOntoTimeline(take.id); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sequencesOrFallback()[0].clipIDs, std::vector<Uuid>{take.id});
  EXPECT_TRUE(p->editLoadedClipIDsOrFallback().empty());

  EXPECT_FALSE(written([&] {
    s().editRoom().selectSequence(std::nullopt);
    s().editRoom().selectSequence(seq);
    s().editRoom().setEditPlayback(PlaybackState::playing);
    s().editRoom().setEditInFraction(0.3, take.id);
  }));

  p = written([&] { s().editRoom().removeClipFromSequence(take.id); });
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->sequencesOrFallback()[0].clipIDs.empty());
  // The 0.3 trim set earlier is written only now, together with the removal.
  EXPECT_EQ(find(*p, take.id)->editInFraction, 0.3);  // trims go with the next save

  p = written([&] { s().editRoom().deleteSequence(seq); });
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->sequencesOrFallback().empty());
  EXPECT_EQ(p->selectedSequenceID, std::nullopt);
}

}  // namespace
}  // namespace ox::test
