// A Duplicate from its start to its end, with real takes recorded: the copy
// is the project as it stood when asked, whatever is recorded or deleted
// meanwhile; copying leaves a take's reserve on the drive; a quit stops it;
// its texts say what happened; a copy cut off by a kill goes at the next start.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/clip_library_operations.h"
#include "library/partial_copies.h"
#include "library/removals_under_way.h"
#include "library/project_store.h"
#include "take_ownership_support.h"

namespace ox {
namespace {

class DuplicateUnderWay : public test::TakeOwnershipFixture {
 protected:
  void select(const std::string& name) {
    for (const Clip& c : state_->library().clips())
      if (c.name == name) state_->library().setSelectedClipIDs({c.id});
  }
  std::optional<QString> duplicate(const QString& folder) {
    std::optional<std::optional<QString>> result;
    state_->projects().duplicateProject(folder, [&](const std::optional<QString>& e) { result = e; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(QStringLiteral("never done"));
  }
  QStringList toldSince(int before) const {
    QStringList told;
    const auto& log = state_->notices().noticeLog();  // newest first
    for (int i = 0; i < log.size() - before; ++i) told.prepend(log[i].text);
    return told;
  }
  static QStringList sorted(QStringList list) {
    list.sort();
    return list;
  }
  static QStringList filesIn(const QString& folder) {
    QStringList files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) files << folder + "/" + name;
    return files;
  }
};

TEST_F(DuplicateUnderWay, TheCopyIsTheProjectAsItStoodWhenAskedWhateverIsRecordedOrDeletedMeanwhile) {
  start();
  for (const int linkError : {0, EPERM}) {
    SCOPED_TRACE(linkError ? "a drive without links" : "a drive with links");
    if (linkError) ASSERT_EQ(state_->projects().createNewProject("Card"), std::nullopt);
    recordTake();
    const std::string deleted = recordTake();
    ASSERT_TRUE(state_->waitForSaves());
    const QString source = QDir::cleanPath(state_->projectFolderPath());
    const QStringList asked = test::readProjectFileNames(source + "/project.oxproj.json");
    const QString copy = source + " copy";
    test::HeldCopy hold(copy, linkError);
    std::optional<std::optional<QString>> copied;
    state_->projects().duplicateProject(source, [&](const std::optional<QString>& e) { copied = e; });
    ASSERT_TRUE(hold.waitHeld());

    // The Delete's question comes while the copy is under way.
    select(deleted);
    std::optional<std::optional<TakeFileOwners::Kept>> question;
    QObject context;
    state_->clipLibrary().whatDeleteKeeps(&context,
                                          [&](const std::optional<TakeFileOwners::Kept>& k) { question = k; });
    EXPECT_TRUE(test::waitUntil([&] { return question.has_value(); }, 20000)) << "the question waited for the copy";
    state_->clipLibrary().deleteSelectedClips();
    // R during the copy: the take records whole into the source.
    const std::string recorded = recordTake();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_FALSE(copied.has_value());
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
    ASSERT_EQ(*copied, std::nullopt) << copied->value_or("").toStdString();

    // It lists exactly the takes listed when it was asked for, and holds exactly their files.
    const QString file = copy + "/project.oxproj.json";
    EXPECT_EQ(sorted(test::readProjectFileNames(file)), sorted(asked));
    EXPECT_EQ(sorted(test::readProjectFileFiles(file)), sorted(filesIn(copy + "/Videos")));
    const auto copyID = ProjectStore::projectIDIn(copy.toStdString());
    EXPECT_TRUE(copyID && copyID != ProjectStore::projectIDIn(source.toStdString()))
        << "the copy is a project of its own";
    EXPECT_TRUE(test::readProjectFileNames(source + "/project.oxproj.json").contains(QString::fromStdString(recorded)));
    EXPECT_TRUE(test::waitUntil(
        [&] { return !QFileInfo::exists(source + "/Videos/" + QString::fromStdString(deleted) + ".mov"); }))
        << "the delete never removed the source's file";
  }
}

// Copying (no links) leaves the drive a take's reserve above the copy, or is
// refused before it starts with both sizes; linking needs no room.
TEST_F(DuplicateUnderWay, CopyingIsRefusedWhenItWouldLeaveLessThanATakesReserve) {
  start();
  recordTake();
  recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());
  std::int64_t bytes = 0;
  for (const QString& f : filesIn(source + "/Videos")) bytes += QFileInfo(f).size();
  const std::int64_t reserve = RecordingControl::kMinFreeBytesToStart;
  struct Case {
    int linkError;
    std::int64_t free;
    bool refused;
  } cases[] = {{EPERM, reserve + bytes - 1, true}, {EPERM, reserve + bytes, false}, {0, 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.linkError) + " " + std::to_string(c.free));
    HardLinks::setLinkForTests(c.linkError ? test::linkFailingWith(c.linkError) : nullptr);
    freeBytes_ = c.free;
    const auto result = duplicate(source);
    if (!c.refused) {
      EXPECT_EQ(result, std::nullopt) << result.value_or("").toStdString();
      ProjectFolders::removeFolder(source + " copy");
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->startsWith("Couldn't duplicate “Day 1”: ")) << result->toStdString();
    ASSERT_LT(bytes, 1000);
    EXPECT_TRUE(result->contains(QString::number(bytes) + " bytes")) << result->toStdString();
    EXPECT_TRUE(result->contains("3.0 GB")) << result->toStdString();
    EXPECT_FALSE(ProjectFolders::existsAt(source + " copy"));
  }
}

// Copying watches the drive's free space as it writes (a take recording on
// the same drive meanwhile takes its share): it stops before a piece that
// would leave less than a take's reserve, removes what it copied and tells
// it by the copy's drive, with the sizes.
TEST_F(DuplicateUnderWay, ACopyStopsBeforeItWouldTakeTheDriveUnderATakesReserve) {
  const std::int64_t reserve = RecordingControl::kMinFreeBytesToStart;
  constexpr std::int64_t kTake = 20'000'000;
  std::atomic<std::int64_t> before{0};  // free when the copy was asked for
  std::mutex mutex;
  std::vector<std::int64_t> answers;  // what the drive answered once the copy wrote
  QString copy;
  const auto bytesIn = [](const QString& folder) {
    std::int64_t bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) bytes += QFileInfo(it.next()).size();
    return bytes;
  };
  // A real drive: what the copy wrote is no longer free, and once it has
  // begun writing, a take recording beside it has used 30 MB.
  freeSpaceAt_ = [&](const QString&) -> std::optional<std::int64_t> {
    const std::int64_t written = copy.isEmpty() ? 0 : bytesIn(copy + "/Videos");
    const std::int64_t free = before.load() - written - (written > 0 ? 30'000'000 : 0);
    if (written > 0) {
      std::lock_guard lock(mutex);
      answers.push_back(free);
    }
    return free;
  };
  before = 500'000'000'000;
  start();
  for (int i = 0; i < 3; ++i) recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());
  for (const QString& f : filesIn(source + "/Videos")) test::writeFile(f, QByteArray(kTake, 'x'));
  HardLinks::setLinkForTests(test::linkFailingWith(EPERM));
  // Room for the copy and the reserve when it starts, and a megabyte more.
  before = reserve + 3 * kTake + 1'000'000;
  copy = source + " copy";
  const int told = state_->notices().noticeLog().size();
  const auto result = duplicate(source);
  ASSERT_TRUE(result) << "the copy went on into the reserve";
  static const QRegularExpression stopped(
      QStringLiteral("^Couldn't duplicate “Day 1”: stopped with [0-9.]+ MB of 60.0 MB copied, to keep 3.0 GB free for "
                     "recording on .+ \\(the drive that holds “Day 1 copy”, 3.0 GB free now\\); the partial copy is "
                     "removed$"));
  EXPECT_TRUE(stopped.match(*result).hasMatch()) << result->toStdString();
  EXPECT_FALSE(ProjectFolders::existsAt(copy)) << "the partial copy stayed";
  EXPECT_FALSE(toldSince(told).filter("Duplicating “Day 1” into “Day 1 copy”: stopped with ").isEmpty())
      << toldSince(told).join("\n").toStdString();
  std::lock_guard lock(mutex);
  ASSERT_GT(answers.size(), 1u) << "the free space was not watched while it copied";
  for (const std::int64_t free : answers) EXPECT_GE(free, reserve) << "the copy took the drive under the reserve";
}

// A take deleted while a copy reads its file: its file goes once the copy is
// done, also when the run ends first. A quit that stops the copy removes it;
// a killed run leaves a note the next start acts on, removing only files in
// the noted project that no project lists.
TEST_F(DuplicateUnderWay, ATakesFileDeletedDuringACopyGoesEvenWhenTheRunEndsFirst) {
  namespace fs = std::filesystem;
  start();
  const std::string kept = recordTake();
  const std::string deleted = recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());
  const QString keptFile = source + "/Videos/" + QString::fromStdString(kept) + ".mov";
  const QString deletedFile = source + "/Videos/" + QString::fromStdString(deleted) + ".mov";
  const QString notes = support_ + "/" + RemovalsUnderWay::kNotesFolderName;
  const fs::path saved = (dir_.path() + "/at the kill").toStdString();
  const auto deleteDuringACopy = [&](const QString& file, const std::function<void(test::HeldCopy&)>& meanwhile) {
    test::HeldCopy hold(source + " copy", EPERM);
    state_->projects().duplicateProject(source, [](const std::optional<QString>&) {});
    ASSERT_TRUE(hold.waitHeld());
    select(QFileInfo(file).completeBaseName().toStdString());
    state_->clipLibrary().deleteSelectedClips();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_TRUE(QFileInfo(file).isFile()) << "removed while the copy reads it";
    meanwhile(hold);
  };

  // Killed: what the disk holds at the kill is what the next start finds.
  deleteDuringACopy(deletedFile, [&](test::HeldCopy& hold) {
    fs::create_directories(saved / "notes");
    QDir().mkpath(notes);
    fs::copy(notes.toStdString(), saved / "notes", fs::copy_options::recursive);
    fs::copy_file(deletedFile.toStdString(), saved / "take.mov");
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return !state_->projects().copying(); }));
  });
  state_.reset();
  ProjectFolders::removeFolder(source + " copy");
  fs::copy_file(saved / "take.mov", deletedFile.toStdString(), fs::copy_options::overwrite_existing);
  fs::copy(saved / "notes", notes.toStdString(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Notes naming a take still listed, a file outside the project, a folder that is no project.
  const QString outside = dir_.path() + "/elsewhere/Clip 009.mov";
  test::writeFile(outside, "someone's");
  const QString notProject = root_ + "/No Project/Videos/Clip 001.mov";
  test::writeFile(notProject, "someone's");
  test::writeFile(notes + "/listed.json", QJsonDocument(QJsonObject{{"folder", source},
                                                                    {"takes", QJsonArray{QJsonObject{{"file", keptFile}},
                                                                                         QJsonObject{{"file", outside}}}}})
                                              .toJson());
  test::writeFile(notes + "/no-project.json",
                  QJsonDocument(QJsonObject{{"folder", root_ + "/No Project"},
                                            {"takes", QJsonArray{QJsonObject{{"file", notProject}}}}})
                      .toJson());
  start();
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(deletedFile); }))
      << "the file of a take deleted before the kill stayed, listed by no project";
  EXPECT_TRUE(test::waitUntil([&] { return QDir(notes).isEmpty(); })) << "notes stayed";
  for (const QString& f : {keptFile, outside, notProject}) EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();

  // Quit: the copy stopped, the run ends with the file removed and no note.
  const std::string another = recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString anotherFile = source + "/Videos/" + QString::fromStdString(another) + ".mov";
  deleteDuringACopy(anotherFile, [&](test::HeldCopy& hold) {
    QTimer::singleShot(0, [&hold] { hold.release(); });
    state_->recording().prepareForTermination(30);
  });
  EXPECT_FALSE(QFileInfo::exists(anotherFile)) << "the quit ended with the deleted take's file listed by no project";
  EXPECT_TRUE(QDir(notes).isEmpty());
  EXPECT_TRUE(QFileInfo(keptFile).isFile());
}

// A quit during a copy says so, stops it and ends with the partial copy gone.
TEST_F(DuplicateUnderWay, QuitDuringACopyNamesItAndEndsItWithThePartialCopyRemoved) {
  start();
  recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());
  test::HeldCopy hold(source + " copy", EPERM);
  std::optional<std::optional<QString>> copied;
  state_->projects().duplicateProject(source, [&](const std::optional<QString>& e) { copied = e; });
  ASSERT_TRUE(hold.waitHeld());
  const auto question = state_->recording().quitProblem();
  ASSERT_TRUE(question.has_value()) << "the quit question doesn't tell of the copy";
  EXPECT_TRUE(question->startsWith("A copy of “Day 1” is being made. Quitting now stops it")) << question->toStdString();
  // Released once the run's end has begun: the copy stops at its next piece.
  QTimer::singleShot(0, [&hold] { hold.release(); });
  state_->recording().prepareForTermination(30);
  EXPECT_FALSE(ProjectFolders::existsAt(source + " copy")) << "the run ended with a partial copy";
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(copied->value_or("").contains("stopped")) << copied->value_or("").toStdString();
}

TEST_F(DuplicateUnderWay, TheCopysTextsSayLinksOrACopyInOnePercentAndSizeAndNameTheCopysDrive) {
  start();
  for (int i = 0; i < 3; ++i) recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());

  int before = state_->notices().noticeLog().size();
  ASSERT_EQ(duplicate(source), std::nullopt);
  QStringList told = toldSince(before);
  EXPECT_TRUE(told.filter("Duplicating “Day 1” into “Day 1 copy”: the drive makes links").size() == 1)
      << told.join("\n").toStdString();
  EXPECT_TRUE(told.filter("makes no links").isEmpty()) << told.join("\n").toStdString();

  // The whole comes to about 1.16 MB: told rounded, it reads 1.2 MB, which
  // the last share must read too (not 1.1 MB, rounded down, at 100%).
  {
    namespace fs = std::filesystem;
    std::uintmax_t held = 0;
    for (const auto& e : fs::recursive_directory_iterator(source.toStdString()))
      if (e.is_regular_file()) held += e.file_size();
    ASSERT_LT(held, 1'160'000u);
    std::ofstream(source.toStdString() + "/Extra/padding.bin", std::ios::binary)
        << std::string(1'160'000 - held, 'x');
  }
  HardLinks::setLinkForTests(test::linkFailingWith(EPERM));
  before = state_->notices().noticeLog().size();
  ASSERT_EQ(duplicate(source), std::nullopt);
  told = toldSince(before).filter("Duplicating");
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(told.front().contains("the drive makes no links")) << told.front().toStdString();
  static const QRegularExpression progress(QStringLiteral("(\\d+)% copied \\((.+) of (.+)\\)\\.$"));
  QString last;
  for (const QString& line : told) {
    EXPECT_TRUE(line.startsWith("Duplicating “Day 1” into “Day 1 copy 2”: ")) << line.toStdString();
    const auto m = progress.match(line);
    if (!m.hasMatch()) continue;
    // The part is told in the whole's unit.
    EXPECT_EQ(m.captured(1) == "100", m.captured(2).section(' ', 0, 0) == m.captured(3).section(' ', 0, 0))
        << line.toStdString();
    last = m.captured(1);
  }
  EXPECT_EQ(last, "100");

  // A full drive is told by the copy's drive, not the original's files.
  test::FailingDrive full(source + " copy 3/Videos", ENOSPC);
  const auto failed = duplicate(source);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->contains("that holds “Day 1 copy 3” is full")) << failed->toStdString();
  EXPECT_FALSE(failed->contains(source + "/")) << failed->toStdString();
  EXPECT_FALSE(ProjectFolders::existsAt(source + " copy 3"));
}

// What a kill during a copy leaves (the copy's folder with part of its files,
// the program's own folder as it was) is removed and told at the next start,
// and the next Duplicate takes its name. Folders the program has no note of
// stay, a marker in them or not.
TEST_F(DuplicateUnderWay, ACopyCutOffByAKillIsRemovedAtTheNextStartAndLeavesItsName) {
  namespace fs = std::filesystem;
  start();
  const std::string take = recordTake();
  ASSERT_TRUE(state_->waitForSaves());
  const QString source = QDir::cleanPath(state_->projectFolderPath());
  const QString copy = source + " copy";
  const fs::path saved = (dir_.path() + "/at the kill").toStdString();
  {
    test::HeldCopy hold(copy, EPERM);
    std::optional<std::optional<QString>> copied;
    state_->projects().duplicateProject(source, [&](const std::optional<QString>& e) { copied = e; });
    ASSERT_TRUE(hold.waitHeld());
    fs::create_directories(saved);
    fs::copy(copy.toStdString(), saved / "copy", fs::copy_options::recursive);
    fs::copy((support_ + "/" + PartialCopies::kNotesFolderName).toStdString(), saved / "notes",
             fs::copy_options::recursive);
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
  }
  state_.reset();
  ProjectFolders::removeFolder(copy);
  fs::copy(saved / "copy", copy.toStdString(), fs::copy_options::recursive);
  fs::copy(saved / "notes", (support_ + "/" + PartialCopies::kNotesFolderName).toStdString(),
           fs::copy_options::recursive);
  test::writeFile(copy + "/Videos/" + QString::fromStdString(take) + ".mov", "part of it");
  // Its own file is written before the takes it refers to in another
  // project are brought in: a copy with it is not whole until unmarked.
  fs::copy_file((source + "/project.oxproj.json").toStdString(), (copy + "/project.oxproj.json").toStdString());
  const QString forged = source + " copy 7";
  test::writeFile(forged + "/.oxbrill-copy-under-way", "a marker");
  test::writeFile(forged + "/Videos/Clip 001.mov", "someone's");
  test::writeFile(root_ + "/No Project/Videos/Clip 001.mov", "someone's");

  start();
  EXPECT_FALSE(ProjectFolders::existsAt(copy)) << "the partial copy stayed";
  EXPECT_EQ(state_->notices().noticeLog().size() > 0 &&
                !toldSince(0).filter("Removed “Day 1 copy” from " + root_ + ": a Duplicate cut off").isEmpty(),
            true)
      << toldSince(0).join("\n").toStdString();
  EXPECT_TRUE(QFileInfo(forged + "/Videos/Clip 001.mov").isFile());
  EXPECT_TRUE(QFileInfo(root_ + "/No Project/Videos/Clip 001.mov").isFile());
  ASSERT_EQ(duplicate(source), std::nullopt);
  EXPECT_TRUE(QFileInfo(copy + "/project.oxproj.json").isFile()) << "the next copy took another name";
}

}  // namespace
}  // namespace ox
