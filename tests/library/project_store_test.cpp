// Project files on disk: atomic writes, the recent list's rules and the
// project browser's rows.
#include "library/project_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>

#include "library_test_support.h"

namespace ox {
namespace {

namespace fs = std::filesystem;
using namespace ProjectStore;

using testing::writeText;

// Sets both the access and the modification time to `seconds` and fails the test at once if
// `utime` fails; the project rows below are ordered by these times.
void setMtime(const fs::path& p, time_t seconds) {
  utimbuf times{seconds, seconds};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// Builds `n` distinct paths "/p/0" to "/p/n-1" in order; with n = 50 the recent-list test fills
// the list to the size it expects to stay at.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> list;
  for (int i = 0; i < n; ++i) list.push_back("/p/" + std::to_string(i));
  return list;
}

TEST(ProjectStore, AtomicWriteReplacesTheFileAndLeavesNoTemporaryBehind) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / "project.oxproj.json";
  writeText(file, "old contents that are longer than the new ones");
  // The writer returns an optional error, so an empty result means success; the new text is
  // shorter than the old, so a match below shows no old bytes are left past its end.
  EXPECT_FALSE(writeFileAtomically(file, "{\"a\":1}"));
  EXPECT_EQ(readWholeFile(file), "{\"a\":1}");
  int entries = 0;
  // Counting the folder's entries shows the write left nothing beside the target: exactly one
  // entry, the project file itself.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Checks the group-read bit, so the written file is not restricted to its owner.
  EXPECT_TRUE(st.st_mode & S_IRGRP) << "a project file is as readable as any other file";
}

TEST(ProjectStore, FailedWriteReportsAndKeepsTheOldFile) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  // A folder that does not exist: nothing can be written, nothing is made.
  auto error = writeFileAtomically(root / "missing" / "project.oxproj.json", "x");
  // A failed write yields an error, and the message is expected to be non-empty.
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  // The failed write must not create the missing parent folder as a side effect.
  EXPECT_FALSE(fs::exists(root / "missing"));
  // A folder standing where the file should go: the folder survives.
  fs::create_directories(root / "taken");
  // A directory at the target path makes the write report an error instead of replacing the
  // directory.
  EXPECT_TRUE(writeFileAtomically(root / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(root / "taken"));
  // Only "taken" is left in the root, so neither failure left a temporary file or a created folder
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST(ProjectStore, ReadingAMissingFileGivesTheReason) {
  std::string error;
  // On failure `readWholeFile` returns nothing and fills the optional error string with the
  // reason.
  EXPECT_FALSE(readWholeFile("/nonexistent/oxbrill/file.json", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ProjectStore, FolderStructureAndWritability) {
  QTemporaryDir dir;
  const fs::path project = fs::path(dir.path().toStdString()) / "dest" / "Shoot Day 1";
  // The parent "dest" does not exist yet, so creating the structure must also create every missing
  // parent before the three subfolders.
  createProjectFolderStructure(project);
  for (const char* sub : {"Videos", "Screenshots", "Extra"}) EXPECT_TRUE(fs::is_directory(project / sub)) << sub;
  EXPECT_TRUE(isWritableFolder(project / "Videos"));
  // A plain file named like the folder is not a place to record into.
  const fs::path other = fs::path(dir.path().toStdString()) / "other";
  // With a file already at the Videos path, creating the structure cannot put a folder there, and
  // `isWritableFolder` must then answer false for a non-directory.
  writeText(other / "Videos", "not a folder");
  createProjectFolderStructure(other);
  EXPECT_FALSE(isWritableFolder(other / "Videos"));
}

TEST(ProjectStore, PathsAreExpandedAndStandardized) {
  const std::string home = QDir::homePath().toStdString();
  struct Case {
    std::string in, expanded, standardized;
  } cases[] = {
      {"~", home, home},
      {"~/Videos/Oxbrill", home + "/Videos/Oxbrill", home + "/Videos/Oxbrill"},
      {"/a/./b/../c/", "/a/./b/../c/", "/a/c"},
      {"~user/x", "~user/x", "~user/x"},
  };
  // Expansion only replaces a leading "~" or "~/" with the home path and leaves "~user" alone;
  // standardizing drops ".", resolves "..", and removes a trailing slash, so "/a/./b/../c/"
  // becomes "/a/c".
  for (const auto& c : cases) {
    EXPECT_EQ(expandTilde(c.in), c.expanded) << c.in;
    EXPECT_EQ(standardizedPath(expandTilde(c.in)), c.standardized) << c.in;
  }
}

TEST(ProjectStore, RecentListRules) {
  // `listRemembering` returns an optional list; nothing is returned when the path is already
  // first, which means the stored list need not be rewritten.
  EXPECT_FALSE(listRemembering({"/a", "/b"}, "/a")) << "already first: nothing to write";
  // An existing entry moves to the front and the others keep their relative order.
  EXPECT_EQ(*listRemembering({"/a", "/b", "/c"}, "/c"), (std::vector<std::string>{"/c", "/a", "/b"}));
  EXPECT_EQ(*listRemembering({}, "/a"), std::vector<std::string>{"/a"});

  // At 50 entries a new path goes first and the last one, "/p/49", falls off, so the size stays 50
  // and "/p/48" becomes the last.
  auto full = numbered(50);
  auto next = *listRemembering(full, "/new");
  ASSERT_EQ(next.size(), 50u);
  EXPECT_EQ(next.front(), "/new");
  EXPECT_EQ(next.back(), "/p/48") << "the oldest drops off";

  // Moving an entry already in a full list neither grows it nor leaves a second copy behind.
  auto moved = *listRemembering(full, "/p/10");
  EXPECT_EQ(moved.size(), 50u);
  EXPECT_EQ(moved.front(), "/p/10");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "/p/10"), 1);

  // `listReplacing` puts the new path first in place of the old; if the old path is absent it just
  // prepends, so the list can grow past 50, here to 51.
  EXPECT_EQ(listReplacing({"/a", "/b", "/c"}, "/b", "/B"), (std::vector<std::string>{"/B", "/a", "/c"}));
  EXPECT_EQ(listReplacing(full, "/absent", "/n").size(), 51u) << "no cap when renaming";
}

TEST(ProjectStore, RecentListDecoding) {
  struct Case {
    std::string bytes;
    std::vector<std::string> list;
  } cases[] = {
      {R"(["\/a","/b"])", {"/a", "/b"}},
      {"[]", {}},
      {R"({"a":1})", {}},
      {R"(["/a",2])", {}},
      {"not json", {}},
      {"", {}},
  };
  // Anything but a JSON array made only of strings decodes to an empty list: an object, a mixed
  // array, invalid text and empty input alike; "\/" decodes to "/".
  for (const auto& c : cases) EXPECT_EQ(decodeRecentList(c.bytes), c.list) << c.bytes;
  EXPECT_EQ(decodeRecentList(encodeRecentList({"/x/y", "/z"})), (std::vector<std::string>{"/x/y", "/z"}));
  // The encoder escapes forward slashes as "\/", and the decoder takes that back, so the round
  // trip is exact.
  EXPECT_EQ(encodeRecentList({"/x"}), R"(["\/x"])");
}

TEST(ProjectStore, KnownProjectsRows) {
  QTemporaryDir dir;
  const fs::path parent = fs::path(dir.path().toStdString()) / "dest";
  const fs::path elsewhere = fs::path(dir.path().toStdString()) / "elsewhere";
  // Project files hold the take count as text; the counter reads it.
  writeText(parent / "Older" / kProjectFileName, "2");
  writeText(parent / "Newer" / kProjectFileName, "5");
  writeText(parent / "Broken" / kProjectFileName, "garbage");
  // "NoFile" has folders but no project file, and "stray.txt" is a file rather than a folder, so
  // neither may appear as a project.
  writeText(parent / "NoFile" / "Videos" / "x", "");
  writeText(parent / "stray.txt", "1");
  writeText(elsewhere / "Recent" / kProjectFileName, "1");
  writeText(parent / "SameDateA" / kProjectFileName, "0");
  writeText(parent / "SameDateB" / kProjectFileName, "0");
  // Times in seconds: Older 1e9, SameDateA and SameDateB 1.5e9, Newer 1.7e9, Recent 1.8e9; rows
  // are expected newest first, and the two equal times are expected as SameDateB then SameDateA.
  setMtime(parent / "Older" / kProjectFileName, 1000000000);
  setMtime(parent / "Newer" / kProjectFileName, 1700000000);
  setMtime(elsewhere / "Recent" / kProjectFileName, 1800000000);
  setMtime(parent / "SameDateA" / kProjectFileName, 1500000000);
  setMtime(parent / "SameDateB" / kProjectFileName, 1500000000);

  // Accepts only a non-empty run of the digits 0 to 9; any other character gives no count. "0" is
  // still a valid count.
  const ClipCounter counter = [](std::string_view bytes) -> std::optional<std::int64_t> {
    if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::stoll(std::string(bytes));
  };
  // The recent entry for "Newer" is written with a detour; it still counts once.
  const std::vector<std::string> recent = {(elsewhere / "Recent").string(),
                                           (parent / "x" / ".." / "SameDateB").string(),
                                           (parent / "Newer").string() + "/", "/nonexistent/project"};
  // Rows merge the recent paths with the parent's subfolders: "Recent" comes only from the recent
  // list, the detoured and trailing-slash entries match folders already listed, and the
  // nonexistent path yields no row.
  auto rows = knownProjects(recent, parent, counter);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Recent", "Newer", "SameDateB", "SameDateA", "Older"}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].clipCount, 5);
  // The folder URL holds the standardized path, with no trailing slash from the recent entry.
  EXPECT_EQ(rows[1].folderURL.toLocalFile().toStdString(), (parent / "Newer").string());
  ASSERT_TRUE(rows[0].modified);
  // `modified` carries the project file's modification time as Unix seconds.
  EXPECT_DOUBLE_EQ(rows[0].modified->unixSeconds(), 1800000000.0);

  // An unlistable parent leaves the recent paths.
  auto onlyRecent = knownProjects(recent, parent / "missing", counter);
  // With the parent unlistable, only the three recent entries that exist remain: Recent, SameDateB
  // and Newer.
  ASSERT_EQ(onlyRecent.size(), 3u);

  // Told as it is read: each time the rows before and one more, never the
  // broken one; the last time is the whole list.
  std::vector<std::vector<std::string>> told;
  // The callback runs once per successfully counted row with all rows so far; "Broken" triggers no
  // call, so the number of calls equals the number of final rows.
  const auto whole = countedProjects(listedProjects(recent, parent), counter, {}, {},
                                     [&](const std::vector<ProjectSummary>& soFar) {
                                       told.emplace_back();
                                       for (const auto& r : soFar) told.back().push_back(r.name);
                                     });
  ASSERT_TRUE(whole);
  ASSERT_EQ(told.size(), names.size());
  // Each report must be a prefix of the final order, so rows are reported already sorted, one
  // longer each time.
  for (std::size_t i = 0; i < told.size(); ++i)
    EXPECT_EQ(told[i], std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(i) + 1)) << i;
}

}  // namespace
}  // namespace ox
