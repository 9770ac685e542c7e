/*
 * Fills each hook that the caller left empty in a ClipListEnvironment with the system's behaviour
 * and keeps any hook that was supplied. The timer hook runs on `context`, so a pending call is
 * dropped if that object is destroyed first. The chooser hooks capture `state` by reference and
 * read the project folder each time they run, so `state` must outlive the returned environment.
 * Delete confirmation offers a single action and counts only answer 0 as a yes.
 */
#include "ui/cliplist/clip_list_sidebar.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include "app/app_state.h"
#include "library/thumbnails/clip_thumbnails.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/question_box.h"

namespace ox {

ClipListEnvironment withSystemDefaults(ClipListEnvironment env, QObject* context, const AppState& state) {
  if (!env.modifiers) env.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (!env.after)
    env.after = [context](int ms, std::function<void()> fn) { QTimer::singleShot(ms, context, std::move(fn)); };
  if (!env.thumbnail)
    env.thumbnail = [](const QUrl& file, std::function<void(PicturePtr)> done) {
      ClipThumbnails::shared().image(file, std::move(done));
    };
  if (!env.chooseImportFiles)
    env.chooseImportFiles = [&state](QWidget* parent) {
      ChooserRequest r;
      r.kind = ChooserKind::files;
      r.prompt = QStringLiteral("Import");
      r.workFolder = state.projectFolderPath();
      r.lastChosenFirst = true;
      QList<QUrl> files;
      for (const QString& path : runChooser(parent, r)) files << QUrl::fromLocalFile(path);
      return files;
    };
  if (!env.chooseExportFolder)
    env.chooseExportFolder = [&state](QWidget* parent) -> std::optional<QString> {
      ChooserRequest r;
      r.kind = ChooserKind::folder;
      r.prompt = QStringLiteral("Export Here");
      // The recording destination, where the project folders are.
      r.workFolder = QFileInfo(state.projectFolderPath()).path();
      r.lastChosenFirst = true;
      const QStringList chosen = runChooser(parent, r);
      // An empty result from the chooser becomes nullopt.
      if (chosen.isEmpty()) return std::nullopt;
      return chosen.first();
    };
  if (!env.confirmDelete)
    env.confirmDelete = [](QWidget* parent, const ClipCells::DeleteConfirmation& c, const QuestionCompletion* rest) {
      Question q;
      q.windowTitle = c.title;
      q.text = c.title;
      q.detail = c.message;
      q.actions = {QStringLiteral("Delete")};
      // Index 0 is the only action, Delete. It is marked destructive, and only that answer returns
      // true.
      q.destructive = 0;
      q.warning = true;
      return ask(parent, q, rest) == 0;
    };
  if (!env.now) env.now = [] { return QDateTime::currentDateTime(); };
  return env;
}

}  // namespace ox
