#pragma once
// The footer's status strip: "STATUS" with the problem count, the standing
// conditions, the current notice and the newest log lines; a click opens
// the full log in a popover that follows AppState's isStatusLogOpen both ways.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/status/status_lines.h"

namespace ox {

class AppState;
class StatusLogView;

// What the panel and the log take from outside, replaceable in tests.
struct StatusEnvironment {
  StatusTimeFormat format;
  // Replaces the clipboard's content with one plain text; none: the
  // application's clipboard.
  std::function<void(const QString&)> setClipboardText;
};

// The popover that holds the log; closing it by itself clears the flag.
class StatusLogPopover : public QWidget {
 public:
  StatusLogPopover(AppState& state, const StatusEnvironment& env, QWidget* parent);
  StatusLogView* log() const { return log_; }
  // Below the anchor (arrow on the top edge) when `bounds` have room, else
  // above; both in screen coordinates.
  void placeAt(const QRect& anchor, const QRect& bounds);

 protected:
  void hideEvent(QHideEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& state_;
  StatusLogView* log_ = nullptr;
};

class StatusPanelView : public QWidget {
  Q_OBJECT
 public:
  explicit StatusPanelView(AppState& state, QWidget* parent = nullptr);
  StatusPanelView(AppState& state, StatusEnvironment env, QWidget* parent = nullptr);
  ~StatusPanelView() override;

  const StatusPanelModel& model() const { return model_; }
  // Where the parts are drawn (for clicks and tests).
  QRectF logButtonRect() const;
  // The current notice's close button; empty when it has none.
  QRectF closeButtonRect() const;
  StatusLogPopover* popover() const { return popover_; }
  // Rows as drawn: those that fit whole (a notice on one line where its
  // second would not fit); the rest wait in the log.
  std::vector<QRectF> shownRows() const { return layout().lines; }
  // The text of each shown row as drawn, line by line (a cut one ends in "…").
  std::vector<QStringList> shownTexts() const;
  // The height that holds the header, a two-line notice and one log line.
  static int usualHeight();
  // Re-reads the notices (the state's signals call it).
  void refresh();

  static constexpr const char* kToolTip = "Click for the full log";
  static constexpr const char* kDismissToolTip = "Dismiss — it stays in the log";

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool event(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  struct Layout {
    QRectF header;
    QRectF badge;
    QRectF logButton;
    std::vector<QRectF> lines;
    std::vector<int> lineCounts;
    QRectF close;
  };
  Layout layout() const;
  void syncPopover();

  AppState& state_;
  StatusEnvironment env_;
  StatusPanelModel model_;
  QPointer<StatusLogPopover> popover_;
  bool pressed_ = false;
};

}  // namespace ox
