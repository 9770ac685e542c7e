#pragma once
// Whether what a save or a new project wrote is really on disk: the project
// folder's subfolders and the last save's files.
#include <QString>

#include <optional>

namespace ox {

class AppState;

// Makes any missing subfolder of the project folder once more and gives the
// first one that cannot be made, with the system's reason.
std::optional<QString> projectFolderProblem(const QString& projectFolder);

// Waits for the saves asked for so far; the first failure of the folder or
// the last save's files as a text, none when all is written.
std::optional<QString> savedProjectProblem(AppState& state);

}  // namespace ox
