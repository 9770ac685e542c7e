// Names and notes read back from disk are held to the typed rules; folders
// left out of the project list are named.
#include "library/restored_names.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

#include "library/project_store.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// Each case runs cleaned with a byte limit and a flag for keeping line breaks. With the flag off,
// newline, tab, carriage return and the escape byte are removed, leaving "[2J" as plain text. With
// it on, newline and tab stay but the trailing carriage return is still removed. A cut never
// leaves half a character: "ab" plus the two-byte é is 4 bytes, over the limit of 3, so é is
// dropped whole.
TEST(RestoredNames, TextsLoseControlCharactersAndAreCutAtCharacterBoundaries) {
  struct Case {
    std::string in;
    std::size_t max;
    bool keepLineBreaks;
    std::string want;
  } cases[] = {
      {"Camera A", 255, false, "Camera A"},
      {"x\ny\tz\r\x1b[2J", 255, false, "xyz[2J"},
      {"line 1\nline 2\tend\r", 255, true, "line 1\nline 2\tend"},
      {"\xC2\x85next\xE2\x80\xA8line", 255, false, "nextline"},            // NEL and LINE SEPARATOR
      {std::string(300, 'a'), 255, false, std::string(255, 'a')},
      {"ab\xC3\xA9", 3, false, "ab"},                                        // é is not split
      {"bad \xFF byte", 255, false, "bad \xEF\xBF\xBD byte"},               // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(RestoredNames::cleaned(c.in, c.max, c.keepLineBreaks), c.want) << c.in;
}

// repairProjectName returns a problem only when it rejects the name, and then overwrites the name
// with the fallback. The cases set the length limit between 255 and 256 bytes and keep leading
// blanks. They reject empty or all-blank names, line breaks, tabs, a leading dot, a colon and
// invalid UTF-8.
TEST(RestoredNames, AProjectNameATypedOneCouldNotBeFallsBack) {
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"Day 1", true},
      {"  leading blanks", true},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {std::string(1 << 20, 'n'), false},
      {"x\ny", false},
      {"tab\there", false},
      {"", false},
      {"   ", false},
      {"\n", false},
      {".hidden", false},
      {"a:b", false},
      {"bad \xFF", false},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    const auto problem = RestoredNames::repairProjectName(name, "Untitled Project");
    // The name is cut to 40 bytes in the failure message, so the 1 MiB case does not flood the
    // output.
    EXPECT_EQ(!problem, c.kept) << c.name.substr(0, 40);
    EXPECT_EQ(name, c.kept ? c.name : "Untitled Project");
  }
}

TEST(RestoredNames, LogListIsBounded) {
  // With a limit of 2, the first two entries are named and the third is only counted.
  EXPECT_EQ(RestoredNames::listForLog({"a", "b", "c"}, 2), "a, b and 1 more");
}

// A 1 MiB name followed by a newline is rejected. The log line stays under 400 bytes and has no
// raw newline. It keeps the end of the value, where the newline appears escaped as \x0a just
// before the closing quote. The absolute destination is left as it was.
TEST(RestoredNames, SessionRepairLogsABoundedEscapedValue) {
  std::string name = std::string(1 << 20, 'n') + "\n";
  std::string destination = "/abs";
  const auto line = ProjectStore::repairSessionPaths(name, destination, "Untitled Project", "/default");
  ASSERT_TRUE(line);
  EXPECT_EQ(name, "Untitled Project");
  EXPECT_EQ(destination, "/abs");
  EXPECT_LT(line->size(), 400u);
  EXPECT_EQ(line->find('\n'), std::string::npos);
  EXPECT_NE(line->find("\\x0a\""), std::string::npos) << *line;
  EXPECT_NE(line->find("\"Untitled Project\" is used instead"), std::string::npos) << *line;
}

TEST(RestoredNames, AProjectFolderWhoseFileCannotBeReadIsNamedWhenLeftOut) {
  QTemporaryDir dir;
  const fs::path parent = dir.path().toStdString();
  const auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  write(parent / "Good" / ProjectStore::kProjectFileName, "3");
  write(parent / "Garbled" / ProjectStore::kProjectFileName, "not json");
  fs::create_directories(parent / "Folder as file" / ProjectStore::kProjectFileName);
  fs::create_directories(parent / "Fifo");
  // This puts a named pipe at the project file's path. Opening a FIFO for reading blocks until a
  // writer opens it, and the test expects it to be reported as not a regular file instead.
  ASSERT_EQ(::mkfifo((parent / "Fifo" / ProjectStore::kProjectFileName).c_str(), 0600), 0);
  fs::create_directories(parent / "Not a project");
  write(parent / "stray.txt", "x");
  std::vector<std::pair<std::string, std::string>> skipped;
  const auto rows = ProjectStore::knownProjects(
      {}, parent,
      [](std::string_view bytes) -> std::optional<std::int64_t> {
        if (bytes == "3") return 3;
        return std::nullopt;
      },
      [&](const std::string& folder, const std::string& why) { skipped.emplace_back(folder, why); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Good");
  // The folder with no project file and the loose stray.txt are not reported. The test expects the
  // three skipped folders sorted by path.
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0].first, (parent / "Fifo").string());
  EXPECT_NE(skipped[0].second.find("it is not a regular file"), std::string::npos) << skipped[0].second;
  EXPECT_EQ(skipped[1].first, (parent / "Folder as file").string());
  // Reading a directory fails, and the reason carries the system's error text for it.
  EXPECT_NE(skipped[1].second.find("Is a directory"), std::string::npos) << skipped[1].second;
  EXPECT_EQ(skipped[2].first, (parent / "Garbled").string());
  EXPECT_NE(skipped[2].second.find("isn't a project file"), std::string::npos) << skipped[2].second;
}

}  // namespace
}  // namespace ox
