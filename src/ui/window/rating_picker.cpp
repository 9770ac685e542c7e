/*
 * Turns keys and clicks into a star rating for the clip loaded in the active input, and paints the
 * small panel that shows it. handle routes keys: Alt+A toggles the panel, Escape closes it, and a
 * bare digit 0..5 goes to choose. choose stores the rating through playback and schedules a
 * delayed close on the playback clock. ratingPickerGeneration in the appearance state is raised by
 * every toggle and every choice, so a close scheduled earlier finds a different number and does
 * nothing. RatingPickerView paints from title and currentRating, repaints on the state signals
 * those read, and lays out one clickable area per star that also calls choose.
 */
#include "ui/window/rating_picker.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "playback/playback_clock.h"
#include "tools/look.h"

namespace ox {

namespace {
const QString kPickerHint = QStringLiteral("1–5 rate · 0 clear · Esc close");
constexpr double kStarColumn = 40, kPickerStarGap = 6;
// 20 of margin on each side around five 40-wide columns and four 6-wide gaps: 20 + 200 + 24 + 20 =
// 264.
constexpr double kPanelW = 20 + 5 * kStarColumn + 4 * kPickerStarGap + 20;
// Room around the panel for the shadow drawn in draw: its widest ring spreads 16 and is moved 6
// down, 16 + 6 = 22.
constexpr double kShadowPad = 22;
}  // namespace

std::optional<int> RatingPicker::starKeyRating(const KeyChord& key) {
  if (auto d = key.keypadDigit(); d && *d <= 5) return *d;
  // A keypad 6..9 stops here, so it never falls through to the top-row check.
  if (key.keypadDigit()) return std::nullopt;
  if (auto d = key.rowDigit(); d && *d <= 5) return *d;
  return std::nullopt;
}

bool RatingPicker::handle(const KeyChord& key, AppState& state) {
  AppearanceState& look = state.appearance();
  if (key.isKeyA() && key.alt && !key.shift && !key.ctrl && !key.meta) {
    // Raising the generation makes any close already scheduled by choose find a stale number and
    // skip.
    look.ratingPickerGeneration += 1;
    const bool pendingClose = look.ratingPickerJustChose;
    look.ratingPickerJustChose = false;
    // Closed: opens. Open with no choice pending: closes. Open with a close pending from a choice:
    // stays open (!true || true), since the raised generation has cancelled that close.
    look.setIsRatingPickerOpen(!look.isRatingPickerOpen() || pendingClose);
    return true;
  }
  // While the picker is closed, every key other than Alt+A is left to the rest of the window.
  if (!look.isRatingPickerOpen()) return false;
  if (key.key == Qt::Key_Escape) {
    look.setIsRatingPickerOpen(false);
    return true;
  }
  // Digits count only without modifiers, so Ctrl+digit and similar chords stay with their own
  // handlers.
  if (key.noKeyModifiers()) {
    if (auto rating = starKeyRating(key)) {
      choose(*rating, state);
      return true;
    }
  }
  // Any other key closes the picker and still does its own job.
  look.setIsRatingPickerOpen(false);
  // Returning false lets the key reach its own handler after the picker has closed.
  return false;
}

void RatingPicker::choose(int rating, AppState& state) {
  state.playback().setLoadedClipRating(rating, state.inputs().activeInput());
  // The number this choice owns. A later choice or Alt+A raises it and turns this close into a
  // no-op.
  const int generation = ++state.appearance().ratingPickerGeneration;
  state.appearance().ratingPickerJustChose = true;
  // The close runs after a delay, so it checks that the AppState still exists before touching it.
  QPointer<AppState> guard(&state);
  state.playbackClock().scheduleOnce(kCloseDelaySeconds, [guard, generation] {
    if (!guard || guard->appearance().ratingPickerGeneration != generation) return;
    guard->appearance().ratingPickerJustChose = false;
    // The panel may already have been closed by Escape or another key, so it is only closed when
    // still open.
    if (guard->appearance().isRatingPickerOpen()) guard->appearance().setIsRatingPickerOpen(false);
  });
}

QString RatingPicker::title(const AppState& state) {
  // A loaded clip is named. Without one, the title depends on whether a take is recording.
  if (auto loaded = state.playback().loadedClip(state.inputs().activeInput()))
    return QStringLiteral("Rating — ") + QString::fromStdString(loaded->name);
  return state.take().isRecording() ? QStringLiteral("Rating — this take") : QStringLiteral("Rating — next take");
}

int RatingPicker::currentRating(const AppState& state) {
  // Without a loaded clip, the rating shown is the slate's, the one the coming or current take
  // gets.
  if (auto loaded = state.playback().loadedClip(state.inputs().activeInput())) return int(loaded->rating);
  return state.slate().slateRating();
}

// Each signal below feeds the title, the rating or the accent colour that draw reads.
RatingPickerView::RatingPickerView(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto repaint = [this] { update(); };
  connect(&state_.library(), &LibraryState::clipsChanged, this, repaint);
  connect(&state_.players(), &PlayersState::playerStateChanged, this, repaint);
  connect(&state_.inputs(), &InputsState::activeInputChanged, this, repaint);
  connect(&state_.take(), &TakeState::isRecordingChanged, this, repaint);
  connect(&state_.slate(), &SlateState::slateRatingChanged, this, repaint);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, repaint);
  resize(sizeHint());
}

// Fixed sums rather than the font measures draw uses: width 264 + 44 = 308, height 14 + 16 + 10 +
// 48 + 10 + 14 + 14 = 126, plus 44, giving 170.
QSize RatingPickerView::sizeHint() const { return QSize(int(kPanelW + 2 * kShadowPad), int(14 + 16 + 10 + 48 + 10 + 14 + 14 + 2 * kShadowPad)); }

void RatingPickerView::draw(QPainter& p, paint::HitList& hits) {
  // The panel sits inside the shadow pad, so 308 x 170 gives a 264 x 126 panel.
  const QRectF panel = QRectF(rect()).adjusted(kShadowPad, kShadowPad, -kShadowPad, -kShadowPad);
  p.setRenderHint(QPainter::Antialiasing);
  // A soft shadow: black at 0.5, spread over 16 points, 6 points down.
  for (int i = 16; i > 0; i -= 2) {
    QPainterPath shadow;
    shadow.addRoundedRect(panel.translated(0, 6).adjusted(-i, -i, i, i), 10 + i, 10 + i);
    // Eight rings, i = 16 down to 2. The outer ones are faintest: i = 16 gives 0.0625 x 0.11,
    // about 0.007 alpha, and i = 2 gives 0.0625 x 0.89, about 0.056. Together they build up a soft
    // edge.
    p.fillPath(shadow, look::black(0.5 / 8.0 * (1.0 - i / 18.0)));
  }
  paint::roundedBox(p, panel, 10, QColor::fromRgbF(0.09f, 0.09f, 0.09f, 0.97f), look::white(0.15));

  const QFont titleFont = look::textFont(12, QFont::DemiBold);
  double y = panel.top() + 14;
  const double titleH = paint::textHeight(titleFont);
  // Long clip names are cut with an ellipsis to the panel width less the 20 margins.
  paint::text(p, QRectF(panel.left() + 20, y, panel.width() - 40, titleH), titleFont, look::white(0.75),
              QFontMetricsF(titleFont).elidedText(RatingPicker::title(state_), Qt::ElideRight, panel.width() - 40),
              Qt::AlignHCenter | Qt::AlignVCenter);
  y += titleH + 10;

  const int rating = RatingPicker::currentRating(state_);
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const QFont numberFont = look::textFont(10, QFont::Bold);
  double x = panel.left() + 20;
  for (int n = 1; n <= 5; ++n) {
    // The area covers both the star and its number, so a click anywhere in the column rates.
    const QRectF column(x, y, kStarColumn, 26 + 3 + paint::textHeight(numberFont));
    const bool filled = n <= rating;
    // The star's centre is 13 down, half its 26 size. Stars up to the rating are filled in the
    // accent colour.
    look::paintSymbol(p, filled ? "star.fill" : "star", QPointF(column.center().x(), y + 13), 26,
                      filled ? accent : look::white(0.3));
    paint::text(p, QRectF(x, y + 29, kStarColumn, paint::textHeight(numberFont)), numberFont, look::white(0.4),
                QString::number(n), Qt::AlignHCenter | Qt::AlignVCenter);
    // Clicks rate only 1..5. Clearing with 0 is done by key alone.
    hits.add({column, [this, n] { RatingPicker::choose(n, state_); }, {}, true});
    x += kStarColumn + kPickerStarGap;
  }
  y += 26 + 3 + paint::textHeight(numberFont) + 10;
  const QFont hintFont = look::textFont(10);
  paint::text(p, QRectF(panel.left(), y, panel.width(), paint::textHeight(hintFont)), hintFont, look::white(0.4), kPickerHint,
              Qt::AlignHCenter | Qt::AlignVCenter);
}

}  // namespace ox
