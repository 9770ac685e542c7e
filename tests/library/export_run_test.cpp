// The export run end to end: folder naming, media copies, reports written
// from real movie files, status texts, failure notice and reveal.
#include "library_test_support.h"
#include "library/export/clip_export_run.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <fstream>
#include <sstream>

namespace ox {
namespace {

namespace fs = std::filesystem;

using testing::ensureApp;

using testing::waitFor;

// Reads the whole file as raw bytes.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A short take written by FFmpeg the way the recorder writes one: ProRes in
// MOV, 48 kHz 16-bit stereo sound when it has any; 2 seconds at 25 fps.
void makeMovie(const fs::path& file, bool withAudio) {
  fs::create_directories(file.parent_path());
  // testsrc2 gives 2 seconds at 25 fps, which is 50 frames. The reports show that as 00:00:02:00.
  std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 ";
  if (withAudio) command += "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a pcm_s16le -ac 2 ";
  command += "-c:v prores_ks -profile:v 2 '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Records each folder it is asked to show instead of contacting a file manager.
class FakeRevealer final : public FileRevealer {
 public:
  void reveal(const fs::path& item) override { shown.push_back(item); }
  std::vector<fs::path> shown;
};

// Stands in for the state object: records the status line and the notices.
struct Recorder {
  // The hooks are tied to this object, and resetting it is how a test takes the receiver away
  // mid-run.
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
  std::vector<std::string> statuses;
  std::vector<std::string> notices;
  std::shared_ptr<FakeRevealer> revealer = std::make_shared<FakeRevealer>();

  // Status lines and notices are appended to the vectors above. The revealer is shared, so the
  // test can still read it after the run.
  ClipExportRun::Hooks hooks() {
    return {owner.get(), [this](const std::string& s) { statuses.push_back(s); },
            [this](const std::string& s) { notices.push_back(s); }, revealer};
  }
  // A run is over once the last status starts with Exported or Export failed:. rfind at position 0
  // is a prefix test.
  bool finished() const {
    return !statuses.empty() && (statuses.back().rfind("Exported ", 0) == 0 ||
                                 statuses.back().rfind("Export failed: ", 0) == 0);
  }
};

// fileURL is set only when a file is given, so clip(name) alone has no media.
Clip clip(const std::string& name, std::optional<fs::path> file = std::nullopt) {
  Clip c;
  c.name = name;
  c.timecodeIn = "00:00:00:00";
  c.cameraLetter = "A";
  if (file) c.fileURL = QUrl::fromLocalFile(QString::fromStdString(file->string()));
  return c;
}

// The names are sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.path().toStdString();
  }
  QTemporaryDir tmp_;
  fs::path root_;
  // A fixed moment and a fixed US English locale make the export folder name predictable.
  const QDateTime when_{QDate(2026, 3, 14), QTime(9, 41)};
  const QLocale locale_{QLocale::English, QLocale::UnitedStates};
};

// exportOrder keeps only the selected clips and reverses the stored newest-first order.
TEST_F(ExportRun, ExportOrderIsOldestSelectedFirst) {
  // Stored newest first: C, B, A; D is not selected.
  std::vector<Clip> stored = {clip("C"), clip("D"), clip("B"), clip("A")};
  const std::unordered_set<Uuid> selected = {stored[0].id, stored[2].id, stored[3].id};
  std::vector<std::string> names;
  for (const auto& c : ClipExportRun::exportOrder(stored, selected)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  // An empty selection gives an empty order.
  EXPECT_TRUE(ClipExportRun::exportOrder(stored, std::unordered_set<Uuid>{}).empty());
}

TEST_F(ExportRun, NothingSelectedDoesNothing) {
  Recorder r;
  const std::vector<Clip> stored = {clip("A"), clip("B")};
  // With no clip chosen, both entry points return false, report no status and create no folder.
  EXPECT_FALSE(ClipExportRun::exportSelectedClips(stored, {}, "P", root_ / "out", {}, r.hooks(), when_));
  EXPECT_FALSE(ClipExportRun::start({}, "P", root_ / "out", {}, r.hooks(), when_));
  // Processes any queued callbacks, so a late status would show up in the check below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(r.statuses.empty());
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(ExportRun, FolderNameIsProjectAndDateInOneSafeName) {
  // An empty project name leaves " Export " plus the date, so cutting that prefix isolates the
  // date text.
  const std::string date = ClipExport::exportFolderName("", when_, locale_).substr(std::string(" Export ").size());
  EXPECT_EQ(date.find_first_of("/:"), std::string::npos) << date;
  // The date and time must contain no slash or colon and must begin with the month-day-year and
  // hour.minute text shown.
  EXPECT_EQ(date.rfind("3-14-26 9.41", 0), 0u) << date;
  EXPECT_EQ(ClipExport::exportFolderName("Day 1", when_, locale_), "Day 1 Export " + date);
  // A slash in the project name would move the export to another folder.
  EXPECT_EQ(ClipExport::exportFolderName("../a/b:c", when_, locale_), "..-a-b:c Export " + date);
}

// Two cards each hold Take.mov, one with sound and one without. A clip without media and a second
// clip on the first file check copy naming, deduplication and skipped copies.
TEST_F(ExportRun, RealMoviesWithMediaCopyEndToEnd) {
  const fs::path cam1 = root_ / "card1" / "Take.mov";
  const fs::path cam2 = root_ / "card2" / "Take.mov";
  makeMovie(cam1, true);
  makeMovie(cam2, false);
  std::vector<Clip> clips = {clip("A001", cam1), clip("No file"), clip("B001", cam2), clip("A001 again", cam1)};
  // An IN at frame 10 leaves the first take 40 frames long on the record side.
  clips[0].inPoint = "00:00:00:10";
  clips[0].comment = "good, \"really\"";

  Recorder r;
  ClipExportOptions options;
  options.copyMedia = true;
  // The library stores newest first; the export runs oldest first.
  const std::vector<Clip> stored(clips.rbegin(), clips.rend());
  std::unordered_set<Uuid> selected;
  for (const auto& c : clips) selected.insert(c.id);
  ASSERT_TRUE(ClipExportRun::exportSelectedClips(stored, selected, "Day 3/b", root_ / "exports", options, r.hooks(),
                                                 when_));
  // The first status is set before exportSelectedClips returns, ahead of any file work.
  EXPECT_EQ(r.statuses.front(), "Exporting 4 clips\u2026") << "set before any file work";
  ASSERT_TRUE(waitFor([&] { return r.finished(); }));

  const fs::path folder = root_ / "exports" / ClipExport::exportFolderName("Day 3/b", when_, QLocale());
  // Copy statuses count only the three clips with media. A001 again is still announced even though
  // its file already has a copy.
  EXPECT_EQ(r.statuses, (std::vector<std::string>{
                            "Exporting 4 clips\u2026", "Copying 1 of 3: A001\u2026", "Copying 2 of 3: B001\u2026",
                            "Copying 3 of 3: A001 again\u2026", "Writing reports\u2026",
                            "Exported 4 clips to " + folder.filename().string()}));
  EXPECT_TRUE(r.notices.empty());
  EXPECT_EQ(r.revealer->shown, std::vector<fs::path>{folder});
  // Report names use the project name with its slash made a dash.
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"Day 3-b Shot Log.csv", "Day 3-b Shot Log.pdf",
                                                        "Day 3-b.edl", "Day 3-b.xml", "Media"}));
  // Same file name from two cards: two copies; the same file twice: one copy.
  EXPECT_EQ(entries(folder / "Media"), (std::vector<std::string>{"Take 2.mov", "Take.mov"}));
  EXPECT_EQ(fs::file_size(folder / "Media" / "Take.mov"), fs::file_size(cam1));
  EXPECT_EQ(fs::file_size(folder / "Media" / "Take 2.mov"), fs::file_size(cam2));

  // The CSV File column points at the copies in Media, not at the card paths.
  const std::string media = (folder / "Media").string();
  // No file has no media, so it has zero duration and no range. The others are 50 frames each, and
  // A001's IN gives 00:00:00:10-00:00:02:00.
  EXPECT_EQ(readFile(folder / "Day 3-b Shot Log.csv"),
            "Clip,Camera,Episode,Scene,Shot,Take,Rating,Comment,TC In,Duration,IN/OUT,Frames Lost,File\n"
            "A001,A,,,,,,\"good, \"\"really\"\"\",00:00:00:00,00:00:02:00,00:00:00:10-00:00:02:00,," +
                media + "/Take.mov\n" +
                "No file,A,,,,,,,00:00:00:00,00:00:00:00,,,\n"
                "B001,A,,,,,,,00:00:00:00,00:00:02:00,00:00:00:00-00:00:02:00,," + media + "/Take 2.mov\n" +
                "A001 again,A,,,,,,,00:00:00:00,00:00:02:00,00:00:00:00-00:00:02:00,," + media + "/Take.mov\n");
  const std::string edl = readFile(folder / "Day 3-b.edl");
  // A001's 40 frames end its record side at 01:00:01:15. No file adds no event, so B001 is event
  // 002 and ends 50 frames later, at 01:00:03:15.
  EXPECT_EQ(edl.substr(0, edl.find("* COMMENT")),
            "TITLE: DAY 3-B\nFCM: NON-DROP FRAME\n\n"
            "001  A001     AA/V  C        00:00:00:10 00:00:02:00 01:00:00:00 01:00:01:15\n"
            "* FROM CLIP NAME: A001\n* SOURCE FILE: Take.mov\n");
  EXPECT_NE(edl.find("002  B001     V     C        00:00:00:00 00:00:02:00 01:00:01:15 01:00:03:15\n"
                     "* FROM CLIP NAME: B001\n* SOURCE FILE: Take 2.mov\n\n"
                     "003  A001AGAI AA/V"),
            std::string::npos)
      << edl;
  const std::string xml = readFile(folder / "Day 3-b.xml");
  // The copy's path, encoded as a URL with the space as %20, must appear as the XML pathurl.
  const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(media + "/Take 2.mov")).toEncoded();
  EXPECT_NE(url.indexOf("/Media/Take%202.mov"), -1);
  EXPECT_NE(xml.find("<pathurl>" + url.toStdString() + "</pathurl>"), std::string::npos) << xml;
  // Only the PDF signature at the start of the file is checked.
  EXPECT_EQ(readFile(folder / "Day 3-b Shot Log.pdf").rfind("%PDF", 0), 0u);

  // Within the same minute the next export gets its own numbered folder.
  Recorder again;
  // In the same minute with the same project, the second run's folder gets a 2 suffix, and the
  // status uses the singular clip.
  ASSERT_TRUE(ClipExportRun::start({clips[1]}, "Day 3/b", root_ / "exports", {}, again.hooks(), when_));
  ASSERT_TRUE(waitFor([&] { return again.finished(); }));
  EXPECT_EQ(again.statuses.back(), "Exported 1 clip to " + folder.filename().string() + " 2");
  EXPECT_TRUE(fs::is_directory(folder.string() + " 2"));
}

// gone.mov makes the copy fail: a.mov is copied, and the run stops before c.mov and before any
// report.
TEST_F(ExportRun, MissingMediaFailsTheCopyAndRaisesANotice) {
  const fs::path a = root_ / "a.mov";
  const fs::path c = root_ / "c.mov";
  makeMovie(a, false);
  makeMovie(c, false);
  std::vector<Clip> clips = {clip("A", a), clip("B", root_ / "gone.mov"), clip("C", c)};
  Recorder r;
  ClipExportOptions options;
  options.copyMedia = true;
  ClipExportRun::start(clips, "P", root_, options, r.hooks(), when_);
  ASSERT_TRUE(waitFor([&] { return r.finished(); }));
  // The same text becomes both the final status and the single notice, and nothing is revealed.
  const std::string expected =
      "Export failed: The file \u201cgone.mov\u201d couldn\u2019t be opened because there is no such file.";
  EXPECT_EQ(r.statuses.back(), expected);
  EXPECT_EQ(r.notices, std::vector<std::string>{expected});
  EXPECT_TRUE(r.revealer->shown.empty());
  const fs::path folder = root_ / ClipExport::exportFolderName("P", when_, QLocale());
  EXPECT_EQ(entries(folder), std::vector<std::string>{"Media"}) << "no report is written";
  EXPECT_EQ(entries(folder / "Media"), std::vector<std::string>{"a.mov"}) << "copies made before stay";
}

// ClipExport::run is called directly and returns its result. Nothing is copied, so the progress
// callback only hears Writing reports.
TEST_F(ExportRun, WithoutCopyAMissingFileIsExportedWithNoLength) {
  std::vector<std::string> progress;
  ClipExportOptions options;
  options.editList = false;
  auto result = ClipExport::run({clip("Lost", root_ / "gone.mov")}, "P", root_, options,
                                [&](const std::string& s) { progress.push_back(s); }, when_, locale_);
  ASSERT_TRUE(result.folder) << result.error;
  EXPECT_EQ(progress, std::vector<std::string>{"Writing reports\u2026"});
  const std::string csv = readFile(*result.folder / "P Shot Log.csv");
  // The missing file reads as zero length with no range, and the File column keeps its original
  // path.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1),
            "Lost,A,,,,,,,00:00:00:00,00:00:00:00,,," + (root_ / "gone.mov").string() + "\n");
}

TEST_F(ExportRun, AllOptionsOffMakesAnEmptyFolder) {
  // With every option off, run still creates the folder and its missing parents, and leaves the
  // folder empty.
  ClipExportOptions none{false, false, false};
  auto result = ClipExport::run({clip("A")}, "P", root_ / "new" / "deeper", none, [](const std::string&) {}, when_,
                                locale_);
  ASSERT_TRUE(result.folder) << result.error;
  EXPECT_TRUE(fs::is_directory(*result.folder));
  EXPECT_TRUE(entries(*result.folder).empty());
}

TEST_F(ExportRun, UnwritableDestinationFails) {
  // A regular file sits where the destination folder should be, so creating the folder fails. The
  // result then has no folder and holds an error text.
  std::ofstream(root_ / "file") << "x";
  auto result = ClipExport::run({clip("A")}, "P", root_ / "file", {}, [](const std::string&) {}, when_, locale_);
  EXPECT_FALSE(result.folder);
  EXPECT_NE(result.error.find("couldn\u2019t be created"), std::string::npos) << result.error;
}

TEST_F(ExportRun, LateResultsAreDroppedOnceTheOwnerIsGone) {
  const fs::path a = root_ / "a.mov";
  makeMovie(a, false);
  Recorder r;
  ClipExportOptions options;
  options.copyMedia = true;
  // The owner is reset right after start, while the export work is still running.
  ClipExportRun::start({clip("A", a)}, "P", root_, options, r.hooks(), when_);
  r.owner.reset();
  const fs::path folder = root_ / ClipExport::exportFolderName("P", when_, QLocale());
  // The PDF appearing shows the work carried on after the owner was gone.
  ASSERT_TRUE(waitFor([&] { return fs::exists(folder.string() + "/P Shot Log.pdf"); }));
  // A short pause and an event pass let any queued callbacks arrive. Only the status set before
  // the reset may remain, and nothing is revealed.
  QThread::msleep(100);
  QCoreApplication::processEvents();
  EXPECT_EQ(r.statuses, std::vector<std::string>{"Exporting 1 clip\u2026"});
  EXPECT_TRUE(r.revealer->shown.empty());
}

}  // namespace
}  // namespace ox
