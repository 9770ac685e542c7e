/*
 * Makes sure the project folder's Videos, Screenshots and Extra subfolders exist once saves have
 * settled, and reports the first problem found. A folder problem is reported before the last save
 * error. postSaveProblem posts such a text as a critical save notice, except while a conflict or a
 * refused save is already standing.
 */
#include "ui/settings/save_check.h"

#include <filesystem>
#include <system_error>

#include "app/app_state.h"
#include "app/notices_state.h"
#include "app/project_files.h"

namespace ox {

std::optional<QString> projectFolderProblem(const QString& projectFolder) {
  namespace fs = std::filesystem;
  const fs::path folder(projectFolder.toStdString());
  for (const char* sub : {"Videos", "Screenshots", "Extra"}) {
    std::error_code ec;
    fs::create_directories(folder / sub, ec);
    // A subfolder passes only with no error code and a directory at the path; when is_directory is
    // false without an error, the reason given is "not a folder".
    if (!ec && fs::is_directory(folder / sub, ec)) continue;
    const QString reason = ec ? QString::fromStdString(ec.message()) : QStringLiteral("not a folder");
    return "Couldn't create " + QString::fromStdString((folder / sub).string()) + ": " + reason;
  }
  return std::nullopt;
}

void whenProjectSaved(AppState& state, QObject* context, std::function<void(const std::optional<QString>&)> then) {
  state.files().whenSavesSettled(
      context,
      [&state, then = std::move(then)](bool) {
        if (auto folder = projectFolderProblem(state.projectFolderPath())) return then(folder);
        then(state.files().lastSaveError());
      },
      AppState::kSaveWaitSeconds);
}

}  // namespace ox

namespace ox {

void postSaveProblem(AppState& state, const QString& problem) {
  if (state.files().conflict() || state.files().refusedSave()) return;
  state.notices().postNotice(problem, NoticesState::Notice::Level::critical, NoticesState::About::save);
}

}  // namespace ox
