// The footer's clip info: camera letter, slate fields, stars, clip name and
// comment, for a loaded take and for the next take, typed into by keys.
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "ui/footer/clip_info_panel.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <functional>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "base/host_clock.h"
#include "footer_test_support.h"

namespace ox {
namespace {

// Builds an AppState with a fake clock, a fixed free-space reading and a hook that counts project
// saves, then shows a panel over it. The panel is declared after the state, so it is destroyed
// first.
struct InfoFixture : footer_test::AppFirst {
  QTemporaryDir dir;
  FakeClock clock;
  int saves = 0;
  std::unique_ptr<AppState> state;
  std::unique_ptr<ClipInfoPanel> panel;

  InfoFixture() {
    AppEnvironment env;
    env.takeClock = &clock;
    env.projectSaveHook = [this] { ++saves; };
    // A fixed free-space answer keeps the machine's real disk out of the test.
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->library().setClips({});
    panel = std::make_unique<ClipInfoPanel>(*state);
    panel->resize(900, 80);
    panel->show();
  }
  // Stops a recording that a test left running before the state is torn down.
  ~InfoFixture() {
    if (state->take().isRecording()) state->recording().stopRecording();
  }
  // load makes a library with one clip and puts it, in disk mode, in the player of the active
  // input, so the panel shows that take.
  Clip load(int rating = 0, const std::string& comment = {}) {
    Clip c;
    c.name = "Clip 007";
    c.rating = rating;
    c.comment = comment;
    state->library().setClips({c});
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    state->players().setPlayerState(p, state->inputs().activeInput());
    return c;
  }
  // Sends one key press per character, so each character arrives as typed input and triggers its
  // own change.
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    for (QChar ch : text) {
      QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(field, &e);
    }
  }
  void clickStar(int n) {
    footer_test::click(panel->ratingRow(), panel->ratingRow()->starRect(n).center());
  }
};

TEST(FooterClipInfo, CameraLetterFollowsTheActiveInput) {
  InfoFixture f;
  EXPECT_EQ(f.panel->badge()->letter(), "A");
  f.state->inputs().setActiveInput(InputSource::input2);
  EXPECT_EQ(f.panel->badge()->letter(), "B");
  f.state->inputs().setActiveInput(InputSource::input1);
  EXPECT_EQ(f.panel->badge()->letter(), "A");
}

TEST(FooterClipInfo, NameAndCommentPlaceholderFollowWhatTheViewShows) {
  InfoFixture f;
  EXPECT_EQ(f.panel->nameBox()->name(), "—");
  EXPECT_EQ(f.panel->commentField()->placeholderText(), "Note for the next take…");
  f.state->recording().startRecording();
  ASSERT_TRUE(f.state->take().isRecording());
  EXPECT_EQ(f.panel->commentField()->placeholderText(), "Note for this take…");
  f.state->recording().stopRecording();
  f.load();
  EXPECT_EQ(f.panel->nameBox()->name(), "Clip 007");
  EXPECT_EQ(f.panel->commentField()->placeholderText(), "Add a note about this clip…");
}

// Clicking the star equal to the current rating clears it (3, 3 → 0); any other star sets that
// rating. Each case runs once for a loaded take and once for the next take's slate.
TEST(FooterClipInfo, StarsRateTheLoadedTakeOrTheNextOne) {
  struct Case {
    int rating, star, expected;
  } cases[] = {{3, 3, 0}, {3, 5, 5}, {0, 1, 1}, {2, 1, 1}};
  for (bool loaded : {true, false}) {
    for (const auto& c : cases) {
      InfoFixture f;
      std::optional<Clip> clip;
      if (loaded) clip = f.load(c.rating);
      else f.state->slate().setSlateRating(c.rating);
      EXPECT_EQ(f.panel->ratingRow()->rating(), c.rating);
      const int savesBefore = f.saves;
      f.clickStar(c.star);
      // The rating is read back from where it should be stored: the clip when a take is loaded,
      // otherwise the slate.
      const int now = loaded ? static_cast<int>(f.state->playback().clip(clip->id)->rating) : f.state->slate().slateRating();
      EXPECT_EQ(now, c.expected) << "loaded " << loaded << " rating " << c.rating << " star " << c.star;
      EXPECT_EQ(f.panel->ratingRow()->rating(), c.expected);
      EXPECT_GT(f.saves, savesBefore);
      if (loaded) { EXPECT_EQ(f.state->slate().slateRating(), 0) << "the next take keeps its rating"; }
    }
  }
}

TEST(FooterClipInfo, CommentGoesToTheLoadedTakeAndSavesOnEveryKey) {
  InfoFixture f;
  const Clip c = f.load(0, "ok");
  EXPECT_EQ(f.panel->commentField()->text(), "ok");
  // end(false) moves the cursor to the end without selecting, so typing adds to "ok" instead of
  // replacing it.
  f.panel->commentField()->end(false);
  const int before = f.saves;
  f.type(f.panel->commentField(), "!?");
  EXPECT_EQ(f.state->playback().clip(c.id)->comment, "ok!?");
  EXPECT_EQ(f.saves, before + 2);
  EXPECT_TRUE(f.state->slate().slateComment().isEmpty());
}

// With no take loaded, the comment and slate fields write into the slate for the next take. The
// slate fields do not trigger a save themselves.
TEST(FooterClipInfo, WithoutATakeTheFieldsEditTheNextTakesSlate) {
  InfoFixture f;
  f.type(f.panel->commentField(), "wide");
  EXPECT_EQ(f.state->slate().slateComment(), "wide");
  const int before = f.saves;
  f.type(f.panel->slateField(1), "12");
  EXPECT_EQ(f.state->slate().slateScene(), "12");
  f.type(f.panel->slateField(0), "3");
  EXPECT_EQ(f.state->slate().slateEpisode(), "3");
  EXPECT_EQ(f.saves, before) << "slate fields save nothing themselves";
  // What the program writes there shows in the fields.
  f.state->slate().setSlateTake("5");
  f.state->slate().setSlateComment("");
  EXPECT_EQ(f.panel->slateField(3)->text(), "5");
  EXPECT_EQ(f.panel->commentField()->text(), "");
}

// The fields take what a restored project keeps: a slate field 255 bytes, a
// note 10,000; typed or pasted past that, the text stops at the last whole
// character that fits, and a restart gives back exactly what was typed.
TEST(FooterClipInfo, FieldsTakeWhatARestoredProjectKeeps) {
  // Worked numbers for 255: "ab" is 2 bytes, and 84 euro signs make 254, so room is 1 and one "x"
  // fits. For 10,000: 3,332 euro signs make 9,998, so room is 2.
  InfoFixture f;
  struct Case {
    QLineEdit* field;
    std::function<QString()> held;
    int maxBytes;
  };
  const Case cases[] = {
      {f.panel->slateField(1), [&] { return f.state->slate().slateScene(); }, 255},
      {f.panel->slateField(3), [&] { return f.state->slate().slateTake(); }, 255},
      {f.panel->commentField(), [&] { return f.state->slate().slateComment(); }, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    c.field->clear();
    f.type(c.field, "ab");
    // Pasted: three-byte characters, one of which would be cut in two.
    c.field->insert(QString(c.maxBytes, QChar(0x20AC)));
    const QByteArray held = c.held().toUtf8();
    EXPECT_EQ(held.size(), 2 + (c.maxBytes - 2) / 3 * 3);
    EXPECT_EQ(c.field->text(), c.held());
    // The bytes left take one-byte characters, and then the field is full.
    const int room = c.maxBytes - static_cast<int>(held.size());
    // One character more than the room is typed, so the last character must be refused.
    f.type(c.field, QString(room + 1, QChar('x')));
    EXPECT_EQ(c.held().toUtf8(), held + QByteArray(room, 'x')) << "a full field takes no more";
  }
}

}  // namespace
}  // namespace ox
