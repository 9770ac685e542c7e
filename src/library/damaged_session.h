#pragma once
// A last session that does not read is kept for the operator under another
// name, and what it still says of the project it names is read up to where
// it broke, so the program can start on that project's own file.
#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ox::DamagedSession {

// The project name and destination a damaged session names, read from its
// top level up to its first fault; none unless both are there as texts.
struct NamedPlace {
  std::string projectName;
  std::string destination;
};
std::optional<NamedPlace> namedPlace(std::string_view bytes);

// Renames `file` to "<file>.<kind>-yyyyMMdd-HHmmss" (then "-2", "-3", ...
// when taken), never replacing anything; the name it got, or the reason it
// could not be kept. With `removeOlder`, only the newest kKeptCopies of a
// kind stay (each may be as large as a project file): for the program's own
// session copies, never for a project file, the operator's only one.
inline constexpr int kKeptCopies = 3;
struct Kept {
  std::optional<QString> path;
  std::optional<QString> error;
};
Kept keepAside(const QString& file, const QDateTime& now, const char* kind = "damaged", bool removeOlder = true);
// Removes all but the newest `keep` copies of `file` of `kind` (by the time
// in their names); folders are left alone, links go without their targets.
void removeOlderCopies(const QString& file, const char* kind, int keep = kKeptCopies);

}  // namespace ox::DamagedSession
