#pragma once
// Whether what a save or a new project wrote is really on disk: the project
// folder's subfolders and the last save's files.
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace ox {

class AppState;

// Makes any missing subfolder of the project folder once more and gives the
// first one that cannot be made, with the system's reason.
std::optional<QString> projectFolderProblem(const QString& projectFolder);

// Once the saves asked for so far are settled (from the event loop, dropped
// once `context` is gone): the first failure of the folder or the last
// save's files as a text, none when all is written.
void whenProjectSaved(AppState& state, QObject* context, std::function<void(const std::optional<QString>&)> then);

// What whenProjectSaved found, as a critical banner, unless a standing
// condition already tells it (the project file refused by the drive, or
// changed by another program).
void postSaveProblem(AppState& state, const QString& problem);

}  // namespace ox
