// The Mix tool's overlay media: loaded once per file, shared by both views,
// and copied into the project's overlays folder when chosen.
#include "app/overlay_media.h"

#include "app/app_state.h"

#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/project_state.h"
#include "app/tools_state.h"
#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "tools/overlay_media_files.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace ox {

namespace {

// A function-local static: one serial queue, built on first use, so copies run one after another
// off the GUI thread.
SerialQueue& overlayCopyQueue() {
  static SerialQueue queue("com.oxbrill.AppState.overlayCopy");
  return queue;
}

}  // namespace

// Media loading starts off under a test host.
OverlayMedia::OverlayMedia(AppState& app) : QObject(&app), app_(app), loadsMedia_(!AppState::isUnderTest()) {}

// Resyncs at once; turning loading off keeps sources already loaded, since syncMediaOverlays
// returns before its drop pass.
void OverlayMedia::setLoadsMedia(bool on) {
  loadsMedia_ = on;
  syncMediaOverlays();
}

// Tries the stored path, then a file of the same name in the project's overlays folder, else
// returns the stored path; e.g. a missing "/media/logo.png" resolves to "logo.png" in the overlays
// folder when it is there.
QString OverlayMedia::resolvedMediaPath(const QString& path) const {
  if (QFileInfo(path).isFile()) return path;
  const QString copy = QDir(overlaysFolder(app_.projectFolderPath())).filePath(QFileInfo(path).fileName());
  if (QFileInfo(copy).isFile()) return copy;
  return path;
}

// Returns none while the resolved record is stale, that is its stored path differs from the mix's
// current one, until syncMediaOverlays runs again.
std::optional<MediaOverlayLayer> OverlayMedia::mediaOverlay(InputSource input) const {
  const MixSettings& mix = app_.tools().mixSettings(input);
  const auto& resolved = resolved_[input];
  if (!mix.isEnabled || !mix.mediaPath || !resolved || resolved->stored != *mix.mediaPath) return std::nullopt;
  if (auto it = mediaOverlaySources_.find(resolved->path); it != mediaOverlaySources_.end())
    return MediaOverlayLayer{it->second, mix.transform, mix.opacity};
  return std::nullopt;
}

// First resolves each enabled view's path into `want`; then, when loading, erases unwanted sources
// (one signal) and starts one load per wanted path not already loaded, loading or failed. Two
// views on one path load it once, since `want` is a set.
void OverlayMedia::syncMediaOverlays() {
  std::set<QString> want;
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    const MixSettings& mix = app_.tools().mixSettings(input);
    auto& resolved = resolved_[input];
    if (!mix.isEnabled || !mix.mediaPath) {
      resolved.reset();
      continue;
    }
    resolved = Resolved{*mix.mediaPath, resolvedMediaPath(QString::fromStdString(*mix.mediaPath))};
    want.insert(resolved->path);
  }
  if (!loadsMedia_) return;
  // Reads resolved_ when the load finishes, not `want`, so a load whose path was dropped or
  // changed in between is discarded.
  const auto stillWanted = [this](const QString& key) {
    for (InputSource input : {InputSource::input1, InputSource::input2})
      if (resolved_[input] && resolved_[input]->path == key) return true;
    return false;
  };
  bool dropped = false;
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
    // A path that failed is not tried again until setMixMedia removes it from mediaOverlaysFailed.
    if (mediaOverlaySources_.count(key) || mediaOverlaysLoading.count(key) || mediaOverlaysFailed.count(key)) continue;
    mediaOverlaysLoading.insert(key);
    MediaOverlaySource::load(key, this, [this, key, stillWanted](std::shared_ptr<MediaOverlaySource> source) {
      // Cleared before the failure check, so a failed path moves from loading to failed, and its
      // notice is posted even if no view wants it any more.
      mediaOverlaysLoading.erase(key);
      if (!source) {
        mediaOverlaysFailed.insert(key);
        app_.notices().postNotice(
            QStringLiteral("Mix: can't read “") + QFileInfo(key).fileName() +
                QStringLiteral("” — use a still image (PNG, JPEG, HEIC, TIFF), a GIF or a video (MOV, MP4)."),
            NoticesState::Notice::Level::warning);
        return;
      }
      if (!stillWanted(key)) return;  // dropped: the source goes with this callback
      mediaOverlaySources_[key] = std::move(source);
      emit mediaOverlaySourcesChanged();
    });
  }
}

// The kind check runs on the path before any copy; the result is applied on the main thread, and
// only while this object still exists.
void OverlayMedia::setMixMedia(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  if (!MediaOverlaySource::kind(path)) {
    app_.notices().postNotice(QStringLiteral("Mix: “") + name + QStringLiteral("” isn't a still image, GIF or video."),
                              NoticesState::Notice::Level::warning);
    return;
  }
  // The input and folder are taken now, so the medium lands on the view that was active when it
  // was chosen, even if another is active when the copy ends.
  const InputSource input = app_.inputs().activeInput();
  const QString folder = overlaysFolder(app_.projectFolderPath());
  const QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QPointer<OverlayMedia> self(this);
  overlayCopyQueue().async([self, input, folder, source, name] {
    const OverlayCopyResult result = copyIntoOverlaysFolder(source, folder);
    postToMain([self, input, result, name] {
      if (!self) return;
      if (result.error) {
        self->app_.notices().postNotice(
            QStringLiteral("Mix: couldn't copy “") + name + QStringLiteral("” into the project: ") + *result.error,
            NoticesState::Notice::Level::warning);
        return;
      }
      self->mediaOverlaysFailed.erase(result.destination);
      MixSettings mix = self->app_.tools().mixSettings(input);
      // Opacity is reset to 100 only when the view had no medium before; replacing a medium keeps
      // its opacity.
      if (!mix.mediaPath) mix.opacity = 100;
      mix.mediaPath = result.destination.toStdString();
      mix.isEnabled = true;
      self->app_.tools().setMixSettings(mix, input);
      self->syncMediaOverlays();  // a medium that failed before is tried again though the record is unchanged
      const QString viewName = self->app_.project().inputName(input);
      self->app_.notices().logNotice(QStringLiteral("Mix overlay on ") + viewName + QStringLiteral(": ") +
                                         QFileInfo(result.destination).fileName(),
                                     NoticesState::Notice::Level::info);
      // Each successful choice is saved to the project at once.
      self->app_.saveProject();
    });
  });
}

}  // namespace ox
