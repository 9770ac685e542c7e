/*
 * Implements the Edit room's transport row: seven painted buttons for reverse, pause, play,
 * sequence playback, IN, OUT and loop mode. Each button calls an edit-room operation on the state.
 * TransportButton tells a click from a hold. A press arms a delayed callback through the `after`
 * hook, and the release counts as a click only when that hold did not fire and the pointer is
 * still inside. The row never sets highlights from taps: refresh reads focus, playback state,
 * marks and loop mode back from the state after each relevant change signal.
 */
#include "ui/edit/edit_transport_row.h"

#include <QHBoxLayout>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "tools/look.h"

namespace ox {

namespace {

const QString kSequenceTip = QStringLiteral("Play every loaded take in order, each from its own IN to OUT");
const QString kLoopOff = QStringLiteral("Loop: off — click to loop just this take");
const QString kLoopOne = QStringLiteral("Loop: this take — click to loop the whole sequence instead");
const QString kLoopSequence = QStringLiteral("Loop: whole sequence — click to turn looping off");

// Disabled buttons are painted at this opacity; the whole row is disabled while no take is
// focused.
constexpr double kDisabledOpacity = 0.35;

}  // namespace

TransportButton::TransportButton(std::string symbol, QString text, AfterDelay after, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), text_(std::move(text)), after_(std::move(after)) {
  setFixedSize(40, 36);
  setCursor(Qt::PointingHandCursor);
}

void TransportButton::setSymbol(std::string symbol) {
  // An unchanged symbol skips the repaint.
  if (symbol == symbol_) return;
  symbol_ = std::move(symbol);
  update();
}

void TransportButton::setActive(bool active, const QColor& accent) {
  if (active == active_ && accent == accent_) return;
  active_ = active;
  accent_ = accent;
  update();
}

void TransportButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
  // The half-pixel inset puts the 1 px border on pixel centres, so it is not clipped at the
  // widget's edges.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(active_ ? look::withOpacity(accent_, 0.15) : look::white(0.04));
  p.setPen(QPen(active_ ? look::withOpacity(accent_, 0.5) : look::white(0.1), 1));
  p.drawRoundedRect(r, 6, 6);
  const QColor fg = active_ ? accent_ : look::white(0.8);
  // A symbol wins over text; only IN and OUT are built without one and so show their text.
  if (!symbol_.empty()) {
    look::paintSymbol(p, symbol_, QRectF(rect()).center(), 16, fg);
  } else {
    p.setFont(look::textFont(11, QFont::Bold));
    p.setPen(fg);
    p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
  }
}

void TransportButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  // Every press starts with fresh hold and stray flags.
  held_ = false;
  strayed_ = false;
  pressAt_ = event->position();
  // The serial ties the pending hold to this press. If the button is pressed, released and pressed
  // again (serial 2) before the delay ends, the first callback sees 2 instead of 1 and does
  // nothing.
  const int serial = ++pressSerial_;
  // Without a hold action or a delay hook, the button only clicks.
  if (!hold_ || !after_) return;
  // The QPointer lets the delayed callback detect that the button was destroyed in the meantime.
  QPointer<TransportButton> self(this);
  after_(kHoldMs, [self, serial] {
    if (!self || !self->pressed_ || self->strayed_ || self->pressSerial_ != serial || !self->isEnabled()) return;
    // Marking the press as held makes the following release skip the click.
    self->held_ = true;
    self->hold_();
  });
}

void TransportButton::mouseMoveEvent(QMouseEvent* event) {
  // Once the pointer moves beyond kHoldSlop, the hold is off for the rest of this press; a release
  // inside still clicks.
  if (pressed_ && QLineF(pressAt_, event->position()).length() > kHoldSlop) strayed_ = true;
}

void TransportButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  // A release after a hold, or outside the button, does not click.
  if (held_ || !rect().contains(event->position().toPoint())) return;
  if (click_) click_();
}

QString EditTransportRow::loopToolTip(EditLoopMode mode) {
  switch (mode) {
    case EditLoopMode::oneTake:
      return kLoopOne;
    case EditLoopMode::sequence:
      return kLoopSequence;
    case EditLoopMode::off:
      break;
  }
  // mode is off, or any value the switch does not list.
  return kLoopOff;
}

QString EditTransportRow::markToolTip(const QString& mark) {
  return QStringLiteral("Tap to mark ") + mark + QStringLiteral(" — hold 1s to clear it");
}

EditTransportRow::EditTransportRow(AppState& state, AfterDelay after, QWidget* parent)
    : QWidget(parent), state_(state) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(8);
  reverse_ = new TransportButton("backward.fill", {}, after, this);
  pause_ = new TransportButton("pause.fill", {}, after, this);
  play_ = new TransportButton("play.fill", {}, after, this);
  sequence_ = new TransportButton("rectangle.stack.badge.play", {}, after, this);
  in_ = new TransportButton({}, QStringLiteral("IN"), after, this);
  out_ = new TransportButton({}, QStringLiteral("OUT"), after, this);
  loop_ = new TransportButton("repeat", {}, after, this);
  // Buttons are added left to right, and the stretch keeps them packed to the left.
  for (auto* b : {reverse_, pause_, play_, sequence_, in_, out_, loop_}) row->addWidget(b);
  row->addStretch(1);

  reverse_->onClick([this] { state_.editRoom().setEditPlayback(PlaybackState::reverse); });
  pause_->onClick([this] { state_.editRoom().setEditPlayback(PlaybackState::paused); });
  play_->onClick([this] { state_.editRoom().setEditPlayback(PlaybackState::playing); });
  sequence_->onClick([this] {
    // Starts with whatever nextPlayableTakeIndex(0) returns; when it returns nothing, the tap does
    // nothing.
    if (auto first = state_.editRoom().nextPlayableTakeIndex(0)) state_.editRoom().startSequencePlayback(*first);
  });
  sequence_->setToolTip(kSequenceTip);
  in_->onClick([this] { state_.editRoom().editMarkIn(); });
  // A hold on IN clears the mark instead of setting it; OUT works the same way.
  in_->onHold([this] { state_.editRoom().editClearIn(); });
  in_->setToolTip(markToolTip(QStringLiteral("IN")));
  out_->onClick([this] { state_.editRoom().editMarkOut(); });
  out_->onHold([this] { state_.editRoom().editClearOut(); });
  out_->setToolTip(markToolTip(QStringLiteral("OUT")));
  loop_->onClick([this] { state_.editRoom().cycleEditLoopMode(); });

  const EditState& edit = state_.edit();
  connect(&edit, &EditState::editFocusedClipIDChanged, this, &EditTransportRow::refresh);
  connect(&edit, &EditState::editPlaybackStatesByClipChanged, this, &EditTransportRow::refresh);
  connect(&edit, &EditState::editLoopModeChanged, this, &EditTransportRow::refresh);
  connect(&state_.library(), &LibraryState::clipsChanged, this, &EditTransportRow::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &EditTransportRow::refresh);
  // The first refresh makes the initial paint match the state before any signal arrives.
  refresh();
}

void EditTransportRow::refresh() {
  const auto& focused = state_.edit().editFocusedClipID();
  // Disabling the row also disables its buttons, which dims them and makes pending holds return
  // early through isEnabled.
  setEnabled(focused.has_value());
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const PlaybackState s = state_.editRoom().focusedEditPlaybackState().playbackState;
  reverse_->setActive(s == PlaybackState::reverse, accent);
  pause_->setActive(s == PlaybackState::paused, accent);
  play_->setActive(s == PlaybackState::playing, accent);
  // The sequence button is never lit.
  sequence_->setActive(false, accent);
  // The take is looked up only when one is focused; IN and OUT light up when that take has the
  // matching fraction set.
  const auto clip = focused ? state_.playback().clip(*focused) : std::nullopt;
  in_->setActive(clip && clip->editInFraction, accent);
  out_->setActive(clip && clip->editOutFraction, accent);
  const EditLoopMode mode = state_.edit().editLoopMode();
  // A single-take loop shows "repeat.1", and a sequence loop shows plain "repeat" but lit.
  loop_->setSymbol(mode == EditLoopMode::oneTake ? "repeat.1" : "repeat");
  loop_->setActive(mode != EditLoopMode::off, accent);
  loop_->setToolTip(loopToolTip(mode));
}

void EditTransportRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::grey(0.06));
}

}  // namespace ox
