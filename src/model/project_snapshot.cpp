/*
 * Derives two views of a ProjectSnapshot and maps the snapshot to and from its JSON object.
 * settled returns a copy with the recorded frame count reset and the progress of every player that
 * is not paused set to 0; knownToolEnabled turns the saved tool names into MonitorTool keys. The
 * writer and the reader list the same keys in the same order, the early ones required and most of
 * the later ones optional. Each pair must stay in step: a key written as optional but read as
 * required makes every file saved without it fail to load.
 */
#include "model/project_snapshot.h"
#include "model/json.h"

namespace ox {

ProjectSnapshot ProjectSnapshot::settled() const {
  ProjectSnapshot s = *this;
  // Set on the copy; this snapshot keeps its own frame count and progress values.
  s.recordedFrameCount = 0;
  // Only a player whose state is not paused has its progress set to 0; a paused one keeps its
  // fraction.
  for (PlayerState* p : {&s.input1PlayerState, &s.input2PlayerState})
    if (p->playbackState != PlaybackState::paused) p->playbackProgress = 0;
  return s;
}

std::map<MonitorTool, bool> ProjectSnapshot::knownToolEnabled() const {
  std::map<MonitorTool, bool> out;
  // Names that enumFromRaw does not know are skipped rather than failing; every other name keeps
  // its on/off value under its MonitorTool.
  for (const auto& [name, on] : toolEnabled)
    if (const auto tool = enumFromRaw<MonitorTool>(name)) out[*tool] = on;
  return out;
}

void writeJson(Json& j, const ProjectSnapshot& v) {
  // The order of the calls is the key order of the saved object. Required fields come first; from
  // input1CaptureDeviceID on, absent optionals are left out, except while a JsonShowAbsentKeys
  // lives on this thread, when they are written as null, which the reader takes as absent.
  JsonObjectWriter(j)
      .field("projectName", v.projectName)
      .field("input1Name", v.input1Name)
      .field("input2Name", v.input2Name)
      .field("recordingDestinationPath", v.recordingDestinationPath)
      .field("videoCodec", v.videoCodec)
      .field("containerFormat", v.containerFormat)
      .field("inputCount", v.inputCount)
      .field("autoRecordFollowsCameraTimecode", v.autoRecordFollowsCameraTimecode)
      .field("selectedRoom", v.selectedRoom)
      .field("activeInput", v.activeInput)
      .field("viewLayoutMode", v.viewLayoutMode)
      .field("input1PlayerState", v.input1PlayerState)
      .field("input2PlayerState", v.input2PlayerState)
      .field("recordedFrameCount", v.recordedFrameCount)
      .field("slateEpisode", v.slateEpisode)
      .field("slateScene", v.slateScene)
      .field("slateShot", v.slateShot)
      .field("slateTake", v.slateTake)
      .field("slateRating", v.slateRating)
      .field("videoOutProcessingEnabled", v.videoOutProcessingEnabled)
      .field("toolEnabled", v.toolEnabled)
      .field("input1CropSettings", v.input1CropSettings)
      .field("input2CropSettings", v.input2CropSettings)
      .field("input1MaskSettings", v.input1MaskSettings)
      .field("input2MaskSettings", v.input2MaskSettings)
      .field("input1MixSettings", v.input1MixSettings)
      .field("input2MixSettings", v.input2MixSettings)
      .field("mixOverlayBlendMode", v.mixOverlayBlendMode)
      .field("mixOverlayInput1IsMainLayer", v.mixOverlayInput1IsMainLayer)
      .field("mixOverlayOpacity", v.mixOverlayOpacity)
      .field("input1SideBySideSettings", v.input1SideBySideSettings)
      .field("input2SideBySideSettings", v.input2SideBySideSettings)
      .field("input1InfoOverlaySettings", v.input1InfoOverlaySettings)
      .field("input2InfoOverlaySettings", v.input2InfoOverlaySettings)
      .field("input1ChromaKeySettings", v.input1ChromaKeySettings)
      .field("input2ChromaKeySettings", v.input2ChromaKeySettings)
      .field("accentColorChoice", v.accentColorChoice)
      .field("captureSourceSystem", v.captureSourceSystem)
      .optional("input1CaptureDeviceID", v.input1CaptureDeviceID)
      .optional("input2CaptureDeviceID", v.input2CaptureDeviceID)
      .optional("videoOutDeviceID", v.videoOutDeviceID)
      .optional("videoOutFormatLabel", v.videoOutFormatLabel)
      .field("clips", v.clips)
      .optional("sequences", v.sequences)
      .optional("selectedSequenceID", v.selectedSequenceID)
      .optional("editLoadedClipIDs", v.editLoadedClipIDs)
      .optional("slateComment", v.slateComment)
      .optional("autoRecUsesRecordFlag", v.autoRecUsesRecordFlag)
      .optional("autoRecUsesTimecode", v.autoRecUsesTimecode)
      .optional("recordingScale", v.recordingScale)
      .optional("input1ColorSettings", v.input1ColorSettings)
      .optional("input2ColorSettings", v.input2ColorSettings)
      .optional("rangePlayMode", v.rangePlayMode)
      .optional("recordAudio", v.recordAudio)
      .optional("audioSourceID", v.audioSourceID)
      .optional("streamEnabled", v.streamEnabled)
      .optional("streamQuality", v.streamQuality)
      .optional("showStatusPanel", v.showStatusPanel)
      .optional("showClipThumbnails", v.showClipThumbnails)
      .optional("input1TransformSettings", v.input1TransformSettings)
      .optional("input2TransformSettings", v.input2TransformSettings)
      .optional("input1SpeedSettings", v.input1SpeedSettings)
      .optional("input2SpeedSettings", v.input2SpeedSettings)
      .optional("clipSyncEnabled", v.clipSyncEnabled)
      .optional("playSyncEnabled", v.playSyncEnabled)
      .optional("projectID", v.projectID);
}

void readJson(const JsonReader& in, ProjectSnapshot& out) {
  in.expectObject();
  // Filled from the defaults and moved into out only once every key has been read, so any failure
  // leaves out as it was.
  ProjectSnapshot s;
  // Each required read throws on a missing key or a value of the wrong type, naming the key and
  // where it sits, and that fails the whole snapshot.
  in.required("projectName", s.projectName);
  in.required("input1Name", s.input1Name);
  in.required("input2Name", s.input2Name);
  in.required("recordingDestinationPath", s.recordingDestinationPath);
  in.required("videoCodec", s.videoCodec);
  in.required("containerFormat", s.containerFormat);
  in.required("inputCount", s.inputCount);
  in.required("autoRecordFollowsCameraTimecode", s.autoRecordFollowsCameraTimecode);
  in.required("selectedRoom", s.selectedRoom);
  in.required("activeInput", s.activeInput);
  in.required("viewLayoutMode", s.viewLayoutMode);
  // Player states go through their own reader, so a fault inside one, such as an unknown playback
  // state, fails this snapshot too.
  in.required("input1PlayerState", s.input1PlayerState);
  in.required("input2PlayerState", s.input2PlayerState);
  in.required("recordedFrameCount", s.recordedFrameCount);
  in.required("slateEpisode", s.slateEpisode);
  in.required("slateScene", s.slateScene);
  in.required("slateShot", s.slateShot);
  in.required("slateTake", s.slateTake);
  in.required("slateRating", s.slateRating);
  in.required("videoOutProcessingEnabled", s.videoOutProcessingEnabled);
  // Tool names are held as text, so a name unknown to MonitorTool does not fail the read;
  // knownToolEnabled filters them afterwards.
  in.required("toolEnabled", s.toolEnabled);
  in.required("input1CropSettings", s.input1CropSettings);
  in.required("input2CropSettings", s.input2CropSettings);
  in.required("input1MaskSettings", s.input1MaskSettings);
  in.required("input2MaskSettings", s.input2MaskSettings);
  in.required("input1MixSettings", s.input1MixSettings);
  in.required("input2MixSettings", s.input2MixSettings);
  in.required("mixOverlayBlendMode", s.mixOverlayBlendMode);
  in.required("mixOverlayInput1IsMainLayer", s.mixOverlayInput1IsMainLayer);
  in.required("mixOverlayOpacity", s.mixOverlayOpacity);
  in.required("input1SideBySideSettings", s.input1SideBySideSettings);
  in.required("input2SideBySideSettings", s.input2SideBySideSettings);
  in.required("input1InfoOverlaySettings", s.input1InfoOverlaySettings);
  in.required("input2InfoOverlaySettings", s.input2InfoOverlaySettings);
  in.required("input1ChromaKeySettings", s.input1ChromaKeySettings);
  in.required("input2ChromaKeySettings", s.input2ChromaKeySettings);
  in.required("accentColorChoice", s.accentColorChoice);
  in.required("captureSourceSystem", s.captureSourceSystem);
  // An optional read replaces the field with nullopt when the key is missing or null, whatever
  // default the field had.
  s.input1CaptureDeviceID = in.optional<std::string>("input1CaptureDeviceID");
  s.input2CaptureDeviceID = in.optional<std::string>("input2CaptureDeviceID");
  s.videoOutDeviceID = in.optional<std::string>("videoOutDeviceID");
  s.videoOutFormatLabel = in.optional<std::string>("videoOutFormatLabel");
  // clips is required although it sits among the optionals; a file without it fails.
  in.required("clips", s.clips);
  // The list is read in full when present: one bad element fails the list and, with it, the
  // snapshot, even though the key itself is optional.
  s.sequences = in.optional<std::vector<EditSequence>>("sequences");
  s.selectedSequenceID = in.optional<Uuid>("selectedSequenceID");
  s.editLoadedClipIDs = in.optional<std::vector<Uuid>>("editLoadedClipIDs");
  s.slateComment = in.optional<std::string>("slateComment");
  s.autoRecUsesRecordFlag = in.optional<bool>("autoRecUsesRecordFlag");
  s.autoRecUsesTimecode = in.optional<bool>("autoRecUsesTimecode");
  // An enum text that this build does not know fails the snapshot; it is not treated as absent.
  s.recordingScale = in.optional<RecordingScale>("recordingScale");
  s.input1ColorSettings = in.optional<ColorSettings>("input1ColorSettings");
  s.input2ColorSettings = in.optional<ColorSettings>("input2ColorSettings");
  s.rangePlayMode = in.optional<RangePlayMode>("rangePlayMode");
  s.recordAudio = in.optional<bool>("recordAudio");
  s.audioSourceID = in.optional<std::string>("audioSourceID");
  s.streamEnabled = in.optional<bool>("streamEnabled");
  s.streamQuality = in.optional<StreamQuality>("streamQuality");
  s.showStatusPanel = in.optional<bool>("showStatusPanel");
  s.showClipThumbnails = in.optional<bool>("showClipThumbnails");
  // A present but malformed settings object fails the snapshot just as a required one would; only
  // a missing or null key gives nullopt.
  s.input1TransformSettings = in.optional<TransformSettings>("input1TransformSettings");
  s.input2TransformSettings = in.optional<TransformSettings>("input2TransformSettings");
  s.input1SpeedSettings = in.optional<SpeedSettings>("input1SpeedSettings");
  s.input2SpeedSettings = in.optional<SpeedSettings>("input2SpeedSettings");
  s.clipSyncEnabled = in.optional<bool>("clipSyncEnabled");
  s.playSyncEnabled = in.optional<bool>("playSyncEnabled");
  // The UUID is read in either case; the writer puts it down in upper case.
  s.projectID = in.optional<Uuid>("projectID");
  out = std::move(s);
}

}  // namespace ox
