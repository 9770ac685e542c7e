#pragma once
// Zip archives of project folders. The archive holds one top-level folder
// named after the project; entries are stored uncompressed. Both directions
// run on the calling thread (a worker); the state object posts the results.
#include <QString>

#include <optional>

namespace ox::ProjectArchive {

// Writes a zip of `folder` to `zipPath`. Without media the folder's "Videos"
// is written as an empty "Videos/" entry. The archive is written beside the
// target and renamed over it only when complete, so a failed export leaves
// an existing file as it was; a folder at `zipPath` is never replaced.
// None on success, else the reason.
std::optional<QString> writeProjectZip(const QString& folder, const QString& zipPath, bool includeMedia);

// Unpacks `zipPath` into the existing folder `into`. Entries that would land
// outside it ("..", absolute paths, links leading out, hard links, device
// files) make the whole unpack fail. None on success, else the reason.
std::optional<QString> extractZip(const QString& zipPath, const QString& into);

// The worker side of a project export: the operator's text on failure
// ("Export failed: ..."), none on success.
std::optional<QString> exportProject(const QString& folder, const QString& zipPath, bool includeMedia);

struct ImportResult {
  std::optional<QString> destination;  // the new project folder on success
  std::optional<QString> movedFrom;    // where a folder import came from
  std::optional<QString> error;        // the operator's text on failure
};

// The worker side of a project import from a zip, a project folder or a
// project file into `projectsRoot`, under a free folder name. The project
// file is not rewritten here.
ImportResult importProject(const QString& source, const QString& projectsRoot);

}  // namespace ox::ProjectArchive
