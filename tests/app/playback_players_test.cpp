/*
 * Checks how the players state reports stored player states and where a view's comment and rating
 * are written. On a disk view with a loaded take they go to that take's stored clip. When the view
 * has no loaded take, as on a live view or after the take was deleted, they go to the slate for
 * the next take.
 */
#include <QSignalSpy>

#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/slate_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

class PlaybackPlayers : public PlaybackFixture {};

// setPlayerState emits playerStateChanged for its own input on every call, even when the new state
// equals the old one. It leaves the other inputs' progress alone and never saves the project.
TEST_F(PlaybackPlayers, EveryStoreNotifiesOnlyThatInput) {
  std::vector<I> heard;
  QObject::connect(&s().players(), &PlayersState::playerStateChanged, [&heard](I input) { heard.push_back(input); });
  s().players().setPlayerState(s().players().playerState(I::input2), I::input2);  // equal, still a change
  s().players().setPlayerState(s().players().playerState(I::input2), I::input2);
  EXPECT_EQ(heard, (std::vector<I>{I::input2, I::input2}));
  s().inputs().setActiveInput(I::input2);
  PlayerState p = s().playback().activePlayerState();
  p.playbackProgress = 0.7;
  s().players().setPlayerState(p, I::input2);
  EXPECT_EQ(s().players().playerState(InputSource::input2).playbackProgress, 0.7);
  EXPECT_EQ(s().players().playerState(InputSource::input1).playbackProgress, 0);
  EXPECT_EQ(saves, 0);  // storing a player never saves
}

TEST_F(PlaybackPlayers, CommentAndRatingGoToTheLoadedTakeOrTheSlate) {
  const Clip take = addTake(false);
  const Clip other = addTake(false, "other");
  load(I::input1, take);
  saves = 0;
  s().playback().setLoadedClipComment("soft focus", I::input1);
  s().playback().setLoadedClipRating(4, I::input1);
  EXPECT_EQ(stored(take.id)->comment, "soft focus");
  EXPECT_EQ(stored(take.id)->rating, 4);
  EXPECT_EQ(stored(other.id)->rating, 0);
  EXPECT_EQ(s().playback().loadedClipComment(I::input1), "soft focus");
  EXPECT_EQ(s().slate().slateComment(), "");
  // Each setter saves once on a disk view.
  EXPECT_EQ(saves, 2);

  // Live view: the next take's slate; the same rating again still saves.
  s().playback().setLoadedClipComment("next one", I::input2);
  s().playback().setLoadedClipRating(3, I::input2);
  s().playback().setLoadedClipRating(3, I::input2);
  EXPECT_EQ(s().slate().slateComment(), "next one");
  EXPECT_EQ(s().slate().slateRating(), 3);
  EXPECT_EQ(s().playback().loadedClipComment(I::input2), "next one");
  // Three more saves, for the comment and both ratings, because an equal rating is not skipped.
  EXPECT_EQ(saves, 5);

  // A deleted take is no longer loaded: its view edits the slate.
  auto list = s().library().clips();
  list.removeIf([&](const Clip& c) { return c.id == take.id; });
  s().library().setClips(list);
  // With the clip removed from the library, input 1 no longer resolves a loaded clip, so its
  // comment is read from and written to the slate.
  EXPECT_FALSE(s().playback().loadedClip(I::input1));
  EXPECT_EQ(s().playback().loadedClipComment(I::input1), "next one");
  s().playback().setLoadedClipComment("typed", I::input1);
  EXPECT_EQ(s().slate().slateComment(), "typed");
}

}  // namespace
}  // namespace ox::test
