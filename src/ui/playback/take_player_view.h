#pragma once
// What the two take players (input view and Edit room) share: one media
// player for one movie file, its picture shown through the preview panel
// (so crop, transform, key, colour, frame lines and info text apply to
// playback as to the live picture), the position written back while playing,
// and the IN/OUT and end-of-file boundaries. A subclass says where its
// transport record lives and what a boundary does.
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

#include "model/enums.h"
#include "playback/frame_tap.h"
#include "playback/media_player.h"
#include "playback/opened_take.h"
#include "playback/take_audio.h"
#include "tools/preview_panel_model.h"

namespace ox {

class PreviewPanelView;

class TakePlayerView : public QWidget {
 public:
  ~TakePlayerView() override;

  const std::filesystem::path& url() const { return url_; }
  MediaPlayer& player() { return *player_; }
  // The take's sound (rate 1 forward only); none after tear down.
  TakeAudio* audio() { return audio_.get(); }
  double duration() const { return duration_; }
  int pendingSeeks() const { return pendingSeeks_; }
  // The newest frame taken for the screen, before the key and colour.
  PicturePtr shownPicture() const { return newest_; }
  PreviewPanelView& panel() { return *panel_; }

 protected:
  struct Transport {
    PlaybackState state = PlaybackState::paused;
    double progress = 0;
  };

  TakePlayerView(std::filesystem::path url, PlaybackClock& clock, QWidget* parent);
  // With the file opened beforehand (its open takes long: off the main thread).
  TakePlayerView(OpenedTake take, PlaybackClock& clock, QWidget* parent);

  // The take's transport record.
  virtual Transport transport() const = 0;
  virtual void storeProgress(double fraction) = 0;
  virtual double inFraction() const = 0;
  virtual double outFraction() const = 0;
  // At the OUT (or the end of the file) playing, at the IN in reverse. Only
  // reachBoundary() calls it; the view may be gone when it returns.
  virtual void boundaryReached(bool atEnd) = 0;
  // The end of the file while playing forward (`atEnd`), or its start in
  // reverse.
  virtual void itemEnded(bool atEnd) { reachBoundary(atEnd); }
  // While true the position tick neither writes nor reaches boundaries.
  virtual bool positionQuiet() const { return false; }
  // The panel record for this take, before the player's part is filled in.
  virtual PreviewPanelModel panelRecord() const = 0;

  // Reads the length, installs the position tick and the edges of the file
  // and starts taking frames for the screen.
  void startPlayer(double tickInterval);
  // Removes the observers, pauses and stops taking frames.
  void stopPlayer();
  // Seeks when forced or when the player is more than `tolerance` (a
  // fraction of the take) away; a seek in reverse to the IN or before it
  // reaches the IN.
  void seekIfNeeded(double fraction, bool force, double tolerance);
  void positionTick(double seconds);
  // The one way to a boundary, from the position tick, the boundary times,
  // the end of the file and a seek. The end of the file arrives as a tick
  // and as the end in the same turn: a boundary that finds the player where
  // the last one left it (not moved, not played on) is that same arrival.
  void reachBoundary(bool atEnd);
  // Boundary times at the IN and OUT, as fractions of the take (none: no
  // time there). One that fires while the take plays towards it reaches
  // that boundary, on its frame rather than a position tick later.
  void setMarkBoundaries(std::optional<double> in, std::optional<double> out);
  // While true a boundary time that fires is let pass.
  virtual bool markBoundaryQuiet() const { return false; }
  // A seek counted in pendingSeeks() until its frame is decoded.
  void countedSeek(double seconds, std::function<void()> then = {});
  // A frame step, counted the same way; once its frame is decoded, a paused
  // take's position becomes that frame's own time (a step across missed
  // frames lands on the frame after the gap, not inside it).
  double countedStep(int frames);

  void resizeEvent(QResizeEvent* event) override;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  PreviewPanelModel panelModel() const;
  void pullFrame();
  void markBoundaryFired();

  std::filesystem::path url_;
  std::unique_ptr<MediaPlayer> player_;
  std::unique_ptr<TakeAudio> audio_;
  double duration_ = 0;
  int pendingSeeks_ = 0;
  struct HandledBoundary {
    bool atEnd = false;
    MediaPlayer::PlayHead head;  // as the handling left it
    double time = 0;
  };
  std::optional<HandledBoundary> handled_;
  FrameTapReader screen_;
  PicturePtr newest_;
  PreviewPanelView* panel_ = nullptr;
  PlaybackClock& clock_;
  QTimer frameTimer_;
};

}  // namespace ox
