/*
 * Builds the Live Shoot room: a black preview area with two input slots, the clip list at the
 * right, the footer below, and a rating picker centred over everything. Changes to the input and
 * tool settings call relayout, which sizes each slot and has rebuildSlot replace a slot's content
 * only when its panel kind or composite shape changed. A non-spontaneous show focuses the room and
 * installs three key monitors; a non-spontaneous hide removes them and closes the picker, and the
 * destructor removes them as well. Keys that reach handle run the bindings list built once in the
 * constructor.
 */
#include "ui/window/live_shoot_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/project_operations.h"
#include "app/recording_control.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/footer/footer_view.h"
#include "ui/window/input_panel.h"
#include "ui/settings/question_box.h"
#include "ui/window/rating_picker.h"

namespace ox {

namespace {
const QString kQuitTitle = QStringLiteral("Quit Oxbrill?");
const QString kQuitText = QStringLiteral("Are you sure you want to quit?");

// A 1-pixel divider: a vertical line fixes its width and a horizontal one its height, so the
// layout stretches the other side; auto-fill is needed for the palette's Window colour to be drawn
// at all.
QWidget* edgeLine(QWidget* parent, bool vertical) {
  auto* line = new QWidget(parent);
  if (vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, look::white(0.08));
  line->setPalette(pal);
  return line;
}

void fill(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
}

// Children laid over each other, each filling the whole area.
class Stack : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Stacks without a layout: on every resize each widget child is given the full rect, so the
  // children overlap exactly and the later-created ones draw above the earlier ones.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QObject* child : children())
      if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
  }
};

}  // namespace

// True only when ask returns 0, the index of the single "Quit" action; any other answer counts as
// staying.
bool askToQuit(QWidget* parent, bool recording) {
  Question q;
  q.windowTitle = QStringLiteral("Oxbrill");
  q.text = kQuitTitle;
  q.detail = kQuitText;
  q.actions = {QStringLiteral("Quit")};
  // Quitting ends the take being recorded: then Return and Space cancel.
  q.destructive = recording ? 0 : -1;
  q.warning = true;
  return ask(parent, q) == 0;
}

// Missing confirmQuit and quit hooks get defaults; the default question reads isRecording when it
// is asked, not when the room is built.
LiveShootView::LiveShootView(AppState& state, KeyMonitors& monitors, RoomEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), monitors_(monitors), env_(std::move(env)) {
  if (!env_.confirmQuit)
    env_.confirmQuit = [this](QWidget* parent) { return askToQuit(parent, state_.take().isRecording()); };
  if (!env_.quit) env_.quit = [] { QApplication::quit(); };
  fill(this, look::grey(0.03));
  setFocusPolicy(Qt::StrongFocus);

  // The column holds the top row (stretch 1) and then the footer edge and footer; the top row
  // holds the preview area (stretch 1), a vertical edge and the clip list.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  column->addLayout(top, 1);

  previewArea_ = new QWidget(this);
  fill(previewArea_, Qt::black);
  auto* slotsRow = new QHBoxLayout(previewArea_);
  slotsRow->setContentsMargins(12, 12, 12, 12);
  // Both slots expand with equal stretch, so two shown slots split the width evenly; slots_ is
  // indexed 0 for input1 and 1 for input2.
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    auto* slot = new QWidget(previewArea_);
    auto* box = new QVBoxLayout(slot);
    box->setContentsMargins(0, 0, 0, 0);
    slot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    slots_[index(input)] = slot;
    slotsRow->addWidget(slot, 1);
  }
  top->addWidget(previewArea_, 1);
  sidebarEdge_ = edgeLine(this, true);
  top->addWidget(sidebarEdge_);
  clipList_ = new ClipListSidebar(state_, {}, this);
  top->addWidget(clipList_);

  footerEdge_ = edgeLine(this, false);
  column->addWidget(footerEdge_);
  footer_ = env_.makeFooter ? env_.makeFooter(state_, this) : new FooterView(state_, this);
  column->addWidget(footer_);

  // The picker is in no layout, so placePicker alone sets its geometry; it starts hidden and fully
  // transparent.
  picker_ = new RatingPickerView(state_, this);
  pickerOpacity_ = new QGraphicsOpacityEffect(picker_);
  pickerOpacity_->setOpacity(0);
  picker_->setGraphicsEffect(pickerOpacity_);
  picker_->hide();
  pickerFade_ = new QPropertyAnimation(pickerOpacity_, "opacity", this);
  pickerFade_->setDuration(120);
  pickerFade_->setEasingCurve(QEasingCurve::OutCubic);
  // Hides only if the picker is still closed when a fade ends, so a picker reopened during a
  // fade-out stays visible.
  connect(pickerFade_, &QPropertyAnimation::finished, this, [this] {
    if (!state_.appearance().isRatingPickerOpen()) picker_->hide();
  });

  // Each of these changes triggers a full relayout; rebuildSlot's key check keeps unchanged slots
  // intact, and an opacity change only updates the existing effects.
  auto relayoutSoon = [this] { relayout(); };
  connect(&state_.inputs(), &InputsState::isPreviewZoomedChanged, this, relayoutSoon);
  connect(&state_.inputs(), &InputsState::inputCountChanged, this, relayoutSoon);
  connect(&state_.inputs(), &InputsState::viewLayoutModeChanged, this, relayoutSoon);
  connect(&state_.inputs(), &InputsState::activeInputChanged, this, relayoutSoon);
  connect(&state_.tools(), &ToolsState::sideBySideSettingsChanged, this, relayoutSoon);
  connect(&state_.tools(), &ToolsState::chromaKeySettingsChanged, this, relayoutSoon);
  connect(&state_.tools(), &ToolsState::toolEnabledChanged, this, relayoutSoon);
  connect(&state_.tools(), &ToolsState::mixOverlayInput1IsMainLayerChanged, this, relayoutSoon);
  connect(&state_.tools(), &ToolsState::mixOverlayOpacityChanged, this, relayoutSoon);
  connect(&state_.appearance(), &AppearanceState::isRatingPickerOpenChanged, this, [this] { ratingPickerChanged(); });
  // The final relayout gives each slot its first content, since built_ is still false for both.
  bindings_ = makeBindings();
  relayout();
}

LiveShootView::~LiveShootView() { removeMonitors(); }

// Precedence for input2 with two inputs: side by side, then mix overlay, then chroma key. Input1
// can only be chromaKey or single, and with one input every slot is single. Example: two inputs,
// side by side off, mix overlay on: input2 is mixOverlay, and input1 is chromaKey only if its key
// is enabled with the other input as background.
LiveShootView::PanelKind LiveShootView::panelKind(const AppState& s, InputSource input) {
  const bool two = s.inputs().inputCount() == 2;
  if (input == InputSource::input2 && two) {
    if (s.tools().sideBySideSettings(InputSource::input2).isEnabled) return PanelKind::sideBySide;
    if (s.tools().isMixOverlayEnabled()) return PanelKind::mixOverlay;
  }
  const ChromaKeySettings& key = s.tools().chromaKeySettings(input);
  if (two && key.isEnabled && key.background == ChromaKeyBackground::otherInput) return PanelKind::chromaKey;
  return PanelKind::single;
}

// relayout hides a slot by shrinking its maximum size to zero rather than hiding it, so shown
// means a maximum width above zero and visible relative to the room.
bool LiveShootView::isSlotShown(InputSource input) const {
  return slots_[index(input)]->maximumWidth() > 0 && slots_[index(input)]->isVisibleTo(this);
}

std::vector<InputPanel*> LiveShootView::panelsIn(InputSource slotInput) const {
  std::vector<InputPanel*> out;
  for (InputPanel* p : slots_[index(slotInput)]->findChildren<InputPanel*>()) out.push_back(p);
  return out;
}

// One panel is shown when zoomed, or with two inputs in full layout mode. Example: two inputs,
// mode full, active input2: slot 0 gets maximum size 0 and lets mouse events through, slot 1 fills
// the area and the 12 px gap drops to 0. Zoom also hides the clip list, the footer and both edges.
void LiveShootView::relayout() {
  const bool zoomed = state_.inputs().isPreviewZoomed();
  const bool onePanel = zoomed || (state_.inputs().inputCount() == 2 && state_.inputs().viewLayoutMode() == ViewLayoutMode::full);
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    QWidget* slot = slots_[index(input)];
    const bool hidden = onePanel && input != state_.inputs().activeInput();
    // A hidden slot stays in the tree, so its picture and player keep running.
    slot->setMaximumSize(hidden ? QSize(0, 0) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    slot->setAttribute(Qt::WA_TransparentForMouseEvents, hidden);
    rebuildSlot(input);
  }
  // The preview area's layout is the horizontal box made in the constructor.
  static_cast<QBoxLayout*>(previewArea_->layout())->setSpacing(onePanel ? 0 : 12);
  sidebarEdge_->setVisible(!zoomed);
  clipList_->setVisible(!zoomed);
  footerEdge_->setVisible(!zoomed);
  footer_->setVisible(!zoomed);
  // Repaints every panel, because a slot that kept its content may still draw differently under
  // the new settings.
  for (InputPanel* p : findChildren<InputPanel*>()) p->update();
}

// The key joins the kind, the mix layer order and the side-by-side direction; the same key means a
// rebuild would give the same shape, so only the mix opacity is refreshed (percent over 100, e.g.
// 40 gives 0.4).
void LiveShootView::rebuildSlot(InputSource input) {
  const PanelKind kind = panelKind(state_, input);
  const int i = index(input);
  // The composite's shape also depends on these; its opacity does not.
  const bool mixTopIs1 = !state_.tools().mixOverlayInput1IsMainLayer();
  const bool vertical = state_.tools().sideBySideSettings(InputSource::input2).layout == SideBySideLayout::vertical;
  QWidget* slot = slots_[i];
  const QString key = QStringLiteral("%1/%2/%3").arg(int(kind)).arg(mixTopIs1).arg(vertical);
  if (built_[i] && slot->property("panelKey").toString() == key) {
    if (kind == PanelKind::mixOverlay)
      for (auto* effect : slot->findChildren<QGraphicsOpacityEffect*>())
        effect->setOpacity(state_.tools().mixOverlayOpacity() / 100.0);
    return;
  }
  built_[i] = true;
  kinds_[i] = kind;
  slot->setProperty("panelKey", key);
  // Deleting the old direct children, the previous fitted content, also drops them from the slot's
  // layout before the new content is added.
  for (QWidget* old : slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete old;

  QWidget* content = nullptr;
  switch (kind) {
    case PanelKind::single:
      content = new InputPanel(state_, input, false);
      break;
    // Each input sits in its own black 16:9 box created without state; input2's side-by-side
    // layout picks stacked or side by side, 3 px apart.
    case PanelKind::sideBySide: {
      content = new QWidget();
      auto* halves = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, content);
      halves->setContentsMargins(0, 0, 0, 0);
      halves->setSpacing(3);
      for (InputSource half : {InputSource::input1, InputSource::input2}) {
        auto* backdrop = new SixteenNineSlot(nullptr, half, new InputPanel(state_, half, false), content);
        fill(backdrop, Qt::black);
        halves->addWidget(backdrop, 1);
      }
      break;
    }
    // The main layer is created first, so it lies underneath; the other input's panel is stacked
    // on top at the mix opacity and set not to take clicks.
    case PanelKind::mixOverlay: {
      content = new Stack();
      const InputSource bottom = state_.tools().mixOverlayInput1IsMainLayer() ? InputSource::input1 : InputSource::input2;
      new InputPanel(state_, bottom, false, content);
      auto* topPanel = new InputPanel(state_, otherInput(bottom), false, content);
      topPanel->setTakesClicks(false);
      auto* effect = new QGraphicsOpacityEffect(topPanel);
      effect->setOpacity(state_.tools().mixOverlayOpacity() / 100.0);
      topPanel->setGraphicsEffect(effect);
      break;
    }
    // The other input's panel lies below and does not take clicks; the keyed panel (third argument
    // true) is created after it, so it sits on top.
    case PanelKind::chromaKey: {
      content = new Stack();
      auto* below = new InputPanel(state_, otherInput(input), false, content);
      below->setTakesClicks(false);
      new InputPanel(state_, input, true, content);
      break;
    }
  }
  // Every kind is wrapped in a 16:9 box that is given the state and the slot's input, and is added
  // to the slot's layout.
  auto* fitted = new SixteenNineSlot(&state_, input, content, slot);
  slot->layout()->addWidget(fitted);
}

// Stopping first and starting from the current opacity makes a reversal smooth: closing halfway
// through a fade-in at 0.5 fades from 0.5 to 0 over 120 ms. Hiding after a close happens in the
// finished handler.
void LiveShootView::ratingPickerChanged() {
  const bool open = state_.appearance().isRatingPickerOpen();
  pickerFade_->stop();
  if (open) {
    placePicker();
    picker_->show();
    picker_->raise();
  }
  pickerFade_->setStartValue(pickerOpacity_->opacity());
  pickerFade_->setEndValue(open ? 1.0 : 0.0);
  pickerFade_->start();
}

// Centres the picker at its size hint; if the hint is larger than the room, the offsets go
// negative.
void LiveShootView::placePicker() {
  const QSize size = picker_->sizeHint();
  picker_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void LiveShootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePicker();
}

void LiveShootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for example a restored window; only a show by
  // the program installs the monitors.
  if (event->spontaneous()) return;  // the window coming back, not the room
  setFocus(Qt::OtherFocusReason);
  installMonitors();
}

void LiveShootView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  removeMonitors();
  if (state_.appearance().isRatingPickerOpen()) state_.appearance().setIsRatingPickerOpen(false);
}

void LiveShootView::installMonitors() {
  // Each install is guarded by its token (0 means none), so repeated shows never install a monitor
  // twice.
  if (!deleteMonitor_)
    deleteMonitor_ = monitors_.install(
        [this](const KeyChord& key) {
          // Other keys return false, so they pass on to later monitors.
          if (key.key != Qt::Key_Backspace && key.key != Qt::Key_Delete) return false;
          state_.marks().clearInOut();
          return true;
        },
        KeyMonitors::Reach::notTyping);
  if (!ratingMonitor_)
    ratingMonitor_ = monitors_.install([this](const KeyChord& key) { return RatingPicker::handle(key, state_); },
                                       KeyMonitors::Reach::openPanel);
  if (!roomKeys_)
    roomKeys_ = monitors_.install([this](const KeyChord& key) { return handle(key); }, KeyMonitors::Reach::roomOnly);
}

void LiveShootView::removeMonitors() {
  // Each token is reset to 0 so a later show can reinstall it and monitorsInstalled reports false.
  for (KeyMonitors::Token* token : {&deleteMonitor_, &ratingMonitor_, &roomKeys_}) {
    if (*token) monitors_.remove(*token);
    *token = 0;
  }
}

std::vector<KeyBinding> LiveShootView::makeBindings() {
  // The bindings capture s, a reference to the room's state, so each action works on the state as
  // it is when the key is pressed.
  AppState& s = state_;
  using B = KeyBinding;
  return {
      B::onKey(Qt::Key_Left, [&s] { s.playback().stepActiveViewFrame(-1); }),
      B::onKey(Qt::Key_Right, [&s] { s.playback().stepActiveViewFrame(1); }),
      B::onKey(Qt::Key_Up, [&s] { s.clipLibrary().stepLoadedClip(-1); }),
      B::onKey(Qt::Key_Down, [&s] { s.clipLibrary().stepLoadedClip(1); }),
      B::onCtrlA([&s] {
        if (s.library().isClipSelectModeActive()) s.clipLibrary().setAllClipsSelected(true);
      }),
      B::onCharacter('[', [&s] { s.playback().jumpToPreviousSpan(); }),
      B::onCharacter(']', [&s] { s.playback().jumpToNextSpan(); }),
      B::onCharacter('1', [&s] { s.inputs().setActiveInput(InputSource::input1); }),
      B::onCharacter('2', [&s] { s.inputs().setActiveInput(InputSource::input2); }),
      B::onCharacter('d',
                     [&s] {
                       // The 'd' key flips between dual and full only with two inputs; with one
                       // input it does nothing.
                       if (s.inputs().inputCount() != 2) return;
                       s.inputs().setViewLayoutMode(s.inputs().viewLayoutMode() == ViewLayoutMode::dual
                                                        ? ViewLayoutMode::full
                                                        : ViewLayoutMode::dual);
                     }),
      B::onCharacter('f', [&s] { s.inputs().setIsPreviewZoomed(!s.inputs().isPreviewZoomed()); }),
      B::onCharacter('b', [&s] { s.playback().setPlayback(PlaybackState::reverse); }),
      B::onCharacter(' ', [&s] { s.playback().playLastRecordingOrTogglePlayback(); }),
      B::onCharacter('i', [&s] { s.marks().markIn(); }),
      B::onCharacter('o', [&s] { s.marks().markOut(); }),
      B::onCharacter('r', [&s] { s.recording().toggleRecording(); }),
      B::onCharacter('9', [&s] { s.toolSwitching().setViewSourceMode(ViewSourceMode::live); }),
      B::onCharacter('0', [&s] { s.toolSwitching().switchActiveViewToDisk(); }),
      B::onCharacter('h', [this] { minimizeWindow(); }),
      B::onCharacter('q', [this] { confirmQuit(); }),
  };
}

bool LiveShootView::handle(const KeyChord& key) { return runBinding(bindings_, key); }

void LiveShootView::minimizeWindow() {
  // Uses the active window, otherwise the first visible top-level widget; with neither it does
  // nothing.
  QWidget* w = QApplication::activeWindow();
  if (!w) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) {
        w = top;
        break;
      }
  }
  if (!w) return;
  if (!w->isFullScreen()) {
    w->showMinimized();
    return;
  }
  // Leave full screen first; minimise once the window has left it.
  QPointer<QWidget> target(w);
  // The connection is held in a shared pointer so the lambda can disconnect itself on the first
  // state that is not full screen; the QPointer skips minimising if the window was deleted
  // meanwhile.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(w->windowHandle(), &QWindow::windowStateChanged, this, [target, connection](Qt::WindowState s) {
    if (s == Qt::WindowFullScreen) return;
    QObject::disconnect(*connection);
    if (target) target->showMinimized();
  });
  w->showNormal();
}

void LiveShootView::confirmQuit() {
  // Asked once no project operation is under way, never inside one.
  if (quitAsked_) return;
  // Repeated 'q' presses are ignored until the queued question has run.
  quitAsked_ = true;
  QPointer<LiveShootView> self(this);
  // The QPointer drops the question if the room is gone. The flag is cleared before asking, so a
  // later 'q' after a refusal asks again; on "Quit" the project is saved before the program ends.
  state_.projects().afterOperation([self] {
    if (!self) return;
    self->quitAsked_ = false;
    if (!self->env_.confirmQuit(self->window())) return;
    self->state_.saveProject();
    self->env_.quit();
  });
}

}  // namespace ox
