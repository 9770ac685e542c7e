#pragma once
// The Mix tool's overlay media: each medium loaded once per file and shared
// by both views, the SDI output and the stream; a chosen file is copied into
// the project's overlays folder first.
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "model/enums.h"
#include "tools/media_overlay.h"

namespace ox {

class AppState;

class OverlayMedia : public QObject {
  Q_OBJECT
 public:
  // A child of `app`, which outlives it.
  explicit OverlayMedia(AppState& app);

  // Loaded media by resolved path, shared by both views (observed).
  const std::map<QString, std::shared_ptr<MediaOverlaySource>>& mediaOverlaySources() const {
    return mediaOverlaySources_;
  }
  // The view's overlay when its mix is on and its medium is loaded; else
  // none, and a medium neither loading nor failed gets loaded.
  std::optional<MediaOverlayLayer> mediaOverlay(InputSource input);
  // Copies the chosen file into the project's overlays folder (off the GUI
  // thread) and puts it on the view that is active now.
  void setMixMedia(const QString& path);
  // Loads the wanted media once each and drops the unwanted (not under a
  // test host).
  void syncMediaOverlays();
  // The stored path, else a file of that name in the overlays folder.
  QString resolvedMediaPath(const QString& path) const;

  // Not observed.
  std::set<QString> mediaOverlaysLoading;
  std::set<QString> mediaOverlaysFailed;

 signals:
  void mediaOverlaySourcesChanged();

 private:
  AppState& app_;
  std::map<QString, std::shared_ptr<MediaOverlaySource>> mediaOverlaySources_;
  bool overlaySyncScheduled_ = false;
};

}  // namespace ox
