#pragma once
// The clip list beside the preview panels: header with the take count, the
// "LIVE" row, the two-part table, the hover card, the footer with the
// library actions, the export sheet and the delete confirmation.
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_set>

#include "library/export/clip_export.h"
#include "model/clip.h"
#include "model/picture.h"
#include "ui/cliplist/clip_card.h"
#include "ui/cliplist/clip_cells.h"
#include "ui/cliplist/clip_export_sheet.h"
#include "ui/cliplist/clip_footer_button.h"

class QLabel;

namespace ox {

class AppState;
class ClipTableModel;
class QuestionCompletion;
class ClipTableView;

// What the sidebar needs from outside, replaceable in tests.
struct ClipListEnvironment {
  // Keyboard modifiers held now (not those of the tap).
  std::function<Qt::KeyboardModifiers()> modifiers;
  // Runs `fn` on the main thread after `ms` milliseconds.
  std::function<void(int ms, std::function<void()> fn)> after;
  // The take's small picture; the completion runs on the main thread.
  std::function<void(const QUrl& file, std::function<void(PicturePtr)> done)> thumbnail;
  // The import panel: chosen files in order, empty when cancelled.
  std::function<QList<QUrl>(QWidget* parent)> chooseImportFiles;
  // The export folder panel: none when cancelled.
  std::function<std::optional<QString>(QWidget* parent)> chooseExportFolder;
  // The delete confirmation, shown at once: true when the operator confirms.
  // `rest`, when given, brings the whole question once the other projects'
  // files are searched; until then Delete can't be chosen.
  std::function<bool(QWidget* parent, const ClipCells::DeleteConfirmation& shown, const QuestionCompletion* rest)>
      confirmDelete;
  std::function<QDateTime()> now;
};

// Fills what `env` leaves empty with the system's: the keyboard, Qt timers
// on `context`, the shared thumbnail maker, the file panels (opening at the
// project's folders of `state`) and the delete confirmation box, the clock.
ClipListEnvironment withSystemDefaults(ClipListEnvironment env, QObject* context, const AppState& state);

class ClipListSidebar final : public QWidget {
  Q_OBJECT
 public:
  explicit ClipListSidebar(AppState& state, ClipListEnvironment env = {}, QWidget* parent = nullptr);
  ~ClipListSidebar() override;

  // --- taps and hover, as the rows deliver them ---
  void handleTap(const Clip& clip);
  void handleLiveTap();
  // Pointer over a take at height y in the sidebar.
  void hoverActive(const Clip& clip, double y);
  // Pointer left a take's row half.
  void hoverEnded(const Clip& clip);
  void endHover();

  // --- footer actions ---
  void importClips();
  void openExportSheet();
  void confirmAndDelete();

  // --- what is shown (tests and the self-test read these) ---
  QString headerCountText() const;
  bool isLiveHighlighted() const;
  const std::optional<Uuid>& hoverClipID() const { return hoverClipID_; }
  const std::optional<Uuid>& previewClipID() const { return previewClipID_; }
  const PicturePtr& previewImage() const { return previewImage_; }
  double hoverY() const { return hoverY_; }
  // The card's place in the sidebar's coordinates, when one is shown.
  std::optional<QRectF> cardRect() const;
  const std::optional<Uuid>& lastClickedClipID() const { return lastClickedClipID_; }
  const ClipExportOptions& exportOptions() const { return exportOptions_; }

  ClipTableModel* model() const { return model_; }
  ClipTableView* pinnedView() const { return pinned_; }
  ClipTableView* scrollingView() const { return scrolling_; }
  ClipFooterButton* selectButton() const { return selectButton_; }
  ClipFooterButton* importButton() const { return importButton_; }
  ClipFooterButton* exportButton() const { return exportButton_; }
  ClipFooterButton* deleteButton() const { return deleteButton_; }
  QLabel* statusLine() const { return statusLine_; }
  QLabel* emptyText() const { return emptyText_; }
  ClipExportSheet* exportSheet() const { return exportSheet_; }
  ClipThumbnailCard* card() const { return card_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void buildTable(QWidget* area);
  QWidget* buildFooter();
  void refreshHeader();
  void refreshFooter();
  void refreshArea();
  void refreshCard();
  void startPreviewTask(const Clip& clip);
  void exportChosen();
  void selfTestHoverIfRequested();
  void later(int ms, std::function<void()> fn);
  // Sets a label's palette only on a change of colour.
  static void setTextColour(QLabel* label, const QColor& colour);

  AppState& state_;
  ClipListEnvironment env_;
  ClipTableModel* model_ = nullptr;
  ClipTableView* pinned_ = nullptr;
  ClipTableView* scrolling_ = nullptr;
  QLabel* countLabel_ = nullptr;
  ClipLiveRow* liveRow_ = nullptr;
  QWidget* table_ = nullptr;
  QLabel* emptyText_ = nullptr;
  ClipFooterButton* selectButton_ = nullptr;
  ClipFooterButton* importButton_ = nullptr;
  ClipFooterButton* exportButton_ = nullptr;
  ClipFooterButton* deleteButton_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QPointer<ClipExportSheet> exportSheet_;
  QPointer<ClipThumbnailCard> card_;

  ClipExportOptions exportOptions_;  // kept while the sidebar lives
  std::optional<Uuid> lastClickedClipID_;
  // The takes whose delete question is being prepared or is up: a second
  // click for them asks nothing more.
  std::optional<std::unordered_set<Uuid>> deleteAsked_;
  std::optional<Uuid> hoverClipID_;
  double hoverY_ = 0;
  std::int64_t hoverGeneration_ = 0;
  // Raised to cancel the pending preview task; the task checks it.
  std::uint64_t hoverTask_ = 0;
  std::optional<Uuid> previewClipID_;
  PicturePtr previewImage_;
  // The row half under the pointer, per view.
  std::optional<Uuid> underPointer_[2];
};

}  // namespace ox
