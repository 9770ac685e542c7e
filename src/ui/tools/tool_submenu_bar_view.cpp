/*
 * Shows the bar for whichever monitor tool is expanded: a header with the tool's symbol, its name,
 * the active input, an Enable switch and a close button, and below it a sideways-scrolling area
 * that holds that tool's ToolPanel. ToolsState's expandedToolChanged drives showTool, which
 * replaces the panel, hides the bar when no tool is expanded, and then refreshes and fits the
 * height. Many state signals call refresh(), which updates the header and asks the panel to show
 * the state. The switch and the close button write into tool switching and ToolsState rather than
 * changing the view directly.
 */
#include "ui/tools/tool_submenu_bar_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"

namespace ox {

using namespace look;

namespace {

// The controls' shared look: small bordered buttons, segments, thin sliders
// and the speed field on the dark bar.
const char* const kStyle = R"(
QPushButton { color: rgba(255,255,255,217); background: rgba(255,255,255,18); border: 1px solid rgba(255,255,255,38);
  border-radius: 5px; padding: 2px 8px; }
QPushButton:pressed { background: rgba(255,255,255,40); }
QPushButton:disabled { color: rgba(255,255,255,77); border-color: rgba(255,255,255,20); background: rgba(255,255,255,8); }
QPushButton[oxSegment] { border-radius: 0px; padding: 2px 4px; }
QPushButton[oxSegment="first"] { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }
QPushButton[oxSegment="last"] { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }
QPushButton[oxSegment]:checked { background: rgba(255,255,255,64); color: white; }
QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,46); border-radius: 2px; }
QSlider::sub-page:horizontal { background: rgba(255,255,255,140); border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: #e8e8ea; }
QLineEdit { color: white; background: rgb(26,26,26); border: none; border-radius: 4px; padding: 2px 5px; }
QComboBox { color: rgba(255,255,255,217); background: rgba(255,255,255,18); border: 1px solid rgba(255,255,255,38);
  border-radius: 5px; padding: 1px 6px; }
QComboBox QAbstractItemView { color: white; background: rgb(40,40,42); selection-background-color: rgba(255,255,255,50); }
QScrollArea, QWidget#qt_scrollarea_viewport, QWidget#cardsStrip { background: transparent; border: none; }
)";

// The borderless close button: the "xmark" symbol inset 6 on all sides.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("close");
    // 10 for the symbol plus 6 on each side gives 22 by 22.
    setFixedSize(10 + 12, 10 + 12);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The mark brightens while the button is pressed.
    paintSymbol(p, "xmark", QRectF(rect()).center(), 10, white(isDown() ? 0.7 : 0.4));
  }
};

}  // namespace

ToolSubmenuBarView::ToolSubmenuBarView(AppState& state, QWidget* parent)
    : ToolSubmenuBarView(state, ToolBarEnvironment{}, parent) {}

ToolSubmenuBarView::ToolSubmenuBarView(AppState& state, ToolBarEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(std::move(env)) {
  // After this line env_.chooseOverlayMedia is never empty, and a chooser supplied by the caller
  // is kept.
  if (!env_.chooseOverlayMedia) env_.chooseOverlayMedia = chooseOverlayMediaWithDialog;
  setObjectName("ToolSubmenuBarView");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, grey(0.055));
  pal.setColor(QPalette::WindowText, white(0.85));
  pal.setColor(QPalette::Button, grey(0.16));
  pal.setColor(QPalette::ButtonText, white(0.85));
  pal.setColor(QPalette::Base, grey(0.1));
  pal.setColor(QPalette::Text, white(0.9));
  setPalette(pal);
  setStyleSheet(kStyle);
  // Fixed vertically: the bar's height comes from its layout, which fitPanel keeps matched to the
  // panel.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(16, 10, 16, 10);
  stack_->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(16);
  auto* titleGroup = new QHBoxLayout();
  titleGroup->setSpacing(6);
  icon_ = new SymbolLabel("crop", 12, accent(state_.appearance().accentColorChoice()), this);
  titleGroup->addWidget(icon_);
  title_ = plainLabel({}, textFont(12, QFont::Bold), 0.85, this);
  titleGroup->addWidget(title_);
  inputName_ = plainLabel({}, textFont(11, QFont::Medium), 0.4, this);
  titleGroup->addWidget(inputName_);
  header->addLayout(titleGroup);
  enable_ = new SwitchToggle(QStringLiteral("Enable"), SwitchToggle::Size::regular, this);
  header->addWidget(enable_);
  header->addStretch(1);
  close_ = new CloseButton(this);
  header->addWidget(close_);
  stack_->addLayout(header);
  panelScroll_ = new QScrollArea(this);
  panelScroll_->setObjectName("panelScroll");
  panelScroll_->setFrameShape(QFrame::NoFrame);
  // Only the horizontal bar may appear; vertically the area is sized to the panel instead.
  panelScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  panelScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  panelScroll_->setWidgetResizable(true);
  panelScroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The bar's range changes when the panel becomes wider or narrower than the area, which is
  // exactly when the bar's height must be added or removed.
  connect(panelScroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fitPanel(); });
  stack_->addWidget(panelScroll_);

  connect(enable_, &QAbstractButton::toggled, this, [this](bool on) {
    // With no tool shown there is nothing to switch, so the toggle is ignored.
    if (tool_) state_.toolSwitching().setToolEnabled(*tool_, on);
  });
  // Closing only clears the expanded tool; expandedToolChanged then hides the bar through
  // showTool.
  connect(close_, &QAbstractButton::clicked, this, [this] { state_.tools().setExpandedTool(std::nullopt); });

  ToolsState& tools = state_.tools();
  connect(&tools, &ToolsState::expandedToolChanged, this, [this] { showTool(state_.tools().expandedTool()); });
  // Each listed signal redraws the header and the panel from the state in full, whichever tool the
  // signal concerns.
  auto again = [this] { refresh(); };
  for (auto signal : {&ToolsState::cropSettingsChanged, &ToolsState::maskSettingsChanged,
                      &ToolsState::mixSettingsChanged, &ToolsState::transformSettingsChanged,
                      &ToolsState::speedSettingsChanged, &ToolsState::sideBySideSettingsChanged,
                      &ToolsState::infoOverlaySettingsChanged, &ToolsState::chromaKeySettingsChanged,
                      &ToolsState::colorSettingsChanged})
    connect(&tools, signal, this, again);
  for (auto signal : {&ToolsState::toolEnabledChanged, &ToolsState::mixOverlayInput1IsMainLayerChanged,
                      &ToolsState::mixOverlayOpacityChanged, &ToolsState::mixOverlayBlendModeChanged})
    connect(&tools, signal, this, again);
  for (auto signal : {&InputsState::activeInputChanged, &InputsState::inputCountChanged})
    connect(&state_.inputs(), signal, this, again);
  connect(&state_.project(), &ProjectState::inputNameChanged, this, again);
  for (auto signal : {&PlayersState::clipSyncEnabledChanged, &PlayersState::playSyncEnabledChanged,
                      &PlayersState::clipFrameRatesChanged})
    connect(&state_.players(), signal, this, again);
  // Players change many times a second while they play; only the speed
  // tool's play-sync note reads them (through the takes' play times).
  auto speedOnly = [this] {
    // tool_ is compared as an optional, so this is false when no tool is shown.
    if (tool_ == MonitorTool::speed) refresh();
  };
  connect(&state_.players(), &PlayersState::playerStateChanged, this, speedOnly);
  connect(&state_.library(), &LibraryState::clipsChanged, this, speedOnly);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, again);

  // The first showTool builds the panel for a tool that is already expanded, or hides the bar.
  showTool(state_.tools().expandedTool());
}

void ToolSubmenuBarView::showTool(std::optional<MonitorTool> tool) {
  // A panel is rebuilt only when the tool changes, or when a tool is set but no panel exists; the
  // same tool again only refreshes.
  if (tool != tool_ || (tool && !panel_)) {
    if (panel_) {
      // takeWidget comes first so the scroll area gives the panel up instead of deleting it
      // itself; the filter is removed so the panel's last layout requests no longer refit the bar.
      panelScroll_->takeWidget();
      panel_->removeEventFilter(this);
      panel_->hide();
      // deleteLater defers destruction to the event loop, and panel_ is cleared at once so refresh
      // and fitPanel skip the old panel.
      panel_->deleteLater();
      panel_ = nullptr;
    }
    tool_ = tool;
    if (tool_) {
      // Of the builders, only the mix panel receives env_, through makeToolPanel.
      panel_ = makeToolPanel(*tool_, state_, env_, this);
      panel_->setObjectName(QString::fromUtf8(rawValue(*tool_)));
      panelScroll_->setWidget(panel_);
      panel_->setAutoFillBackground(false);  // the bar's grey shows through
      panel_->installEventFilter(this);
    }
  }
  setVisible(tool_.has_value());
  refresh();
  fitPanel();
}

void ToolSubmenuBarView::fitPanel() {
  if (!panel_) return;
  QScrollBar* bar = panelScroll_->horizontalScrollBar();
  // The horizontal bar's height is added only while the bar is shown: a panel hinting 80 with a
  // 12-high bar needs 92, and without the bar it needs 80.
  const int h = panel_->sizeHint().height() + (bar->maximum() > 0 ? bar->sizeHint().height() : 0);
  if (panelScroll_->height() != h || panelScroll_->minimumHeight() != h) panelScroll_->setFixedHeight(h);
}

bool ToolSubmenuBarView::eventFilter(QObject* watched, QEvent* event) {
  // Rows that come and go (Lock Aspect, a medium, the unit) change the height.
  if (watched == panel_ && event->type() == QEvent::LayoutRequest) fitPanel();
  return QWidget::eventFilter(watched, event);
}

void ToolSubmenuBarView::refresh() {
  if (!tool_) return;
  const QColor accentColour = accent(state_.appearance().accentColorChoice());
  // The symbol, title and tint are set on every refresh, so an accent change shows at once.
  icon_->setSymbol(std::string(monitorToolIcon(*tool_)));
  icon_->setColour(accentColour);
  title_->setText(QString::fromUtf8(rawValue(*tool_)));
  // The mix-overlay tool shows no input name; every other tool names the active input after a
  // dash.
  const bool named = *tool_ != MonitorTool::mixOverlay;
  const QString name = state_.project().inputName(state_.inputs().activeInput());
  inputName_->setText(named ? QStringLiteral("— ") + name : QString());
  inputName_->setVisible(named);
  enable_->setTint(accentColour);
  enable_->showValue(state_.toolSwitching().isToolEnabled(*tool_));
  if (panel_) panel_->refresh();
}

}  // namespace ox
