#pragma once
// Plays the take loaded in an input view from its movie file. It follows the
// input's player state (play state, position, IN/OUT, speed) and writes back
// the position while playing, the take's length and its frame rate. Frame
// steps and synchronised starts reach it from the state object through the
// file-player interface. Its frames go to the screen through the input's
// preview panel, and to the SDI output and the stream through the tap it
// registers for its input.
#include <filesystem>
#include <limits>
#include <string>

#include "model/enums.h"
#include "model/player_state.h"
#include "playback/file_player.h"
#include "ui/playback/take_player_view.h"

namespace ox {

class AppState;

class RealClipPlayerView : public TakePlayerView, public FilePlayer {
 public:
  // Sets up at once: the view is made when it is shown.
  RealClipPlayerView(std::filesystem::path url, InputSource input, AppState& appState, QWidget* parent = nullptr);
  // With the file opened beforehand (TakeOpener).
  RealClipPlayerView(OpenedTake take, InputSource input, AppState& appState, QWidget* parent = nullptr);
  // Tears down.
  ~RealClipPlayerView() override;

  InputSource input() const { return input_; }
  double syncedStartUntil() const { return syncedStartUntil_; }

  // FilePlayer
  Uuid playerID() const override { return playerID_; }
  std::optional<double> stepFrames(int delta) override;
  void prepareStart(double position, double signedRate, std::function<void()> ready) override;
  void startAt(double hostTime, double signedRate) override;

 protected:
  Transport transport() const override;
  void storeProgress(double fraction) override;
  double inFraction() const override;
  double outFraction() const override;
  void boundaryReached(bool atEnd) override;
  void itemEnded(bool atEnd) override;
  bool positionQuiet() const override;
  bool markBoundaryQuiet() const override { return syncQuiet(); }
  PreviewPanelModel panelRecord() const override;

 private:
  void setUp();
  void tearDown();
  PlayerState state() const;
  std::string boundaryKey() const;
  double signedRate() const;
  bool syncQuiet() const;

  void playerStateChanged();
  void rateChanged();
  void apply(PlaybackState state);
  void seekIfNeeded(double fraction, bool force);
  void refreshBoundaryObserver();
  void muteOutsideLiveShoot();

  InputSource input_;
  AppState& appState_;
  Uuid playerID_;
  double syncedStartUntil_ = 0;
  std::string lastBoundaryKey_;
  PlayerState last_;
  double lastRate_ = 1;
};

}  // namespace ox
