#pragma once
// The preview panel on screen: paints through paintPreviewPanel, pulls the
// newest pictures 25 times a second while shown (its record when that
// changed) and repaints only when something it draws changed. The record comes from the owner
// (setModel, or a source it polls); engines and clip frames come through
// PreviewPanelFeeds, so this widget knows nothing of the state object.
#include "base/host_clock.h"
#include "tools/preview_panel.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ox {

class AJACaptureEngine;
class ScreenReaders;
class BlackmagicCaptureEngine;
class SystemCaptureEngine;

struct PreviewPanelFeeds {
  std::function<AJACaptureEngine*(const QString& deviceID)> ajaEngine;
  std::function<BlackmagicCaptureEngine*(const QString& deviceID)> blackmagicEngine;
  std::function<SystemCaptureEngine*(const QString& deviceID)> systemEngine;
  // After an AJA view started its engine (the SDI output follows capture).
  std::function<void()> afterAJAStart;
  // The clip player's newest picture of a take's file (none until a player
  // is attached).
  std::function<PicturePtr(const QUrl& file, InputSource input)> clipFrame;
};

class PreviewPanelView : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPanelView(PreviewPanelFeeds feeds, const HostClock& clock = systemClock(),
                            QWidget* parent = nullptr);
  ~PreviewPanelView() override;

  void setModel(const PreviewPanelModel& model);
  // How a set source is read: at every tick, or at the tick after
  // invalidateModel (and at every tick while a recording panel's info text
  // shows the timecode, which runs without a signal).
  enum class ModelRefresh { everyTick, whenInvalidated };
  void setModelSource(std::function<PreviewPanelModel()> source, ModelRefresh refresh = ModelRefresh::everyTick);
  // What the source reads changed: the next tick reads it again.
  void invalidateModel() { stale_ = true; }
  // Times the source was read (tests).
  int modelReads() const { return modelReads_; }
  const PreviewPanelModel& model() const { return model_; }

  // One tick: pull the record and pictures, repaint when they changed.
  void tick();
  int paintCount() const { return paints_; }
  // The content picture of the last paint (null when none was drawn).
  const PicturePtr& shownPicture() const { return shown_.picture; }
  // The device pixels this panel tells its live engine it shows the picture
  // in (empty: it shows none now).
  QSize livePictureShownAt() const { return readingAt_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  PreviewPanelPictures currentPictures();
  void readSourceIfStale();
  // The live or clip identity of the record; a new one starts its engine.
  QString identity(const PreviewPanelModel& m) const;
  void startEngine();
  // The live engine shown now (none while hidden or showing something
  // else); its screen pictures are made at this panel's size.
  // Calls `f` with the live engine of device `id` the panel shows; false when it shows none.
  template <typename F>
  bool withLiveEngine(const QString& id, F&& f) const;
  std::shared_ptr<ScreenReaders> liveScreenReaders() const;
  void followLivePictureSize();

  PreviewPanelFeeds feeds_;
  const HostClock& clock_;
  std::function<PreviewPanelModel()> source_;
  ModelRefresh refresh_ = ModelRefresh::everyTick;
  bool stale_ = false;
  int modelReads_ = 0;
  PreviewPanelModel model_;
  PreviewPanelPictures shown_;
  QString identity_;
  qint64 overlayKey_ = 0;
  FilteredPictureCache cache_;
  std::shared_ptr<ScreenReaders> reading_;  // the engine this panel is a reader of
  QSize readingAt_;
  // The live picture the engine had when this panel began to show it while
  // no panel did: older than the showing, so not drawn.
  PicturePtr staleLive_;
  QTimer timer_;
  int paints_ = 0;
};

// Field-by-field equality of two records (repaint decisions, tests).
bool samePreviewPanel(const PreviewPanelModel& a, const PreviewPanelModel& b);

}  // namespace ox
