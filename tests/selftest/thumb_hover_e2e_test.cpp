// The clip list's simulated hover, end to end: the real program rests the
// pointer on the third listed take and prints whether its card came up.
#include <gtest/gtest.h>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

TEST(ThumbHover, PrintsTheThirdTakesCardWithItsPicture) {
  QTemporaryDir home;
  const QString media = home.path() + "/media/";
  test::makeMovie(media + "c.mov", 1);
  ProjectSnapshot s;
  s.projectName = "Hover";
  s.recordingDestinationPath = (home.path() + "/projects").toStdString();
  // Stored newest first; the list shows them in this order without a sort.
  s.clips = {test::take("Take 3", media + "c.mov"), test::take("Take 2", media + "c.mov"),
             test::take("Take 1", media + "c.mov"), test::take("Take 0", std::nullopt)};
  test::writeSnapshot(home.path() + "/session.json", s);
  ProgramRun run(home.path(), {{"OXBRILL_TEST_SESSION", home.path() + "/session.json"},
                               {"OXBRILL_SELFTEST_THUMB", ""},
                               {"OXBRILL_SIM_AJA", "none"},
                               {"OXBRILL_SIM_DECKLINK", "none"}});
  ASSERT_TRUE(run.start());
  const auto line = run.waitForLine("[SELFTEST] hover");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[SELFTEST] hover Take 1: preview shown=true image=160x90");
  run.terminate();
  EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
}  // namespace ox
