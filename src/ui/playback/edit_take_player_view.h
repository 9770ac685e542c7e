#pragma once
// Plays the media file of the Edit room's focused take. The take's transport
// lives in the state object's edit playback records; this view makes its
// player follow them, writes the position back, and tells the edit playback
// logic when the take reaches its edit IN or OUT or the end of the file.
// No speed, marks, synchronised start, frame steps or picture filters here.
#include <filesystem>
#include <optional>
#include <utility>

#include "model/enums.h"
#include "model/player_state.h"
#include "model/uuid.h"
#include "ui/playback/take_player_view.h"

namespace ox {

class AppState;

class EditTakePlayerView : public TakePlayerView {
 public:
  // Sets up at once: the view is made when it is shown.
  EditTakePlayerView(std::filesystem::path url, Uuid clipID, AppState& appState, QWidget* parent = nullptr);
  ~EditTakePlayerView() override;

  const Uuid& clipID() const { return clipID_; }

 protected:
  Transport transport() const override;
  void storeProgress(double fraction) override;
  double inFraction() const override;
  double outFraction() const override;
  void boundaryReached(bool atEnd) override;
  PreviewPanelModel panelRecord() const override;

 private:
  EditPlaybackState stored() const;
  void setUp();
  void statesChanged();
  void apply(PlaybackState state);
  void seekIfNeeded(double fraction, bool force);
  std::optional<double> editIn() const;
  std::optional<double> editOut() const;
  void refreshBoundaryObserver();

  Uuid clipID_;
  AppState& appState_;
  PlaybackState lastState_ = PlaybackState::paused;
  double lastProgress_ = 0;
  // The edit IN and OUT the boundary observer was installed for.
  std::pair<std::optional<double>, std::optional<double>> boundaryMarks_;
};

}  // namespace ox
