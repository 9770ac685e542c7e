// The tries noted beside a cut take's record when the program crashes while
// its file is read.
#include "app/cut_take_recovery.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "library/project_store.h"
#include "model/clip.h"
#include "model/json.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// Reads a cut take whose reading crashes the program (`crash`, called before
// every read of its file on the reading thread), in a child process; what
// its tries file then holds.
std::string triesAfterACrash(const char* name, const std::function<void()>& crash, std::string* started) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test again from the start: it finds the folder the
  // parent made in the environment it inherited.
  const std::string variable = std::string("OXBRILL_CRASH_NOTE_TEST_") + name;
  std::optional<QTemporaryDir> made;
  QString root = qEnvironmentVariable(variable.c_str());
  if (root.isEmpty()) {
    made.emplace();
    root = made->path();
    qputenv(variable.c_str(), root.toUtf8());
  }
  const fs::path folder = root.toStdString();
  const fs::path movie = folder / "Videos" / "Clip 001.mov";
  fs::create_directories(movie.parent_path());
  std::ofstream(movie) << std::string(4096, 'x');
  Clip record;
  record.name = "Clip 001";
  record.fileURL = fileUrlFromPath(movie);
  EXPECT_FALSE(ProjectStore::writeRunningTake(folder, record));
  const fs::path recordFile = ProjectStore::runningTakeFile(folder, "Clip 001");
  CutTakeRecovery::Request request;
  request.folder = request.savedIn = folder;
  request.records = {recordFile};
  request.budget.beforeEveryRead = crash;
  std::atomic<bool> cancelled{false};
  EXPECT_EXIT((void)CutTakeRecovery::recover(request, cancelled), ::testing::KilledBySignal(SIGABRT), "");
  qunsetenv(variable.c_str());
  *started = CutTakeRecovery::tryStartedLine(movie);
  std::ifstream in(CutTakeRecovery::triesFile(recordFile));
  std::stringstream tries;
  tries << in.rdbuf();
  return tries.str();
}

// A crash of the reading is held against the take.
TEST(CutTakeRecoveryDeathTest, ACrashOfTheReadingCountsAgainstTheTake) {
  std::string started;
  const std::string tries = triesAfterACrash("READING", [] { std::abort(); }, &started);
  EXPECT_EQ(tries, started + "\ncrashed\n");
}

// A crash of another thread while the file is read is no doing of the
// file's: the try is one ended from outside, which is not held against it.
TEST(CutTakeRecoveryDeathTest, ACrashElsewhereDoesNotCountAgainstTheTake) {
  std::string started;
  const std::string tries =
      triesAfterACrash("ELSEWHERE", [] { std::thread([] { std::abort(); }).join(); }, &started);
  EXPECT_EQ(tries, started + "\n");
}

}  // namespace
}  // namespace ox
