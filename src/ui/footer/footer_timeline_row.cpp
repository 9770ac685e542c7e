/*
 * Builds the footer's timeline row: an All/One range-play switch, the range progress bar and three
 * duration readouts. Free functions derive a TimelineBarModel and the readouts from AppState.
 * FooterTimelineRow::refresh rebuilds the model and pushes it into the bar and the labels whenever
 * a followed signal fires. Dragging the bar writes playbackProgress back into the active input's
 * player state, and in disk mode a press on the bar selects the span containing it.
 */
#include "ui/footer/footer_timeline_row.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "playback/range_progress_bar_view.h"
#include "tools/look.h"

namespace ox {

namespace {

bool showsDisk(const AppState& s) { return s.players().playerState(s.inputs().activeInput()).mode == ViewSourceMode::disk; }
// A recording counts as a live take only while the active input is not showing disk, so disk
// playback during a recording stays in the disk state.
bool liveTakeRuns(const AppState& s) { return s.take().isRecording() && !showsDisk(s); }
QColor accent(const AppState& s) { return look::accent(s.appearance().accentColorChoice()); }

}  // namespace

// The state is chosen in order: disk first, then a running live take (marked if it has any
// ranges), else live idle.
TimelineBarModel makeTimelineBarModel(const AppState& s) {
  const InputSource input = s.inputs().activeInput();
  const PlayerState& player = s.players().playerState(input);
  TimelineBarModel m;
  m.progress = player.playbackProgress;
  m.fillColor = accent(s);
  m.highlightColor = look::withOpacity(accent(s), 0.45);
  std::vector<std::pair<double, double>> takeRanges;
  if (showsDisk(s)) {
    m.state = TimelineState::disk;
  } else if (liveTakeRuns(s)) {
    takeRanges = s.marks().currentTakeMarkedRanges();
    m.state = takeRanges.empty() ? TimelineState::liveTakeUnmarked : TimelineState::liveTakeMarked;
  } else {
    m.state = TimelineState::liveIdle;
  }
  // An unmarked running take spans the whole bar, 0 to 1. Every other state takes the active
  // input's in and out points as fractions.
  if (m.state == TimelineState::liveTakeUnmarked) {
    m.inFraction = 0;
    m.outFraction = 1;
  } else {
    m.inFraction = s.marks().markerFraction(player.inPoint, input);
    m.outFraction = s.marks().markerFraction(player.outPoint, input);
  }
  switch (m.state) {
    case TimelineState::disk:
      // Only disk shows a thumb, takes input, and lets a press select a span.
      m.showFill = m.showThumb = m.isInteractive = m.pressSelectsSpan = true;
      m.highlightRanges = s.marks().archivedMarkedRanges(input);
      break;
    case TimelineState::liveTakeUnmarked:
      // Red fill shows the unmarked take's progress over the whole bar.
      m.fillColor = look::red();
      m.showFill = true;
      m.highlightColor = look::red();
      break;
    case TimelineState::liveTakeMarked:
      // A marked take shows its ranges in red, without fill.
      m.highlightRanges = std::move(takeRanges);
      m.highlightColor = look::red();
      break;
    case TimelineState::liveIdle:
      break;
  }
  return m;
}

bool rangePlaySwitchEnabled(const AppState& s) { return showsDisk(s); }

LiveTextLabel::Shown takeReadout(const AppState& s) {
  const std::int64_t frames = s.marks().takeDurationFrames(s.inputs().activeInput());
  // The flag is true only for a positive frame count; a 0-frame take reads as off.
  return {QString::fromStdString(TakeMarks::timecode(frames)), frames > 0};
}

LiveTextLabel::Shown inOutReadout(const AppState& s) {
  const auto frames = s.marks().inOutDurationFrames(s.inputs().activeInput());
  // Without an in-out duration the readout is placeholder dashes, flagged off.
  if (!frames) return {QStringLiteral("--:--:--:--"), false};
  return {QString::fromStdString(TakeMarks::timecode(*frames)), true};
}

LiveTextLabel::Shown framesReadout(const AppState& s) {
  const auto frames = s.marks().inOutDurationFrames(s.inputs().activeInput());
  if (!frames) return {QStringLiteral("--"), false};
  return {QString::number(*frames), true};
}

// ---------------------------------------------------------------- switch

RangePlaySwitch::RangePlaySwitch(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setFixedSize(90, 20);
  setToolTip(QString::fromUtf8(kToolTip));
  // paintEvent reads the mode and the accent straight from state, so these signals only need to
  // trigger a repaint.
  connect(&state_.players(), &PlayersState::rangePlayModeChanged, this, qOverload<>(&QWidget::update));
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, qOverload<>(&QWidget::update));
}

QRectF RangePlaySwitch::segmentRect(int index) const {
  const double w = width() / 2.0;
  return QRectF(index * w, 0, w, height());
}

void RangePlaySwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(r, 5, 5);
  p.fillPath(outline, look::white(0.08));
  // Segment 0 is All and segment 1 is One.
  const int selected = state_.players().rangePlayMode() == RangePlayMode::all ? 0 : 1;
  QPainterPath on;
  on.addRoundedRect(segmentRect(selected).adjusted(2, 2, -2, -2), 4, 4);
  p.fillPath(on, look::white(0.22));
  p.setPen(look::white(0.12));
  p.drawPath(outline);
  p.setFont(look::textFont(11, QFont::Medium));
  const char* names[] = {"All", "One"};
  for (int i = 0; i < 2; ++i) {
    p.setPen(i == selected ? look::white(0.95) : look::white(0.6));
    p.drawText(segmentRect(i), Qt::AlignCenter, QString::fromLatin1(names[i]));
  }
}

void RangePlaySwitch::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The left half picks All. At width 90, segment 0 covers x 0 to 45, so a press at x 50 picks
  // One.
  state_.players().setRangePlayMode(segmentRect(0).contains(e->position()) ? RangePlayMode::all : RangePlayMode::one);
}

void RangePlaySwitch::changeEvent(QEvent* e) {
  // The paint opacity depends on being enabled, so an enable change must repaint.
  if (e->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(e);
}

// ---------------------------------------------------------------- row

FooterTimelineRow::FooterTimelineRow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  switch_ = new RangePlaySwitch(state_, this);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  bar_ = new RangeProgressBarView(this);
  bar_->setTrackHeight(12);
  bar_->setThumbSize(13);
  row->addWidget(bar_, 1, Qt::AlignVCenter);

  auto* grid = new QGridLayout();
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  const char* labels[] = {"TAKE", "IN-OUT", "FRAMES"};
  LiveTextLabel** values[] = {&take_, &inOut_, &frames_};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(QString::fromLatin1(labels[i]), this);
    l->setFont(look::textFont(8, QFont::Bold));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, look::white(0.3));
    l->setPalette(pal);
    grid->addWidget(l, i, 0, Qt::AlignRight | Qt::AlignVCenter);
    *values[i] = new LiveTextLabel(this);
    (*values[i])->setFixedSize(84, 13);
    grid->addWidget(*values[i], i, 1, Qt::AlignRight | Qt::AlignVCenter);
  }
  row->addLayout(grid, 0);

  // Edits a copy of the active input's player state and writes it back whole, keeping its other
  // fields.
  bar_->onProgressChange = [this](double position) {
    const InputSource input = state_.inputs().activeInput();
    PlayerState p = state_.players().playerState(input);
    p.playbackProgress = position;
    state_.players().setPlayerState(p, input);
  };

  auto follow = [this](auto* sender, auto signal) { connect(sender, signal, this, &FooterTimelineRow::refresh); };
  follow(&state_.players(), &PlayersState::playerStateChanged);
  follow(&state_.inputs(), &InputsState::activeInputChanged);
  follow(&state_.take(), &TakeState::isRecordingChanged);
  follow(&state_.take(), &TakeState::takeMarksChanged);
  // The running take's ranges are fractions of a take that keeps growing.
  follow(&state_.take(), &TakeState::recordingTickChanged);
  follow(&state_.appearance(), &AppearanceState::accentColorChoiceChanged);
  // Fills the row from the current state before any signal arrives.
  refresh();
}

void FooterTimelineRow::refresh() {
  model_ = makeTimelineBarModel(state_);
  switch_->setEnabled(rangePlaySwitchEnabled(state_));

  bar_->setInFraction(model_.inFraction);
  bar_->setOutFraction(model_.outFraction);
  bar_->setFillColor(model_.fillColor);
  bar_->setShowFill(model_.showFill);
  bar_->setShowThumb(model_.showThumb);
  bar_->setInteractive(model_.isInteractive);
  bar_->setHighlightRanges(model_.highlightRanges);
  bar_->setHighlightColor(model_.highlightColor);
  // While the user drags the bar, its own position wins over the model's progress.
  if (!bar_->isPressing()) bar_->setProgress(model_.progress);
  // onPress is reassigned on every refresh, so leaving disk mode clears it.
  if (model_.pressSelectsSpan)
    bar_->onPress = [this](double position) { state_.playback().selectSpanContaining(position, state_.inputs().activeInput()); };
  else
    bar_->onPress = nullptr;

  const QColor off = look::white(0.25);
  const QColor lit = look::withOpacity(accent(state_), 0.9);
  const QFont font = look::monoFont(11, QFont::Medium);
  // Each label is given a function that computes its readout from state, with a lit and an off
  // colour. The take readout lights white, the in-out and frames readouts light in the accent.
  AppState* s = &state_;
  take_->apply([s] { return takeReadout(*s); }, look::white(0.9), off, font);
  inOut_->apply([s] { return inOutReadout(*s); }, lit, off, font);
  frames_->apply([s] { return framesReadout(*s); }, lit, off, font);
}

}  // namespace ox
