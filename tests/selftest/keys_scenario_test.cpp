// The keys and typing scenarios, end to end: synthetic key presses go
// through the real window's key path and the printed checks are read back.
#include <gtest/gtest.h>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

// Each KeysHome is a fresh temporary home; projectFile is where the "Keys" project is saved under
// dest.
struct KeysHome {
  QTemporaryDir dir;
  QString path() const { return dir.path(); }
  QString projectFile() const { return dir.path() + "/dest/Keys/project.oxproj.json"; }
};

// Saves the snapshot as the last session, so the program reopens it at launch. The name Keys and
// the dest folder are forced here because projectFile relies on both.
std::unique_ptr<ProgramRun> startKeys(const KeysHome& home, const ProjectSnapshot& base, std::map<QString, QString> env) {
  ProjectSnapshot s = base;
  s.projectName = "Keys";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);
  auto run = std::make_unique<ProgramRun>(home.path(), std::move(env));
  EXPECT_TRUE(run->start());
  return run;
}

std::optional<ProjectSnapshot> savedProject(const KeysHome& home) { return test::readSnapshot(home.projectFile()); }

// Returns the rest of each output line that begins with prefix, in output order.
QStringList linesStarting(ProgramRun& run, const QString& prefix) {
  QStringList out;
  for (const QString& l : run.lines())
    if (l.startsWith(prefix)) out << l.mid(prefix.size());
  return out;
}

TEST(KeysScenario, EveryShortcutChecksOutThroughTheWindowsKeyPath) {
  struct Case {
    InputSource activeAtLaunch;
    bool withTake;
    QStringList failing;
  } cases[] = {
      {InputSource::input1, true, {}},
      // The scenario does not pick Input 1 first, so that check fails, and the
      // plain 1 then selects it.
      {InputSource::input2, true, {"\u2026and does not switch inputs"}},
      // Nothing to rate: both rating checks fail and are counted.
      {InputSource::input1, false, {"3 rates the loaded clip", "Esc closes the rating window"}},
  };
  for (const Case& c : cases) {
    KeysHome home;
    ProjectSnapshot s;
    std::optional<Clip> rated;
    if (c.withTake) {
      const QString movie = home.path() + "/media/a.mov";
      test::makeMovie(movie, 2);
      rated = test::take("Clip 001", movie);
      rated->rating = 3;  // the scenario starts it from 0 all the same
      s.clips = {*rated};
    }
    s.activeInput = c.activeAtLaunch;
    // The keys variable only has to be set; its empty value still starts the scenario.
    auto run = startKeys(home, s, {{"OXBRILL_SELFTEST_KEYS", ""}, {"OXBRILL_SELFTEST_PACE", test::kStretchedPace}});
    ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
    const QStringList checks = linesStarting(*run, "[SELFTEST] keys ");
    const QString done = QString("done: %1 failure(s)").arg(c.failing.size());
    // Thirteen lines: the checks, then a closing count that must equal the expected failures.
    ASSERT_EQ(checks.size(), 13) << checks.join("\n").toStdString();
    EXPECT_EQ(checks.last(), done);
    QStringList failed;
    for (const QString& l : checks)
      if (l.contains(": FAIL ")) failed << l.section(": FAIL ", 0, 0);
    EXPECT_EQ(failed, c.failing) << checks.join("\n").toStdString();
    EXPECT_TRUE(checks.contains(c.withTake ? "3 rates the loaded clip: ok rating=3"
                                           : "3 rates the loaded clip: FAIL rating=-1"))
        << checks.join("\n").toStdString();
    EXPECT_TRUE(checks.contains("\u23030 opens Speed: ok open=Speed"));
    EXPECT_TRUE(checks.contains("\u23031 opens Crop: ok open=Crop"));
    // Only a run with a take has a saved clip whose rating can be checked.
    if (!rated) continue;
    const auto saved = savedProject(home);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->clips.size(), 1u);
    EXPECT_EQ(saved->clips.front().rating, 3) << "the digit's rating is kept";
  }
}

// The five lines trace one flow. Typing reaches the comment field while it edits, with the room
// unchanged. Once editing ends, the same shift-1 switches to Project, and the saved project shows
// both.
TEST(TypingScenario, KeysTypeIntoTheCommentAndTheSameShiftOneSwitchesRoomsAfterwards) {
  KeysHome home;
  auto run = startKeys(home, {}, {{"OXBRILL_SELFTEST_TYPING", ""}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = linesStarting(*run, "[SELFTEST] typing: ");
  ASSERT_EQ(lines.size(), 5) << run->lines().join("\n").toStdString();
  EXPECT_EQ(lines[0], "comment field found=true key=true focus taken=true responder=QLineEdit");
  EXPECT_EQ(lines[1], "editing text=true before: room=Live Shoot recording=false comment=\"\"");
  EXPECT_EQ(lines[2],
            "in field \u2192 room=Live Shoot recording=false comment=\"ir!\" fieldText=\"ir!\" (want Live Shoot, "
            "false, text \"ir!\")");
  EXPECT_EQ(lines[3], "editing text=false \u2014 now sending \u21e71 as a shortcut");
  EXPECT_EQ(lines[4], "shortcut \u2192 room=Project recording=false comment=\"\" (want Project)");
  const auto saved = savedProject(home);
  ASSERT_TRUE(saved);
  // value_or("") counts an absent comment as cleared, the same as an empty one.
  EXPECT_EQ(saved->slateComment.value_or(""), "") << "the typed note is cleared again";
  EXPECT_EQ(saved->selectedRoom, AppRoom::project);
}

}  // namespace
}  // namespace ox
