#include "ui/settings/file_chooser.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QWidget>

namespace ox {

namespace {

QString& chosenLast() {
  static QString folder;
  return folder;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Qt's dialog deletes with the Delete key and renames and deletes from its
// context menu; a chooser of this program only chooses.
void withoutFileChanges(QFileDialog& panel) {
  for (const char* name : {"qt_delete_action", "qt_rename_action"})
    if (auto* action = panel.findChild<QAction*>(QLatin1String(name))) {
      action->setEnabled(false);
      action->setVisible(false);  // the menu enables it again when it opens
    }
  for (QShortcut* shortcut : panel.findChildren<QShortcut*>())
    if (shortcut->key() == QKeySequence(QKeySequence::Delete) || shortcut->key() == QKeySequence(Qt::Key_Delete))
      shortcut->setEnabled(false);
}

// A folder chooser lists folders only: its "Files of type" row would offer
// nothing to choose.
void withoutTypeRow(QFileDialog& panel) {
  for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
    if (auto* w = panel.findChild<QWidget*>(QLatin1String(name))) w->hide();
}

}  // namespace

QString chooserStartFolder(const ChooserRequest& request) {
  const QString last = chosenLast();
  const QString work = request.workFolder;
  for (const QString& folder : request.lastChosenFirst ? QStringList{last, work} : QStringList{work, last})
    if (isFolder(folder)) return QDir::cleanPath(folder);
  return QDir::homePath();
}

void rememberChosenFolder(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  chosenLast() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void prepareChooser(QFileDialog& panel, const ChooserRequest& request) {
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  panel.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  panel.setFileMode(request.mode);
  if (request.mode == QFileDialog::Directory) panel.setOption(QFileDialog::ShowDirsOnly, true);
  if (!request.nameFilters.isEmpty() && request.mode != QFileDialog::Directory)
    panel.setNameFilters(request.nameFilters);
  if (!request.prompt.isEmpty()) panel.setLabelText(QFileDialog::Accept, request.prompt);
  if (!request.title.isEmpty()) panel.setWindowTitle(request.title);
  if (!request.defaultSuffix.isEmpty()) panel.setDefaultSuffix(request.defaultSuffix);
  if (request.windowModal) panel.setWindowModality(Qt::WindowModal);
  panel.setDirectory(chooserStartFolder(request));
  if (!request.proposedName.isEmpty()) panel.selectFile(request.proposedName);
  withoutFileChanges(panel);
  if (request.mode == QFileDialog::Directory) withoutTypeRow(panel);
}

QStringList runChooser(QWidget* parent, const ChooserRequest& request) {
  QFileDialog panel(parent);
  prepareChooser(panel, request);
  if (panel.exec() != QDialog::Accepted) return {};
  QStringList chosen = panel.selectedFiles();
  chosen.removeAll(QString());
  if (!chosen.isEmpty()) rememberChosenFolder(chosen.first());
  return chosen;
}

}  // namespace ox
