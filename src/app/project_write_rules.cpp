// Where the open project's file may go: the rule of ProjectFileGuard, put
// in the words of the project operations, each refusal with the remedy that
// holds for it.
#include <QFileInfo>

#include "app/project_operations.h"
#include "base/quoted_text.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"

namespace ox {

std::optional<QString> ProjectOperations::destinationRefusal(const QString& destination, const QString& name,
                                                             const ProjectFileGuard::Basis& owned) {
  const std::string file = (destination + '/' + name + '/' + ProjectStore::kProjectFileName).toStdString();
  const auto found = ProjectFileGuard::check(file, owned);
  if (found.mayWrite()) return std::nullopt;
  if (found.verdict == ProjectFileGuard::Verdict::notAFile)
    return destination + " already holds " + quoted(name) + ", whose " + ProjectStore::kProjectFileName +
           " is not a project file Oxbrill can use; choose another folder, or rename this project first.";
  // Open is the way to another project only where its file reads.
  std::vector<std::string> cleaned;
  const auto bytes = ProjectStore::readWholeFile(file);
  if (bytes && RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, cleaned))
    return destination + " already holds a project named " + quoted(name) +
           "; open it, or rename this project first.";
  return destination + " already holds " + quoted(name) + ", whose " + ProjectStore::kProjectFileName +
         " Oxbrill can't read; choose another folder, or rename this project first.";
}

}  // namespace ox
