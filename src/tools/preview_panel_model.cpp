/*
 * Turns one input's state snapshot into the plain panel record, then reads that record back to
 * choose the picture content, status badge, border and frame line geometry. makePreviewPanelModel
 * is the only builder: it fills the disk, live, tool and use fields that every other function here
 * reads, so previewPanelContent, showsRealVideo, cameraStatus and borderColor depend on those
 * fields being set together. Each function is pure and builds its result from its arguments alone.
 */
#include "tools/preview_panel_model.h"

#include "tools/look.h"

#include <QStringList>

namespace ox {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::optional<QString> previewPanelInfoText(const PreviewPanelSource& s) {
  const InfoOverlaySettings& info = s.infoOverlay;
  if (!info.isEnabled) return std::nullopt;
  QStringList items;
  if (info.showProjectName) items << s.projectName;
  if (info.showCodec) items << text(std::string(rawValue(s.videoCodec)));
  if (info.showTimecode) items << text(s.currentTimecode);
  if (info.showTotalDuration) items << QStringLiteral("Total ") + text(s.currentTimecode);
  if (info.showInOutDuration) items << QStringLiteral("IN-OUT ") + text(s.inOutDurationText);
  if (items.isEmpty()) return std::nullopt;
  return items.join(QString::fromUtf8(" \u00B7 "));
}

// shownFrameLineCount() bounds the scan, so enabled lines stored past that count are dropped;
// stored order is kept.
std::vector<FrameLineLayer> previewPanelFrameLines(const MaskSettings& mask) {
  std::vector<FrameLineLayer> out;
  if (!mask.isEnabled) return out;
  for (std::size_t i = 0; i < mask.shownFrameLineCount(); ++i)
    if (mask.frameLines[i].isEnabled) out.push_back(mask.frameLines[i]);
  return out;
}

PreviewPanelModel makePreviewPanelModel(const PreviewPanelSource& s, PreviewPanelUse use) {
  PreviewPanelModel m;
  // With inputCount 1, input 2's panel reads input 1's device here and, below, input 1's
  // connection flag.
  const InputSource capture = previewPanelCaptureInput(s.input, s.inputCount);
  const PlayerState& player = s.player;

  if (player.mode == ViewSourceMode::disk) {
    // Disk mode always sets a clip name, even with no clip loaded, which later selects the disk
    // placeholder over any live device.
    m.playbackClipName = s.loadedClip ? text(s.loadedClip->name) : QString::fromLatin1(kNoClipLoaded);
    if (s.loadedClip && s.loadedClip->fileURL) m.playbackFileURL = *s.loadedClip->fileURL;
  }
  // The timecode is kept only in disk mode, since only that mode sets a clip name.
  m.timecode = m.playbackClipName ? s.playbackTimecodeText : std::string();
  m.isConnected = capture == InputSource::input2 ? s.inputCount == 2 : s.input1Connected;
  m.isActive = s.activeInput == s.input;
  m.accentColor = look::accent(s.accentColorChoice);
  m.photoVariant = s.input == InputSource::input1 ? 1 : 2;
  m.playbackStateIcon = previewPanelTransportIcon(player.playbackState);
  m.playbackProgress = player.playbackProgress;
  m.forInput = s.input;
  m.hasState = true;
  m.infoOverlayText = previewPanelInfoText(s);
  // Only the timecode-bearing items make the text change while running; project name or codec
  // alone stay static.
  m.infoTextRuns = m.infoOverlayText && (s.infoOverlay.showTimecode || s.infoOverlay.showTotalDuration);
  m.frameLines = previewPanelFrameLines(s.mask);
  m.showCenterCross = s.mask.isEnabled && s.mask.centerCrossEnabled;
  // A disabled crop leaves all four bars at zero, so nothing is covered.
  if (s.crop.isEnabled) {
    m.cropLeft = s.crop.left;
    m.cropRight = s.crop.right;
    m.cropTop = s.crop.top;
    m.cropBottom = s.crop.bottom;
  }
  m.liveCameraDeviceID = capture == InputSource::input1 ? s.input1CaptureDeviceID : s.input2CaptureDeviceID;
  m.color = s.color;
  m.chromaKey = s.chromaKey;
  // A disabled transform falls back to the default LayerTransform rather than keeping the stored
  // values.
  m.pictureTransform = s.transform.isEnabled ? s.transform.transform : LayerTransform{};
  m.mediaOverlay = s.mediaOverlay;
  m.transparentBackground = use.transparentBackground;
  m.showsActiveBorder = use.showsActiveBorder;
  m.outputOverlay = use.outputOverlay;
  m.isRecording = s.isRecording;
  m.mode = player.mode;
  m.playbackState = player.playbackState;
  return m;
}

const char* previewPanelTransportIcon(PlaybackState s) {
  switch (s) {
    case PlaybackState::playing: return "play.circle.fill";
    case PlaybackState::paused: return "pause.circle.fill";
    case PlaybackState::reverse: return "backward.circle.fill";
  }
  // Reached only for a value outside the listed cases, which then shows as paused.
  return "pause.circle.fill";
}

bool showsRealVideo(const PreviewPanelModel& m) {
  // A live device counts only when no clip name is set, i.e. outside disk mode.
  return (m.playbackFileURL && m.hasState) || (!m.playbackClipName && m.liveCameraDeviceID);
}

PanelContent previewPanelContent(const PreviewPanelModel& m) {
  // Rules are checked in PanelContent order; an off-screen overlay over real video clears the area
  // so the user's own picture shows underneath.
  if (m.outputOverlay && showsRealVideo(m)) return PanelContent::clear;
  if (m.playbackFileURL && m.hasState) return PanelContent::clipPlayer;
  if (m.playbackClipName) return PanelContent::diskPlaceholder;
  if (m.liveCameraDeviceID) {
    if (m.liveCameraDeviceID->startsWith(QLatin1String("aja:"))) return PanelContent::liveAJA;
    if (m.liveCameraDeviceID->startsWith(QLatin1String("bmd:"))) return PanelContent::liveDeckLink;
    return PanelContent::liveSystem;
  }
  if (m.isConnected) return PanelContent::testPicture;
  return PanelContent::noSignal;
}

std::optional<StatusBadge> cameraStatus(const PreviewPanelModel& m) {
  // Priority is REC, then LIVE, then PAUSED; reverse playback therefore shows PAUSED, and PLAY
  // only when playing forward.
  if (!m.hasState || !m.showsStatusBadge) return std::nullopt;
  if (m.isRecording) return StatusBadge{QStringLiteral("REC"), look::red()};
  if (m.mode == ViewSourceMode::live) return StatusBadge{QStringLiteral("LIVE"), look::yellow()};
  if (m.playbackState != PlaybackState::playing) return StatusBadge{QStringLiteral("PAUSED"), look::gray()};
  return StatusBadge{QStringLiteral("PLAY"), look::green()};
}

QColor borderColor(const PreviewPanelModel& m) {
  if (!m.showsActiveBorder) return QColor(Qt::transparent);
  if (m.isActive && m.isRecording) return look::red();
  if (m.isActive) return look::white(0.85);
  return look::white(0.06);
}

// The width follows isActive alone, even when the border is transparent.
double borderWidth(const PreviewPanelModel& m) { return m.isActive ? 2 : 1; }

std::optional<QRectF> frameLineRect(const FrameLineLayer& line, QSizeF panel) {
  const auto ratio = frameLineAspectRatio(line.standard);
  if (!ratio) return std::nullopt;
  const double w = panel.width();
  const double h = panel.height();
  // A panel at most 1 point high uses its width as the aspect, avoiding a division by a tiny or
  // zero height.
  const double aspect = h <= 1 ? w : w / h;
  // Fits the ratio inside the panel: for 1600x900 (aspect 1.78), ratio 1.33 gives 1200x900 and
  // ratio 2.39 gives 1600x669.5; at scale 90 the first becomes 1080x810, placed at (260, 45).
  QSizeF size = *ratio <= aspect ? QSizeF(*ratio * h, h) : QSizeF(w, w / *ratio);
  size *= line.scale / 100.0;
  return QRectF(w / 2 - size.width() / 2, h / 2 - size.height() / 2, size.width(), size.height());
}

QColor frameLineColour(FrameLineColor c) {
  switch (c) {
    case FrameLineColor::white: return QColor(Qt::white);
    case FrameLineColor::red: return look::red();
    case FrameLineColor::yellow: return look::yellow();
    case FrameLineColor::green: return look::green();
    case FrameLineColor::cyan: return look::cyan();
  }
  return QColor(Qt::white);
}

}  // namespace ox
