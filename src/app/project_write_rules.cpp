// Where the open project's file may go: the rule of ProjectFileGuard, put
// in the words of the project operations.
#include <QFileInfo>

#include "app/app_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "library/project_file_guard.h"
#include "library/project_store.h"

namespace ox {

std::optional<QString> ProjectOperations::destinationRefusal(const QString& destination, const QString& name,
                                                             ProjectFileGuard& guard) {
  const std::string file = (destination + '/' + name + '/' + ProjectStore::kProjectFileName).toStdString();
  const auto allowed = guard.check(file);
  if (allowed.mayWrite()) return std::nullopt;
  const QString quotedName = QStringLiteral("“") + name + QStringLiteral("”");
  if (allowed.verdict == ProjectFileGuard::Verdict::notAFile)
    return destination + " already holds " + quotedName + ", whose " + ProjectStore::kProjectFileName +
           " is not a project file Oxbrill can use; choose another folder, or rename this project first.";
  return destination + " already holds a project named " + quotedName +
         "; open it, or rename this project first.";
}

}  // namespace ox
