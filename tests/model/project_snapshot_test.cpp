/*
 * Checks ProjectSnapshot's JSON form. A fully set snapshot writes all 66 keys in a fixed order as
 * compact text and reads back to the same text. A trimmed document that keeps only the first 38
 * keys plus clips shows which keys are required and what each ...OrFallback accessor returns when
 * its key is absent. Other cases break one nested value through a JSON pointer and check the exact
 * error path, or cover null optionals, unknown tool names and a value that is not finite.
 */
#include "model/json.h"
#include "model/project_snapshot.h"

#include <gtest/gtest.h>

#include "model_test_support.h"

namespace ox {
namespace {

// The order the writer must produce; index 38 onward holds the keys that may be left out, except
// clips at index 42.
const std::vector<std::string> kKeysInOrder = {
    "projectName", "input1Name", "input2Name", "recordingDestinationPath", "videoCodec", "containerFormat",
    "inputCount", "autoRecordFollowsCameraTimecode", "selectedRoom", "activeInput", "viewLayoutMode",
    "input1PlayerState", "input2PlayerState", "recordedFrameCount", "slateEpisode", "slateScene", "slateShot",
    "slateTake", "slateRating", "videoOutProcessingEnabled", "toolEnabled", "input1CropSettings",
    "input2CropSettings", "input1MaskSettings", "input2MaskSettings", "input1MixSettings", "input2MixSettings",
    "mixOverlayBlendMode", "mixOverlayInput1IsMainLayer", "mixOverlayOpacity", "input1SideBySideSettings",
    "input2SideBySideSettings", "input1InfoOverlaySettings", "input2InfoOverlaySettings",
    "input1ChromaKeySettings", "input2ChromaKeySettings", "accentColorChoice", "captureSourceSystem",
    "input1CaptureDeviceID", "input2CaptureDeviceID", "videoOutDeviceID", "videoOutFormatLabel", "clips",
    "sequences", "selectedSequenceID", "editLoadedClipIDs", "slateComment", "autoRecUsesRecordFlag",
    "autoRecUsesTimecode", "recordingScale", "input1ColorSettings", "input2ColorSettings", "rangePlayMode",
    "recordAudio", "audioSourceID", "streamEnabled", "streamQuality", "showStatusPanel", "showClipThumbnails",
    "input1TransformSettings", "input2TransformSettings", "input1SpeedSettings", "input2SpeedSettings",
    "clipSyncEnabled", "playSyncEnabled", "projectID"};

// Gives every optional a value so that all 66 keys are written, and moves many fields away from
// their defaults so that a key mixed up in writing or reading changes the round-trip text.
ProjectSnapshot fullSnapshot() {
  ProjectSnapshot s;
  s.projectName = "Night Shoot";
  s.input1Name = "Cam A";
  s.input2Name = "Cam B";
  s.recordingDestinationPath = "~/Movies/Oxbrill";
  s.videoCodec = VideoCodec::dnxhd;
  s.containerFormat = VideoContainerFormat::mxf;
  s.inputCount = 2;
  s.autoRecordFollowsCameraTimecode = true;
  s.selectedRoom = AppRoom::edit;
  s.activeInput = InputSource::input2;
  s.viewLayoutMode = ViewLayoutMode::full;
  s.input2PlayerState.mode = ViewSourceMode::disk;
  s.input2PlayerState.inPoint = "00:00:01:00";
  s.recordedFrameCount = 123456;
  s.slateEpisode = "2";
  s.slateScene = "14A";
  s.slateShot = "3";
  s.slateTake = "7";
  s.slateRating = 4;
  s.videoOutProcessingEnabled = false;
  s.toolEnabled = {{"Crop", true}, {"Mix Overlay", false}};
  s.input1CropSettings.left = 10;
  s.input2MixSettings.mediaPath = "/overlays/a.png";
  s.mixOverlayBlendMode = OverlayBlendMode::multiply;
  s.mixOverlayInput1IsMainLayer = false;
  s.mixOverlayOpacity = 37.5;
  s.input2SideBySideSettings.layout = SideBySideLayout::vertical;
  s.input1ChromaKeySettings.color = ChromaKeyColor::blue;
  s.accentColorChoice = AccentColorChoice::orange;
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.input2CaptureDeviceID = "bmd:1";
  s.videoOutDeviceID = "ajaout:0:0";
  s.videoOutFormatLabel = "1080p25";
  Clip clip;
  clip.name = "Clip 001";
  clip.timecodeIn = "00:00:00:00";
  s.clips = {clip};
  EditSequence seq;
  seq.name = "Seq 1";
  seq.clipIDs = {clip.id};
  s.sequences = std::vector<EditSequence>{seq};
  // The sequence and the loaded clip ids refer to this same clip and sequence by id.
  s.selectedSequenceID = seq.id;
  s.editLoadedClipIDs = std::vector<Uuid>{clip.id};
  s.slateComment = "rain";
  s.autoRecUsesRecordFlag = true;
  s.autoRecUsesTimecode = false;
  s.recordingScale = RecordingScale::half;
  s.input1ColorSettings = ColorSettings{true, 0.5, 10, -20, 5};
  s.input2ColorSettings = ColorSettings{};
  s.rangePlayMode = RangePlayMode::one;
  s.recordAudio = true;
  s.audioSourceID = "system";
  s.streamEnabled = true;
  s.streamQuality = StreamQuality::high;
  s.showStatusPanel = false;
  s.showClipThumbnails = false;
  s.input1TransformSettings = TransformSettings{true, {50, 100, true, 0, 0, 90}};
  s.input2TransformSettings = TransformSettings{};
  s.input1SpeedSettings = SpeedSettings{true, SpeedUnit::fps, 100, 50};
  s.input2SpeedSettings = SpeedSettings{};
  s.clipSyncEnabled = true;
  s.playSyncEnabled = true;
  // projectID is random, so two calls differ in it; the tests compare text from a single call, or
  // compare other fields.
  s.projectID = Uuid::random();
  return s;
}

// The * assumes encoding succeeds; the parsed tree lets tests edit keys before decoding.
Json jsonOf(const ProjectSnapshot& s) { return Json::parse(*encodeJSON(s)); }

using test::keysOf;

// Only keys 1..43 without the four device/format identifiers.
Json baseKeysOnly() {
  Json j = jsonOf(fullSnapshot());
  // Erasing from index 38 onward except clips leaves the 39 keys that EveryRequiredKeyIsRequired
  // counts.
  for (std::size_t i = 38; i < kKeysInOrder.size(); ++i)
    if (kKeysInOrder[i] != "clips") j.erase(kKeysInOrder[i]);
  return j;
}

TEST(ProjectSnapshot, WritesAll66KeysInOrderAndReadsThemBack) {
  ASSERT_EQ(kKeysInOrder.size(), 66u);
  const auto text = encodeJSON(fullSnapshot());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(keysOf(Json::parse(*text)), kKeysInOrder);
  // None of these may appear: no newlines, and no space after a colon, a comma or an opening
  // bracket.
  for (const char* loose : {"\n", "\": ", ", \"", "{ ", "[ "}) EXPECT_EQ(text->find(loose), std::string::npos) << loose;
  EXPECT_NE(text->find(R"("recordingDestinationPath":"~\/Movies\/Oxbrill")"), std::string::npos);
  // RecordingScale::half is written as the number 2, not as a name.
  EXPECT_NE(text->find(R"("recordingScale":2)"), std::string::npos);
  const auto back = decodeJSON<ProjectSnapshot>(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Writing again what was read reproduces the text, so no field is lost or reordered on the way.
  EXPECT_EQ(*encodeJSON(*back), *text);
  EXPECT_EQ(back->clips.front().name, "Clip 001");
  EXPECT_EQ(back->input1SpeedSettings, fullSnapshot().input1SpeedSettings);
}

TEST(ProjectSnapshot, BaseKeysOnlyReadWithEveryFallback) {
  // The 39-key document must read without error, with every absent optional left empty.
  const auto s = decodeJSON<ProjectSnapshot>(baseKeysOnly().dump());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->input1CaptureDeviceID || s->input2CaptureDeviceID || s->videoOutDeviceID ||
               s->videoOutFormatLabel || s->selectedSequenceID);
  EXPECT_TRUE(s->sequencesOrFallback().empty());
  EXPECT_TRUE(s->editLoadedClipIDsOrFallback().empty());
  EXPECT_EQ(s->slateCommentOrFallback(), "");
  EXPECT_TRUE(s->autoRecUsesRecordFlagOrFallback());  // key 8 is true in the fixture
  EXPECT_TRUE(s->autoRecUsesTimecodeOrFallback());
  EXPECT_EQ(s->recordingScaleOrFallback(), RecordingScale::full);
  EXPECT_EQ(s->input1ColorSettingsOrFallback(), ColorSettings{});
  EXPECT_EQ(s->input2ColorSettingsOrFallback(), ColorSettings{});
  EXPECT_EQ(s->rangePlayModeOrFallback(), RangePlayMode::all);
  EXPECT_FALSE(s->recordAudioOrFallback());
  EXPECT_EQ(s->audioSourceIDOrFallback(), "sdi");
  EXPECT_FALSE(s->streamEnabledOrFallback());
  EXPECT_EQ(s->streamQualityOrFallback(), StreamQuality::standard);
  EXPECT_TRUE(s->showStatusPanelOrFallback());
  EXPECT_TRUE(s->showClipThumbnailsOrFallback());
  EXPECT_EQ(s->input1TransformSettingsOrFallback(), (TransformSettings{false, LayerTransform{}}));
  EXPECT_EQ(s->input2TransformSettingsOrFallback(), (TransformSettings{false, LayerTransform{}}));
  EXPECT_EQ(s->input1SpeedSettingsOrFallback(), (SpeedSettings{false, SpeedUnit::percent, 100, 25}));
  EXPECT_EQ(s->input2SpeedSettingsOrFallback(), (SpeedSettings{false, SpeedUnit::percent, 100, 25}));
  EXPECT_FALSE(s->clipSyncEnabledOrFallback());
  EXPECT_FALSE(s->playSyncEnabledOrFallback());
  // Written back, the absent keys stay out.
  EXPECT_EQ(jsonOf(*s).size(), 39u);
}

TEST(ProjectSnapshot, AutoRecordFlagsFallBackOneByOne) {
  Json j = baseKeysOnly();
  j["autoRecUsesRecordFlag"] = false;
  const auto s = decodeJSON<ProjectSnapshot>(j.dump());
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->autoRecUsesRecordFlagOrFallback());
  // The record flag's own value wins over its fallback, and the timecode flag, still absent, falls
  // back to true.
  EXPECT_TRUE(s->autoRecUsesTimecodeOrFallback());
  // With the record flag absent again, its fallback follows autoRecordFollowsCameraTimecode: false
  // here, true in the fixture.
  j["autoRecordFollowsCameraTimecode"] = false;
  j.erase("autoRecUsesRecordFlag");
  EXPECT_FALSE(decodeJSON<ProjectSnapshot>(j.dump())->autoRecUsesRecordFlagOrFallback());
}

TEST(ProjectSnapshot, EveryRequiredKeyIsRequired) {
  int required = 0;
  // Each kept key is removed in turn from a fresh copy, and the failure must name exactly that
  // key; the count ties this list to the 39 that baseKeysOnly keeps.
  for (const auto& key : keysOf(baseKeysOnly())) {
    Json j = baseKeysOnly();
    j.erase(key);
    const auto r = decodeJSON<ProjectSnapshot>(j.dump());
    EXPECT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), "missing key \"" + key + "\"");
    ++required;
  }
  EXPECT_EQ(required, 39);
}

TEST(ProjectSnapshot, NestedFailuresFailTheWholeFile) {
  struct Case {
    const char* pointer;
    Json value;
    const char* error;
  };
  // Each pointer replaces one value, some of them nested, with a wrong type, an unknown enum text
  // or number, or a malformed UUID; the error must give the path with dots for members and [n] for
  // array elements.
  const Case cases[] = {
      {"/streamQuality", "Ultra", R"(unknown StreamQuality value "Ultra" at streamQuality)"},
      {"/activeInput", "input1", R"(unknown InputSource value "input1" at activeInput)"},
      {"/clips/0/comment", nullptr, "expected string, found null at clips[0].comment"},
      {"/selectedSequenceID", "1234", R"(malformed UUID "1234" at selectedSequenceID)"},
      {"/input2PlayerState/markedRanges", nullptr, "expected array, found null at input2PlayerState.markedRanges"},
      {"/input1MaskSettings/frameLines/2/standard", "16:9",
       R"(unknown FrameLineStandard value "16:9" at input1MaskSettings.frameLines[2].standard)"},
      {"/recordingScale", 8, "unknown RecordingScale value 8 at recordingScale"},
      {"/toolEnabled/Crop", 1, "expected boolean, found number at toolEnabled.Crop"},
      {"/inputCount", "2", "expected integer, found string at inputCount"},
  };
  for (const auto& c : cases) {
    Json j = jsonOf(fullSnapshot());
    // json_pointer reaches nested members and array elements and replaces the value in place.
    j[Json::json_pointer(c.pointer)] = c.value;
    const auto r = decodeJSON<ProjectSnapshot>(j.dump());
    EXPECT_FALSE(r.ok()) << c.pointer;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ProjectSnapshot, NullOptionalsReadAsAbsent) {
  Json j = jsonOf(fullSnapshot());
  // A null object, text or enum all read as absent, and the keys are then left out when written
  // back.
  j["input1ColorSettings"] = nullptr;
  j["input2CaptureDeviceID"] = nullptr;
  j["streamQuality"] = nullptr;
  const auto s = decodeJSON<ProjectSnapshot>(j.dump());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->input1ColorSettingsOrFallback(), ColorSettings{});
  EXPECT_FALSE(s->input2CaptureDeviceID.has_value());
  EXPECT_EQ(s->streamQualityOrFallback(), StreamQuality::standard);
  const Json back = jsonOf(*s);
  EXPECT_FALSE(back.contains("input2CaptureDeviceID"));
  EXPECT_FALSE(back.contains("input1ColorSettings"));
}

TEST(ProjectSnapshot, UnknownToolNamesAreKeptButDroppedByTheLoader) {
  Json j = jsonOf(fullSnapshot());
  // toolEnabled keeps every name it reads, "Waveform" and lowercase "crop" included;
  // knownToolEnabled keeps only the exact names, so two of the four remain, and someFutureKey is
  // ignored.
  j["toolEnabled"] = {{"Crop", true}, {"Speed", false}, {"Waveform", true}, {"crop", true}};
  j["someFutureKey"] = {1, 2, 3};
  const auto s = decodeJSON<ProjectSnapshot>(j.dump());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->toolEnabled.size(), 4u);
  EXPECT_EQ(s->knownToolEnabled(), (std::map<MonitorTool, bool>{{MonitorTool::crop, true}, {MonitorTool::speed, false}}));
}

TEST(ProjectSnapshot, NonFiniteValueFailsTheWrite) {
  ProjectSnapshot s = fullSnapshot();
  // A single infinite value deep inside a clip fails the whole write with the not-finite message.
  s.clips.front().editOutFraction = std::numeric_limits<double>::infinity();
  const auto r = encodeJSON(s);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not finite"), std::string::npos);
}

}  // namespace
}  // namespace ox
