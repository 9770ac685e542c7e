// Files planted where project files, lists and takes' movies are expected:
// special files, links to devices, oversized and deeply nested documents,
// and the temporary files of saves that were killed.
#include "library/export/clip_export_run.h"
#include "library/project_store.h"
#include "base/media_input.h"
#include "library/thumbnails/media_file.h"
#include "library_test_support.h"
#include "model/json.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

namespace ox {
namespace {

namespace fs = std::filesystem;
using namespace ProjectStore;

using testing::writeText;

// A file of `size` bytes that takes no room on the disk.
void writeSparse(const fs::path& p, off_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).close();
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

std::string deepDocument(std::size_t depth) {
  // Nested under a key that is followed by others: the object grows after
  // the deep value is in it.
  return "{\"projectName\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"input1Name\":\"A\"}";
}

class HostileFiles : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  QTemporaryDir dir_;
};

TEST_F(HostileFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path fifo = root() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path toZero = root() / "zero.json";
  fs::create_symlink("/dev/zero", toZero);
  const fs::path big = root() / "big.json";
  writeSparse(big, static_cast<off_t>(kMaxFileBytes) + 1);
  const fs::path atLimit = root() / "limit.json";
  writeSparse(atLimit, static_cast<off_t>(kMaxFileBytes));
  const fs::path plain = root() / "plain.json";
  writeText(plain, "[\"/a\"]");
  const fs::path toPlain = root() / "link.json";
  fs::create_symlink(plain, toPlain);

  struct Case {
    fs::path file;
    bool read;
    const char* reason;  // the start of the refusal, none when read or merely unreadable
  } cases[] = {
      {fifo, false, "it is not a regular file"},
      {toZero, false, "it is not a regular file"},
      {big, false, "the file is larger than 64 MB"},
      {atLimit, true, nullptr},
      {plain, true, nullptr},
      {toPlain, true, nullptr},
      {root() / "missing.json", false, nullptr},
  };
  testing::FifoRescue rescue(fifo.string());
  for (const auto& c : cases) {
    std::string error;
    bool refused = false;
    const auto bytes = readWholeFile(c.file, &error, &refused);
    EXPECT_EQ(bytes.has_value(), c.read) << c.file;
    EXPECT_EQ(refused, c.reason != nullptr) << c.file;
    if (c.reason) {
      EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.file << ": " << error;
    }
  }
  EXPECT_FALSE(rescue.rescued()) << "reading the FIFO blocked";
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << "the planted file is left alone";
}

TEST_F(HostileFiles, ProjectListSkipsHostileFoldersWithoutBlocking) {
  const fs::path parent = root() / "projects";
  writeText(parent / "Good" / kProjectFileName, "{}");
  fs::create_directories(parent / "Fifo");
  ASSERT_EQ(::mkfifo((parent / "Fifo" / kProjectFileName).c_str(), 0600), 0);
  fs::create_directories(parent / "Zero");
  fs::create_symlink("/dev/zero", parent / "Zero" / kProjectFileName);
  writeText(parent / "Deep" / kProjectFileName, deepDocument(1'000'000));
  writeSparse(parent / "Huge" / kProjectFileName, static_cast<off_t>(kMaxFileBytes) + 4096);

  testing::FifoRescue rescue((parent / "Fifo" / kProjectFileName).string());
  const auto rows = knownProjects({}, parent, [](std::string_view bytes) -> std::optional<std::int64_t> {
    // The decoding the program uses for every row.
    if (!parseJsonDocument(bytes)) return std::nullopt;
    return 0;
  });
  EXPECT_FALSE(rescue.rescued()) << "listing blocked on the FIFO";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Good");
}

TEST_F(HostileFiles, RecentListThatIsASpecialFileCountsAsEmpty) {
  const fs::path fifo = root() / kRecentProjectsFileName;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::FifoRescue rescue(fifo.string());
  const auto bytes = readWholeFile(fifo);
  EXPECT_FALSE(rescue.rescued());
  EXPECT_TRUE(decodeRecentList(bytes.value_or("")).empty());
}

TEST_F(HostileFiles, TemporaryFilesOfSavesHaveOnePatternAndAreRemoved) {
  const fs::path project = root() / "P";
  writeText(project / kProjectFileName, "{\"kept\":1}");
  // What a save killed before its rename leaves behind.
  const std::string leftover = std::string(".") + kProjectFileName + kTemporaryFileMarker + "a1B2c3";
  writeText(project / leftover, "{\"half");
  writeText(project / ".hidden", "h");
  writeText(project / "notes.oxbrill-tmp-a1B2c3", "no leading dot");
  fs::create_directories(project / (std::string(".x") + kTemporaryFileMarker + "Folder"));

  EXPECT_TRUE(isTemporaryFileName(leftover));
  for (const char* name : {".hidden", "notes.oxbrill-tmp-a1B2c3", ".x.oxbrill-tmp-12345", ".x.oxbrill-tmp-12345/"})
    EXPECT_FALSE(isTemporaryFileName(name)) << name;

  // A save's own temporary file follows the pattern: a folder in the way of
  // the rename keeps it from being renamed, and the failed save removes it.
  const fs::path blocked = project / "Blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_TRUE(writeFileAtomically(blocked, "{}"));

  EXPECT_EQ(removeTemporaryFiles(project), 1);
  EXPECT_FALSE(fs::exists(project / leftover));
  EXPECT_TRUE(fs::exists(project / ".hidden"));
  EXPECT_TRUE(fs::exists(project / "notes.oxbrill-tmp-a1B2c3"));
  EXPECT_EQ(readWholeFile(project / kProjectFileName), "{\"kept\":1}");
}

// A sweep for what killed saves left, on one thread, never takes the
// temporary file of a write still going on another (a running take's record
// beside the project while the project is opened and swept).
TEST_F(HostileFiles, ASweepLeavesATemporaryFileStillBeingWritten) {
  const fs::path project = root() / "P";
  fs::create_directories(project);
  std::atomic<bool> writing{true};
  std::thread sweeper([&] {  // the folder spelled another way
    while (writing) removeTemporaryFiles(project / "." / "");
  });
  int failed = 0;
  std::string firstError;
  for (int i = 0; i < 300; ++i) {
    if (auto error = writeFileAtomically(project / ".Clip 001.running-take.json", std::string(4096, 'x'))) {
      if (failed++ == 0) firstError = *error;
    }
  }
  writing = false;
  sweeper.join();
  EXPECT_EQ(failed, 0) << "first: " << firstError;
  EXPECT_EQ(readWholeFile(project / ".Clip 001.running-take.json"), std::string(4096, 'x'));
  EXPECT_EQ(removeTemporaryFiles(project), 0);
}

TEST_F(HostileFiles, MediaFilesMustBePlainFiles) {
  const fs::path fifo = root() / "take.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path toZero = root() / "zero.mov";
  fs::create_symlink("/dev/zero", toZero);
  const fs::path plain = root() / "plain.mov";
  writeText(plain, "not really a movie");
  const struct {
    fs::path file;
    bool plain;
  } cases[] = {
      {fifo, false}, {toZero, false}, {"/proc/self/status", false}, {root(), false}, {plain, true},
  };
  testing::FifoRescue rescue(fifo.string());
  for (const auto& c : cases) {
    EXPECT_EQ(isPlainMediaFile(c.file), c.plain) << c.file;
    if (!c.plain) {
      EXPECT_FALSE(probeMediaFile(c.file)) << c.file;
    }
  }
  EXPECT_FALSE(rescue.rescued());
}

TEST_F(HostileFiles, ExportDoesNotCopyAKernelFileAsATake) {
  testing::ensureApp();
  ClipExportOptions options;
  options.copyMedia = true;
  Clip take;
  take.name = "Take";
  take.fileURL = QUrl::fromLocalFile("/proc/self/status");
  const auto result = ClipExport::run({take}, "Project", root(), options, [](const std::string&) {},
                                      QDateTime::currentDateTime());
  EXPECT_FALSE(result.folder);
  EXPECT_NE(result.error.find("it is not a movie file"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace ox
