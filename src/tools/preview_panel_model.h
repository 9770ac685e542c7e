#pragma once
// The preview panel as a plain record: everything one input view draws (its
// picture choice, crop bars, info text, status badge, frame lines, centre
// cross, border), built anew for every draw by a pure function from what the
// state object holds. The record carries no picture data: the pictures come
// with each draw (preview_panel.h).
#include "model/clip.h"
#include "model/enums.h"
#include "model/layer_transform.h"
#include "model/player_state.h"
#include "model/recording_format.h"
#include "model/tool_settings.h"
#include "tools/media_overlay.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace ox {

// How a user draws the panel.
struct PreviewPanelUse {
  bool outputOverlay = false;          // off screen: picture area clear, no media overlay
  bool transparentBackground = false;  // no background fill behind the picture
  bool showsActiveBorder = true;       // border drawn (else clear)

  // The Live Shoot room's panels.
  static constexpr PreviewPanelUse onScreen() { return {false, false, true}; }
  // The keyed panel laid over another in the chroma-key composite.
  static constexpr PreviewPanelUse keyedOnTop() { return {false, true, true}; }
  // The SDI output compositor's overlay.
  static constexpr PreviewPanelUse sdiOutput() { return {true, false, true}; }
  // The network stream's overlay of each view.
  static constexpr PreviewPanelUse stream() { return {true, false, false}; }
};

// What the panel factory reads of the state object for one input. The
// caller fills it from the state; the rules live in makePreviewPanelModel.
struct PreviewPanelSource {
  InputSource input = InputSource::input1;
  int inputCount = 2;
  bool input1Connected = true;
  InputSource activeInput = InputSource::input1;
  AccentColorChoice accentColorChoice = AccentColorChoice::blue;
  bool isRecording = false;
  QString projectName;
  VideoCodec videoCodec = VideoCodec::proRes422HQ;
  std::optional<QString> input1CaptureDeviceID;
  std::optional<QString> input2CaptureDeviceID;
  // This input's player and the clip loaded in it (absent when none).
  PlayerState player;
  std::optional<Clip> loadedClip;
  // The timecode texts of the state object.
  std::string playbackTimecodeText;  // of this input
  std::string currentTimecode;
  std::string inOutDurationText;  // of this input
  // This input's tool settings.
  CropSettings crop;
  TransformSettings transform;
  MaskSettings mask;
  InfoOverlaySettings infoOverlay;
  ColorSettings color;
  ChromaKeySettings chromaKey;
  std::optional<MediaOverlayLayer> mediaOverlay;
};

// The input whose capture device a panel shows: input 2's panel shows input
// 1's device while only one input is shown.
constexpr InputSource previewPanelCaptureInput(InputSource input, int inputCount) {
  return input == InputSource::input2 && inputCount != 1 ? InputSource::input2 : InputSource::input1;
}

// What fills the picture area, first matching rule first.
enum class PanelContent {
  clear,            // off-screen overlay over a real picture
  clipPlayer,       // the take's media file
  diskPlaceholder,  // disk mode, no clip or no file
  liveAJA,          // "aja:" device
  liveDeckLink,     // "bmd:" device
  liveSystem,       // any other device
  testPicture,      // connected, no device
  noSignal,
};

struct StatusBadge {
  QString text;
  QColor fill;
  bool operator==(const StatusBadge&) const = default;
};

struct PreviewPanelModel {
  std::string timecode;  // carried, not drawn
  bool isConnected = false;
  bool isActive = false;
  QColor accentColor;
  int photoVariant = 1;
  std::optional<QString> playbackClipName;
  std::string playbackStateIcon;  // symbol name
  double playbackProgress = 0;
  std::optional<QUrl> playbackFileURL;  // the take's media file
  InputSource forInput = InputSource::input1;
  // Built from a state object (the badge is drawn only then).
  bool hasState = false;
  bool showsStatusBadge = true;  // off where no camera state applies (the Edit room)
  std::optional<QString> infoOverlayText;
  // The info text shows the take's timecode, which runs while recording.
  bool infoTextRuns = false;
  std::vector<FrameLineLayer> frameLines;
  bool showCenterCross = false;
  double cropLeft = 0;    // percent of the width
  double cropRight = 0;   // percent of the width
  double cropTop = 0;     // percent of the height
  double cropBottom = 0;  // percent of the height
  std::optional<QString> liveCameraDeviceID;
  ColorSettings color;
  ChromaKeySettings chromaKey;
  LayerTransform pictureTransform;
  std::optional<MediaOverlayLayer> mediaOverlay;
  bool transparentBackground = false;
  bool showsActiveBorder = true;
  bool outputOverlay = false;
  // Read by the badge and the border.
  bool isRecording = false;
  ViewSourceMode mode = ViewSourceMode::live;
  PlaybackState playbackState = PlaybackState::paused;
};

// Texts of the panel.
inline constexpr const char* kNoClipLoaded = "No Clip Loaded";
inline constexpr const char* kDiskPlayback = "Disk Playback";
inline constexpr const char* kNoSignal = "No Signal";

PreviewPanelModel makePreviewPanelModel(const PreviewPanelSource& source, PreviewPanelUse use);

// The info line: the enabled items joined with " · ", absent when off or empty.
std::optional<QString> previewPanelInfoText(const PreviewPanelSource& source);
// The enabled frame lines of an enabled mask, in stored order.
std::vector<FrameLineLayer> previewPanelFrameLines(const MaskSettings& mask);

PanelContent previewPanelContent(const PreviewPanelModel& m);
// The symbol of the disk placeholder for a play state.
const char* previewPanelTransportIcon(PlaybackState s);
// A real clip or live picture (drawn by the user underneath off screen).
bool showsRealVideo(const PreviewPanelModel& m);
std::optional<StatusBadge> cameraStatus(const PreviewPanelModel& m);
QColor borderColor(const PreviewPanelModel& m);
double borderWidth(const PreviewPanelModel& m);
// Frame line rectangle for a panel of `panel` size, centred; none for "None".
std::optional<QRectF> frameLineRect(const FrameLineLayer& line, QSizeF panel);
QColor frameLineColour(FrameLineColor c);

}  // namespace ox
