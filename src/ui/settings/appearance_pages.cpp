/*
 * Builds two settings pages and the accent swatch buttons they use. Each widget writes straight
 * into AppState: the swatches and the Appearance switches go to the appearance state, and the
 * Auto-REC switches go to the inputs state. The fake REC switch goes to recording control. Each
 * page's refresh reads the state back into its widgets whenever the state signals a change. It
 * runs with the widgets' signals blocked, so that showing a value does not write it again. Any
 * accent change re-tints the switches on both pages, and every swatch repaints to move its white
 * ring.
 */
#include "ui/settings/appearance_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/recording_control.h"
#include "tools/look.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

using namespace settings;

AccentSwatch::AccentSwatch(AppState& state, AccentColorChoice choice, QWidget* parent)
    : QAbstractButton(parent), state_(state), choice_(choice) {
  // The label drawn under the circle by paintEvent is the choice's raw value.
  setText(QString::fromUtf8(rawValue(choice).data(), rawValue(choice).size()));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A click on the swatch that is already current writes nothing, so no change signal is
    // emitted.
    if (!isCurrent()) state_.appearance().setAccentColorChoice(choice_);
  });
  // Every swatch repaints on any accent change, so the old choice loses its ring and the new one
  // gains it.
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, qOverload<>(&QWidget::update));
}

bool AccentSwatch::isCurrent() const { return state_.appearance().accentColorChoice() == choice_; }

// Width is the 28 px circle plus 8 + 16 of margin, 52 in all. Height is 4 above, 28 circle, 6 gap,
// 14 text and 4 below, 56 in all. These match the geometry used in paintEvent.
QSize AccentSwatch::sizeHint() const { return QSize(28 + 8 + 16, 4 + 28 + 6 + 14 + 4); }

void AccentSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The circle is centred across the width, 4 px down, as sizeHint allows.
  const QRectF circle((width() - 28) / 2.0, 4, 28, 28);
  p.setPen(Qt::NoPen);
  p.setBrush(look::accent(choice_));
  p.drawEllipse(circle);
  p.setBrush(Qt::NoBrush);
  if (isCurrent()) {
    p.setPen(QPen(Qt::white, 2));
    // The 2 px white ring is inset by 1 px so that it sits inside the circle's edge.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
  }
  p.setPen(QPen(look::white(0.15), 1));
  // Every swatch gets this faint hairline outline on top of the fill and any ring.
  p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  p.setFont(look::textFont(10, isCurrent() ? QFont::Bold : QFont::Normal));
  p.setPen(isCurrent() ? look::white(0.9) : look::white(0.4));
  // The name sits 6 px under the circle in a 14 px row. It is bold and brighter only for the
  // current choice.
  p.drawText(QRectF(0, circle.bottom() + 6, width(), 14), Qt::AlignHCenter | Qt::AlignTop, text());
}

AppearancePage::AppearancePage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(28);

  auto* accent = new Section(QStringLiteral("Appearance"), this);
  auto* swatches = new QHBoxLayout;
  swatches->setSpacing(12);
  for (AccentColorChoice c : allCases<AccentColorChoice>()) {
    auto* s = new AccentSwatch(state_, c, accent);
    // The array has four slots indexed by the enum's int value, so the choices must map to 0 to 3.
    swatches_[static_cast<int>(c)] = s;
    swatches->addWidget(s);
  }
  swatches->addStretch(1);
  accent->content()->addLayout(swatches);
  accent->content()->addWidget(makeLabel(
      QStringLiteral("Sets the app's accent color — transport buttons, active-state highlights, and icons throughout "
                     "Oxbrill."),
      look::captionFont(), look::white(0.4), accent, true));
  v->addWidget(accent);

  auto* clipList = new Section(QStringLiteral("Clip List"), this);
  thumbnails_ = new SwitchRow(QStringLiteral("Thumbnail on hover"),
                              QStringLiteral("Rest the pointer on a take in the clip list for half a second to see a "
                                             "frame from it, beside the list."),
                              clipList);
  clipList->content()->addWidget(thumbnails_);
  v->addWidget(clipList);

  auto* status = new Section(QStringLiteral("Status & Log"), this);
  statusPanel_ = new SwitchRow(
      QStringLiteral("Status panel in the Live Shoot footer"),
      QStringLiteral("Warnings, errors and the log, next to Clip Info. On in every new project. Off: warnings and errors "
                     "aren't shown anywhere — no panel and no banners — but are still kept in the log."),
      status);
  status->content()->addWidget(statusPanel_);
  v->addWidget(status);
  v->addStretch(1);

  auto& look = state_.appearance();
  // A flipped switch only writes the state. The state's change signal then brings the page back
  // through refresh.
  connect(thumbnails_->toggle(), &QAbstractButton::toggled, this,
          [this](bool on) { state_.appearance().setShowClipThumbnails(on); });
  connect(statusPanel_->toggle(), &QAbstractButton::toggled, this,
          [this](bool on) { state_.appearance().setShowStatusPanel(on); });
  // Changes made anywhere else, not only on this page, also refresh the switches.
  connect(&look, &AppearanceState::showClipThumbnailsChanged, this, &AppearancePage::refresh);
  connect(&look, &AppearanceState::showStatusPanelChanged, this, &AppearancePage::refresh);
  // Refresh also runs on accent changes, because the switches take the accent as their tint.
  connect(&look, &AppearanceState::accentColorChoiceChanged, this, &AppearancePage::refresh);
  refresh();
}

void AppearancePage::refresh() {
  const auto& look = state_.appearance();
  const QColor tint = look::accent(look.accentColorChoice());
  // Without these blockers, setChecked would emit toggled and write the shown value back into the
  // appearance state.
  QSignalBlocker b1(thumbnails_->toggle()), b2(statusPanel_->toggle());
  thumbnails_->toggle()->setChecked(look.showClipThumbnails());
  statusPanel_->toggle()->setChecked(look.showStatusPanel());
  thumbnails_->toggle()->setTint(tint);
  statusPanel_->toggle()->setTint(tint);
  thumbnails_->toggle()->update();
  statusPanel_->toggle()->update();
}

AutomationPage::AutomationPage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // The status line is given an object name so it can be found by that name.
  status_ = makeLabel(QString(), look::textFont(12, QFont::Medium), look::white(0.5), this, true);
  status_->setObjectName(QStringLiteral("autoRecStatus"));
  v->addWidget(status_);
  recordFlag_ = new SwitchRow(QStringLiteral("Camera SDI REC flag"),
                              QStringLiteral("Follows the REC flag the camera sends inside SDI: ARRI's flag decoded by "
                                             "the AJA driver, or the embedded REC trigger on Blackmagic. Starts and "
                                             "stops exactly with the camera. Use this first."),
                              this);
  v->addWidget(recordFlag_);
  timecode_ = new SwitchRow(QStringLiteral("Camera timecode (Rec Run)"),
                            QStringLiteral("For cameras that send no REC flag. Set the camera's timecode to Rec Run: "
                                           "frozen timecode means stopped, running means recording. Free Run timecode "
                                           "keeps running when idle, so it can't start a take. On Blackmagic, timecode "
                                           "can only stop a take."),
                            this);
  v->addWidget(timecode_);
  v->addWidget(makeLabel(QStringLiteral("With both on, the REC flag decides whenever the camera sends one, and "
                                        "timecode is the fallback."),
                         look::captionFont(), look::white(0.4), this, true));
  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(look::white(0.08))));
  v->addSpacing(4);
  v->addWidget(divider);
  v->addSpacing(4);
  debug_ = new PillSwitch(QStringLiteral("Simulate camera REC signal (debug override)"), this);
  debug_->setTint(look::white(0.5));
  v->addWidget(debug_, 0, Qt::AlignLeft);
  v->addWidget(makeLabel(QStringLiteral("Flips a fake camera REC flag so you can see the auto-REC chain work end to "
                                        "end. Switch to Live Shoot to watch it trigger."),
                         look::caption2Font(), look::white(0.3), this, true));
  v->addStretch(1);

  // The two Auto-REC sources are independent settings, and either, both or neither may be on.
  connect(recordFlag_->toggle(), &QAbstractButton::toggled, this,
          [this](bool on) { state_.inputs().setAutoRecUsesRecordFlag(on); });
  connect(timecode_->toggle(), &QAbstractButton::toggled, this, [this](bool on) { state_.inputs().setAutoRecUsesTimecode(on); });
  // The switch shows the camera's last REC state; flipping it only hands
  // the new state to the signal chain.
  connect(debug_, &QAbstractButton::clicked, this, [this](bool on) { state_.recording().receiveExternalRecordSignal(on); refresh(); });
  // A change to the simulated camera state also refreshes, so the debug switch follows it.
  connect(&state_.inputs(), &InputsState::autoRecUsesRecordFlagChanged, this, &AutomationPage::refresh);
  connect(&state_.inputs(), &InputsState::autoRecUsesTimecodeChanged, this, &AutomationPage::refresh);
  connect(&state_.inputs(), &InputsState::simulatedCameraIsRecordingChanged, this, &AutomationPage::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &AutomationPage::refresh);
  refresh();
}

void AutomationPage::refresh() {
  const QColor tint = look::accent(state_.appearance().accentColorChoice());
  // Auto-REC counts as on when at least one of the two sources is enabled.
  const bool on = state_.inputs().autoRecUsesRecordFlag() || state_.inputs().autoRecUsesTimecode();
  status_->setText(on ? QStringLiteral("Auto-REC is on for the active input.")
                      : QStringLiteral("Auto-REC is off. Recording only starts with the REC button or R."));
  // While on, the status line takes the accent colour; while off, it uses dim white.
  setLabelColour(status_, on ? tint : look::white(0.5));
  // All three switches are blocked, so setting their checked state emits no toggled signal back
  // into the state.
  QSignalBlocker b1(recordFlag_->toggle()), b2(timecode_->toggle()), b3(debug_);
  recordFlag_->toggle()->setChecked(state_.inputs().autoRecUsesRecordFlag());
  timecode_->toggle()->setChecked(state_.inputs().autoRecUsesTimecode());
  // The debug switch shows the simulated camera state, not the click. If the chain leaves that
  // state unchanged, the click's flip is undone here.
  debug_->setChecked(state_.inputs().simulatedCameraIsRecording());
  // Only the two Auto-REC toggles follow the accent. The debug switch keeps the grey tint it was
  // given at construction.
  recordFlag_->toggle()->setTint(tint);
  timecode_->toggle()->setTint(tint);
  // Each switch is repainted explicitly once its checked state and tint are set.
  for (QWidget* w : {static_cast<QWidget*>(recordFlag_->toggle()), static_cast<QWidget*>(timecode_->toggle()),
                     static_cast<QWidget*>(debug_)})
    w->update();
}

}  // namespace ox
