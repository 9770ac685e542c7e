/*
 * Shows one input as either a live PreviewPanelView, made once and kept, or a RealClipPlayerView
 * made for each movie file. refresh compares the file the input's player state asks for with
 * file_. On a change it drops the old player, shows the live panel and asks opener_ to open the
 * new file; the callback puts in a player only if that file is still the one wanted.
 * followPanelSources ties state signals to invalidateModel, so the live panel rebuilds its model
 * only when something it reads has changed. SixteenNineSlot fits any widget to 16:9 and records
 * the fitted size in the inputs state.
 */
#include "ui/window/input_panel.h"

#include <QMouseEvent>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/output_routing.h"
#include "app/overlay_media.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/preview_panels.h"
#include "app/project_state.h"
#include "app/recording_format_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "tools/preview_panel_view.h"
#include "ui/playback/real_clip_player_view.h"

namespace ox {

InputPanel::InputPanel(AppState& state, InputSource input, bool transparentBackground, QWidget* parent)
    : QWidget(parent), state_(state), input_(input), transparent_(transparentBackground) {
  PreviewPanelFeeds feeds;
  feeds.ajaEngine = [this](const QString& id) { return state_.capture().ajaCaptureEngine(id); };
  feeds.blackmagicEngine = [this](const QString& id) { return state_.capture().blackmagicCaptureEngine(id); };
  feeds.systemEngine = [this](const QString& id) { return state_.capture().systemCaptureEngine(id); };
  feeds.afterAJAStart = [this] { state_.outputRouting().updateVideoOutRouting(); };
  live_ = new PreviewPanelView(feeds, systemClock(), this);
  // whenInvalidated means previewPanel runs again only after invalidateModel, so
  // followPanelSources must connect every signal whose state that call reads, or the panel keeps
  // showing stale settings.
  live_->setModelSource([this] { return previewPanel(state_, input_, false, transparent_, true); },
                        PreviewPanelView::ModelRefresh::whenInvalidated);
  followPanelSources();
  if (transparent_) setAttribute(Qt::WA_TranslucentBackground);
  // Player state changes of the other input cannot change this panel's file, so they are ignored
  // here.
  connect(&state_.players(), &PlayersState::playerStateChanged, this, [this](InputSource changed) {
    if (changed == input_) refresh();
  });
  // A change to the clip list checks the wanted file again as well.
  connect(&state_.library(), &LibraryState::clipsChanged, this, [this] { refresh(); });
  refresh();
}

void InputPanel::followPanelSources() {
  // Everything previewPanelSource reads; the panel reads it again at its next tick.
  const auto stale = [this] { live_->invalidateModel(); };
  // Player and tool signals carry the input they concern; changes to the other input leave this
  // model valid.
  const auto staleFor = [this](InputSource changed) {
    if (changed == input_) live_->invalidateModel();
  };
  const InputsState& inputs = state_.inputs();
  for (auto signal : {&InputsState::inputCountChanged, &InputsState::input1ConnectedChanged,
                      &InputsState::activeInputChanged, &InputsState::input1CaptureDeviceIDChanged,
                      &InputsState::input2CaptureDeviceIDChanged})
    connect(&inputs, signal, this, stale);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, stale);
  connect(&state_.take(), &TakeState::isRecordingChanged, this, stale);
  connect(&state_.project(), &ProjectState::projectNameChanged, this, stale);
  connect(&state_.project(), &ProjectState::recordingDestinationPathChanged, this, stale);
  connect(&state_.recordingFormat(), &RecordingFormatState::videoCodecChanged, this, stale);
  connect(&state_.players(), &PlayersState::playerStateChanged, this, staleFor);
  connect(&state_.library(), &LibraryState::clipsChanged, this, stale);
  const ToolsState& tools = state_.tools();
  for (auto signal : {&ToolsState::cropSettingsChanged, &ToolsState::transformSettingsChanged,
                      &ToolsState::maskSettingsChanged, &ToolsState::infoOverlaySettingsChanged,
                      &ToolsState::colorSettingsChanged, &ToolsState::chromaKeySettingsChanged,
                      &ToolsState::mixSettingsChanged})
    connect(&tools, signal, this, staleFor);
  connect(&state_.overlayMedia(), &OverlayMedia::mediaOverlaySourcesChanged, this, stale);
}

// Off makes the panel and its children ignore the mouse, so clicks reach whatever lies beneath and
// never make this input active.
void InputPanel::setTakesClicks(bool on) { setAttribute(Qt::WA_TransparentForMouseEvents, !on); }

QUrl InputPanel::wantedFile() const {
  const PlayerState& player = state_.players().playerState(input_);
  // A file is returned only in disk mode with a loaded clip that has a file URL; in every other
  // case the empty URL means the live panel.
  if (player.mode != ViewSourceMode::disk) return {};
  const auto clip = state_.playback().loadedClip(input_);
  if (!clip || !clip->fileURL) return {};
  return *clip->fileURL;
}

void InputPanel::refresh() {
  const QUrl wanted = wantedFile();
  // The player's set-up writes the player state, which calls here again:
  // the file is taken as shown before the player is made.
  if (wanted == file_) return;
  file_ = wanted;
  // Deleting null does nothing, so this is fine when there is no player; the QPointer clears
  // itself once the widget is destroyed.
  delete playerWidget_.data();
  player_ = nullptr;
  // The live panel takes over at once and stays visible while the new file opens.
  live_->setGeometry(rect());
  live_->show();
  if (wanted.isEmpty()) {
    opener_.cancel();
    return;
  }
  opener_.open(wanted.toLocalFile().toStdString(), this, [this, wanted](OpenedTake take) {
    // file_ holds the latest request, so a late callback is dropped: choose take A, then B, and
    // A's callback finds A != B and returns, leaving only B to become a player.
    if (wanted != file_) return;
    player_ = new RealClipPlayerView(std::move(take), input_, state_, this);
    // playerWidget_ notices if the player is destroyed, and player() then returns null instead of
    // the raw pointer.
    playerWidget_ = player_;
    player_->setGeometry(rect());
    player_->show();
    live_->hide();
  });
}

void InputPanel::mousePressEvent(QMouseEvent* event) {
  // Every button is accepted so the press stops here; only the left button makes the input active.
  if (event->button() == Qt::LeftButton) state_.inputs().setActiveInput(input_);
  event->accept();
}

void InputPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  live_->setGeometry(rect());
  if (playerWidget_) playerWidget_->setGeometry(rect());
}

SixteenNineSlot::SixteenNineSlot(AppState* reportTo, InputSource input, QWidget* content, QWidget* parent)
    : QWidget(parent), state_(reportTo), input_(input), content_(content) {
  content_->setParent(this);
  setMinimumSize(1, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QRect SixteenNineSlot::fittedRect() const {
  const double w = width(), h = height();
  // Fit by width first, then by height if that is too tall: 1600x1000 gives 1600x900 at (0,50);
  // 1600x800 gives fh 900, over 800, so 1422x800 at (88,0).
  double fw = w, fh = w * 9.0 / 16.0;
  if (fh > h) {
    fh = h;
    fw = h * 16.0 / 9.0;
  }
  return QRect(int((w - fw) / 2), int((h - fh) / 2), int(fw), int(fh));
}

void SixteenNineSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect fitted = fittedRect();
  content_->setGeometry(fitted);
  // A fit only 1 wide, as the slot has at its minimum size before layout, is not reported, and the
  // last reported size stays in onScreenPanelSizes.
  if (state_ && fitted.width() > 1) state_->inputs().onScreenPanelSizes[input_] = QSizeF(fitted.size());
}

}  // namespace ox
