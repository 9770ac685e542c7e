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

#include <functional>
#include <map>

#include <sys/stat.h>

#include "library_test_support.h"

namespace ox {
namespace {

using testing::writeFile;

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one in the tree checks.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every item below `folder`: files with their bytes, folders as "<dir>".
std::map<QString, QByteArray> treeOf(const QString& folder) {
  // Keys are paths relative to `folder`, so two trees in different places compare equal when their
  // contents match.
  std::map<QString, QByteArray> tree;
  // QDir::Hidden brings in dot files such as ".hidden". Directories are listed too, so empty
  // folders like Screenshots take part in the comparison.
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Folders map to "<dir>", which keeps an empty folder distinct from a missing one and from an
    // empty file.
    tree[QDir(folder).relativeFilePath(path)] = it.fileInfo().isDir() ? QByteArray("<dir>") : readFile(path);
  }
  return tree;
}

// Lists the entry path names of a zip in archive order, reading with libarchive's zip format only.
std::vector<std::string> entriesOf(const QString& zip) {
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(archive_read_open_filename(a, QFile::encodeName(zip).constData(), 16384), ARCHIVE_OK);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  return names;
}

// One hand-made archive entry. It is a symlink when `linkTo` is non-empty and a regular file
// holding `data` otherwise.
struct FakeEntry {
  std::string name;
  std::string data;    // file contents
  std::string linkTo;  // a link when set
};
// The default "{}" gives a project file entry a minimal JSON body.
FakeEntry file(std::string name, std::string data = "{}") { return {std::move(name), std::move(data), {}}; }
FakeEntry link(std::string name, std::string target) { return {std::move(name), {}, std::move(target)}; }

// Builds a zip from hand-made entries, so tests can place names and links that export itself would
// not write. ASSERT is usable here because the function returns void.
void writeZip(const QString& path, const std::vector<FakeEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const auto& f : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    // A link entry carries its target instead of a size and body.
    if (!f.linkTo.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, f.linkTo.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(f.data.size()));
    }
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    // A link, or a file with empty data, gets a header only and no body.
    if (!f.data.empty()) archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  // Closing before freeing lets libarchive finish the zip's trailing directory.
  archive_write_close(a);
  archive_write_free(a);
}

// Each test gets a fresh temporary folder holding a sample project, a scratch temp folder and an
// import root that is not yet created.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR is pointed at a folder inside the test directory, so Qt's temp path lands where tests
    // can check that unpacking left nothing behind. The old value is restored in TearDown.
    oldTmp_ = qgetenv("TMPDIR");
    QDir().mkpath(dir_.path() + "/tmp");
    qputenv("TMPDIR", (dir_.path() + "/tmp").toUtf8());
    project_ = dir_.path() + "/projects/Shoot";
    // The project holds a large take with an end marker, a nested folder, a hidden file and an
    // empty Screenshots folder, covering every kind of tree item.
    writeFile(project_ + "/project.oxproj.json", "{\"projectName\":\"Shoot\"}");
    writeFile(project_ + "/Videos/A001.mov", QByteArray(4000, 'v') + "end-of-take");
    writeFile(project_ + "/Extra/Overlays/logo.png", "png");
    writeFile(project_ + "/.hidden", "h");
    QDir().mkpath(project_ + "/Screenshots");
    // root_ is not created here; import has to make it.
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
  // exportProject returns nullopt on success and error text otherwise. true includes media.
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, true), std::nullopt);
  const auto names = entriesOf(zip);
  ASSERT_FALSE(names.empty());
  // rfind(prefix, 0) == 0 is a starts-with test: every entry must sit under the project's folder
  // name.
  for (const auto& n : names) EXPECT_EQ(n.rfind("Shoot/", 0), 0u) << n;
  // Stored, not deflated: the take's bytes stand in the archive as they are.
  EXPECT_TRUE(readFile(zip).contains(QByteArray(4000, 'v') + "end-of-take"));

  const auto imported = ProjectArchive::importProject(zip, root_);
  ASSERT_EQ(imported.error, std::nullopt);
  EXPECT_EQ(imported.destination, root_ + "/Shoot");
  // movedFrom stays empty for an archive source, unlike a folder import.
  EXPECT_EQ(imported.movedFrom, std::nullopt);
  // Tree equality also covers the hidden file and the empty Screenshots folder.
  EXPECT_EQ(treeOf(root_ + "/Shoot"), treeOf(project_));
  // Nothing unpacked stays behind.
  EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty());

  // The same archive again lands under the next free name.
  EXPECT_EQ(ProjectArchive::importProject(zip, root_).destination, root_ + "/Shoot 2");
}

// Exporting without media must still keep the Videos folder itself, so the imported project has
// its expected layout.
TEST_F(ArchiveTest, ExportWithoutMediaKeepsAnEmptyVideosFolder) {
  const QString zip = dir_.path() + "/Shoot.zip";
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, false), std::nullopt);
  const auto names = entriesOf(zip);
  // The trailing slash marks a folder entry; it is what lets the empty Videos folder survive the
  // round trip.
  EXPECT_NE(std::find(names.begin(), names.end(), "Shoot/Videos/"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Shoot/project.oxproj.json"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Shoot/Videos/A001.mov"), names.end());

  const auto imported = ProjectArchive::importProject(zip, root_);
  ASSERT_TRUE(imported.destination);
  auto expected = treeOf(project_);
  // The expected tree is the source minus the take; "Videos" itself stays as "<dir>".
  expected.erase("Videos/A001.mov");
  EXPECT_EQ(treeOf(*imported.destination), expected);
  // The source project keeps its media.
  EXPECT_TRUE(QFileInfo::exists(project_ + "/Videos/A001.mov"));
}

TEST_F(ArchiveTest, ExportReplacesAFileOnlyOnSuccessAndNeverAFolder) {
  const QString zip = dir_.path() + "/Shoot.zip";
  // A plain file already sits at the target and must be replaced.
  writeFile(zip, "old archive");
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, false), std::nullopt);
  EXPECT_FALSE(entriesOf(zip).empty());

  // A failing export must leave the earlier archive untouched, so the target is replaced only when
  // a new archive is complete.
  const auto failed = ProjectArchive::exportProject(dir_.path() + "/no such project", zip, false);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->startsWith("Export failed: ")) << failed->toStdString();
  EXPECT_FALSE(entriesOf(zip).empty());  // the earlier archive is still whole

  const QString folder = dir_.path() + "/Folder.zip";
  writeFile(folder + "/keep.txt", "keep");
  // A folder at the target path is refused (an error is returned) and its contents stay.
  EXPECT_TRUE(ProjectArchive::exportProject(project_, folder, true));
  EXPECT_EQ(readFile(folder + "/keep.txt"), "keep");
  // No partial archive is left beside the targets.
  for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
}

TEST_F(ArchiveTest, ImportFromAFolderOrProjectFileCopiesAndKeepsTheSource) {
  // Importing by the project file's path takes its folder. movedFrom names that source folder, yet
  // the source stays in place (checked below).
  const auto fromFile = ProjectArchive::importProject(project_ + "/project.oxproj.json", root_);
  ASSERT_EQ(fromFile.error, std::nullopt);
  EXPECT_EQ(fromFile.movedFrom, project_);
  EXPECT_EQ(treeOf(*fromFile.destination), treeOf(project_));
  const auto fromFolder = ProjectArchive::importProject(project_, root_);
  // The first import took "Shoot", so this copy lands under "Shoot 2".
  EXPECT_EQ(fromFolder.destination, root_ + "/Shoot 2");
  EXPECT_TRUE(QFileInfo::exists(project_ + "/project.oxproj.json"));

  QDir().mkpath(dir_.path() + "/Plain");
  // A folder without a project file is refused with a message naming the folder.
  EXPECT_EQ(ProjectArchive::importProject(dir_.path() + "/Plain", root_).error,
            "“Plain” isn't a Oxbrill project folder (no project.oxproj.json).");
}

TEST_F(ArchiveTest, FolderImportRefusesLinksAndSpecialFiles) {
  // Each case plants one item that is not a plain file or folder into a fresh project folder.
  // `item` is the relative path the refusal must name.
  struct Case {
    const char* label;
    std::function<void(const QString& folder)> plant;
    const char* item;
  };
  const Case cases[] = {
      {"link out of the folder",
       [&](const QString& f) { QFile::link(dir_.path(), f + "/Videos/outside"); }, "Videos/outside"},
      {"project file linked to a device",
       [](const QString& f) {
         QFile::remove(f + "/project.oxproj.json");
         // The project file is replaced by a link to a device.
         QFile::link("/dev/zero", f + "/project.oxproj.json");
       },
       "project.oxproj.json"},
      {"pipe", [](const QString& f) { ::mkfifo(QFile::encodeName(f + "/pipe").constData(), 0600); }, "pipe"},
  };
  for (const auto& c : cases) {
    const QString folder = dir_.path() + "/Planted";
    // The folder is rebuilt from scratch for each case, so one case's planted item cannot affect
    // the next.
    QDir(folder).removeRecursively();
    writeFile(folder + "/project.oxproj.json", "{}");
    QDir().mkpath(folder + "/Videos");
    c.plant(folder);
    const auto result = ProjectArchive::importProject(folder, root_);
    EXPECT_EQ(result.error, QString("Import failed: “") + c.item +
                                "” in “Planted” is a link or special file; only plain files and folders can be imported.")
        << c.label;
    EXPECT_EQ(result.destination, std::nullopt);
    // A refused import leaves no project at the destination.
    EXPECT_FALSE(ProjectFolders::existsAt(root_ + "/Planted")) << c.label;
  }
}

TEST_F(ArchiveTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
  const std::string pf = "project.oxproj.json";
  struct Case {
    const char* label;
    std::vector<FakeEntry> entries;
    // true when the case must be refused with the "has no project.oxproj.json" text rather than an
    // "Import failed" text.
    bool hasNoProject;  // refused with the "has no" text
  };
  // The first five cases place an entry or link outside the unpack folder, each beside a valid
  // project file, so the refusal must come from the path. The last two have no project file one
  // level deep: "A/B/" is two levels down, and the project under "__MACOSX" does not count.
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
      EXPECT_EQ(*result.error, "“hostile.zip” has no project.oxproj.json in it.") << c.label;
    else
      EXPECT_TRUE(result.error->startsWith("Import failed: ")) << c.label;
    // No case may write "evil" beside the temp folder, into it, or leave a partial project "P" in
    // the root.
    EXPECT_FALSE(ProjectFolders::existsAt(dir_.path() + "/evil")) << c.label;
    EXPECT_FALSE(ProjectFolders::existsAt(dir_.path() + "/tmp/evil")) << c.label;
    EXPECT_FALSE(ProjectFolders::existsAt(root_ + "/P")) << c.label;
    // Scratch space is emptied even when an import is refused.
    EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty()) << c.label;
    // Removing the zip makes each case write a fresh archive.
    QFile::remove(zip);
  }
}

// A running take's record (and what recovery keeps beside one) and a
// save's temporary file stay out of an imported copy: the copy would
// otherwise recover a take it does not own, or read another machine's
// leftover as a version of its own.
TEST_F(ArchiveTest, RunningTakeRecordsAndSavesLeftoversAreNotUnpacked) {
  const std::string pf = "project.oxproj.json";
  const QString zip = dir_.path() + "/crashed.zip";
  // The archive mixes a running-take record, its ".tries" companion, a save's temporary file and a
  // plain hidden file that must survive.
  writeZip(zip, {file("P/" + pf), file("P/Videos/Clip 001.mov", "moov"), file("P/.Clip 001.running-take.json"),
                 file("P/.Clip 002.running-take.json.tries", "1"), file("P/.notes", "kept"),
                 file("P/.project.oxproj.json.oxbrill-tmp-Ab12Cd", R"({"projectName":"elsewhere"})")});
  const auto result = ProjectArchive::importProject(zip, root_);
  // gtest evaluates the streamed message only on failure, which here means `error` is set, so the
  // dereference always has a value.
  ASSERT_FALSE(result.error) << result.error->toStdString();
  ASSERT_TRUE(result.destination);
  const auto tree = treeOf(*result.destination);
  EXPECT_EQ(tree.count(".Clip 001.running-take.json"), 0u);
  EXPECT_EQ(tree.count(".Clip 002.running-take.json.tries"), 0u);
  EXPECT_EQ(tree.count(".project.oxproj.json.oxbrill-tmp-Ab12Cd"), 0u);
  // The take and ".notes" survive, so the filter goes by these name patterns, not by whether a
  // file is hidden.
  EXPECT_EQ(tree.at("Videos/Clip 001.mov"), "moov");
  EXPECT_EQ(tree.at(".notes"), "kept");
}

TEST_F(ArchiveTest, EveryLinkEntryIsRefusedEvenWhenItStaysInside) {
  const std::string pf = "project.oxproj.json";
  struct Case {
    const char* label;
    std::vector<FakeEntry> entries;
    const char* entry;  // the entry the refusal names
  };
  // The refusal names the first link entry met, even when that link alone stays inside.
  // "P/a/b/deep" is refused before the chained "P/Videos" is reached.
  const Case cases[] = {
      // Each link alone stays inside; together they lead two levels up.
      {"chained links",
       {file("P/" + pf), link("P/a/b/deep", "."), link("P/Videos", "a/b/deep/../..")},
       "P/a/b/deep"},
      {"project file linked to a device", {link("P/" + pf, "/dev/zero")}, "P/project.oxproj.json"},
      {"link inside the project", {file("P/" + pf), file("P/Extra/real.txt", "r"), link("P/Extra/alias.txt", "real.txt")},
       "P/Extra/alias.txt"},
  };
  for (const auto& c : cases) {
    const QString zip = dir_.path() + "/hostile.zip";
    writeZip(zip, c.entries);
    const auto result = ProjectArchive::importProject(zip, root_);
    ASSERT_TRUE(result.error) << c.label;
    // Every link entry gets the same "points outside" message, including an alias to a file next
    // to it.
    EXPECT_EQ(*result.error, QString("Import failed: The archive entry “") + c.entry +
                                 "” points outside the archive's folder.")
        << c.label;
    EXPECT_EQ(result.destination, std::nullopt);
    EXPECT_FALSE(ProjectFolders::existsAt(root_ + "/P")) << c.label;
    EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty()) << c.label;
    QFile::remove(zip);
  }
}

TEST_F(ArchiveTest, HardLinkEntriesAreRefused) {
  // The archive is written by hand because FakeEntry cannot express a hard link.
  const QString zip = dir_.path() + "/hard.zip";
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(zip).constData()), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "P/project.oxproj.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 2);
  archive_write_header(a, e);
  archive_write_data(a, "{}", 2);
  // archive_entry_clear resets the same entry object so it can be reused for the second header.
  archive_entry_clear(e);
  archive_entry_set_pathname(e, "P/Videos");
  // The second entry is a hard link to the project file, named like the Videos folder.
  archive_entry_set_hardlink(e, "P/project.oxproj.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_write_header(a, e);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  // The zip format may or may not keep the link; either way no link lands.
  const auto result = ProjectArchive::importProject(zip, root_);
  // Both outcomes pass: either the import is refused as a link, or it succeeds without a link at
  // Videos.
  if (result.error) {
    EXPECT_TRUE(result.error->contains("points outside")) << result.error->toStdString();
  } else {
    ASSERT_TRUE(result.destination);
    EXPECT_FALSE(QFileInfo(*result.destination + "/Videos").isSymLink());
  }
}

TEST_F(ArchiveTest, ProjectFoldersWithLinksExportWithoutThem) {
  // One link stays inside the project and one leads to a system folder; neither may appear in the
  // export.
  ASSERT_TRUE(QFile::link(project_ + "/Extra/Overlays/logo.png", project_ + "/Extra/alias.png"));
  ASSERT_TRUE(QFile::link("/etc", project_ + "/Extra/etc"));
  const QString zip = dir_.path() + "/Shoot.zip";
  ASSERT_EQ(ProjectArchive::exportProject(project_, zip, true), std::nullopt);
  for (const auto& n : entriesOf(zip)) {
    EXPECT_NE(n, "Shoot/Extra/alias.png");
    EXPECT_NE(n, "Shoot/Extra/etc");
  }
  const auto imported = ProjectArchive::importProject(zip, root_);
  ASSERT_EQ(imported.error, std::nullopt);
  // The real file the inside link pointed at is still exported.
  EXPECT_EQ(readFile(*imported.destination + "/Extra/Overlays/logo.png"), "png");
}

// A zip whose one file unpacks to `bytes` zero bytes.
void writeBomb(const QString& path, la_int64_t bytes, int extraEntries = 0) {
  // Deflate shrinks runs of zeros to a tiny fraction, so a huge unpacked size fits in a small
  // file. extraEntries adds empty files that raise only the entry count.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "P/project.oxproj.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 2);
  archive_write_header(a, e);
  archive_write_data(a, "{}", 2);
  for (int i = 0; i < extraEntries; ++i) {
    archive_entry_clear(e);
    archive_entry_set_pathname(e, ("P/Extra/" + std::to_string(i)).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 0);
    archive_write_header(a, e);
  }
  archive_entry_clear(e);
  archive_entry_set_pathname(e, "P/Videos/zeros.mov");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, bytes);
  archive_write_header(a, e);
  // A 1 MiB buffer is written repeatedly; min trims the last chunk, so exactly `bytes` bytes are
  // written.
  const std::string zeros(1 << 20, '\0');
  for (la_int64_t left = bytes; left > 0; left -= static_cast<la_int64_t>(zeros.size()))
    archive_write_data(a, zeros.data(), static_cast<size_t>(std::min<la_int64_t>(left, zeros.size())));
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(ArchiveTest, ZipBombsAreRefusedBeforeAnythingIsUnpacked) {
  // 300 MiB of zeros in a few hundred kilobytes, past the ratio limit.
  const QString bomb = dir_.path() + "/bomb.zip";
  // 300 MiB of zeros.
  writeBomb(bomb, la_int64_t{300} << 20);
  // The bomb must stay under 2 MiB on disk, which shows its compression ratio.
  ASSERT_LT(QFileInfo(bomb).size(), 2 << 20);
  const auto result = ProjectArchive::importProject(bomb, root_);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->startsWith("Import failed: “bomb.zip” unpacks to more than ")) << result.error->toStdString();
  EXPECT_TRUE(result.error->endsWith("; it is not a project archive.")) << result.error->toStdString();
  EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty());
  // The root is either absent or empty: nothing was unpacked into it.
  EXPECT_FALSE(QDir(root_).exists() && !QDir(root_).isEmpty());

  // Within the ratio, but not within the free space.
  const QString small = dir_.path() + "/small.zip";
  // 4 MiB of zeros with 20 extra files gives 22 entries: the project file, the 20 empties and the
  // movie.
  writeBomb(small, 4 << 20, 20);
  ProjectArchive::UnpackLimits tight;
  // Only 1 MiB counts as free, below the 4 MiB that would unpack; the message shows this amount as
  // "1.0 MB".
  tight.freeBytes = 1 << 20;
  const auto full = ProjectArchive::importProject(small, root_, tight);
  ASSERT_TRUE(full.error);
  EXPECT_TRUE(full.error->contains("more than the free space on the disk (1.0 MB can be used)."))
      << full.error->toStdString();

  // Too many entries.
  ProjectArchive::UnpackLimits few;
  // 1 TiB of free space, so only the 10-entry cap can refuse the 22 entries.
  few.freeBytes = std::int64_t{1} << 40;
  few.maxEntries = 10;
  const auto many = ProjectArchive::importProject(small, root_, few);
  ASSERT_TRUE(many.error);
  EXPECT_EQ(*many.error, "Import failed: “small.zip” holds more than 10 items, more than a project can have.");

  // The same archive within every limit imports.
  ProjectArchive::UnpackLimits roomy;
  // Other limits keep their defaults, and those admit this archive.
  roomy.freeBytes = std::int64_t{1} << 40;
  const auto fine = ProjectArchive::importProject(small, root_, roomy);
  ASSERT_EQ(fine.error, std::nullopt);
  EXPECT_EQ(QFileInfo(*fine.destination + "/Videos/zeros.mov").size(), 4 << 20);
  EXPECT_TRUE(QDir(dir_.path() + "/tmp").isEmpty());
}

}  // namespace
}  // namespace ox
