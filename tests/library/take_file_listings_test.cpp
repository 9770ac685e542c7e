// What a project file lists, kept between searches for a take's owners: each
// search gives what the file on disk lists now, wherever its folder is and
// whatever files have come or gone since it was read.
#include "library/take_file_owners.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <functional>
#include <string>
#include <vector>

#include "library_test_support.h"
#include "library/path_relocation.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace ox {
namespace {

// `project`'s file, saved in `savedIn`, listing `files`.
void writeListing(const QString& project, const QString& savedIn, const std::vector<QString>& files) {
  ProjectSnapshot s;
  s.projectName = QFileInfo(savedIn).fileName().toStdString();
  s.recordingDestinationPath = QFileInfo(savedIn).path().toStdString();
  for (const QString& file : files) {
    Clip c;
    c.name = QFileInfo(file).completeBaseName().toStdString();
    c.fileURL = QUrl::fromLocalFile(file);
    s.clips.push_back(c);
  }
  testing::writeFile(project + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(s).value()));
}

std::vector<std::string> filesOf(const std::vector<TakeFileOwners::ListedTake>& listed) {
  std::vector<std::string> out;
  for (const auto& t : listed) out.push_back(t.file.toStdString());
  return out;
}

// What a fresh read of the file gives (the one reader of what it lists).
std::vector<std::string> readNow(const QString& project) {
  const auto anyTimecode = [](std::string_view) { return std::optional<std::int64_t>(0); };
  std::vector<std::string> out;
  for (const Clip& c : PathRelocation::clipsListedIn(project, anyTimecode))
    if (c.fileURL) out.push_back(QDir::cleanPath(c.fileURL->toLocalFile()).toStdString());
  return out;
}

TEST(TakeFileListings, EachSearchGivesWhatTheFileListsNow) {
  QTemporaryDir dir;
  const QString root = dir.path(), p = root + "/P", other = root + "/Other";
  // Every file kept at once, so the steps below run against kept reads.
  TakeFileOwners::Listings listings(std::chrono::milliseconds(0));
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<QString> expectedFiles;
  };
  const Step steps[] = {
      {"first read", [&] { writeListing(p, p, {other + "/Videos/a.mov"}); }, {other + "/Videos/a.mov"}},
      {"unchanged", [] {}, {other + "/Videos/a.mov"}},
      {"rewritten in place, same size",
       [&] {
         QFile f(p + "/project.oxproj.json");
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         QByteArray bytes = f.readAll();
         const qsizetype at = bytes.indexOf("a.mov");
         ASSERT_GE(at, 0);
         bytes[at] = 'b';
         f.seek(0);
         f.write(bytes);
       },
       {other + "/Videos/b.mov"}},
      {"replaced by a rename", [&] {
         writeListing(root + "/staging", p, {other + "/Videos/c.mov"});
         ASSERT_EQ(::rename(QFile::encodeName(root + "/staging/project.oxproj.json").constData(),
                            QFile::encodeName(p + "/project.oxproj.json").constData()),
                   0);
       },
       {other + "/Videos/c.mov"}},
      // A take listed where no file is points at the one of its name in the
      // project's "Videos"; once a file is at its path again, there.
      {"a missing file found in Videos", [&] {
         writeListing(p, p, {other + "/Videos/d.mov"});
         testing::writeFile(p + "/Videos/d.mov");
       },
       {p + "/Videos/d.mov"}},
      {"the file back at its path", [&] { testing::writeFile(other + "/Videos/d.mov"); }, {other + "/Videos/d.mov"}},
      {"removed", [&] { ASSERT_TRUE(QFile::remove(p + "/project.oxproj.json")); }, {}},
      {"written again", [&] { writeListing(p, p, {p + "/Videos/e.mov"}); }, {p + "/Videos/e.mov"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    std::vector<std::string> expected;
    for (const QString& f : s.expectedFiles) expected.push_back(f.toStdString());
    EXPECT_EQ(filesOf(listings.of(p)), expected);
    EXPECT_EQ(filesOf(listings.of(p)), readNow(p));
  }
  // The folder moved: its takes follow it, read at its new place.
  ASSERT_TRUE(QDir().rename(p, root + "/Moved"));
  EXPECT_EQ(filesOf(listings.of(root + "/Moved")), std::vector<std::string>{(root + "/Moved/Videos/e.mov").toStdString()});
  EXPECT_TRUE(listings.of(p).empty());
}

}  // namespace
}  // namespace ox
