// Tool settings access and switching, the view's source mode, and the Mix
// tool's overlay media on the state object.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/output_routing.h"
#include "app/output_state.h"
#include "app/overlay_media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "app/players_state.h"
#include "app/preview_panels.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "test_app.h"

namespace ox {
namespace {

// Each tool starts off and is switched on while input 1 is active. The second loop then reads the
// same switches with input 2 active, so per-input tools must come back off and only the shared
// ones stay on.
TEST(ToolSettings, SwitchesLiveWhereTheirTableSays) {
  test::ensureApp();
  ASSERT_TRUE(test::kUnderTestHost);
  AppState s;
  s.inputs().setActiveInput(InputSource::input1);
  for (MonitorTool tool : allCases<MonitorTool>()) {
    EXPECT_FALSE(s.toolSwitching().isToolEnabled(tool)) << rawValue(tool).data();
    s.toolSwitching().setToolEnabled(tool, true);
    EXPECT_TRUE(s.toolSwitching().isToolEnabled(tool)) << rawValue(tool).data();
  }
  // Per-input tools are on for input 1 only; side by side and mix overlay for both.
  s.inputs().setActiveInput(InputSource::input2);
  for (MonitorTool tool : allCases<MonitorTool>()) {
    // Side by side and mix overlay are the two tools whose switch is expected to be shared between
    // both inputs.
    const bool shared = tool == MonitorTool::sideBySide || tool == MonitorTool::mixOverlay;
    EXPECT_EQ(s.toolSwitching().isToolEnabled(tool), shared) << rawValue(tool).data();
  }
  // The per-input records confirm where the switches were stored: crop lives in input 1's record
  // only, and the mix switch sits in the tool table rather than in a per-input record.
  EXPECT_TRUE(s.tools().sideBySideSettings(InputSource::input2).isEnabled);
  EXPECT_FALSE(s.tools().sideBySideSettings(InputSource::input1).isEnabled);
  EXPECT_TRUE(s.tools().toolEnabled().at(MonitorTool::mixOverlay));
  EXPECT_TRUE(s.tools().cropSettings(InputSource::input1).isEnabled);
  EXPECT_FALSE(s.tools().cropSettings(InputSource::input2).isEnabled);
}

// Each ToolsState change signal carries the input whose record changed. The test checks that the
// input named is the one written, and that writing equal values again emits nothing.
TEST(ToolSettings, EachChangeNamesTheInputItChanged) {
  test::ensureApp();
  AppState s;
  std::vector<std::pair<std::string, InputSource>> heard;
  // `name` is a string literal, so keeping the pointer inside the slot lambda stays valid for the
  // whole test.
  auto listen = [&](const char* name, auto signal) {
    QObject::connect(&s.tools(), signal, [&heard, name](InputSource input) { heard.emplace_back(name, input); });
  };
  listen("color", &ToolsState::colorSettingsChanged);
  listen("speed", &ToolsState::speedSettingsChanged);
  listen("mix", &ToolsState::mixSettingsChanged);
  struct Case {
    const char* name;
    InputSource input;
    std::function<void()> change;
  } cases[] = {
      {"color", InputSource::input2, [&] { s.tools().setColorSettings({true, 1, 0, 0, 0}, InputSource::input2); }},
      {"speed", InputSource::input1, [&] { s.tools().setSpeedSettings({true, SpeedUnit::percent, 50, 25}, InputSource::input1); }},
      {"mix", InputSource::input2, [&] {
         s.inputs().setActiveInput(InputSource::input1);
         s.toolSwitching().setActiveMixSettings({true, 20, std::nullopt, {}});
         s.toolSwitching().copyMixSettingsToOtherView();
       }},
  };
  // Only `heard.back()` is compared, because one change may announce more than once. The mix case
  // writes input 1 before copying to input 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    c.change();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(std::string(c.name), c.input));
    heard.clear();
    // The second run writes the same values, so an emitted signal here would mean the setter
    // announces without comparing old and new.
    c.change();  // equal values: nothing announced
    EXPECT_TRUE(heard.empty());
  }
  // The other input's records stay as they were.
  EXPECT_EQ(s.tools().colorSettings(InputSource::input1), ColorSettings{});
  EXPECT_EQ(s.tools().mixSettings(InputSource::input1), s.tools().mixSettings(InputSource::input2));
  EXPECT_EQ(s.tools().speedSettings(InputSource::input2), SpeedSettings{});
}

// The active-input setters write to whichever input is active, and each copy-to-other-view call
// copies the whole record, not only the enabled flag.
TEST(ToolSettings, ActiveAccessorsAndCopiesMoveWholeRecords) {
  test::ensureApp();
  AppState s;
  s.inputs().setActiveInput(InputSource::input1);
  CropSettings crop{true, 1, 2, 3, 4, true};
  s.toolSwitching().setActiveCropSettings(crop);
  // The test expects `right` to take the second number of the initializer, 2, and `bottom` the
  // fourth, 4.
  EXPECT_EQ(s.tools().cropSettings(InputSource::input1).right, 2);
  EXPECT_FALSE(s.tools().cropSettings(InputSource::input2).isEnabled);
  s.toolSwitching().copyCropSettingsToOtherView();
  EXPECT_TRUE(s.tools().cropSettings(InputSource::input2).isEnabled);
  EXPECT_EQ(s.tools().cropSettings(InputSource::input2).bottom, 4);

  MaskSettings mask;
  mask.isEnabled = true;
  mask.frameLines[1].isEnabled = true;
  mask.frameLines[1].standard = FrameLineStandard::r2_35;
  s.toolSwitching().setActiveMaskSettings(mask);
  s.toolSwitching().copyMaskSettingsToOtherView();
  EXPECT_EQ(s.tools().maskSettings(InputSource::input2).frameLines[1].standard, FrameLineStandard::r2_35);

  // Side by side copied from input 1 (off) switches it off for both views.
  s.toolSwitching().setToolEnabled(MonitorTool::sideBySide, true);
  s.toolSwitching().copySideBySideSettingsToOtherView();
  // After the copy the shared side-by-side switch reads false even though it was just turned on.
  // The copied record decides the switch.
  EXPECT_FALSE(s.toolSwitching().isToolEnabled(MonitorTool::sideBySide));

  MixSettings mix;
  mix.isEnabled = true;
  // The path does not exist. Setting and copying the record does no file check, so the path is
  // copied as given.
  mix.mediaPath = "/nowhere/logo.png";
  s.toolSwitching().setActiveMixSettings(mix);
  s.toolSwitching().copyMixSettingsToOtherView();
  EXPECT_EQ(s.tools().mixSettings(InputSource::input2).mediaPath, mix.mediaPath);
  EXPECT_EQ(s.toolSwitching().activeMixSettings().mediaPath, mix.mediaPath);
}

// A shortcut un-zooms the preview and opens its tool. The same shortcut pressed again closes that
// tool.
TEST(ToolSettings, ShortcutsAndEscapeCloseOnePanelAtATime) {
  test::ensureApp();
  AppState s;
  s.inputs().setIsPreviewZoomed(true);
  s.toolSwitching().openToolFromShortcut(MonitorTool::crop);
  EXPECT_FALSE(s.inputs().isPreviewZoomed());
  EXPECT_EQ(s.tools().expandedTool(), MonitorTool::crop);
  s.toolSwitching().openToolFromShortcut(MonitorTool::color);
  EXPECT_EQ(s.tools().expandedTool(), MonitorTool::color);
  s.toolSwitching().openToolFromShortcut(MonitorTool::color);
  EXPECT_FALSE(s.tools().expandedTool());

  s.tools().setExpandedTool(MonitorTool::mask);
  s.appearance().setIsStatusLogOpen(true);
  s.appearance().setIsRatingPickerOpen(true);
  // closeTopPanel closes one panel per call, in this order: rating picker, then status log, then
  // the expanded tool. It returns false once none is open.
  EXPECT_TRUE(s.toolSwitching().closeTopPanel());
  EXPECT_FALSE(s.appearance().isRatingPickerOpen());
  EXPECT_TRUE(s.appearance().isStatusLogOpen());
  EXPECT_TRUE(s.toolSwitching().closeTopPanel());
  EXPECT_FALSE(s.appearance().isStatusLogOpen());
  EXPECT_TRUE(s.tools().expandedTool());
  EXPECT_TRUE(s.toolSwitching().closeTopPanel());
  EXPECT_FALSE(s.tools().expandedTool());
  EXPECT_FALSE(s.toolSwitching().closeTopPanel());

  // The test toggles from whatever the default is, so it holds whichever way processing starts.
  const bool processing = s.output().videoOutProcessingEnabled();
  s.outputRouting().toggleVideoOutProcessing();
  EXPECT_NE(s.output().videoOutProcessingEnabled(), processing);
}

// Switching the view to live drops the loaded clip, its in and out points, its marks and its
// progress. The playback state and the loop flag are carried over.
TEST(ToolSettings, SourceModeLiveClearsTheTakeButKeepsPlayAndLoop) {
  test::ensureApp();
  AppState s;
  // The default library must hold at least one clip. Its first clip is the one the disk switch
  // later loads.
  ASSERT_FALSE(s.library().clips().isEmpty());
  s.inputs().setActiveInput(InputSource::input1);
  PlayerState p = s.players().playerState(InputSource::input1);
  p.mode = ViewSourceMode::disk;
  p.loadedClipID = s.library().clips().front().id;
  p.inPoint = "00:00:01:00";
  p.outPoint = "00:00:02:00";
  p.markedRanges = {MarkerPair{"00:00:00:05", "00:00:00:10"}};
  p.playbackProgress = 0.5;
  p.playbackState = PlaybackState::reverse;
  p.loopEnabled = true;
  s.players().setPlayerState(p, InputSource::input1);

  // Asking for disk while the view is already on disk keeps the loaded clip.
  s.toolSwitching().setViewSourceMode(ViewSourceMode::disk);
  EXPECT_EQ(s.players().playerState(InputSource::input1).loadedClipID, p.loadedClipID);

  s.toolSwitching().setViewSourceMode(ViewSourceMode::live);
  const PlayerState live = s.players().playerState(InputSource::input1);
  EXPECT_EQ(live.mode, ViewSourceMode::live);
  EXPECT_FALSE(live.loadedClipID);
  EXPECT_FALSE(live.inPoint);
  EXPECT_FALSE(live.outPoint);
  EXPECT_TRUE(live.markedRanges.empty());
  EXPECT_EQ(live.playbackProgress, 0);
  EXPECT_EQ(live.playbackState, PlaybackState::reverse);
  EXPECT_TRUE(live.loopEnabled);

  // Disk with nothing loaded loads and plays the newest take.
  s.toolSwitching().switchActiveViewToDisk();
  EXPECT_EQ(s.players().playerState(InputSource::input1).loadedClipID, s.library().clips().front().id);
  EXPECT_EQ(s.players().playerState(InputSource::input1).playbackState, PlaybackState::playing);
  // With an empty library the mode still becomes disk, but no clip is loaded.
  s.library().setClips({});
  s.toolSwitching().setViewSourceMode(ViewSourceMode::live);
  s.toolSwitching().switchActiveViewToDisk();
  EXPECT_EQ(s.players().playerState(InputSource::input1).mode, ViewSourceMode::disk);
  EXPECT_FALSE(s.players().playerState(InputSource::input1).loadedClipID);
}

// setMixMedia copies a chosen file into the project's Extra/Overlays folder, then sets the mix
// record of the input that was active when the file was chosen. The copy is asynchronous, so
// results are polled with waitUntil.
TEST(MixMedia, ChosenFilesAreCopiedIntoTheProjectAndPutOnTheViewActiveThen) {
  test::ensureApp();
  QTemporaryDir dir;
  AppState s;
  s.project().setRecordingDestinationPath(dir.path());
  s.project().setProjectName("Mix Test");
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  const QString logo = QDir(dir.path()).filePath("logo.png");
  ASSERT_TRUE(img.save(logo));
  const QString folder = s.projectFolderPath() + "/Extra/Overlays";

  // A file whose kind is not an image, GIF or video is refused at once with a notice. Mix stays
  // off and nothing is copied.
  s.overlayMedia().setMixMedia(QDir(dir.path()).filePath("notes.txt"));
  ASSERT_TRUE(s.notices().notice());
  EXPECT_EQ(s.notices().notice()->text, QString::fromUtf8("Mix: “notes.txt” isn't a still image, GIF or video."));
  EXPECT_FALSE(s.tools().mixSettings(InputSource::input1).isEnabled);

  s.inputs().setActiveInput(InputSource::input1);
  s.overlayMedia().setMixMedia(logo);
  // Changing the active input while the copy is still pending must not redirect it: the target
  // input is fixed when setMixMedia is called.
  s.inputs().setActiveInput(InputSource::input2);  // the medium still goes to input 1
  ASSERT_TRUE(test::waitUntil([&] { return s.tools().mixSettings(InputSource::input1).mediaPath.has_value(); }));
  EXPECT_EQ(QString::fromStdString(*s.tools().mixSettings(InputSource::input1).mediaPath), folder + "/logo.png");
  EXPECT_TRUE(s.tools().mixSettings(InputSource::input1).isEnabled);
  // A fresh pick turns mix on at full opacity, 100.
  EXPECT_EQ(s.tools().mixSettings(InputSource::input1).opacity, 100);
  EXPECT_FALSE(s.tools().mixSettings(InputSource::input2).mediaPath);
  EXPECT_EQ(s.notices().noticeLog().front().text, "Mix overlay on Input 1: logo.png");

  // Chosen again for input 1 after the operator set the opacity: a second copy, opacity kept.
  s.inputs().setActiveInput(InputSource::input1);
  MixSettings mix = s.tools().mixSettings(InputSource::input1);
  mix.opacity = 40;
  s.tools().setMixSettings(mix, InputSource::input1);
  s.overlayMedia().setMixMedia(logo);
  // logo.png already exists in the folder, so the second copy is named "logo 2.png". The opacity
  // of 40 set before the pick is kept, not reset to 100.
  ASSERT_TRUE(test::waitUntil(
      [&] { return QString::fromStdString(*s.tools().mixSettings(InputSource::input1).mediaPath).endsWith("logo 2.png"); }));
  EXPECT_EQ(s.tools().mixSettings(InputSource::input1).opacity, 40);

  // A pipe and a device link named like media are refused with a notice,
  // and the copy queue still serves the next choice.
  const QString fifo = QDir(dir.path()).filePath("x.png");
  // The pipe and the link are given .png names so that they pass the name check and are refused
  // only when the copy looks at the file itself.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = QDir(dir.path()).filePath("zero.png");
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  for (const QString& odd : {fifo, zero}) {
    const QString name = QFileInfo(odd).fileName();
    s.overlayMedia().setMixMedia(odd);
    // Each refusal is polled by its own file name, so a notice from the earlier case cannot
    // satisfy the wait.
    ASSERT_TRUE(test::waitUntil([&] { return s.notices().notice() && s.notices().notice()->text.contains(name); }));
    EXPECT_EQ(s.notices().notice()->text,
              QString::fromUtf8("Mix: couldn't copy “") + name + QString::fromUtf8("” into the project: it isn't an ordinary file."));
    // A refused source leaves no partial file in the overlays folder.
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + name));
  }
  // A later good pick still completes, so a refused copy does not stall the queue. logo.png and
  // "logo 2.png" are taken, so this copy becomes "logo 3.png".
  s.overlayMedia().setMixMedia(logo);
  ASSERT_TRUE(test::waitUntil(
      [&] { return QString::fromStdString(*s.tools().mixSettings(InputSource::input1).mediaPath).endsWith("logo 3.png"); }));

  // A project moved elsewhere finds its media by name in its own folder.
  EXPECT_EQ(s.overlayMedia().resolvedMediaPath("/gone/away/logo.png"), folder + "/logo.png");
  EXPECT_EQ(s.overlayMedia().resolvedMediaPath("/gone/away/other.png"), "/gone/away/other.png");

  // Under a test host no medium is loaded.
  EXPECT_FALSE(s.overlayMedia().mediaOverlay(InputSource::input1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(s.overlayMedia().mediaOverlaySources().empty());
  EXPECT_FALSE(previewPanel(s, InputSource::input1, PreviewPanelUse::onScreen()).mediaOverlay);
}

// setLoadsMedia(true) turns loading on despite the test host. Each resolved file is loaded once
// and shared by every input using it, and it is dropped when no enabled input uses it.
TEST(MixMedia, MediaLoadOncePerFileAreSharedAndDropped) {
  test::ensureApp();
  QTemporaryDir dir;
  AppState s;
  s.project().setRecordingDestinationPath(dir.path());
  s.project().setProjectName("Mix Load");
  s.overlayMedia().setLoadsMedia(true);
  const QString folder = s.projectFolderPath() + "/Extra/Overlays";
  ASSERT_TRUE(QDir().mkpath(folder));
  QImage img(16, 8, QImage::Format_ARGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(folder + "/logo.png"));

  // Stored under a folder that is gone: found by name in the project's own.
  auto setMix = [&](InputSource input, bool on, const QString& path) {
    MixSettings mix = s.tools().mixSettings(input);
    mix.isEnabled = on;
    mix.mediaPath = path.toStdString();
    s.tools().setMixSettings(mix, input);
  };
  // Input 1 stores a path under a missing folder, input 2 the real one. Both resolve to the same
  // file, so a single source is expected.
  setMix(InputSource::input1, true, "/moved/away/logo.png");
  setMix(InputSource::input2, true, folder + "/logo.png");
  ASSERT_TRUE(test::waitUntil([&] { return s.overlayMedia().mediaOverlay(InputSource::input1).has_value(); }));
  ASSERT_TRUE(s.overlayMedia().mediaOverlay(InputSource::input2));
  EXPECT_EQ(s.overlayMedia().mediaOverlaySources().size(), 1u);
  EXPECT_EQ(s.overlayMedia().mediaOverlay(InputSource::input1)->source,
            s.overlayMedia().mediaOverlay(InputSource::input2)->source);
  // The natural size comes from the 16 x 8 image written above, which shows the real file was
  // read.
  EXPECT_EQ(s.overlayMedia().mediaOverlay(InputSource::input1)->source->naturalSize(), QSize(16, 8));
  EXPECT_TRUE(previewPanel(s, InputSource::input2, PreviewPanelUse::onScreen()).mediaOverlay);

  // Turning input 1 off removes its overlay, but the source stays because input 2 still uses it.
  setMix(InputSource::input1, false, folder + "/logo.png");
  EXPECT_FALSE(s.overlayMedia().mediaOverlay(InputSource::input1));
  EXPECT_EQ(s.overlayMedia().mediaOverlaySources().size(), 1u);
  // Once the last user is off, the source list empties.
  setMix(InputSource::input2, false, folder + "/logo.png");
  EXPECT_TRUE(s.overlayMedia().mediaOverlaySources().empty());

  // A medium that cannot be read is reported once and not tried again.
  const auto cantRead = [&] {
    int n = 0;
    // The notice log is counted rather than the current notice, so a second report of the same
    // file would be seen.
    for (const auto& notice : s.notices().noticeLog()) n += notice.text.startsWith(QString::fromUtf8("Mix: can't read “gone.png”"));
    return n;
  };
  setMix(InputSource::input1, true, folder + "/gone.png");
  ASSERT_TRUE(test::waitUntil([&] { return cantRead() > 0; }));
  EXPECT_EQ(s.notices().notice()->text,
            QString::fromUtf8("Mix: can't read “gone.png” — use a still image (PNG, JPEG, HEIC, TIFF), a GIF or a video (MOV, MP4)."));
  setMix(InputSource::input2, true, folder + "/gone.png");
  // Twenty event turns give a second load attempt the chance to report again. The failure record
  // must stop it, so the count stays 1 and nothing is left loading.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(s.overlayMedia().mediaOverlay(InputSource::input1));
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(s.overlayMedia().mediaOverlaysLoading.empty());
  EXPECT_EQ(cantRead(), 1);
}

// --- Media that pass the name check but not the reading ---------------------

quint32 crc32(const QByteArray& bytes) {
  // This is a bitwise CRC over each byte, as every PNG chunk ends with one. `0u - (c & 1u)` is all
  // ones when the low bit is set and zero otherwise, so the polynomial is XORed in only on odd
  // values.
  quint32 c = 0xffffffffu;
  for (char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A chunk is laid out as a big-endian data length, the 4-byte type, the data, and then the CRC of
// type plus data. The length does not count the type.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
  const auto put32 = [&](quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.append(char((v >> shift) & 0xff));
  };
  put32(quint32(data.size()));
  const QByteArray body = QByteArray(type, 4) + data;
  png.append(body);
  put32(crc32(body));
}

// A whole, valid black RGB PNG of w x h.
bool writeBlackPng(const QString& path, int w, int h) {
  // IHDR begins with the width and then the height, each 4 bytes, most significant byte first.
  QByteArray header;
  for (int v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) header.append(char((v >> shift) & 0xff));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  // Each row holds one filter byte and three zero bytes per pixel. For 6000 x 6000 that is 6000 ×
  // 18001 = 108,006,000 bytes before compression.
  const QByteArray rows(qsizetype(h) * (1 + 3 * qsizetype(w)), '\0');  // filter byte 0 and black pixels per row
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  // Level 1 keeps compression quick. All-zero rows shrink to a small file that still decodes to
  // the full size.
  appendChunk(png, "IDAT", qCompress(rows, 1).mid(4));  // the zlib stream without Qt's length prefix
  appendChunk(png, "IEND", {});
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

// This runs ffmpeg through the shell to make a one-second 64 x 48 test pattern at 10 frames a
// second. The path is put in single quotes so names with spaces stay one argument. It returns true
// only when the command exits with 0.
bool writeMovie(const QString& path, const char* options) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 " +
                              std::string(options) + " '" + path.toStdString() + "'";
  return std::system(command.c_str()) == 0;
}

// Every chunk offset of the movie's sample table moved 1 GB on, past the end.
bool pointChunksPastTheEnd(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  // Only the first "stco" bytes in the file are taken as the chunk-offset box. A movie with no
  // such bytes returns false.
  const qsizetype box = bytes.indexOf("stco");
  if (box < 0) return false;
  const auto read32 = [&](qsizetype at) {
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
  };
  // The entry count follows the 4-byte type and 4 bytes of version and flags. The offsets start 4
  // bytes after the count.
  const quint32 count = read32(box + 8);
  if (count == 0) return false;
  for (quint32 i = 0; i < count; ++i) {
    const qsizetype at = box + 12 + 4 * qsizetype(i);
    // Each offset gains 1 << 30, which is 1,073,741,824 bytes. Unsigned arithmetic wraps rather
    // than overflowing.
    const quint32 moved = read32(at) + (1u << 30);
    for (int k = 0; k < 4; ++k) bytes[at + k] = char((moved >> (24 - 8 * k)) & 0xff);
  }
  return file.seek(0) && file.write(bytes) == bytes.size();
}

// Each broken file gets a fresh AppState that points its mix at the file with loading on. The
// loading set must hold the path right after the record is set and empty once the attempt ends. A
// warning must name the file, and the path must land in the failed set.
TEST(MixMedia, MediaThatCannotBeReadGiveTheWarning) {
  test::ensureApp();
  QTemporaryDir dir;
  const QDir d(dir.path());
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;
  } cases[] = {
      // 6000 x 6000 decodes to 144 MB, over the image reader's 128 MB.
      {"huge.png", [](const QString& p) { return writeBlackPng(p, 6000, 6000); }},
      {"cut index.mp4",
       [](const QString& p) {
         // The index is written last; cut it in half.
         if (!writeMovie(p, "-c:v mpeg4")) return false;
         QFile f(p);
         if (!f.open(QIODevice::ReadOnly)) return false;
         const QByteArray bytes = f.readAll();
         // The box size field sits 4 bytes before the "moov" type. lastIndexOf picks the last
         // occurrence, so earlier matching bytes are passed over.
         const qsizetype moov = bytes.lastIndexOf("moov") - 4;
         // The file keeps everything before moov plus half of the box. For example, a 10,000-byte
         // file whose moov starts at 9,000 is cut to 9,500 bytes.
         return moov > 0 && QFile::resize(p, moov + (bytes.size() - moov) / 2);
       }},
      {"chunks past end.mov",
       [](const QString& p) { return writeMovie(p, "-c:v libx264 -movflags +faststart") && pointChunksPastTheEnd(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = d.filePath(c.name);
    // A failed ffmpeg run or write fails this case here, before any AppState is built.
    ASSERT_TRUE(c.make(path));
    AppState s;
    s.project().setRecordingDestinationPath(d.filePath("Projects"));
    s.overlayMedia().setLoadsMedia(true);
    MixSettings mix = s.tools().mixSettings(InputSource::input1);
    mix.isEnabled = true;
    mix.mediaPath = path.toStdString();
    s.tools().setMixSettings(mix, InputSource::input1);
    const QString expected = QString::fromUtf8("Mix: can't read “") + c.name +
                             QString::fromUtf8("” — use a still image (PNG, JPEG, HEIC, TIFF), a GIF or a video (MOV, MP4).");
    // The path is checked straight after setMixSettings, so the load has to start at once, before
    // any events run.
    ASSERT_TRUE(s.overlayMedia().mediaOverlaysLoading.count(path));
    ASSERT_TRUE(test::waitUntil([&] { return s.overlayMedia().mediaOverlaysLoading.empty(); }));
    EXPECT_TRUE(s.notices().notice()) << "no notice";
    // Without a notice the later checks would dereference an empty value, so this case stops after
    // reporting.
    if (!s.notices().notice()) continue;
    EXPECT_EQ(s.notices().notice()->text, expected);
    EXPECT_EQ(s.notices().notice()->level, NoticesState::Notice::Level::warning);
    EXPECT_TRUE(s.overlayMedia().mediaOverlaysFailed.count(path));
    EXPECT_FALSE(s.overlayMedia().mediaOverlay(InputSource::input1));
  }
}

}  // namespace
}  // namespace ox
