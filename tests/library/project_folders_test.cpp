// Project folder rules: names, where projects live, free names, sizes,
// moved paths and the rewrite of a moved project's file, and the Trash.
#include "library/hard_links.h"
#include "library/path_relocation.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "model/json.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "library_test_support.h"

namespace ox {
namespace {

using namespace ProjectFolders;

using testing::writeFile;

void writeProject(const QString& folder, const ProjectSnapshot& s) {
  writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(s).value()));
}

ProjectSnapshot readProject(const QString& folder) {
  auto bytes = ProjectStore::readWholeFile((folder + "/project.oxproj.json").toStdString());
  EXPECT_TRUE(bytes);
  auto decoded = decodeJSON<ProjectSnapshot>(bytes.value_or(""));
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? decoded.value() : ProjectSnapshot{};
}

Clip clipAt(const QString& path) {
  Clip c;
  c.name = QFileInfo(path).completeBaseName().toStdString();
  c.fileURL = QUrl::fromLocalFile(path);
  return c;
}

TEST(ProjectFolders, NameRulesInOrder) {
  struct Case {
    QString raw;
    std::optional<QString> problem;
  };
  const Case cases[] = {
      {"   \n", "Enter a project name."},
      {"", "Enter a project name."},
      {"a/b", "A project name can't contain / or :."},
      {"a:b", "A project name can't contain / or :."},
      {".hidden", "A project name can't start with a dot."},
      {"./x", "A project name can't contain / or :."},  // the slash rule comes first
      {"Day 1.v2", std::nullopt},
      {"  Shoot  ", std::nullopt},
      {QString(127, QChar(0xE9)) + "a", std::nullopt},  // 255 bytes of UTF-8
      {QString(128, QChar(0xE9)), "A project name can't be longer than 255 bytes."},
      {QString(256, 'x'), "A project name can't be longer than 255 bytes."},
      {"Day\t1", "A project name can't contain control characters."},
      {"Day\n1", "A project name can't contain control characters."},
      {QString("Bell") + QChar(0x07), "A project name can't contain control characters."},
      {QString("Del") + QChar(0x7F) + "x", "A project name can't contain control characters."},
  };
  for (const auto& c : cases) EXPECT_EQ(projectNameProblem(trimmedName(c.raw)), c.problem) << c.raw.toStdString();
  EXPECT_EQ(trimmedName("  Shoot \t\n"), "Shoot");
}

TEST(ProjectFolders, ProjectsRootSkipsAnEnclosingProject) {
  QTemporaryDir dir;
  const QString s = dir.path() + "/S";
  writeFile(s + "/P/project.oxproj.json", "{}");
  EXPECT_EQ(projectsRoot(s + "/P"), s);
  EXPECT_EQ(enclosingProjectFolder(s + "/P/Videos"), s + "/P");
  EXPECT_EQ(enclosingProjectFolder(s), std::nullopt);

  writeFile(s + "/project.oxproj.json", "{}");
  EXPECT_EQ(projectsRoot(s + "/P"), dir.path());
  EXPECT_EQ(enclosingProjectFolder(s + "/P/../Q"), s);
}

// The name the program makes up goes on counting; in the operator's names a
// number is part of the name.
TEST(ProjectFolders, ANumberedNameTakesTheNextFreeNumber) {
  QTemporaryDir dir;
  for (const char* made :
       {"Untitled Project", "Untitled Project 2", "Untitled Project 3", "Day 10", "Day", "Day 2", "Day 3"})
    QDir(dir.path()).mkdir(made);
  struct Case {
    const char* name;
    const char* unique;
  } cases[] = {
      {"Untitled Project", "Untitled Project 4"},
      {"Untitled Project 2", "Untitled Project 4"},
      {"Untitled Project 3", "Untitled Project 4"},
      {"Day 10", "Day 10 2"},
      {"Day 11", "Day 11"},
      {"Day 2", "Day 2 2"},
      {"Day", "Day 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uniqueFolder(c.name, dir.path()), dir.path() + "/" + c.unique) << c.name;
    QString error;
    const auto claimed = claimUniqueFolder(c.name, dir.path(), &error);
    EXPECT_EQ(claimed, dir.path() + "/" + c.unique) << c.name;
    if (claimed) QDir(*claimed).removeRecursively();
  }
}

TEST(ProjectFolders, UniqueFolderCountsFromTwoAndClaimsExclusively) {
  QTemporaryDir dir;
  EXPECT_EQ(uniqueFolder("P copy", dir.path()), dir.path() + "/P copy");
  writeFile(dir.path() + "/P copy");  // a plain file takes the name too
  QDir(dir.path()).mkdir("P copy 2");
  EXPECT_EQ(uniqueFolder("P copy", dir.path()), dir.path() + "/P copy 3");

  QString error;
  auto first = claimUniqueFolder("P copy", dir.path(), &error);
  auto second = claimUniqueFolder("P copy", dir.path(), &error);
  EXPECT_EQ(first, dir.path() + "/P copy 3");
  EXPECT_EQ(second, dir.path() + "/P copy 4");
  EXPECT_TRUE(QFileInfo(*second).isDir());
}

TEST(ProjectFolders, FolderSizeSumsAllocatedBlocks) {
  QTemporaryDir dir;
  writeFile(dir.path() + "/P/a.bin", QByteArray(1000, 'a'));
  writeFile(dir.path() + "/P/.hidden/b.bin", QByteArray(5000, 'b'));
  const auto size = folderSize(dir.path() + "/P");
  EXPECT_GE(size, 6000);
  EXPECT_EQ(size % 512, 0);
  EXPECT_EQ(folderSize(dir.path() + "/missing"), 0);
}

TEST(ProjectFolders, FindProjectFolderLooksOneLevelDownAndSkipsMacResources) {
  QTemporaryDir dir;
  const QString t = dir.path();
  EXPECT_EQ(findProjectFolder(t), std::nullopt);
  writeFile(t + "/__MACOSX/P/project.oxproj.json", "{}");
  writeFile(t + "/A/B/project.oxproj.json", "{}");
  EXPECT_EQ(findProjectFolder(t), std::nullopt);
  writeFile(t + "/P/project.oxproj.json", "{}");
  EXPECT_EQ(findProjectFolder(t), t + "/P");
  writeFile(t + "/project.oxproj.json", "{}");
  EXPECT_EQ(findProjectFolder(t), t);
}

// A copy takes the folder as it stands: files, subfolders and links, never a
// save's temporary file, which is gone by the time anyone opens the copy, nor
// a special file.
TEST(ProjectFolders, CopyLeavesASavesTemporaryFileAndSpecialFilesOut) {
  QTemporaryDir dir;
  const QString from = dir.path() + "/From";
  const QString to = dir.path() + "/To";
  writeFile(from + "/project.oxproj.json", "{}");
  writeFile(from + "/Videos/Clip 001.mov", "movie");
  writeFile(from + "/.project.oxproj.json.oxbrill-tmp-a1B2c3", "{");
  ASSERT_TRUE(QDir().mkpath(from + "/Extra"));
  ASSERT_TRUE(QFile::link("Videos/Clip 001.mov", from + "/link.mov"));
  ASSERT_TRUE(QDir().mkpath(to));
  EXPECT_EQ(copyFolderContents(from, to), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(to + "/project.oxproj.json"));
  EXPECT_TRUE(QFileInfo::exists(to + "/Videos/Clip 001.mov"));
  EXPECT_EQ(QFileInfo(to + "/link.mov").symLinkTarget(), QFileInfo(to + "/Videos/Clip 001.mov").absoluteFilePath());
  EXPECT_FALSE(QFileInfo::exists(to + "/.project.oxproj.json.oxbrill-tmp-a1B2c3"));
  // A named pipe doesn't travel, as in an exported archive; the rest is copied.
  ASSERT_EQ(::mkfifo(QFile::encodeName(from + "/Extra/pipe").constData(), 0600), 0);
  removeFolder(to);
  ASSERT_TRUE(QDir().mkpath(to));
  EXPECT_EQ(copyFolderContents(from, to), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(to + "/Videos/Clip 001.mov"));
  EXPECT_TRUE(QFileInfo(to + "/Extra").isDir());
  EXPECT_FALSE(existsAt(to + "/Extra/pipe"));
  // A source that is not there is an error, not an empty copy.
  EXPECT_NE(copyFolderContents(dir.path() + "/Missing", dir.path() + "/To2"), std::nullopt);
}

// A copy with links asked for, on a drive that makes none: every file is
// copied (its own, same bytes), told as it goes, the project file last.
TEST(ProjectFolders, ALinkedCopyOnADriveWithoutLinksCopiesEveryFileAndItsProjectFileLast) {
  QTemporaryDir dir;
  const QString from = dir.path() + "/From";
  const QString to = dir.path() + "/To";
  writeFile(from + "/project.oxproj.json", "{}");
  writeFile(from + "/Videos/Clip 001.mov", QByteArray(3'000'000, 'a'));
  writeFile(from + "/Videos/Clip 002.mov", QByteArray(20'000'000, 'b'));
  ASSERT_TRUE(QDir().mkpath(to));
  for (const int error : {0, EPERM, EXDEV}) {
    SCOPED_TRACE(error);
    removeFolder(to);
    ASSERT_TRUE(QDir().mkpath(to));
    HardLinks::setLinkForTests(error ? [error](const char*, const char*) {
      errno = error;
      return -1;
    } : std::function<int(const char*, const char*)>{});
    std::int64_t last = 0, total = -1;
    bool projectFileEarly = false;
    const auto progress = [&](std::int64_t copied, std::int64_t all) {
      EXPECT_GT(copied, last);
      last = copied;
      total = all;
      projectFileEarly |= QFileInfo::exists(to + "/project.oxproj.json") &&
                          (QFileInfo(to + "/Videos/Clip 001.mov").size() < 3'000'000 ||
                           QFileInfo(to + "/Videos/Clip 002.mov").size() < 20'000'000);
    };
    EXPECT_EQ(copyFolderContents(from, to, true, progress), std::nullopt);
    for (const char* file : {"/project.oxproj.json", "/Videos/Clip 001.mov", "/Videos/Clip 002.mov"}) {
      QFile a1(from + file), b1(to + file);
      ASSERT_TRUE(a1.open(QIODevice::ReadOnly) && b1.open(QIODevice::ReadOnly)) << file;
      EXPECT_TRUE(a1.readAll() == b1.readAll()) << file;
      struct stat a {}, b {};
      ::stat(QFile::encodeName(from + file).constData(), &a);
      ::stat(QFile::encodeName(to + file).constData(), &b);
      // The project file is always its own; media are linked where links are made.
      const bool linked = error == 0 && std::string(file) != "/project.oxproj.json";
      EXPECT_EQ(a.st_ino == b.st_ino, linked) << file;
    }
    EXPECT_FALSE(projectFileEarly) << "the project file came before the media";
    // Linked media are no copying, in what is copied and in the whole.
    EXPECT_EQ(last, error ? 23'000'002 : 2);
    EXPECT_EQ(total, error ? 23'000'002 : 2);
  }
  HardLinks::setLinkForTests({});
}

TEST(ProjectFolders, RenameNeverReplaces) {
  QTemporaryDir dir;
  QDir(dir.path()).mkdir("A");
  QDir(dir.path()).mkdir("B");  // an empty folder, which a plain rename would replace
  EXPECT_TRUE(renameNoReplace(dir.path() + "/A", dir.path() + "/B"));
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/A"));
  EXPECT_FALSE(renameNoReplace(dir.path() + "/A", dir.path() + "/C"));
  EXPECT_TRUE(QFileInfo(dir.path() + "/C").isDir());
}

TEST(ProjectFolders, TrashMovesIntoTheUsersTrash) {
  QTemporaryDir dir;
  const QByteArray old = qgetenv("XDG_DATA_HOME");
  // The data folder does not exist yet: the Trash is made in it all the same.
  qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
  writeFile(dir.path() + "/Old Project/project.oxproj.json", "{}");
  EXPECT_EQ(moveToTrash(dir.path() + "/Old Project"), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Old Project"));
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/data/Trash/files/Old Project/project.oxproj.json"));

  const auto missing = moveToTrash(dir.path() + "/nothing here");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->isEmpty());
  qputenv("XDG_DATA_HOME", old);
}

TEST(PathRelocation, MovedPathRule) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> moved;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"/old/P/Extra/Overlays/logo.png", "/new/Q/Extra/Overlays/logo.png"},
      {"/old/P/./Extra/../x.png", "/new/Q/x.png"},
      {"/old/P", "/old/P"},                      // the folder itself is not below it
      {"/old/Pictures/x.png", "/old/Pictures/x.png"},  // a prefix of the name only
      {"relative//x.png", "relative//x.png"},    // unchanged exactly as given
  };
  for (const auto& c : cases) EXPECT_EQ(PathRelocation::relocatedPath(c.path, "/old/P/", "/new/Q"), c.moved);
}

TEST(PathRelocation, ClipsFollowTheFolderOrAreFoundInVideos) {
  QTemporaryDir dir;
  const QString t = dir.path();
  writeFile(t + "/elsewhere/keep.mov");
  writeFile(t + "/new/Videos/lost.mov");
  Clip inside = clipAt(t + "/old/Videos/a.mov");
  Clip outside = clipAt(t + "/elsewhere/keep.mov");
  Clip found = clipAt(t + "/gone/lost.mov");
  Clip missing = clipAt(t + "/gone/never.mov");
  Clip noFile;
  noFile.fileURL.reset();
  const auto moved = PathRelocation::relocatedClips(std::vector<Clip>{inside, outside, found, missing, noFile}, t + "/old", t + "/new");
  ASSERT_EQ(moved.size(), 5u);
  EXPECT_EQ(moved[0].fileURL->toLocalFile(), t + "/new/Videos/a.mov");
  EXPECT_EQ(moved[1], outside);
  EXPECT_EQ(moved[2].fileURL->toLocalFile(), t + "/new/Videos/lost.mov");
  EXPECT_EQ(moved[3], missing);
  EXPECT_EQ(moved[4], noFile);
  // Without an old folder only the Videos lookup applies.
  EXPECT_EQ(PathRelocation::relocatedClips(std::vector<Clip>{inside}, std::nullopt, t + "/new")[0], inside);
}

// Timecodes are not the rewrite's business here.
std::optional<std::int64_t> anyTimecodeReads(std::string_view) { return 0; }

TEST(PathRelocation, RewriteNamesTheNewFolderAndMovesStoredPaths) {
  QTemporaryDir dir;
  const QString t = dir.path();
  ProjectSnapshot s;
  s.projectName = "Shoot";
  s.recordingDestinationPath = (t + "/was").toStdString();
  s.clips = {clipAt(t + "/was/Shoot/Videos/A001.mov")};
  s.input1MixSettings.mediaPath = (t + "/was/Shoot/Extra/Overlays/logo.png").toStdString();
  s.input2MixSettings.mediaPath = "/somewhere/else.png";
  writeProject(t + "/now/Shoot 2", s);

  // No origin given: the folder named in the record is where it came from.
  EXPECT_TRUE(PathRelocation::rewriteProjectDatabase(t + "/now/Shoot 2", std::nullopt, anyTimecodeReads));
  auto r = readProject(t + "/now/Shoot 2");
  EXPECT_EQ(r.projectName, "Shoot 2");
  EXPECT_EQ(r.recordingDestinationPath, (t + "/now").toStdString());
  EXPECT_EQ(r.clips[0].fileURL->toLocalFile(), t + "/now/Shoot 2/Videos/A001.mov");
  EXPECT_EQ(r.input1MixSettings.mediaPath, (t + "/now/Shoot 2/Extra/Overlays/logo.png").toStdString());
  EXPECT_EQ(r.input2MixSettings.mediaPath, "/somewhere/else.png");

  // An explicit origin wins over the record.
  QDir().rename(t + "/now/Shoot 2", t + "/now/Renamed");
  EXPECT_TRUE(PathRelocation::rewriteProjectDatabase(t + "/now/Renamed", t + "/now/Shoot 2", anyTimecodeReads));
  EXPECT_EQ(readProject(t + "/now/Renamed").clips[0].fileURL->toLocalFile(), t + "/now/Renamed/Videos/A001.mov");

  writeFile(t + "/broken/project.oxproj.json", "{not json");
  EXPECT_FALSE(PathRelocation::rewriteProjectDatabase(t + "/broken", std::nullopt, anyTimecodeReads));
  EXPECT_FALSE(PathRelocation::rewriteProjectDatabase(t + "/absent", std::nullopt, anyTimecodeReads));
  QFile f(t + "/broken/project.oxproj.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "{not json");
}

}  // namespace
}  // namespace ox
