// Per-input monitoring tool settings: lookups, active-view accessors, the
// tool switches, copying to the other view, the tool shortcut and Escape,
// the view's source mode; and the Mix tool's overlay media.
#include "app/app_state.h"

#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "tools/overlay_media_files.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace ox {

namespace {

// Swaps the two inputs. Any value other than input1 maps to input1.
InputSource otherInput(InputSource input) {
  return input == InputSource::input1 ? InputSource::input2 : InputSource::input1;
}

// A function-local static, built on first use. Every setMixMedia call shares this one serial
// queue, so overlay copies run one at a time, in request order, off the main thread.
SerialQueue& overlayCopyQueue() {
  static SerialQueue queue("com.oxbrill.AppState.overlayCopy");
  return queue;
}

}  // namespace

// --- Lookups and active accessors ------------------------------------------

#define OX_ACTIVE_RECORD(Type, lookup, Name)                                                       \
  Type AppState::active##Name() const { return tools_->lookup(inputs_->activeInput()); }                           \
  void AppState::setActive##Name(const Type& value) { tools_->set##Name(value, inputs_->activeInput()); }

// Each expansion defines activeX() and setActiveX(). They read or write the record of whichever
// input is active at the moment of the call. Nothing is cached, so changing the active input
// changes which record they touch.
OX_ACTIVE_RECORD(CropSettings, cropSettings, CropSettings)
OX_ACTIVE_RECORD(TransformSettings, transformSettings, TransformSettings)
OX_ACTIVE_RECORD(MaskSettings, maskSettings, MaskSettings)
OX_ACTIVE_RECORD(MixSettings, mixSettings, MixSettings)
OX_ACTIVE_RECORD(InfoOverlaySettings, infoOverlaySettings, InfoOverlaySettings)
OX_ACTIVE_RECORD(ChromaKeySettings, chromaKeySettings, ChromaKeySettings)
OX_ACTIVE_RECORD(ColorSettings, colorSettings, ColorSettings)
#undef OX_ACTIVE_RECORD

// --- Switches ----------------------------------------------------------------

bool AppState::isToolEnabled(MonitorTool tool) const {
  // The active input is read once, so every branch looks at the same input.
  const InputSource a = inputs_->activeInput();
  switch (tool) {
    case MonitorTool::crop: return tools_->cropSettings(a).isEnabled;
    case MonitorTool::transform: return tools_->transformSettings(a).isEnabled;
    case MonitorTool::mask: return tools_->maskSettings(a).isEnabled;
    case MonitorTool::mix: return tools_->mixSettings(a).isEnabled;
    // mixOverlay has no per-input record. It lives in one shared map, and a missing entry counts
    // as off.
    case MonitorTool::mixOverlay: {
      const auto it = tools_->toolEnabled().find(MonitorTool::mixOverlay);
      return it != tools_->toolEnabled().end() && it->second;
    }
    // Side by side is always read from input 2's record, whichever input is active.
    case MonitorTool::sideBySide: return tools_->sideBySideSettings(InputSource::input2).isEnabled;
    case MonitorTool::infoOverlay: return tools_->infoOverlaySettings(a).isEnabled;
    case MonitorTool::chromaKey: return tools_->chromaKeySettings(a).isEnabled;
    case MonitorTool::color: return tools_->colorSettings(a).isEnabled;
    case MonitorTool::speed: return tools_->speedSettings(a).isEnabled;
  }
  // This is reached only when `tool` holds a value outside the listed cases.
  return false;
}

void AppState::setToolEnabled(MonitorTool tool, bool on) {
  // The generic lambda takes the record by value and edits that copy. The setter then stores the
  // whole record, so every other field stays as it was read.
  auto flip = [on](auto record) {
    record.isEnabled = on;
    return record;
  };
  switch (tool) {
    case MonitorTool::crop: setActiveCropSettings(flip(activeCropSettings())); return;
    case MonitorTool::transform: setActiveTransformSettings(flip(activeTransformSettings())); return;
    case MonitorTool::mask: setActiveMaskSettings(flip(activeMaskSettings())); return;
    case MonitorTool::mix: setActiveMixSettings(flip(activeMixSettings())); return;
    case MonitorTool::mixOverlay: {
      // The whole map is copied, one key is set and the map is written back, so the setter
      // receives a full replacement.
      auto map = tools_->toolEnabled();
      map[MonitorTool::mixOverlay] = on;
      tools_->setToolEnabled(map);
      return;
    }
    // This writes input 2's record, matching what isToolEnabled reads for sideBySide.
    case MonitorTool::sideBySide: tools_->setSideBySideSettings(flip(tools_->sideBySideSettings(InputSource::input2)), InputSource::input2); return;
    case MonitorTool::infoOverlay: setActiveInfoOverlaySettings(flip(activeInfoOverlaySettings())); return;
    case MonitorTool::chromaKey: setActiveChromaKeySettings(flip(activeChromaKeySettings())); return;
    case MonitorTool::color: setActiveColorSettings(flip(activeColorSettings())); return;
    // Speed has no active getter here. It is read through tools_ for the active input and written
    // through setActiveSpeedSettings.
    case MonitorTool::speed: setActiveSpeedSettings(flip(tools_->speedSettings(inputs_->activeInput()))); return;
  }
}

// --- Copy to the other view ------------------------------------------------

#define OX_COPY_RECORD(Name, lookup)                                                               \
  void AppState::copy##Name##ToOtherView() {                                                      \
    const auto value = tools_->lookup(inputs_->activeInput());                                                     \
    tools_->set##Name(value, otherInput(inputs_->activeInput()));                                                  \
  }

// Each expansion reads the active input's record and writes it to the other input; the active
// record is left unchanged. Side by side is included here even though it has no active accessor
// above.
OX_COPY_RECORD(CropSettings, cropSettings)
OX_COPY_RECORD(TransformSettings, transformSettings)
OX_COPY_RECORD(MaskSettings, maskSettings)
OX_COPY_RECORD(MixSettings, mixSettings)
OX_COPY_RECORD(SideBySideSettings, sideBySideSettings)
OX_COPY_RECORD(InfoOverlaySettings, infoOverlaySettings)
OX_COPY_RECORD(ChromaKeySettings, chromaKeySettings)
OX_COPY_RECORD(ColorSettings, colorSettings)
#undef OX_COPY_RECORD

// --- Panels and shortcuts ----------------------------------------------------

void AppState::openToolFromShortcut(MonitorTool tool) {
  // Any tool shortcut leaves preview zoom, even when the press collapses the panel.
  if (inputs_->isPreviewZoomed()) inputs_->setIsPreviewZoomed(false);
  // This is a toggle. Pressing the expanded tool's shortcut again collapses it, and another tool's
  // shortcut replaces the expanded one.
  if (tools_->expandedTool() == tool)
    tools_->setExpandedTool(std::nullopt);
  else
    tools_->setExpandedTool(tool);
}

// Closes one layer per call, in a fixed order: rating picker, then status log, then the expanded
// tool. Returns true when something closed and false when nothing was open.
bool AppState::closeTopPanel() {
  if (appearance_->isRatingPickerOpen()) {
    appearance_->setIsRatingPickerOpen(false);
    return true;
  }
  if (appearance_->isStatusLogOpen()) {
    appearance_->setIsStatusLogOpen(false);
    return true;
  }
  if (tools_->expandedTool()) {
    tools_->setExpandedTool(std::nullopt);
    return true;
  }
  return false;
}

// --- View source and output --------------------------------------------------

void AppState::setViewSourceMode(ViewSourceMode mode) {
  const InputSource input = inputs_->activeInput();
  // Each change reads a fresh PlayerState, edits it and writes it back, so every edit is its own
  // setPlayerState call.
  auto change = [&](auto edit) {
    PlayerState p = players().playerState(input);
    edit(p);
    players().setPlayerState(p, input);
  };
  change([&](PlayerState& p) { p.mode = mode; });
  // Switching to live clears all clip state: in and out points, marked ranges, progress (set to 0)
  // and the loaded clip. Other modes keep that state.
  if (mode == ViewSourceMode::live) {
    change([](PlayerState& p) { p.inPoint.reset(); });
    change([](PlayerState& p) { p.outPoint.reset(); });
    change([](PlayerState& p) { p.markedRanges.clear(); });
    change([](PlayerState& p) { p.playbackProgress = 0; });
    change([](PlayerState& p) { p.loadedClipID.reset(); });
  }
  // The playback timer is updated once, after every edit is stored.
  updatePlaybackTimer(input);
}

void AppState::switchActiveViewToDisk() {
  const InputSource input = inputs_->activeInput();
  PlayerState p = players().playerState(input);
  // There are three cases. With a clip loaded, only the mode changes. With no clip but a non-empty
  // library, the library's first clip is loaded. With an empty library, disk mode is set with
  // nothing loaded.
  if (p.loadedClipID) {
    p.mode = ViewSourceMode::disk;
    players().setPlayerState(p, input);
    updatePlaybackTimer(input);
  } else if (!library().clips().isEmpty()) {
    loadClipIntoActiveView(library().clips().front());
  } else {
    p.mode = ViewSourceMode::disk;
    players().setPlayerState(p, input);
    updatePlaybackTimer(input);
  }
  // State is re-read after a possible load. Playback starts only when a clip ended up loaded.
  if (players().playerState(inputs_->activeInput()).loadedClipID) setPlayback(PlaybackState::playing);
}

// --- Overlay media ------------------------------------------------------------

QString AppState::resolvedMediaPath(const QString& path) const {
  // The path is used as given if it is a file. Otherwise the same file name is tried in the
  // project's overlays folder; for example, a missing "/Volumes/Card/logo.png" becomes
  // "<overlays>/logo.png". If neither exists, the original path is returned as is.
  if (QFileInfo(path).isFile()) return path;
  const QString copy = QDir(overlaysFolder(projectFolderPath())).filePath(QFileInfo(path).fileName());
  if (QFileInfo(copy).isFile()) return copy;
  return path;
}

std::optional<MediaOverlayLayer> AppState::mediaOverlay(InputSource input) {
  const MixSettings mix = tools_->mixSettings(input);
  // Returns nothing when Mix is off or has no media path.
  if (!mix.isEnabled || !mix.mediaPath) return std::nullopt;
  const QString key = resolvedMediaPath(QString::fromStdString(*mix.mediaPath));
  // Sources are keyed by the resolved path, so both inputs pointing at one file share one loaded
  // source.
  if (auto it = mediaOverlaySources_.find(key); it != mediaOverlaySources_.end())
    return MediaOverlayLayer{it->second, mix.transform, mix.opacity};
  // At most one queued sync is pending at a time, and none is scheduled for a path that is loading
  // or has failed. The queued call runs later from the event loop. The flag is cleared before
  // syncing so a later miss can schedule again.
  if (!mediaOverlaysLoading.count(key) && !mediaOverlaysFailed.count(key) && !overlaySyncScheduled_) {
    overlaySyncScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          overlaySyncScheduled_ = false;
          syncMediaOverlays();
        },
        Qt::QueuedConnection);
  }
  // Nothing is shown until the source loads. mediaOverlaySourcesChanged then lets callers ask
  // again.
  return std::nullopt;
}

void AppState::syncMediaOverlays() {
  if (isUnderTest()) return;
  // This is a lambda, not a set, so the load callback can recompute it against the settings in
  // force when loading finishes.
  auto wanted = [this] {
    std::set<QString> w;
    for (InputSource input : {InputSource::input1, InputSource::input2}) {
      const MixSettings mix = tools_->mixSettings(input);
      if (mix.isEnabled && mix.mediaPath) w.insert(resolvedMediaPath(QString::fromStdString(*mix.mediaPath)));
    }
    return w;
  };
  const std::set<QString> want = wanted();
  bool dropped = false;
  // Sources neither input still wants are erased, and one signal covers all drops.
  for (auto it = mediaOverlaySources_.begin(); it != mediaOverlaySources_.end();) {
    if (want.count(it->first)) {
      ++it;
    } else {
      it = mediaOverlaySources_.erase(it);  // its video decoder stops with it
      dropped = true;
    }
  }
  if (dropped) emit mediaOverlaySourcesChanged();
  for (const QString& key : want) {
    // Paths that are loaded, loading or failed are skipped. A failed path stays failed until
    // setMixMedia clears it for a fresh copy.
    if (mediaOverlaySources_.count(key) || mediaOverlaysLoading.count(key) || mediaOverlaysFailed.count(key)) continue;
    mediaOverlaysLoading.insert(key);
    MediaOverlaySource::load(key, this, [this, key, wanted](std::shared_ptr<MediaOverlaySource> source) {
      mediaOverlaysLoading.erase(key);
      // Computed before the failure check. A failed load is marked failed and reported even when
      // nothing wants it any more.
      const bool stillWanted = wanted().count(key) > 0;
      if (!source) {
        mediaOverlaysFailed.insert(key);
        notices().postNotice(
            QStringLiteral("Mix: can't read “") + QFileInfo(key).fileName() +
                QStringLiteral("” — use a still image (PNG, JPEG, HEIC, TIFF), a GIF or a video (MOV, MP4)."),
            NoticesState::Notice::Level::warning);
        return;
      }
      if (!stillWanted) return;  // dropped: the source goes with this callback
      mediaOverlaySources_[key] = std::move(source);
      emit mediaOverlaySourcesChanged();
    });
  }
}

void AppState::setMixMedia(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // The media kind is checked from the path before anything is copied.
  if (!MediaOverlaySource::kind(path)) {
    notices().postNotice(QStringLiteral("Mix: “") + name + QStringLiteral("” isn't a still image, GIF or video."),
                         NoticesState::Notice::Level::warning);
    return;
  }
  const InputSource input = inputs_->activeInput();
  const QString folder = overlaysFolder(projectFolderPath());
  // The path is made absolute and cleaned before it goes to the worker.
  const QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // QPointer lets the main-thread callback detect that AppState was destroyed while the copy ran.
  QPointer<AppState> self(this);
  // `input` is captured now, so the overlay lands on the input that was active when the file was
  // chosen, even if the user switches views meanwhile.
  overlayCopyQueue().async([self, input, folder, source, name] {
    const OverlayCopyResult result = copyIntoOverlaysFolder(source, folder);
    postToMain([self, input, result, name] {
      if (!self) return;
      if (result.error) {
        self->notices().postNotice(
            QStringLiteral("Mix: couldn't copy “") + name + QStringLiteral("” into the project: ") + *result.error,
            NoticesState::Notice::Level::warning);
        return;
      }
      // Forgets any earlier failure for the destination, so syncMediaOverlays will try loading it
      // again.
      self->mediaOverlaysFailed.erase(result.destination);
      MixSettings mix = self->tools_->mixSettings(input);
      // Opacity is reset to 100 only when no media was set before; replacing media keeps the
      // existing opacity.
      if (!mix.mediaPath) mix.opacity = 100;
      mix.mediaPath = result.destination.toStdString();
      mix.isEnabled = true;
      self->tools_->setMixSettings(mix, input);
      const QString viewName = self->project().inputName(input);
      self->notices().logNotice(QStringLiteral("Mix overlay on ") + viewName + QStringLiteral(": ") +
                                    QFileInfo(result.destination).fileName(),
                                NoticesState::Notice::Level::info);
      // The new Mix settings are saved with the project straight away.
      self->saveProject();
    });
  });
}

}  // namespace ox
