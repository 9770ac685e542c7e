#pragma once
// Plays the media file of the Edit room's focused take. The take's transport
// lives in the state object's edit playback records; this view makes its
// player follow them, writes the position back, and tells the edit playback
// logic when the take reaches its edit IN or OUT or the end of the file.
// No speed, marks, synchronised start, frame steps or picture filters here.
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "model/enums.h"
#include "model/player_state.h"
#include "model/uuid.h"
#include "playback/frame_tap.h"
#include "playback/media_player.h"

namespace ox {

class AppState;
class FrameLayerView;

class EditTakePlayerView : public QWidget {
 public:
  // Sets up at once: the view is made when it is shown.
  EditTakePlayerView(std::filesystem::path url, Uuid clipID, AppState& appState, QWidget* parent = nullptr);
  ~EditTakePlayerView() override;

  const Uuid& clipID() const { return clipID_; }
  MediaPlayer& player() { return *player_; }
  double duration() const { return duration_; }
  PicturePtr shownPicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  EditPlaybackState stored() const;
  double editIn() const;
  double editOut() const;
  void setUp();
  void tearDown();
  void statesChanged();
  void apply(PlaybackState state);
  void seekIfNeeded(double fraction, bool force);
  void tick(double seconds);
  void pullFrame();

  std::filesystem::path url_;
  Uuid clipID_;
  AppState& appState_;
  std::unique_ptr<MediaPlayer> player_;
  double duration_ = 0;
  PlaybackState lastState_ = PlaybackState::paused;
  double lastProgress_ = 0;
  FrameTapReader screen_;
  FrameLayerView* picture_ = nullptr;
  QTimer frameTimer_;
};

}  // namespace ox
