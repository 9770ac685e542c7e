#pragma once
// The Edit room's viewer: the focused take of the timeline at 16:9 with its
// name badge, played by a take player when it has a media file, or a
// placeholder when it has none; a hint when there is nothing to show.
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

#include "model/clip.h"

namespace ox {

class AppState;
class EditTakePlayerView;

class EditViewer final : public QWidget {
  Q_OBJECT
 public:
  explicit EditViewer(AppState& state, QWidget* parent = nullptr);

  // The hint shown instead of a take; empty while a take shows.
  QString message() const;
  // The take shown, if any.
  std::optional<Clip> shownClip() const;
  // Only while the shown take has a media file and the viewer is on screen.
  EditTakePlayerView* player() const { return player_; }
  // Where the take is drawn.
  QRectF contentRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void place();

  AppState& state_;
  EditTakePlayerView* player_ = nullptr;
  std::optional<Uuid> playerClip_;
  std::optional<QUrl> playerFile_;
  QWidget* badge_ = nullptr;
  // A player runs only while the room is on screen.
  bool shown_ = false;
};

}  // namespace ox
