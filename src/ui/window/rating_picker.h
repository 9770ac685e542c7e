#pragma once
// The rating picker: Alt+A opens a small panel over the Live Shoot room, a
// digit rates (1..5, 0 clears) the take in the active view or, with none
// loaded, the next take; the panel closes by itself 0.6 s after a choice.
// The delayed close runs on the state's playback clock.
#include "ui/window/key_chord.h"
#include "ui/window/painted_bar.h"

namespace ox {

class AppState;

namespace RatingPicker {
constexpr double kCloseDelaySeconds = 0.6;
// The rating of a star key (top-row or keypad 0..5), by its position.
std::optional<int> starKeyRating(const KeyChord& key);
// True when the key was used and must be swallowed.
bool handle(const KeyChord& key, AppState& state);
// Rates, then schedules the close.
void choose(int rating, AppState& state);
// "Rating — Clip 004", "Rating — this take" or "Rating — next take".
QString title(const AppState& state);
int currentRating(const AppState& state);
}  // namespace RatingPicker

class RatingPickerView : public PaintedBar {
  Q_OBJECT
 public:
  explicit RatingPickerView(AppState& state, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void draw(QPainter& p, paint::HitList& hits) override;

 private:
  AppState& state_;
};

}  // namespace ox
