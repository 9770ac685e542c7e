// Pins the bytes of what the state writes for a fixed, fully populated state:
// the project file, the last session and the clip export's text reports.
// A reshaping of the state object must leave every byte as it was.
// OXBRILL_WRITE_GOLDEN=1 rewrites the expected files (only after a change of
// format that is meant).
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "library/export/clip_export.h"
#include "library/export/file_reveal.h"
#include "model/project_snapshot.h"
#include "test_app.h"

namespace ox {
namespace {

// Unwraps the result of Uuid::fromString without a check, so it is given only the fixed,
// well-formed ids written in this file.
Uuid id(const char* text) { return *Uuid::fromString(text); }

// Every key non-default, so a member dropped on the way shows.
ProjectSnapshot populated(const QString& root) {
  // Every path in the snapshot lies under root, so rooted() can later turn the temporary folder
  // into @ROOT@ and the pinned bytes do not depend on where that folder was made.
  ProjectSnapshot s;
  s.projectName = "Pinned Day";
  s.input1Name = "Cam A";
  s.input2Name = "Cam B";
  s.recordingDestinationPath = (root + "/dest").toStdString();
  s.videoCodec = VideoCodec::h264;
  s.containerFormat = VideoContainerFormat::mp4;
  s.inputCount = 2;
  s.autoRecordFollowsCameraTimecode = true;
  s.selectedRoom = AppRoom::edit;
  s.activeInput = InputSource::input2;
  s.viewLayoutMode = ViewLayoutMode::full;
  s.input1PlayerState.mode = ViewSourceMode::disk;
  // This is the same id as clip a below, so input 1's player points at a clip the library holds.
  s.input1PlayerState.loadedClipID = id("11111111-1111-4111-8111-111111111111");
  s.input1PlayerState.playbackProgress = 0.25;
  s.input1PlayerState.loopEnabled = true;
  s.input1PlayerState.durationSeconds = 8.5;
  s.input1PlayerState.inPoint = "00:00:01:00";
  s.input1PlayerState.outPoint = "00:00:05:10";
  s.input1PlayerState.markedRanges = {{"00:00:00:05", "00:00:00:20"}};
  s.input2PlayerState.loopEnabled = true;
  s.input2PlayerState.durationSeconds = 3;
  s.recordedFrameCount = 4321;
  s.slateEpisode = "E2";
  s.slateScene = "14A";
  s.slateShot = "3";
  s.slateTake = "7";
  s.slateRating = 4;
  s.videoOutProcessingEnabled = false;
  s.toolEnabled = {{"Crop", true}, {"Mask", true}, {"Mix Overlay", false}, {"Speed", true}};
  s.input1CropSettings = {true, 0.1, 0.2, 0.05, 0.15, true};
  s.input2CropSettings = {true, 0.3, 0, 0, 0.1, false};
  s.input1MaskSettings.isEnabled = true;
  s.input1MaskSettings.shape = MaskShape::circle;
  s.input1MaskSettings.centerCrossEnabled = true;
  s.input1MaskSettings.frameLines[0].isEnabled = true;
  s.input1MaskSettings.frameLines[0].color = FrameLineColor::cyan;
  s.input1MaskSettings.frameLines[0].scale = 90;
  // Gives input 2 exactly one frame line at its default values, while input 1's first line is the
  // one filled in above.
  s.input2MaskSettings.frameLines.resize(1);
  s.input1MixSettings.isEnabled = true;
  s.input1MixSettings.opacity = 35;
  s.input1MixSettings.mediaPath = "overlay.png";
  s.input1MixSettings.transform.scaleX = 80;
  s.input1MixSettings.transform.rotation = 12.5;
  s.input2MixSettings.opacity = 70;
  s.mixOverlayBlendMode = OverlayBlendMode::multiply;
  s.mixOverlayInput1IsMainLayer = false;
  s.mixOverlayOpacity = 62.5;
  s.input1SideBySideSettings = {true, SideBySideLayout::vertical};
  s.input2SideBySideSettings = {false, SideBySideLayout::vertical};
  s.input1InfoOverlaySettings = {true, false, true, true, true, true, true};
  s.input2InfoOverlaySettings = {false, true, false, false, true, false, true};
  s.input1ChromaKeySettings = {true, ChromaKeyColor::blue, 33, 12, ChromaKeyBackground::otherInput};
  s.input2ChromaKeySettings = {false, ChromaKeyColor::green, 55, 5, ChromaKeyBackground::black};
  s.accentColorChoice = AccentColorChoice::orange;
  s.captureSourceSystem = CaptureSourceSystem::system;
  s.input1CaptureDeviceID = "system:cam-one";
  s.input2CaptureDeviceID = "system:cam-two";
  s.videoOutDeviceID = "aja:out-1";
  s.videoOutFormatLabel = "1080p25";

  Clip a;
  a.id = id("11111111-1111-4111-8111-111111111111");
  a.name = "Day_A001";
  a.timecodeIn = "10:00:00:00";
  a.durationPlaceholder = "00:00:08:12";
  a.sourceLabel = "Input 1";
  a.thumbnailSystemImage = "film";
  a.cameraLetter = "A";
  a.episode = "E2";
  a.scene = "14A";
  a.shot = "3";
  a.take = "6";
  a.rating = 5;
  // Holds a quote, a comma and a slash, so the escaping and quoting done by each writer is pinned
  // as well.
  a.comment = "best, \"clean\" / slash";
  a.fileURL = QUrl::fromLocalFile(root + "/dest/Pinned Day/Videos/Day_A001.mov");
  a.editInFraction = 0.1;
  a.editOutFraction = 0.9;
  a.inPoint = "00:00:01:00";
  a.outPoint = "00:00:05:10";
  a.markedRanges = std::vector<MarkerPair>{{"00:00:00:05", "00:00:00:20"}, {"00:00:06:00", "00:00:07:00"}};
  a.droppedFrames = 2;
  // Half a second past a whole Unix second, so the written form of a date's fraction is pinned;
  // clip b's date is whole.
  a.recordedAt = Date::fromUnixSeconds(1'765'000'000.5);
  a.durationFrames = 212;
  // Clip b leaves most fields at their defaults, so the files also pin how unset values are
  // written.
  Clip b;
  b.id = id("22222222-2222-4222-8222-222222222222");
  b.name = "Day_B001";
  b.timecodeIn = "10:00:01:03";
  b.sourceLabel = "Imported";
  b.thumbnailSystemImage = "square.and.arrow.down";
  b.cameraLetter = "B";
  b.take = "1";
  b.recordedAt = Date::fromUnixSeconds(1'765'000'100);
  b.durationFrames = 75;
  // b is placed before a, so any change in the order the writers keep shows up in the bytes.
  s.clips = {b, a};

  EditSequence seq;
  seq.id = id("33333333-3333-4333-8333-333333333333");
  seq.name = "Assembly";
  // The third id belongs to no clip, so a sequence holding an unknown id is written and read back
  // too.
  seq.clipIDs = {a.id, b.id, id("44444444-4444-4444-8444-444444444444")};
  s.sequences = std::vector<EditSequence>{seq};
  s.selectedSequenceID = seq.id;
  s.editLoadedClipIDs = std::vector<Uuid>{b.id, a.id};
  s.slateComment = "wind noise";
  s.autoRecUsesRecordFlag = true;
  s.autoRecUsesTimecode = false;
  s.recordingScale = RecordingScale::half;
  s.input1ColorSettings = ColorSettings{true, 0.5, 10, -20, 3};
  s.input2ColorSettings = ColorSettings{false, -1, 0, 5, -2};
  s.rangePlayMode = RangePlayMode::one;
  s.recordAudio = true;
  s.audioSourceID = "system";
  s.streamEnabled = false;
  s.streamQuality = StreamQuality::high;
  s.showStatusPanel = false;
  s.showClipThumbnails = false;
  TransformSettings t;
  t.isEnabled = true;
  t.transform.offsetX = -4;
  t.transform.aspectLocked = false;
  t.transform.scaleY = 120;
  s.input1TransformSettings = t;
  s.input2TransformSettings = TransformSettings{};
  s.input1SpeedSettings = SpeedSettings{true, SpeedUnit::fps, 100, 50};
  s.input2SpeedSettings = SpeedSettings{true, SpeedUnit::percent, 40, 25};
  s.clipSyncEnabled = true;
  s.playSyncEnabled = true;
  s.projectID = Uuid::fromString("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
  return s;
}

// The temporary folder stands as "@ROOT@", in its plain and its JSON form.
QByteArray rooted(QByteArray bytes, const QString& root) {
  // Example: for a root of /tmp/x, JSON text holds \/tmp\/x and plain text holds /tmp/x; each
  // replace turns one of these forms into @ROOT@.
  QByteArray escaped = root.toUtf8();
  escaped.replace("/", "\\/");
  return bytes.replace(escaped, "@ROOT@").replace(root.toUtf8(), "@ROOT@");
}

void expectGolden(const QByteArray& actual, const char* name) {
  const QString path = QStringLiteral(OXBRILL_GOLDEN_DIR "/") + name;
  // With OXBRILL_WRITE_GOLDEN set, the actual bytes become the expected file and nothing is
  // compared, so such a run passes whatever the state writes.
  if (qEnvironmentVariableIsSet("OXBRILL_WRITE_GOLDEN")) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(actual);
    return;
  }
  const QByteArray expected = test::readAll(path);
  // An empty expected file counts as missing, so a golden file can never pin zero bytes.
  ASSERT_FALSE(expected.isEmpty()) << "missing " << path.toStdString();
  EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name;
}

class WrittenFilesPin : public ::testing::Test {
 protected:
  void SetUp() override {
    // ensureApp runs before any state is made, and OXBRILL_TEST_SESSION is cleared so its value in
    // the calling environment cannot reach the states made here.
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    qunsetenv("OXBRILL_TEST_SESSION");
  }
  std::unique_ptr<AppState> make() {
    // Every state built here uses the same session folder under the temporary directory, which the
    // reload in the first test relies on; free space always reads as 500 GB, so the host's real
    // disk never enters.
    AppEnvironment env;
    env.sessionFolder = session();
    env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
    env.revealer = revealer;
    return std::make_unique<AppState>(std::move(env));
  }
  QString session() const { return dir.path() + "/session"; }
  QString root() const { return dir.path(); }

  // Records each revealed path instead of showing it; the export test uses the first entry both as
  // the sign that the export has finished and as its output folder.
  struct Revealer : FileRevealer {
    void reveal(const std::filesystem::path& p) override { shown.push_back(p); }
    std::vector<std::filesystem::path> shown;
  };
  QTemporaryDir dir;
  std::shared_ptr<Revealer> revealer = std::make_shared<Revealer>();
};

TEST_F(WrittenFilesPin, ProjectFileAndLastSessionKeepTheirBytes) {
  auto state = make();
  state->apply(populated(root()));
  state->saveProject();
  // The files are read only after waitForSaves returns, so the reads below see them complete.
  state->waitForSaves();
  const QString projectFile = state->projectFolderPath() + "/project.oxproj.json";
  const QByteArray written = test::readAll(projectFile);
  expectGolden(rooted(written, root()), "project.oxproj.json");
  // The last session holds the same bytes as the project file; the comparison is raw, since both
  // files hold the same root.
  EXPECT_EQ(test::readAll(session() + "/lastSession.json"), written);

  // Read back into a new state and saved again: the same bytes.
  QFile::remove(projectFile);
  auto again = make();
  // A new state reads the lastSession.json that the first state wrote to the shared session
  // folder.
  ASSERT_TRUE(again->loadLastSession());
  again->saveProject();
  again->waitForSaves();
  EXPECT_EQ(test::readAll(projectFile).toStdString(), written.toStdString());
}

TEST_F(WrittenFilesPin, ClipExportReportsKeepTheirBytes) {
  auto state = make();
  state->apply(populated(root()));
  const QList<Clip> clips = state->library().clips();
  ASSERT_EQ(clips.size(), 2);
  state->library().setSelectedClipIDs({clips[0].id, clips[1].id});
  state->clipLibrary().exportSelectedClips(root() + "/out", ClipExportOptions{false, true, true});
  // The export reveals its folder when done; waitUntil polls for that, and the test fails if it
  // returns false.
  ASSERT_TRUE(test::waitUntil([&] { return !revealer->shown.empty(); }));
  const QDir folder(QString::fromStdString(revealer->shown[0].string()));
  const QStringList files = folder.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QString suffix = QFileInfo(file).suffix();
    if (suffix == "pdf") continue;  // carries the time of the export
    // The golden name depends only on the suffix: a report named anything ending in .txt is
    // compared with export.txt.
    expectGolden(rooted(test::readAll(folder.filePath(file)), root()), ("export." + suffix).toUtf8().constData());
  }
}

}  // namespace
}  // namespace ox
