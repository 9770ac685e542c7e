/*
 * Builds the sidebar's footer and runs its actions: Select, a row with Import and Export, Delete,
 * and a status line. refreshFooter derives every button's colours, enabled state and text from the
 * selection count, select mode and status message, and runs again whenever one of those changes.
 * Export opens one sheet at a time and asks for a folder only after the sheet is accepted. Delete
 * shows its question before the search of other projects ends, and deletes only after a yes to the
 * completed question while the same takes are still selected.
 */
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "library/clip_sort.h"
#include "tools/look.h"
#include "tools/look_style.h"
#include "ui/cliplist/clip_export_sheet.h"
#include "ui/cliplist/clip_footer_button.h"
#include "ui/settings/plain_text.h"
#include "ui/settings/question_box.h"

namespace ox {

namespace {
using look::grey;
using look::white;
}  // namespace

QWidget* ClipListSidebar::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setAutoFillBackground(true);
  QPalette pal = footer->palette();
  pal.setColor(QPalette::Window, grey(0.035));
  footer->setPalette(pal);
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  selectButton_ = new ClipFooterButton("checkmark.circle", QStringLiteral("Select"), footer);
  importButton_ = new ClipFooterButton("square.and.arrow.down", QStringLiteral("Import"), footer);
  exportButton_ = new ClipFooterButton("square.and.arrow.up", QStringLiteral("Export"), footer);
  deleteButton_ = new ClipFooterButton("trash", QStringLiteral("Delete"), footer);
  statusLine_ = look::label(QString(), look::textFont(9), white(0.8), footer);
  column->addWidget(selectButton_);
  auto* pair = new QHBoxLayout();
  pair->setSpacing(8);
  pair->addWidget(importButton_, 1);
  pair->addWidget(exportButton_, 1);
  column->addLayout(pair);
  column->addWidget(deleteButton_);
  column->addWidget(statusLine_);
  // Select mode lives in the library state; the footer follows it through the
  // isClipSelectModeActiveChanged connection made in the constructor.
  connect(selectButton_, &QPushButton::clicked, this, [this] { state_.clipLibrary().toggleClipSelectMode(); });
  connect(importButton_, &QPushButton::clicked, this, &ClipListSidebar::importClips);
  connect(exportButton_, &QPushButton::clicked, this, &ClipListSidebar::openExportSheet);
  connect(deleteButton_, &QPushButton::clicked, this, &ClipListSidebar::confirmAndDelete);
  return footer;
}

void ClipListSidebar::refreshFooter() {
  const qsizetype n = qsizetype(state_.library().selectedClipIDs().size());
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const bool selectMode = state_.library().isClipSelectModeActive();
  // In select mode the Select button shows black on the accent colour.
  if (selectMode)
    selectButton_->setColours(Qt::black, accent);
  else
    selectButton_->setColours(white(0.8), white(0.06));
  importButton_->setColours(white(0.8), white(0.06));
  // Export needs at least one selected take; with none, its label also dims to 0.25.
  exportButton_->setEnabled(n >= 1);
  exportButton_->setColours(white(n >= 1 ? 0.8 : 0.25), white(0.06));
  // Delete is visible only in select mode, and its text carries the count once n is 1 or more.
  deleteButton_->setVisible(selectMode);
  deleteButton_->setEnabled(n >= 1);
  deleteButton_->setText(n == 0 ? QStringLiteral("Delete") : ClipLibrary::countText(QStringLiteral("Delete"), n));
  const QColor red = look::red();
  // Label, fill and border all dim when nothing is selected; for example, the fill is 0.05 opacity
  // with none and 0.12 with one or more.
  deleteButton_->setColours(look::withOpacity(red, n ? 1.0 : 0.4), look::withOpacity(red, n ? 0.12 : 0.05),
                            look::withOpacity(red, n ? 0.4 : 0.15));
  const auto& status = state_.library().libraryStatusMessage();
  statusLine_->setVisible(status.has_value());
  if (status) {
    // A long message is cut in the middle to 480 pixels so both ends stay readable; the tooltip
    // holds the whole text.
    statusLine_->setText(QFontMetrics(statusLine_->font()).elidedText(*status, Qt::ElideMiddle, 480));
    statusLine_->setToolTip(plainToolTip(*status));
  }
  setTextColour(statusLine_, accent);
}

void ClipListSidebar::importClips() {
  const QList<QUrl> files = env_.chooseImportFiles(this);
  // An empty list means nothing was chosen, so nothing is imported.
  if (files.isEmpty()) return;
  state_.clipLibrary().importClips(files);
}

void ClipListSidebar::openExportSheet() {
  // With no selection, or with a sheet already open, the click does nothing, so sheets cannot
  // stack.
  if (state_.library().selectedClipIDs().empty() || exportSheet_) return;
  exportSheet_ = new ClipExportSheet(qsizetype(state_.library().selectedClipIDs().size()), exportOptions_, this);
  // The sheet deletes itself on close; the finished handler also clears exportSheet_ so the next
  // click can open a new one.
  exportSheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(exportSheet_, &QDialog::accepted, this, &ClipListSidebar::exportChosen);
  connect(exportSheet_, &QDialog::finished, this, [this] {
    if (exportSheet_) exportSheet_->deleteLater();
    exportSheet_ = nullptr;
  });
  look::presentAsSheet(exportSheet_);
}

void ClipListSidebar::exportChosen() {
  // The sheet is already closed; the folder panel comes next.
  QPointer<ClipListSidebar> self(this);
  const std::optional<QString> folder = env_.chooseExportFolder(this);
  // No folder, or an empty path, means nothing is exported.
  if (!self || !folder || folder->isEmpty()) return;
  state_.clipLibrary().exportSelectedClips(*folder, exportOptions_);
}

void ClipListSidebar::confirmAndDelete() {
  const auto selected = state_.library().selectedClipIDs();
  // A second click for the same selection, while its question is still being asked, returns at
  // once; deleteAsked_ is cleared when the question returns.
  if (selected.empty() || deleteAsked_ == selected) return;
  deleteAsked_ = selected;
  // The question comes at once; which of its files other projects list too
  // (so they stay) takes a search of every project file, which completes it.
  const QList<Clip> clips = state_.library().clips();
  const QString folder = state_.projectFolderPath();
  QuestionCompletion rest;
  // The lambda fills `rest` with the final title and message once the search ends, possibly before
  // whatDeleteKeeps returns. It captures copies of the takes, selection and folder, so the text
  // describes these takes even if the library changes.
  state_.clipLibrary().whatDeleteKeeps(
      &rest, [completion = &rest, clips, selected, folder](const std::optional<TakeFileOwners::Kept>& kept) {
        const auto whole = ClipCells::deleteConfirmation(clips, selected, folder, kept);
        completion->complete(whole.title, whole.message);
      });
  // If the search has already finished, the full question is shown; otherwise the interim one is
  // shown, and `rest` lets the question box complete it later.
  const auto shown = rest.isComplete() ? ClipCells::DeleteConfirmation{rest.text(), rest.detail()}
                                       : ClipCells::deleteConfirmationWhileChecking(clips, selected, folder);
  QPointer<ClipListSidebar> self(this);
  const bool confirmed = env_.confirmDelete(this, shown, &rest);
  if (!self) return;
  deleteAsked_.reset();
  // Only a yes to the whole question, and while it is still about these takes.
  if (confirmed && rest.isComplete() && state_.library().selectedClipIDs() == selected)
    state_.clipLibrary().deleteSelectedClips();
}

}  // namespace ox
