#pragma once
// Everything a project stores: the whole content of the project file and of
// the last-session copy. Keys 1..43 were there from the start (39..42
// optional); the later additions are all optional, and the `...OrFallback()`
// accessors give the value the state takes when an older file lacks them.
#include "model/clip.h"
#include "model/enums.h"
#include "model/json_fwd.h"
#include "model/player_state.h"
#include "model/recording_format.h"
#include "model/tool_settings.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ox {

struct ProjectSnapshot {
  std::string projectName;                                   // 1
  std::string input1Name;                                    // 2
  std::string input2Name;                                    // 3
  std::string recordingDestinationPath;                      // 4 (may begin with "~")
  VideoCodec videoCodec = VideoCodec::proRes422;             // 5
  VideoContainerFormat containerFormat = VideoContainerFormat::mov;  // 6
  std::int64_t inputCount = 2;                               // 7
  // True when either automatic recording source is on; read only to stand in
  // for the two flags when a file lacks them.
  bool autoRecordFollowsCameraTimecode = false;              // 8
  AppRoom selectedRoom = AppRoom::liveShoot;                 // 9
  InputSource activeInput = InputSource::input1;             // 10
  ViewLayoutMode viewLayoutMode = ViewLayoutMode::dual;      // 11
  PlayerState input1PlayerState;                             // 12
  PlayerState input2PlayerState;                             // 13
  std::int64_t recordedFrameCount = 0;                       // 14
  std::string slateEpisode;                                  // 15
  std::string slateScene;                                    // 16
  std::string slateShot;                                     // 17
  std::string slateTake;                                     // 18
  std::int64_t slateRating = 0;                              // 19
  bool videoOutProcessingEnabled = true;                     // 20
  std::map<std::string, bool> toolEnabled;                   // 21, keyed by MonitorTool raw value
  CropSettings input1CropSettings;                           // 22
  CropSettings input2CropSettings;                           // 23
  MaskSettings input1MaskSettings;                           // 24
  MaskSettings input2MaskSettings;                           // 25
  MixSettings input1MixSettings;                             // 26
  MixSettings input2MixSettings;                             // 27
  OverlayBlendMode mixOverlayBlendMode = OverlayBlendMode::normal;  // 28
  bool mixOverlayInput1IsMainLayer = true;                   // 29
  double mixOverlayOpacity = 50;                             // 30
  SideBySideSettings input1SideBySideSettings;               // 31
  SideBySideSettings input2SideBySideSettings;               // 32
  InfoOverlaySettings input1InfoOverlaySettings;             // 33
  InfoOverlaySettings input2InfoOverlaySettings;             // 34
  ChromaKeySettings input1ChromaKeySettings;                 // 35
  ChromaKeySettings input2ChromaKeySettings;                 // 36
  AccentColorChoice accentColorChoice = AccentColorChoice::purple;  // 37
  CaptureSourceSystem captureSourceSystem = CaptureSourceSystem::aja;  // 38
  std::optional<std::string> input1CaptureDeviceID;          // 39
  std::optional<std::string> input2CaptureDeviceID;          // 40
  std::optional<std::string> videoOutDeviceID;               // 41
  std::optional<std::string> videoOutFormatLabel;            // 42
  std::vector<Clip> clips;                                   // 43, newest first
  std::optional<std::vector<EditSequence>> sequences;        // 44
  std::optional<Uuid> selectedSequenceID;                    // 45
  std::optional<std::vector<Uuid>> editLoadedClipIDs;        // 46
  std::optional<std::string> slateComment;                   // 47
  std::optional<bool> autoRecUsesRecordFlag;                 // 48
  std::optional<bool> autoRecUsesTimecode;                   // 49
  std::optional<RecordingScale> recordingScale;              // 50
  std::optional<ColorSettings> input1ColorSettings;          // 51
  std::optional<ColorSettings> input2ColorSettings;          // 52
  std::optional<RangePlayMode> rangePlayMode;                // 53
  std::optional<bool> recordAudio;                           // 54
  std::optional<std::string> audioSourceID;                  // 55: "sdi", "system" or a device id
  std::optional<bool> streamEnabled;                         // 56
  std::optional<StreamQuality> streamQuality;                // 57
  std::optional<bool> showStatusPanel;                       // 58
  std::optional<bool> showClipThumbnails;                    // 59
  std::optional<TransformSettings> input1TransformSettings;  // 60
  std::optional<TransformSettings> input2TransformSettings;  // 61
  std::optional<SpeedSettings> input1SpeedSettings;          // 62
  std::optional<SpeedSettings> input2SpeedSettings;          // 63
  std::optional<bool> clipSyncEnabled;                       // 64
  std::optional<bool> playSyncEnabled;                       // 65
  // A random identity of the project, the same in the files of projects
  // kept from it; absent in older files.
  std::optional<Uuid> projectID;                             // 66

  // --- what the state takes for an absent optional key ---
  std::vector<EditSequence> sequencesOrFallback() const { return sequences.value_or(std::vector<EditSequence>{}); }
  std::vector<Uuid> editLoadedClipIDsOrFallback() const { return editLoadedClipIDs.value_or(std::vector<Uuid>{}); }
  std::string slateCommentOrFallback() const { return slateComment.value_or(std::string()); }
  bool autoRecUsesRecordFlagOrFallback() const {
    return autoRecUsesRecordFlag.value_or(autoRecordFollowsCameraTimecode);
  }
  bool autoRecUsesTimecodeOrFallback() const { return autoRecUsesTimecode.value_or(autoRecordFollowsCameraTimecode); }
  RecordingScale recordingScaleOrFallback() const { return recordingScale.value_or(RecordingScale::full); }
  ColorSettings input1ColorSettingsOrFallback() const { return input1ColorSettings.value_or(ColorSettings{}); }
  ColorSettings input2ColorSettingsOrFallback() const { return input2ColorSettings.value_or(ColorSettings{}); }
  RangePlayMode rangePlayModeOrFallback() const { return rangePlayMode.value_or(RangePlayMode::all); }
  bool recordAudioOrFallback() const { return recordAudio.value_or(false); }
  std::string audioSourceIDOrFallback() const { return audioSourceID.value_or(std::string("sdi")); }
  bool streamEnabledOrFallback() const { return streamEnabled.value_or(false); }
  StreamQuality streamQualityOrFallback() const { return streamQuality.value_or(StreamQuality::standard); }
  bool showStatusPanelOrFallback() const { return showStatusPanel.value_or(true); }
  bool showClipThumbnailsOrFallback() const { return showClipThumbnails.value_or(true); }
  TransformSettings input1TransformSettingsOrFallback() const {
    return input1TransformSettings.value_or(TransformSettings{});
  }
  TransformSettings input2TransformSettingsOrFallback() const {
    return input2TransformSettings.value_or(TransformSettings{});
  }
  SpeedSettings input1SpeedSettingsOrFallback() const { return input1SpeedSettings.value_or(SpeedSettings{}); }
  SpeedSettings input2SpeedSettingsOrFallback() const { return input2SpeedSettings.value_or(SpeedSettings{}); }
  bool clipSyncEnabledOrFallback() const { return clipSyncEnabled.value_or(false); }
  bool playSyncEnabledOrFallback() const { return playSyncEnabled.value_or(false); }

  // The entries of `toolEnabled` that name a monitoring tool; others are
  // dropped (a file may come from a version with other tools).
  std::map<MonitorTool, bool> knownToolEnabled() const;

  // The record with what moves on its own left out (the record timer's
  // count, a playing player's place): what tells whether the latest state
  // is on disk, whatever instant each was taken at.
  ProjectSnapshot settled() const;
};

void writeJson(Json& j, const ProjectSnapshot& v);
void readJson(const JsonReader& in, ProjectSnapshot& out);

}  // namespace ox
