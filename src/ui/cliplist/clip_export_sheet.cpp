/*
 * Builds the export dialog: a bold title with the count, three check boxes seeded from the
 * caller's options, a muted note, and Cancel and Choose Folder buttons. Every toggle runs sync,
 * which writes all three boxes back into the referenced options at once and enables Choose Folder
 * only while one or more is ticked. The options are held by reference, so the caller's object must
 * outlive the dialog. A change made here stays in those options even when the dialog is then
 * rejected.
 */
#include "ui/cliplist/clip_export_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/clip_sort.h"
#include "tools/look.h"

namespace ox {

namespace {
const char* const kShotLog = "Shot log \u2014 CSV and PDF (slate, rating, comment, IN/OUT, lost frames)";
const char* const kEditList = "Edit list \u2014 EDL and XML for Premiere / Resolve / Final Cut, one event per IN/OUT";
const char* const kCopyMedia = "Copy media files (can take a while for long takes)";
const char* const kNote = "Everything goes into a new folder named after the project and the date.";
const char* const kChoose = "Choose Folder\u2026";
}  // namespace

ClipExportSheet::ClipExportSheet(qsizetype count, ClipExportOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  setWindowTitle(QStringLiteral("Export"));
  setMinimumWidth(520);
  auto* column = new QVBoxLayout(this);
  // Wider than 520 where a choice's text needs it: no text is cut.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  // The title word and the number of takes given by the caller go through ClipLibrary::countText.
  title_ = new QLabel(ClipLibrary::countText(QStringLiteral("Export"), count), this);
  title_->setFont(look::textFont(15, QFont::Bold));
  column->addWidget(title_);
  shotLog_ = new QCheckBox(QString::fromUtf8(kShotLog), this);
  editList_ = new QCheckBox(QString::fromUtf8(kEditList), this);
  copyMedia_ = new QCheckBox(QString::fromUtf8(kCopyMedia), this);
  // The boxes start from the stored options, so the last choice comes back; these calls run before
  // the toggled connections exist, which is why sync is called once at the end.
  shotLog_->setChecked(options_.shotLog);
  editList_->setChecked(options_.editList);
  copyMedia_->setChecked(options_.copyMedia);
  for (QCheckBox* box : {shotLog_, editList_, copyMedia_}) {
    column->addWidget(box);
    connect(box, &QCheckBox::toggled, this, &ClipExportSheet::sync);
  }
  auto* note = new QLabel(QString::fromUtf8(kNote), this);
  note->setWordWrap(true);
  // The note takes its palette's placeholder colour as its text colour, so it stays dimmer than
  // the choices without a fixed colour.
  QPalette muted = note->palette();
  muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
  note->setPalette(muted);
  note->setFont(look::textFont(11));
  column->addWidget(note);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  choose_ = new QPushButton(QString::fromUtf8(kChoose), this);
  // Cancel never becomes the default when it has focus, so Return always goes to Choose Folder.
  cancel_->setAutoDefault(false);
  choose_->setDefault(true);  // Return
  buttons->addWidget(cancel_);
  buttons->addWidget(choose_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(choose_, &QPushButton::clicked, this, &QDialog::accept);
  sync();
}

void ClipExportSheet::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Shown without a frame over the dimmed window: its own edge.
  QPainter p(this);
  p.setPen(look::white(0.15));
  // Shrinking by one on the right and bottom keeps the one-pixel outline inside the widget,
  // because a drawn QRect reaches one pixel past its width.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ClipExportSheet::sync() {
  options_.shotLog = shotLog_->isChecked();
  options_.editList = editList_->isChecked();
  options_.copyMedia = copyMedia_->isChecked();
  // With all three unticked Choose Folder cannot be pressed, so accepting means at least one part
  // is to be written.
  choose_->setEnabled(options_.shotLog || options_.editList || options_.copyMedia);
}

}  // namespace ox
