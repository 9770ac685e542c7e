#include "ui/cliplist/clip_list_sidebar.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "library/thumbnails/clip_thumbnails.h"
#include "ui/settings/plain_text.h"

namespace ox {

ClipListEnvironment withSystemDefaults(ClipListEnvironment env, QObject* context) {
  if (!env.modifiers) env.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (!env.after)
    env.after = [context](int ms, std::function<void()> fn) { QTimer::singleShot(ms, context, std::move(fn)); };
  if (!env.thumbnail)
    env.thumbnail = [](const QUrl& file, std::function<void(PicturePtr)> done) {
      ClipThumbnails::shared().image(file, std::move(done));
    };
  if (!env.chooseImportFiles)
    env.chooseImportFiles = [](QWidget* parent) {
      QFileDialog panel(parent);
      panel.setFileMode(QFileDialog::ExistingFiles);
      panel.setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
      return panel.exec() == QDialog::Accepted ? panel.selectedUrls() : QList<QUrl>{};
    };
  if (!env.chooseExportFolder)
    env.chooseExportFolder = [](QWidget* parent) -> std::optional<QString> {
      QFileDialog panel(parent);
      panel.setFileMode(QFileDialog::Directory);
      panel.setOption(QFileDialog::ShowDirsOnly);
      panel.setLabelText(QFileDialog::Accept, QStringLiteral("Export Here"));
      if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
      return panel.selectedFiles().first();
    };
  if (!env.confirmDelete)
    env.confirmDelete = [](QWidget* parent, const ClipCells::DeleteConfirmation& c) {
      QMessageBox box(QMessageBox::Warning, c.title, c.title, QMessageBox::NoButton, parent);
      setPlainTexts(box, c.title, c.title, c.message);
      QPushButton* del = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
      box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
      box.exec();
      return box.clickedButton() == del;
    };
  if (!env.now) env.now = [] { return QDateTime::currentDateTime(); };
  return env;
}

}  // namespace ox
