// Project zip archives: export with and without media, re-import, and
// archives built to escape the folder they are unpacked into.
#include "library/project_archive.h"
#include "library/project_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <map>

namespace ox {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every item below `folder`: files with their bytes, folders as "<dir>".
std::map<QString, QByteArray> treeOf(const QString& folder) {
  std::map<QString, QByteArray> tree;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    tree[QDir(folder).relativeFilePath(path)] = it.fileInfo().isDir() ? QByteArray("<dir>") : readFile(path);
  }
  return tree;
}

std::vector<std::string> entriesOf(const QString& zip) {
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, QFile::encodeName(zip).constData(), 16384), ARCHIVE_OK);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  return names;
}

struct FakeEntry {
  std::string name;
  std::string data;    // file contents
  std::string linkTo;  // a link when set
};
FakeEntry file(std::string name, std::string data = "{}") { return {std::move(name), std::move(data), {}}; }
FakeEntry link(std::string name, std::string target) { return {std::move(name), {}, std::move(target)}; }

void writeZip(const QString& path, const std::vector<FakeEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const auto& f : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    if (!f.linkTo.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, f.linkTo.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(f.data.size()));
    }
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    if (!f.data.empty()) archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTmp_ = qgetenv("TMPDIR");
    QDir().mkpath(dir_.path() + "/tmp");
    qputenv("TMPDIR", (dir_.path() + "/tmp").toUtf8());
    project_ = dir_.path() + "/projects/Shoot";
    writeFile(project_ + "/project.oxproj.json", "{\"projectName\":\"Shoot\"}");
    writeFile(project_ + "/Videos/A001.mov", QByteArray(4000, 'v') + "end-of-take");
    writeFile(project_ + "/Extra/Overlays/logo.png", "png");
    writeFile(project_ + "/.hidden", "h");
    QDir().mkpath(project_ + "/Screenshots");
    root_ = dir_.path() + "/root";
  }
  void TearDown() override { qputenv("TMPDIR", oldTmp_); }

  QTemporaryDir dir_;
  QByteArray oldTmp_;
  QString project_;
  QString root_;
};

TEST_F(ArchiveTest, ExportWithMediaRoundTripsAndStoresEntries) {
  const QString zip = dir_.path() + "/Shoot.zip";
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, true), std::nullopt);
  const auto names = entriesOf(zip);
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_EQ(n.rfind("Shoot/", 0), 0u) << n;
  // Stored, not deflated: the take's bytes stand in the archive as they are.
  EXPECT_TRUE(readFile(zip).contains(QByteArray(4000, 'v') + "end-of-take"));

  const auto imported = ProjectArchive::importProject(zip, root_);
  ASSERT_EQ(imported.error, std::nullopt);
  EXPECT_EQ(imported.destination, root_ + "/Shoot");
  EXPECT_EQ(imported.movedFrom, std::nullopt);
  EXPECT_EQ(treeOf(root_ + "/Shoot"), treeOf(project_));
  // Nothing unpacked stays behind.
  EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty());

  // The same archive again lands under the next free name.
  EXPECT_EQ(ProjectArchive::importProject(zip, root_).destination, root_ + "/Shoot 2");
}

TEST_F(ArchiveTest, ExportWithoutMediaKeepsAnEmptyVideosFolder) {
  const QString zip = dir_.path() + "/Shoot.zip";
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, false), std::nullopt);
  const auto names = entriesOf(zip);
  EXPECT_NE(std::find(names.begin(), names.end(), "Shoot/Videos/"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Shoot/project.oxproj.json"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Shoot/Videos/A001.mov"), names.end());

  const auto imported = ProjectArchive::importProject(zip, root_);
  ASSERT_TRUE(imported.destination);
  auto expected = treeOf(project_);
  expected.erase("Videos/A001.mov");
  EXPECT_EQ(treeOf(*imported.destination), expected);
  // The source project keeps its media.
  EXPECT_TRUE(QFileInfo::exists(project_ + "/Videos/A001.mov"));
}

TEST_F(ArchiveTest, ExportReplacesAFileOnlyOnSuccessAndNeverAFolder) {
  const QString zip = dir_.path() + "/Shoot.zip";
  writeFile(zip, "old archive");
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, false), std::nullopt);
  EXPECT_FALSE(entriesOf(zip).empty());

  const auto failed = ProjectArchive::exportProject(dir_.path() + "/no such project", zip, false);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->startsWith("Export failed: ")) << failed->toStdString();
  EXPECT_FALSE(entriesOf(zip).empty());  // the earlier archive is still whole

  const QString folder = dir_.path() + "/Folder.zip";
  writeFile(folder + "/keep.txt", "keep");
  EXPECT_TRUE(ProjectArchive::exportProject(project_, folder, true));
  EXPECT_EQ(readFile(folder + "/keep.txt"), "keep");
  // No partial archive is left beside the targets.
  for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
}

TEST_F(ArchiveTest, ImportFromAFolderOrProjectFileCopiesAndKeepsTheSource) {
  const auto fromFile = ProjectArchive::importProject(project_ + "/project.oxproj.json", root_);
  ASSERT_EQ(fromFile.error, std::nullopt);
  EXPECT_EQ(fromFile.movedFrom, project_);
  EXPECT_EQ(treeOf(*fromFile.destination), treeOf(project_));
  const auto fromFolder = ProjectArchive::importProject(project_, root_);
  EXPECT_EQ(fromFolder.destination, root_ + "/Shoot 2");
  EXPECT_TRUE(QFileInfo::exists(project_ + "/project.oxproj.json"));

  QDir().mkpath(dir_.path() + "/Plain");
  EXPECT_EQ(ProjectArchive::importProject(dir_.path() + "/Plain", root_).error,
            "Import failed: “Plain” isn't a Oxbrill project folder (no project.oxproj.json).");
}

TEST_F(ArchiveTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
  const std::string pf = "project.oxproj.json";
  struct Case {
    const char* label;
    std::vector<FakeEntry> entries;
    bool hasNoProject;  // refused with the "has no" text
  };
  const Case cases[] = {
      {"dot-dot", {file("P/" + pf), file("../evil", "x")}, false},
      {"deep dot-dot", {file("P/" + pf), file("P/../../evil", "x")}, false},
      {"absolute", {file("P/" + pf), file(QDir::cleanPath(QDir::tempPath() + "/../evil").toStdString(), "x")}, false},
      {"absolute link", {file("P/" + pf), link("P/link", "/")}, false},
      {"escaping link", {file("P/" + pf), link("P/link", "../../.."), file("P/link/evil", "x")}, false},
      {"two levels deep", {file("A/B/" + pf)}, true},
      {"resources only", {file("__MACOSX/P/" + pf)}, true},
  };
  for (const auto& c : cases) {
    const QString zip = dir_.path() + "/hostile.zip";
    writeZip(zip, c.entries);
    const auto result = ProjectArchive::importProject(zip, root_);
    ASSERT_TRUE(result.error) << c.label;
    EXPECT_EQ(result.destination, std::nullopt);
    if (c.hasNoProject)
      EXPECT_EQ(*result.error, "Import failed: “hostile.zip” has no project.oxproj.json in it.") << c.label;
    else
      EXPECT_TRUE(result.error->startsWith("Import failed: ")) << c.label;
    EXPECT_FALSE(ProjectFolders::existsAt(dir_.path() + "/evil")) << c.label;
    EXPECT_FALSE(ProjectFolders::existsAt(dir_.path() + "/tmp/evil")) << c.label;
    EXPECT_FALSE(ProjectFolders::existsAt(root_ + "/P")) << c.label;
    EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty()) << c.label;
    QFile::remove(zip);
  }
}

TEST_F(ArchiveTest, LinksInsideTheProjectSurvive) {
  const QString zip = dir_.path() + "/links.zip";
  writeZip(zip, {file("P/project.oxproj.json"), file("P/Extra/real.txt", "r"), link("P/Extra/alias.txt", "real.txt")});
  const auto result = ProjectArchive::importProject(zip, root_);
  ASSERT_EQ(result.error, std::nullopt);
  EXPECT_EQ(QFile::symLinkTarget(root_ + "/P/Extra/alias.txt"), root_ + "/P/Extra/real.txt");
}

}  // namespace
}  // namespace ox
