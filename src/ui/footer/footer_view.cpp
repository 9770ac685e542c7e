/*
 * Builds the footer strip and keeps it in step with AppState. The constructor lays out the
 * transport panel, a divider, and a row that holds the clip info beside the status slot. It then
 * connects each followed signal to refresh and calls refresh once. refresh rebuilds a FooterModel
 * through makeFooterModel and pushes faces, enabled state, tooltips and visibility into the
 * widgets it holds. The tiles' click and hold handlers only call into AppState. The status slot's
 * width is recomputed on every refresh and every resize from the footer width and the clip info's
 * natural width.
 */
#include "ui/footer/footer_view.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "tools/audio_meter_view.h"
#include "tools/look.h"
#include "ui/footer/clip_info_panel.h"
#include "ui/footer/footer_look.h"
#include "ui/footer/footer_timeline_row.h"

namespace ox {

namespace {

const char* const kLoopingTip = "Looping — plays continuously";
const char* const kNotLoopingTip = "Not looping — plays once and stops";
const char* const kMeterTip = "SDI audio, channels 1-2";

// For example, holdTip("IN") gives "Tap to mark IN — hold 1s to clear it"; the dash part goes
// through fromUtf8 because it is not Latin-1.
QString holdTip(const char* mark) {
  return QStringLiteral("Tap to mark ") + QLatin1String(mark) + QString::fromUtf8(" — hold 1s to clear it");
}

// The red dot of the recording indicator.
class RecDot : public QWidget {
 public:
  // Equal sides, so the ellipse drawn in paintEvent is a circle.
  explicit RecDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look::red());
    p.drawEllipse(QRectF(rect()));
  }
};

// Holds the clip info and fits its fields to the width it is given; below
// the fields' least widths what does not fit is cut at the right edge.
class ClipInfoBox : public QWidget {
 public:
  // The box has no layout of its own. The panel becomes its child and is positioned by place(), so
  // the box alone decides its width. The box stretches horizontally and keeps a fixed height.
  ClipInfoBox(ClipInfoPanel* panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    panel_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Offering the panel's natural width lets the footer's layout give the fields their full widths
  // when there is room. The minimum size hint lets the layout shrink the box down to the panel's
  // least width.
  QSize sizeHint() const override { return QSize(panel_->naturalWidth(), panel_->sizeHint().height()); }
  QSize minimumSizeHint() const override { return QSize(panel_->minimumWidth(), panel_->sizeHint().height()); }

 protected:
  // On a layout request the box first re-announces its hints to the footer's layout and refits the
  // panel. Only then is the event passed to the base class.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::event(e);
  }
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    panel_->fitWidth(width());
    // The panel is never made narrower than its minimum. For example, a 400-wide box and a 520
    // minimum give a 520-wide panel whose last 120 are cut off by the box's right edge.
    panel_->setGeometry(0, 0, std::max(width(), panel_->minimumSizeHint().width()), height());
    // Now, not a pass of the event loop later: no frame shows fields past the edge.
    panel_->layout()->activate();
  }
  ClipInfoPanel* panel_;
};

}  // namespace

// Reads the active input's player state and the current marks. Only one of the reverse, pause and
// play flags can be lit, because each compares against a single playbackState. startWaiting is
// forced false while recording.
FooterModel makeFooterModel(const AppState& s) {
  const PlayerState& player = s.players().playerState(s.inputs().activeInput());
  const MarkSet marks = s.marks().currentMarks();
  FooterModel m;
  m.transportEnabled = s.take().isRecording() || player.mode == ViewSourceMode::disk;
  m.activeInputName = s.project().inputName(s.inputs().activeInput());
  m.reverseLit = player.playbackState == PlaybackState::reverse;
  m.pauseLit = player.playbackState == PlaybackState::paused;
  m.playLit = player.playbackState == PlaybackState::playing;
  m.inLit = marks.inPoint.has_value();
  m.outLit = marks.outPoint.has_value();
  m.loopLit = player.loopEnabled;
  m.recording = s.take().isRecording();
  m.startWaiting = !m.recording && s.recording().startIsWaiting();
  m.showsMeter = s.project().recordAudio();
  const auto drops = s.take().recordingDrops();
  // Both counts are summed as long long. For example, 3 dropped and 2 missed give "⚠ 5 dropped"
  // with the tooltip "3 dropped by the encoder, 2 missing from the input".
  const long long total = static_cast<long long>(drops.dropped) + drops.missed;
  // Outside a take, or with no losses, both optionals stay empty, and refresh then hides the
  // warning label.
  if (m.recording && total >= 1) {
    m.dropText = QString::fromUtf8("\u26A0 ") + QString::asprintf("%lld", total) + QStringLiteral(" dropped");
    m.dropToolTip = QString::asprintf("%lld", static_cast<long long>(drops.dropped)) +
                    QStringLiteral(" dropped by the encoder, ") +
                    QString::asprintf("%lld", static_cast<long long>(drops.missed)) +
                    QStringLiteral(" missing from the input");
  }
  return m;
}

// Delegates with a default-constructed environment.
FooterView::FooterView(AppState& state, QWidget* parent) : FooterView(state, {}, parent) {}

FooterView::FooterView(AppState& state, FooterEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(std::move(env)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Must run before refresh, which dereferences every tile, the meter and the REC indicator that
  // these builders create.
  auto* transport = buildTransportPanel();
  auto* transportBox = new QVBoxLayout();
  transportBox->setContentsMargins(16, 10, 16, 0);
  transportBox->addWidget(transport);
  column->addLayout(transportBox);
  column->addSpacing(8);
  column->addWidget(new footer::DividerLine(false, 0.08, 0, this));

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Created with the footer as parent; the ClipInfoBox below reparents it into itself.
  clipInfo_ = new ClipInfoPanel(state_, this);
  auto* infoBox = new QVBoxLayout();
  infoBox->setContentsMargins(16, 8, 16, 10);
  infoBox->addWidget(new ClipInfoBox(clipInfo_, this));
  // Stretch 1 gives the clip info all spare width; the status slot keeps a fixed width set by
  // fitStatusSlot.
  row->addLayout(infoBox, 1);
  statusDivider_ = new footer::DividerLine(true, 0.08, 0, this);
  row->addWidget(statusDivider_);
  statusSlot_ = new QWidget(this);
  statusSlot_->setFixedWidth(kStatusSlotWidth);
  // Filled from its own palette, so the slot shows grey 0.05 against the footer's 0.06 background.
  statusSlot_->setAutoFillBackground(true);
  QPalette slotPalette = statusSlot_->palette();
  slotPalette.setColor(QPalette::Window, look::grey(0.05));
  statusSlot_->setPalette(slotPalette);
  auto* slotBox = new QVBoxLayout(statusSlot_);
  slotBox->setContentsMargins(0, 0, 0, 0);
  status_ = new StatusPanelView(state_, env_.status, statusSlot_);
  // The slot is as tall as the clip info; the panel is cut to it.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  slotBox->addWidget(status_);
  // Tall enough for the usual notice and log line: no row at the window's edge is cut.
  statusSlot_->setMinimumHeight(StatusPanelView::usualHeight());
  row->addWidget(statusSlot_);
  column->addLayout(row);

  // Every followed signal triggers the same full refresh; nothing is updated piecemeal.
  auto follow = [this](auto* sender, auto signal) { connect(sender, signal, this, &FooterView::refresh); };
  follow(&state_.take(), &TakeState::isRecordingChanged);
  follow(&state_.recording(), &RecordingControl::startWaitingChanged);
  follow(&state_.inputs(), &InputsState::activeInputChanged);
  follow(&state_.project(), &ProjectState::inputNameChanged);
  follow(&state_.project(), &ProjectState::recordAudioChanged);
  follow(&state_.take(), &TakeState::recordingDropsChanged);
  follow(&state_.players(), &PlayersState::playerStateChanged);
  follow(&state_.take(), &TakeState::takeMarksChanged);
  follow(&state_.appearance(), &AppearanceState::accentColorChoiceChanged);
  follow(&state_.appearance(), &AppearanceState::showStatusPanelChanged);
  // Fills the model and the faces before the footer is first shown.
  refresh();
}

QWidget* FooterView::buildTransportPanel() {
  auto* panel = new QWidget(this);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(look::label(footer::panelTitle(QStringLiteral("Transport")), look::textFont(9, QFont::Bold),
                                  look::white(0.3), panel));
  auto* row = new QHBoxLayout();
  row->setSpacing(18);
  column->addLayout(row);

  auto* group = new QHBoxLayout();
  group->setSpacing(10);
  // Iterates over the member pointers' addresses so each member is assigned in turn. Every tile
  // gets the same hold timer source from the environment.
  for (ControlTile** tile : {&reverse_, &pause_, &play_, &in_, &out_, &loop_}) {
    *tile = new ControlTile(panel);
    (*tile)->setAfter(env_.after);
    group->addWidget(*tile);
  }
  row->addLayout(group);
  row->addWidget(new footer::DividerLine(true, 0.10, 30, panel), 0, Qt::AlignVCenter);
  row->addWidget(buildRecordControl(), 0, Qt::AlignVCenter);
  row->addWidget(new footer::DividerLine(true, 0.10, 30, panel), 0, Qt::AlignVCenter);
  timeline_ = new FooterTimelineRow(state_, panel);
  row->addWidget(timeline_, 1, Qt::AlignVCenter);

  // The handlers only write to AppState. How lit the tiles are is redrawn by refresh when the
  // followed signals fire.
  reverse_->onClick = [this] { state_.playback().setPlayback(PlaybackState::reverse); };
  pause_->onClick = [this] { state_.playback().setPlayback(PlaybackState::paused); };
  play_->onClick = [this] { state_.playback().setPlayback(PlaybackState::playing); };
  in_->onClick = [this] { state_.marks().markIn(); };
  in_->onHold = [this] { state_.marks().clearInOnly(); };
  out_->onClick = [this] { state_.marks().markOut(); };
  out_->onHold = [this] { state_.marks().clearOutOnly(); };
  loop_->onClick = [this] {
    // Only the player's switch; nothing is saved to the project.
    const InputSource input = state_.inputs().activeInput();
    PlayerState p = state_.players().playerState(input);
    p.loopEnabled = !p.loopEnabled;
    state_.players().setPlayerState(p, input);
  };
  in_->setToolTip(holdTip("IN"));
  out_->setToolTip(holdTip("OUT"));
  return panel;
}

QWidget* FooterView::buildRecordControl() {
  auto* control = new QWidget(this);
  auto* row = new QHBoxLayout(control);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  record_ = new ControlTile(control);
  record_->onClick = [this] { state_.recording().toggleRecording(); };
  row->addWidget(record_);

  // The level source captures the AppState pointer and looks up the active input at each call, so
  // switching inputs needs no rewiring.
  AppState* s = &state_;
  meter_ = new AudioMeterView(
      [s] {
        const StereoLevels l = s->capture().audioLevels(s->inputs().activeInput());
        return MeterLevels{l.left, l.right};
      },
      control);
  meter_->setFixedSize(44, 12);
  meter_->setToolTip(QString::fromLatin1(kMeterTip));
  row->addWidget(meter_, 0, Qt::AlignVCenter);

  // The dot, the REC caption and the drop label share one container. Hiding it while not recording
  // hides the drop warning too.
  recIndicator_ = new QWidget(control);
  auto* rec = new QHBoxLayout(recIndicator_);
  rec->setContentsMargins(0, 0, 0, 0);
  rec->setSpacing(5);
  rec->addWidget(new RecDot(recIndicator_), 0, Qt::AlignVCenter);
  rec->addWidget(look::label(QStringLiteral("REC"), look::captionFont(QFont::Bold), look::red(), recIndicator_), 0,
                 Qt::AlignVCenter);
  drop_ = look::label(QString(), look::captionFont(QFont::DemiBold), footer::orange(), recIndicator_);
  rec->addWidget(drop_, 0, Qt::AlignVCenter);
  row->addWidget(recIndicator_, 0, Qt::AlignVCenter);
  // The range bar gives way, never the record control.
  for (QWidget* w : {static_cast<QWidget*>(drop_), recIndicator_, control})
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return control;
}

// Everything shown is derived afresh from the model and AppState; no earlier face is kept.
void FooterView::refresh() {
  model_ = makeFooterModel(state_);
  const FooterModel& m = model_;
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const QColor caption = look::white(0.3);
  auto face = [&](std::string symbol, QString text, QString cap, bool active) {
    return ControlTile::Face{std::move(symbol), std::move(text), std::move(cap), caption, false, active, accent};
  };
  reverse_->setFace(face("backward.fill", {}, QStringLiteral("B"), m.reverseLit));
  pause_->setFace(face("pause.fill", {}, QStringLiteral("Space"), m.pauseLit));
  play_->setFace(face("play.fill", {}, QStringLiteral("Space"), m.playLit));
  in_->setFace(face({}, QStringLiteral("IN"), QStringLiteral("I"), m.inLit));
  out_->setFace(face({}, QStringLiteral("OUT"), QStringLiteral("O"), m.outLit));
  // The loop tile swaps between the filled and outline symbol as well as lighting.
  loop_->setFace(face(m.loopLit ? "repeat.circle.fill" : "repeat.circle", {}, QStringLiteral("Loop"), m.loopLit));
  loop_->setToolTip(QString::fromUtf8(m.loopLit ? kLoopingTip : kNotLoopingTip));
  // Lit from the state whether or not the group applies now.
  for (ControlTile* t : {reverse_, pause_, play_, in_, out_, loop_}) {
    t->setEnabled(m.transportEnabled);
    t->setDimmed(!m.transportEnabled);
  }

  // The record tile's caption is the active input's name, or an orange "Waits…" while a start is
  // held. It is lit while recording or waiting, in orange when waiting and red otherwise.
  record_->setFace(ControlTile::Face{m.recording ? "stop.circle.fill" : "record.circle.fill", {},
                                     m.startWaiting ? QStringLiteral("Waits…") : m.activeInputName,
                                     m.startWaiting ? look::orange() : look::white(0.4), true,
                                     m.recording || m.startWaiting, m.startWaiting ? look::orange() : look::red()});
  // Since startWaiting is never true while recording, at most one of the first two texts applies.
  record_->setToolTip(m.recording      ? QStringLiteral("Stop recording")
                      : m.startWaiting ? QStringLiteral("The take starts once the project operation under way is "
                                                        "done; click to call it off")
                                       : QStringLiteral("Start recording"));
  meter_->setVisible(m.showsMeter);
  recIndicator_->setVisible(m.recording);
  drop_->setVisible(m.dropText.has_value());
  drop_->setText(m.dropText.value_or(QString()));
  drop_->setToolTip(m.dropToolTip.value_or(QString()));

  // The divider and slot are hidden together. The width is also refitted here, not only on resize,
  // so it tracks the clip info's current natural width.
  const bool statusShown = state_.appearance().showStatusPanel();
  statusDivider_->setVisible(statusShown);
  statusSlot_->setVisible(statusShown);
  fitStatusSlot();
}

// For example, with a clip info of 700: a footer of 1400 gives 667, clamped to 500; 1100 gives
// 367; 900 gives 167, raised to 300.
int FooterView::statusSlotWidthFor(int footerWidth, int clipInfoWidth) {
  // 16 on each side of the clip info and the divider line.
  return std::clamp(footerWidth - clipInfoWidth - 2 * 16 - 1, kStatusSlotMinWidth, kStatusSlotWidth);
}

void FooterView::fitStatusSlot() {
  const int slot = statusSlotWidthFor(width(), clipInfo_->naturalWidth());
  // setFixedWidth sets the minimum too, so comparing against minimumWidth skips re-setting an
  // unchanged width on every resize and refresh.
  if (statusSlot_->minimumWidth() != slot) statusSlot_->setFixedWidth(slot);
}

void FooterView::resizeEvent(QResizeEvent* event) {
  // The base call comes first so that width() is read after the resize.
  QWidget::resizeEvent(event);
  fitStatusSlot();
}

void FooterView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::grey(0.06));
}

}  // namespace ox
