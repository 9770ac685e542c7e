#pragma once
// Zip archives of project folders. The archive holds one top-level folder
// named after the project; entries are stored uncompressed. Both directions
// run on the calling thread (a worker); the state object posts the results.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ox::ProjectArchive {

// Writes a zip of `folder` to `zipPath`. Without media the folder's "Videos"
// is written as an empty "Videos/" entry. The archive is written beside the
// target and renamed over it only when complete, so a failed export leaves
// an existing file as it was; a folder at `zipPath` is never replaced.
// None on success, else the reason.
std::optional<QString> writeProjectZip(const QString& folder, const QString& zipPath, bool includeMedia);

// Bounds of one unpack, so that a small archive cannot fill the disk.
struct UnpackLimits {
  std::int64_t freeBytes = 0;  // room left on the volumes unpacked to, less a margin
  std::int64_t maxEntries = 100000;
  // Expanded size over archive size; only enforced past `ratioFloorBytes`,
  // so small projects with well-compressing files still unpack.
  double maxRatio = 200;
  std::int64_t ratioFloorBytes = std::int64_t{256} << 20;
};

// Room kept free on a volume after an unpack.
inline constexpr std::int64_t kUnpackFreeSpaceMargin = std::int64_t{256} << 20;

// The limits for unpacking into `folders` (the free space of the fullest
// one, less the margin).
UnpackLimits unpackLimitsFor(const QStringList& folders);

// Unpacks `zipPath` into the existing folder `into`. Archives this program
// writes hold only files and folders: links of any kind, "..", absolute
// paths and device files make the whole unpack fail, as do archives past
// `limits`, all before anything is written. Afterwards every unpacked item
// must be a file or folder that resolves inside `into`. None on success,
// else the reason.
std::optional<QString> extractZip(const QString& zipPath, const QString& into, const UnpackLimits& limits);

// A take's file in another project's "Videos" (a copy kept on a drive
// without links refers to it): an export with media holds it as its own,
// in its "Videos" (unless a file of that name is there), and lists it there.
bool isOtherProjectsTake(const QString& file);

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
// `limits` stands in for the limits worked out from the volumes (tests).
ImportResult importProject(const QString& source, const QString& projectsRoot,
                           const std::optional<UnpackLimits>& limits = std::nullopt);

}  // namespace ox::ProjectArchive
