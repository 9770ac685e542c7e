#pragma once
// The export sheet: which parts to write for the selected takes. The
// switches write straight into the sidebar's options, so they stay for the
// next opening; "Choose Folder…" accepts, "Cancel" and Escape reject.
#include <QDialog>

#include "library/export/clip_export.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace ox {

class ClipExportSheet final : public QDialog {
  Q_OBJECT
 public:
  ClipExportSheet(qsizetype count, ClipExportOptions& options, QWidget* parent);

  QLabel* title() const { return title_; }
  QCheckBox* shotLog() const { return shotLog_; }
  QCheckBox* editList() const { return editList_; }
  QCheckBox* copyMedia() const { return copyMedia_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* chooseFolderButton() const { return choose_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();

  ClipExportOptions& options_;
  QLabel* title_ = nullptr;
  QCheckBox* shotLog_ = nullptr;
  QCheckBox* editList_ = nullptr;
  QCheckBox* copyMedia_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* choose_ = nullptr;
};

}  // namespace ox
