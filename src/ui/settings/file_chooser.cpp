#include "ui/settings/file_chooser.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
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

bool choosesFolders(ChooserKind kind) { return kind == ChooserKind::folder || kind == ChooserKind::fileOrFolder; }

QFileDialog::FileMode fileMode(ChooserKind kind) {
  switch (kind) {
    case ChooserKind::file:
    case ChooserKind::fileOrFolder: return QFileDialog::ExistingFile;
    case ChooserKind::files: return QFileDialog::ExistingFiles;
    case ChooserKind::folder: return QFileDialog::Directory;
    case ChooserKind::saveFile: return QFileDialog::AnyFile;
  }
  return QFileDialog::ExistingFile;
}

// Qt's dialog steps into a folder wherever it can: on its confirming button,
// on Return in its name field or its list. A chooser of folders takes the
// folder selected or typed there as the choice; a double click steps in.
class Chooser final : public QFileDialog {
 public:
  Chooser(QWidget* parent, ChooserKind kind) : QFileDialog(parent), kind_(kind) {}

  void watchLists() {
    if (!choosesFolders(kind_)) return;
    for (auto* list : findChildren<QAbstractItemView*>()) list->installEventFilter(this);
  }

  // While a folder is selected Qt names the button "Open", for stepping in;
  // here the button chooses the folder, so it keeps its prompt.
  void keepPrompt(const QString& prompt) {
    auto* box = findChild<QDialogButtonBox*>();
    QPushButton* button = box ? box->button(QDialogButtonBox::Open) : nullptr;
    if (kind_ != ChooserKind::fileOrFolder || prompt.isEmpty() || !button) return;
    auto restore = [button, prompt] { button->setText(prompt); };
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textChanged, button, restore);
    for (auto* list : findChildren<QAbstractItemView*>())
      if (QItemSelectionModel* selection = list->selectionModel()) {
        connect(selection, &QItemSelectionModel::selectionChanged, button, restore);
        connect(selection, &QItemSelectionModel::currentChanged, button, restore);
      }
    connect(this, &QFileDialog::currentChanged, button, restore);
    connect(this, &QFileDialog::directoryEntered, button, restore);
  }

  void accept() override {
    if (kind_ == ChooserKind::fileOrFolder && !typedUp()) {
      const QStringList chosen = selectedFiles();
      if (chosen.size() == 1 && QFileInfo::exists(chosen.first())) {
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* list = qobject_cast<QAbstractItemView*>(watched);
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list && list->selectionModel() &&
          list->selectionModel()->hasSelection()) {
        accept();
        return true;
      }
    }
    return QFileDialog::eventFilter(watched, event);
  }

 private:
  // ".." typed in the name field goes up a folder, as the dialog has it.
  bool typedUp() const {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return name && name->text() == QLatin1String("..");
  }

  ChooserKind kind_;
};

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

std::unique_ptr<QFileDialog> makeChooser(QWidget* parent, const ChooserRequest& request) {
  auto panel = std::make_unique<Chooser>(parent, request.kind);
  panel->setOption(QFileDialog::DontUseNativeDialog, true);
  panel->setAcceptMode(request.kind == ChooserKind::saveFile ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  panel->setFileMode(fileMode(request.kind));
  const bool foldersOnly = request.kind == ChooserKind::folder;
  if (foldersOnly) panel->setOption(QFileDialog::ShowDirsOnly, true);
  if (!request.nameFilters.isEmpty() && !foldersOnly) panel->setNameFilters(request.nameFilters);
  if (!request.prompt.isEmpty()) panel->setLabelText(QFileDialog::Accept, request.prompt);
  if (!request.title.isEmpty()) panel->setWindowTitle(request.title);
  if (!request.defaultSuffix.isEmpty()) panel->setDefaultSuffix(request.defaultSuffix);
  if (request.windowModal) panel->setWindowModality(Qt::WindowModal);
  panel->setDirectory(chooserStartFolder(request));
  if (!request.proposedName.isEmpty()) panel->selectFile(request.proposedName);
  withoutFileChanges(*panel);
  if (foldersOnly) withoutTypeRow(*panel);
  panel->watchLists();
  panel->keepPrompt(request.prompt);
  return panel;
}

QStringList runChooser(QWidget* parent, const ChooserRequest& request) {
  const auto panel = makeChooser(parent, request);
  if (panel->exec() != QDialog::Accepted) return {};
  QStringList chosen = panel->selectedFiles();
  chosen.removeAll(QString());
  if (!chosen.isEmpty()) rememberChosenFolder(chosen.first());
  return chosen;
}

}  // namespace ox
