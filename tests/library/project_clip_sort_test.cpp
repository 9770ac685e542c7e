// The clip list's order for every key and direction, the sort toggle and
// the records made for imported files.
#include "library/clip_sort.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

using Key = ClipSort::Key;
using namespace ClipLibrary;

// Stored newest first, so the recording numbers are 5 (index 0) .. 1.
QList<Clip> library() {
  auto make = [](std::string name, std::string camera, int64_t rating, std::optional<double> date,
                 std::optional<int64_t> frames, std::string scene, std::string tc, std::string source) {
    Clip c;
    c.name = std::move(name);
    c.cameraLetter = std::move(camera);
    c.rating = rating;
    // A missing date leaves recordedAt unset; in the start key that clip (#4) comes first
    // ascending and last descending.
    if (date) c.recordedAt = Date{*date};
    c.durationFrames = frames;
    // One text fills all five slate fields, which is why episode, scene, shot, take and comment
    // expect the same orders.
    c.episode = c.scene = c.shot = c.take = c.comment = scene;
    c.timecodeIn = std::move(tc);
    c.sourceLabel = std::move(source);
    return c;
  };
  return {
      make("Take 10", "b", 3, 300, 50, "12", "01:00:00:00", "Input 2"),  // #5
      make("take 9", "A", 5, std::nullopt, std::nullopt, "", "00:00:10:00", "Imported"),  // #4
      make("Take 2", "C", 3, 100, 75, "2", "00:10:00:00", "Input 1"),  // #3
      make("Take 10", "a", 0, 200, 10, "", "00:00:00:01", "Input 1"),  // #2
      make("Alpha", "B", 1, 50, 0, "2", "02:00:00:00", "input 1"),  // #1
  };
}

// The recording numbers of the displayed order.
std::vector<int> numbersOf(const QList<Clip>& shown, const QList<Clip>& stored) {
  // Each shown clip is matched to its stored index by id and turned into size minus index, so
  // index 0 of five gives 5 and index 4 gives 1.
  std::vector<int> out;
  for (const Clip& c : shown)
    for (qsizetype i = 0; i < stored.size(); ++i)
      if (stored[i].id == c.id) out.push_back(int(stored.size() - i));
  return out;
}

// Five stored clips give expected orders as recording numbers; for Key::name ascending, Alpha
// (#1), Take 2 (#3), take 9 (#4), then the two "Take 10" with #2 first as the older, so case is
// ignored and digit runs count by value.
TEST(ClipSort, EveryKeyAndDirection) {
  struct Case {
    Key key;
    std::vector<int> ascending;
    std::vector<int> descending;
  };
  // Equal values list oldest first in both directions; the slate keys and
  // the comment put empty texts last in both directions.
  const Case cases[] = {
      {Key::number, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
      {Key::name, {1, 3, 4, 2, 5}, {2, 5, 4, 3, 1}},
      {Key::camera, {2, 4, 1, 5, 3}, {3, 1, 5, 2, 4}},
      {Key::rating, {2, 1, 3, 5, 4}, {4, 3, 5, 1, 2}},
      {Key::start, {4, 1, 3, 2, 5}, {5, 2, 3, 1, 4}},
      {Key::duration, {1, 4, 2, 5, 3}, {3, 5, 2, 1, 4}},
      {Key::episode, {1, 3, 5, 2, 4}, {5, 1, 3, 2, 4}},
      {Key::scene, {1, 3, 5, 2, 4}, {5, 1, 3, 2, 4}},
      {Key::shot, {1, 3, 5, 2, 4}, {5, 1, 3, 2, 4}},
      {Key::take, {1, 3, 5, 2, 4}, {5, 1, 3, 2, 4}},
      {Key::comment, {1, 3, 5, 2, 4}, {5, 1, 3, 2, 4}},
      {Key::timecode, {2, 4, 3, 5, 1}, {1, 5, 3, 4, 2}},
      {Key::source, {4, 1, 2, 3, 5}, {5, 1, 2, 3, 4}},
  };
  const QList<Clip> stored = library();
  for (const auto& c : cases) {
    EXPECT_EQ(numbersOf(displayedClips(stored, ClipSort{c.key, true}), stored), c.ascending) << int(c.key);
    EXPECT_EQ(numbersOf(displayedClips(stored, ClipSort{c.key, false}), stored), c.descending) << int(c.key);
  }
  // Without a sort the stored order is returned as it is.
  EXPECT_EQ(displayedClips(stored, std::nullopt), stored);
}

TEST(ClipSort, DigitRunsCompareByValue) {
  Clip nine, ten;
  nine.name = "Shot 9";
  ten.name = "Shot 10";
  // Plain character order would put "Shot 10" first because '1' sorts before '9'; the digit rule
  // reverses that.
  const QList<Clip> stored{nine, ten};  // "Shot 10" is the older
  const auto shown = displayedClips(stored, ClipSort{Key::name, true});
  EXPECT_EQ(shown[0].name, "Shot 9");
  EXPECT_EQ(shown[1].name, "Shot 10");
}

TEST(ClipSort, ToggleFlipsTheSameKeyAndStartsOthersInTheirFirstDirection) {
  // Rating and duration start descending while name and scene start ascending; a new key ignores
  // the direction of the one before, and the same key flips.
  EXPECT_EQ(toggledSort(std::nullopt, Key::rating), (ClipSort{Key::rating, false}));
  EXPECT_EQ(toggledSort(std::nullopt, Key::duration), (ClipSort{Key::duration, false}));
  EXPECT_EQ(toggledSort(std::nullopt, Key::name), (ClipSort{Key::name, true}));
  EXPECT_EQ(toggledSort(ClipSort{Key::rating, false}, Key::rating), (ClipSort{Key::rating, true}));
  EXPECT_EQ(toggledSort(ClipSort{Key::name, false}, Key::duration), (ClipSort{Key::duration, false}));
  EXPECT_EQ(toggledSort(ClipSort{Key::rating, false}, Key::scene), (ClipSort{Key::scene, true}));
}

TEST(ClipLibrary, ImportedClipAndCountTexts) {
  const QUrl url = QUrl::fromLocalFile("/media/card/A001.C002.mov");
  // Two imports of one URL still get distinct ids; the name drops only the last suffix, so
  // "A001.C002.mov" keeps its inner dot.
  const Clip a = importedClip(url);
  const Clip b = importedClip(url);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "A001.C002");
  EXPECT_EQ(a.timecodeIn, "00:00:00:00");
  EXPECT_EQ(a.durationPlaceholder, "00:00:00:00");
  EXPECT_EQ(a.sourceLabel, "Imported");
  EXPECT_EQ(a.thumbnailSystemImage, "square.and.arrow.down");
  EXPECT_EQ(a.cameraLetter, "A");
  EXPECT_EQ(a.fileURL, url);
  EXPECT_TRUE(a.episode.empty() && a.scene.empty() && a.shot.empty() && a.take.empty() && a.comment.empty());
  EXPECT_FALSE(a.recordedAt || a.durationFrames || a.inPoint || a.outPoint || a.markedRanges || a.droppedFrames);
  EXPECT_EQ(countText("Imported", 1), "Imported 1 clip");
  EXPECT_EQ(countText("Deleted", 2), "Deleted 2 clips");
  // A count of zero takes the plural, as every count but one does.
  EXPECT_EQ(countText("Deleted", 0), "Deleted 0 clips");
}

}  // namespace
}  // namespace ox
