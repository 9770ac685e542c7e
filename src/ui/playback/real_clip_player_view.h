#pragma once
// Plays the take loaded in an input view from its movie file. It follows the
// input's player state (play state, position, IN/OUT, speed) and writes back
// the position while playing, the take's length and its frame rate. Frame
// steps and synchronised starts reach it from the state object through the
// file-player interface. Its frames go to the screen here, and to the SDI
// output and the stream through the tap it registers for its input.
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "model/enums.h"
#include "model/player_state.h"
#include "playback/file_player.h"
#include "playback/frame_tap.h"
#include "playback/media_player.h"

namespace ox {

class AppState;
class FrameLayerView;

class RealClipPlayerView : public QWidget, public FilePlayer {
 public:
  // Sets up at once: the view is made when it is shown.
  RealClipPlayerView(std::filesystem::path url, InputSource input, AppState& appState, QWidget* parent = nullptr);
  // Tears down.
  ~RealClipPlayerView() override;

  const std::filesystem::path& url() const { return url_; }
  InputSource input() const { return input_; }
  MediaPlayer& player() { return *player_; }
  double duration() const { return duration_; }
  int pendingSeeks() const { return pendingSeeks_; }
  double syncedStartUntil() const { return syncedStartUntil_; }
  // The picture on screen, before the key and colour.
  PicturePtr shownPicture() const;

  // FilePlayer
  Uuid playerID() const override { return playerID_; }
  std::optional<double> stepFrames(int delta) override;
  void prepareStart(double position, double signedRate, std::function<void()> ready) override;
  void startAt(double hostTime, double signedRate) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setUp();
  void tearDown();
  PlayerState state() const;
  double inFraction() const;
  double outFraction() const;
  std::string boundaryKey() const;
  double signedRate() const;

  void playerStateChanged();
  void rateChanged();
  void apply(PlaybackState state);
  void seekIfNeeded(double fraction, bool force);
  void positionTick(double seconds);
  void refreshBoundaryObserver();
  void boundaryFired();
  void itemEnded();
  void boundaryReached(bool atEnd);
  void pullFrame();

  std::filesystem::path url_;
  InputSource input_;
  AppState& appState_;
  std::unique_ptr<MediaPlayer> player_;
  Uuid playerID_;
  double duration_ = 0;
  int pendingSeeks_ = 0;
  double syncedStartUntil_ = 0;
  std::string lastBoundaryKey_;
  PlayerState last_;
  double lastRate_ = 1;
  int boundaryDepth_ = 0;
  FrameTapReader screen_;
  FrameLayerView* picture_ = nullptr;
  QTimer frameTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ox
