#pragma once
// One input's panel in the Live Shoot room: the live preview panel, or the
// take player while the input shows a take that has a movie file (made anew
// for each file, so a new file starts with fresh player state). The file is
// opened off the main thread, the panel showing the take without its
// picture meanwhile; of takes chosen in a hurry only the last is opened and
// shown. A click makes the input active unless the panel lets clicks through.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "model/enums.h"
#include "playback/opened_take.h"

namespace ox {

class AppState;
class PreviewPanelView;
class RealClipPlayerView;

class InputPanel : public QWidget {
  Q_OBJECT
 public:
  InputPanel(AppState& state, InputSource input, bool transparentBackground, QWidget* parent = nullptr);

  InputSource input() const { return input_; }
  void setTakesClicks(bool on);
  // The take player while one is shown, else none (also while its file opens).
  RealClipPlayerView* player() const { return playerWidget_ ? player_ : nullptr; }
  PreviewPanelView* livePanel() const { return live_; }
  // Follows the input's player state: live panel or take player.
  void refresh();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QUrl wantedFile() const;
  void followPanelSources();

  AppState& state_;
  const InputSource input_;
  const bool transparent_;
  PreviewPanelView* live_ = nullptr;
  RealClipPlayerView* player_ = nullptr;
  QPointer<QWidget> playerWidget_;
  QUrl file_;
  TakeOpener opener_;
};

// A slot that fits a panel to 16:9 inside itself, centred, and reports the
// panel's size to the state (for the SDI output and the stream) when it is
// wider than 1 point.
class SixteenNineSlot : public QWidget {
  Q_OBJECT
 public:
  SixteenNineSlot(AppState* reportTo, InputSource input, QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  QRect fittedRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  AppState* state_;
  InputSource input_;
  QWidget* content_;
};

}  // namespace ox
