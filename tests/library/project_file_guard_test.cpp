// Writes over a project file: another program's write that lands at any
// moment of a save is never replaced unread, and a drive without rename flags
// or links still takes a new project's first save.
#include "library/project_file_guard.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "library/hard_links.h"
#include "library/project_store.h"
#include "library_test_support.h"

namespace ox {
namespace {

namespace fs = std::filesystem;
using ProjectStore::DriveCalls;
using ProjectStore::readWholeFile;
using ProjectStore::RenameCheck;
using ProjectStore::RenameVerdict;
using testing::writeText;

// Another program's save: its own temporary file renamed over the file, or
// the file rewritten in place.
enum class ForeignWay { renamed, inPlace };

void foreignWrite(const fs::path& file, const std::string& bytes, ForeignWay way) {
  const fs::path target = way == ForeignWay::renamed ? fs::path(file.string() + ".other-program") : file;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (way == ForeignWay::renamed) {
    ASSERT_EQ(::rename(target.c_str(), file.c_str()), 0) << std::strerror(errno);
  }
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A drive played on the real one: rename flags and links answered as such a
// drive answers them, and a hook around each rename call.
struct PlayedDrive {
  bool exchanges = true;
  bool noReplace = true;
  int linkError = 0;  // 0: links work
  std::function<void(unsigned int flags, bool done)> around;

  DriveCalls calls() {
    return {[this](const char* from, const char* to, unsigned int flags) {
              if (around) around(flags, false);
              int result;
              if ((flags == RENAME_EXCHANGE && !exchanges) || (flags == RENAME_NOREPLACE && !noReplace)) {
                errno = EINVAL;
                result = -1;
              } else {
                result = ProjectStore::systemDriveCalls().renameat2(from, to, flags);
              }
              const int err = errno;
              if (around && result == 0) around(flags, true);
              errno = err;
              return result;
            },
            [this](const char* from, const char* to) {
              if (linkError) {
                errno = linkError;
                return -1;
              }
              return ProjectStore::systemDriveCalls().link(from, to);
            }};
  }
};

// The moments of a save at which another program's write may land.
enum class Moment {
  beforeTheCheck,        // during the fsync
  beforeTheExchange,     // after the look before the rename
  afterTheExchange,      // before what came out is judged
  beforeAndAfterTheExchange,  // twice: the second lands on the new file's place
  afterTheJudging,       // the save has succeeded
};

const char* nameOf(Moment m) {
  switch (m) {
    case Moment::beforeTheCheck: return "before the check";
    case Moment::beforeTheExchange: return "between the check and the exchange";
    case Moment::afterTheExchange: return "between the exchange and the judging";
    case Moment::beforeAndAfterTheExchange: return "before and after the exchange";
    case Moment::afterTheJudging: return "after the judging";
  }
  return "";
}

TEST(ProjectFileGuard, AWriteLandingAtAnyStepOfASaveIsNeverReplacedUnread) {
  struct Case {
    Moment moment;
    bool saveLands;  // the foreign write came after the save's own rename
  } cases[] = {
      {Moment::beforeTheCheck, false},           {Moment::beforeTheExchange, false},
      {Moment::afterTheExchange, true},          {Moment::beforeAndAfterTheExchange, false},
      {Moment::afterTheJudging, true},
  };
  // A foreign content of the basis's own size is told apart by its bytes alone.
  for (const bool sameSize : {false, true}) {
  for (const ForeignWay way : {ForeignWay::renamed, ForeignWay::inPlace}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way == ForeignWay::renamed ? "renamed" : "in place") + ", " + nameOf(c.moment) +
                   (sameSize ? ", the basis's size" : ""));
      QTemporaryDir dir;
      const fs::path file = fs::path(dir.path().toStdString()) / ProjectStore::kProjectFileName;
      const std::string basis = "{\"the\":\"basis\",\"padding\":\"....\"}", mine = "{\"mine\":true}";
      writeText(file, basis);
      std::string last;  // the newest foreign content
      int written = 0;
      const auto land = [&] {
        last = "{\"other program\":" + std::to_string(++written) + "}";
        if (sameSize) last.insert(last.size() - 1, std::string(basis.size() - last.size() - 6, ' ') + ",\"x\":1");
        ASSERT_EQ(last.size() == basis.size(), sameSize);
        foreignWrite(file, last, way);
      };
      PlayedDrive drive;
      bool exchanged = false;
      drive.around = [&](unsigned int flags, bool done) {
        if (flags != RENAME_EXCHANGE || exchanged) return;
        if (!done && (c.moment == Moment::beforeTheExchange || c.moment == Moment::beforeAndAfterTheExchange)) land();
        if (done) {
          exchanged = true;
          if (c.moment == Moment::afterTheExchange || c.moment == Moment::beforeAndAfterTheExchange) land();
        }
      };
      const DriveCalls calls = drive.calls();
      std::optional<ProjectFileGuard::Check> refusal;
      const auto error = ProjectFileGuard::writeOver(
          file.string(), mine, ProjectFileGuard::holding(basis),
          [&](const std::string& path, std::string_view bytes, const RenameCheck& rename) {
            return ProjectStore::writeFileAtomically(
                path, bytes,
                [&](const std::string& temporary) -> RenameVerdict {
                  if (c.moment == Moment::beforeTheCheck) land();
                  RenameVerdict verdict = rename(temporary);
                  if (c.moment == Moment::afterTheJudging && verdict.judgeTakenOut)
                    verdict.judgeTakenOut = [inner = verdict.judgeTakenOut, &land](const std::string& out) {
                      auto judged = inner(out);
                      land();
                      return judged;
                    };
                  return verdict;
                },
                calls);
          },
          &refusal);
      EXPECT_EQ(readWholeFile(file), last) << "the newest foreign write is at the file";
      EXPECT_EQ(!error, c.saveLands) << error.value_or("");
      EXPECT_EQ(refusal.has_value(), !c.saveLands);
      if (refusal) {
        EXPECT_EQ(refusal->verdict, ProjectFileGuard::Verdict::other);
      }
      EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{ProjectStore::kProjectFileName})
          << "no temporary file left";
    }
  }
  }
}

// Another program writes the file at random moments while saves run, on a
// thread of its own: whatever moment its write lands at, it is at the file
// once both are done. A save takes about as long as `sampleSave` measures;
// the writes land anywhere within one and a half of that.
void expectNoForeignWriteReplaced(std::size_t bytes, int rounds) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / ProjectStore::kProjectFileName;
  const auto filled = [bytes](const std::string& head) {
    std::string s = head;
    s.resize(bytes, ' ');
    return s;
  };
  const std::string basis = filled("{\"the\":\"basis\"}");
  std::mt19937 random(std::random_device{}());
  // How long a save takes here and now.
  std::chrono::nanoseconds saveTime{0};
  for (int i = 0; i < 3; ++i) {
    writeText(file, basis);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(ProjectFileGuard::writeOver(file.string(), filled("{\"sample\":1}"), ProjectFileGuard::holding(basis),
                                             ProjectFileGuard::atomicWriter()));
    saveTime = std::max(saveTime, std::chrono::steady_clock::now() - started);
  }
  int replaced = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    writeText(file, basis);
    const std::string mine = filled("{\"mine\":" + std::to_string(round) + "}");
    const std::string foreign = filled("{\"other program\":" + std::to_string(round) + "}");
    const auto delay = std::chrono::nanoseconds(
        std::uniform_int_distribution<std::int64_t>(0, saveTime.count() * 3 / 2)(random));
    // Written beforehand: its rename is the moment it lands.
    const fs::path prepared = file.string() + ".other-program";
    writeText(prepared, foreign);
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) std::this_thread::yield();
      const auto at = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < at) std::this_thread::yield();
      EXPECT_EQ(::rename(prepared.c_str(), file.c_str()), 0) << std::strerror(errno);
    });
    go = true;
    const auto error = ProjectFileGuard::writeOver(file.string(), mine, ProjectFileGuard::holding(basis),
                                                   ProjectFileGuard::atomicWriter());
    other.join();
    if (error) ++refused;
    const auto now = readWholeFile(file);
    if (now != foreign) {
      ++replaced;
      ADD_FAILURE() << "round " << round << ": the foreign write landing " << delay.count() / 1000
                    << " µs into the save was replaced (save " << (error ? "refused: " + *error : "landed") << ")";
    }
  }
  EXPECT_EQ(replaced, 0) << "of " << rounds << " (" << refused << " saves refused)";
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{ProjectStore::kProjectFileName});
}

TEST(ProjectFileGuard, AnotherProgramWritingAtRandomMomentsIsNeverReplacedUnread) {
  {
    SCOPED_TRACE("4 KB");
    expectNoForeignWriteReplaced(4 << 10, 150);
  }
  {
    SCOPED_TRACE("4 MB");
    expectNoForeignWriteReplaced(4 << 20, 20);
  }
}

// A drive without rename flags: a new project's file goes in only where
// nothing is, through a link, else looked at and renamed, whatever link()
// answers but "there is a file there"; over a file, the check before the
// rename is all such a drive allows.
TEST(ProjectFileGuard, ADriveWithoutRenameFlagsOrLinksTakesANewProjectsFile) {
  struct Case {
    const char* what;
    int linkError;
  } cases[] = {{"links", 0},           {"EPERM (FAT)", EPERM},          {"ENOSYS (FUSE)", ENOSYS},
               {"EXDEV", EXDEV},       {"EOPNOTSUPP", EOPNOTSUPP},     {"EMLINK", EMLINK},
               {"EACCES", EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / ProjectStore::kProjectFileName;
    PlayedDrive drive;
    drive.exchanges = drive.noReplace = false;
    drive.linkError = c.linkError;
    const DriveCalls calls = drive.calls();
    const auto writer = [&](const std::string& path, std::string_view bytes, const RenameCheck& rename) {
      return ProjectStore::writeFileAtomically(path, bytes, rename, calls);
    };
    // New: nothing there.
    EXPECT_EQ(ProjectFileGuard::writeOver(file.string(), "first", ProjectFileGuard::nothingThere(), writer),
              std::nullopt);
    EXPECT_EQ(readWholeFile(file), "first");
    // Over its own: the closest check allows it.
    EXPECT_EQ(ProjectFileGuard::writeOver(file.string(), "second", ProjectFileGuard::holding("first"), writer),
              std::nullopt);
    EXPECT_EQ(readWholeFile(file), "second");
    // Another's: refused, kept, whatever its size (one of the basis's size
    // is read right before the rename).
    for (const std::string theirs : {"another program's", "SECOND"}) {
      writeText(file, theirs);
      EXPECT_TRUE(ProjectFileGuard::writeOver(file.string(), "third", ProjectFileGuard::holding("second"), writer));
      EXPECT_EQ(readWholeFile(file), theirs);
    }
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{ProjectStore::kProjectFileName});
  }
}

// link() saying a file is at the name is the one answer that is about the
// name, not the drive: the file that came there is kept.
TEST(ProjectFileGuard, AFileThatCameWhereNothingWasIsKept) {
  struct Case {
    const char* what;
    bool noReplace;
    int linkError;
  } cases[] = {{"a drive with rename flags", true, 0},
               {"a drive with links alone", false, 0},
               {"a drive with neither", false, ENOSYS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / ProjectStore::kProjectFileName;
    PlayedDrive drive;
    drive.noReplace = c.noReplace;
    drive.linkError = c.linkError;
    drive.around = [&](unsigned int, bool done) {
      if (!done) foreignWrite(file, "came meanwhile", ForeignWay::renamed);
    };
    const DriveCalls calls = drive.calls();
    const auto error = ProjectFileGuard::writeOver(
        file.string(), "mine", ProjectFileGuard::nothingThere(),
        [&](const std::string& path, std::string_view bytes, const RenameCheck& rename) {
          return ProjectStore::writeFileAtomically(path, bytes, rename, calls);
        });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::strerror(EEXIST));
    EXPECT_EQ(readWholeFile(file), "came meanwhile");
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{ProjectStore::kProjectFileName});
  }
  for (const int error : {EEXIST, EPERM, ENOSYS, EXDEV, EOPNOTSUPP, ENOTSUP, EMLINK, EIO})
    EXPECT_EQ(HardLinks::linkRefusedByDrive(error), error != EEXIST) << std::strerror(error);
}

}  // namespace
}  // namespace ox
