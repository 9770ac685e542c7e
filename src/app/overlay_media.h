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
#include <string>

#include "app/per_input.h"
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
  // none. A lookup only: the paths are resolved and the media loaded when
  // the mix settings or the project folder change.
  std::optional<MediaOverlayLayer> mediaOverlay(InputSource input) const;
  // Copies the chosen file into the project's overlays folder (off the GUI
  // thread) and puts it on the view that is active now.
  void setMixMedia(const QString& path);
  // Resolves both views' media paths, loads the wanted media once each and
  // drops the unwanted.
  void syncMediaOverlays();
  // The stored path, else a file of that name in the overlays folder.
  QString resolvedMediaPath(const QString& path) const;
  // Whether media are loaded at all; off under a test host unless a test
  // turns it on.
  void setLoadsMedia(bool on);

  // Not observed.
  std::set<QString> mediaOverlaysLoading;
  std::set<QString> mediaOverlaysFailed;

 signals:
  void mediaOverlaySourcesChanged();

 private:
  struct Resolved {
    std::string stored;  // the mix's path it was resolved from
    QString path;
  };
  AppState& app_;
  std::map<QString, std::shared_ptr<MediaOverlaySource>> mediaOverlaySources_;
  PerInput<std::optional<Resolved>> resolved_;
  bool loadsMedia_;
};

}  // namespace ox
