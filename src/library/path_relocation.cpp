/*
 * Moves the paths stored in a project record from the folder it was saved in to the folder it now
 * lives in, and rewrites project files to match. relocatedPath, relocatedFile, movesAlong and
 * giveOwnMedia all decide whether a path lies below a folder through restBelow, which compares
 * standardized forms. listingIn and clipsListedIn decode the project file through RestoredFields.
 * keepOnlyProjectMedia and giveOwnMedia change a record in memory. bringInOtherProjectsTakes and
 * rewriteProjectDatabase write the file back through ProjectFileGuard, and only over the bytes
 * they read.
 */
#include "library/path_relocation.h"

#include "library/project_file_guard.h"

#include "library/project_archive.h"
#include "library/project_folders.h"
#include "base/print.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"

#include <QDir>
#include <QFileInfo>

namespace ox::PathRelocation {

namespace {

// The part of `path` after "<from>/", or none when it does not lie below.
std::optional<QString> restBelow(const QString& path, const QString& from) {
  const QString p = ProjectFolders::standardized(path);
  QString prefix = ProjectFolders::standardized(from);
  // The trailing slash keeps a sibling from matching: from /m/Show, /m/Show/Videos/a.mov gives
  // Videos/a.mov, but /m/Show2/a.mov gives none, and so does /m/Show itself.
  if (!prefix.endsWith('/')) prefix += '/';
  if (!p.startsWith(prefix)) return std::nullopt;
  return p.mid(prefix.size());
}

}  // namespace

std::optional<std::string> relocatedPath(const std::optional<std::string>& path, const QString& from,
                                         const QString& to) {
  if (!path) return std::nullopt;
  if (auto rest = restBelow(QString::fromStdString(*path), from))
    return (ProjectFolders::standardized(to) + '/' + *rest).toStdString();
  return path;
}

QString relocatedFile(const QString& path, const std::optional<QString>& from, const QString& to) {
  const QString target = ProjectFolders::standardized(to);
  if (from)
    if (auto rest = restBelow(path, *from)) return target + '/' + *rest;
  // Order matters: a move under `from` is decided from the names alone, before the drive is asked
  // whether the old path still holds a file.
  if (QFileInfo::exists(path)) return path;  // imported from elsewhere: stays
  // Only the file name is kept, so a take that sat in a subfolder elsewhere is looked for directly
  // in Videos.
  const QString inVideos = target + QStringLiteral("/Videos/") + QFileInfo(path).fileName();
  return QFileInfo::exists(inVideos) ? inVideos : path;
}

bool movesAlong(const QString& path, const QString& from) { return restBelow(path, from).has_value(); }

std::vector<Clip> relocatedClips(std::vector<Clip> clips, const std::optional<QString>& from, const QString& to) {
  for (Clip& clip : clips) {
    if (!clip.fileURL) continue;
    const QString path = ProjectFolders::standardized(clip.fileURL->toLocalFile());
    // A clip whose standardized local path is empty is left as it is.
    if (path.isEmpty()) continue;
    const QString now = relocatedFile(path, from, to);
    // The URL is replaced only when the path changed, so clips that stay keep their URL as stored.
    if (now != path) clip.fileURL = QUrl::fromLocalFile(now);
  }
  return clips;
}

QList<Clip> relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from, const QString& to) {
  auto moved = relocatedClips(std::vector<Clip>(clips.begin(), clips.end()), from, to);
  return QList<Clip>(moved.begin(), moved.end());
}

QString savedInFolder(const ProjectSnapshot& snapshot) {
  const QString destination = QString::fromStdString(ProjectStore::expandTilde(snapshot.recordingDestinationPath));
  return ProjectFolders::standardized(destination + '/' + QString::fromStdString(snapshot.projectName));
}

std::optional<Listing> listingIn(const QString& folder, const RestoredNames::TimecodeReader& readTimecode) {
  const auto bytes = ProjectStore::readWholeFile((folder + '/' + ProjectFolders::kProjectFileName).toStdString());
  if (!bytes) return std::nullopt;
  std::vector<std::string> cleaned;
  auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, readTimecode, cleaned);
  if (!decoded) return std::nullopt;
  ProjectSnapshot& record = decoded.value();
  // The clips keep their paths as the file names them; savedIn lets the caller relocate them
  // later.
  return Listing{std::move(record.clips), savedInFolder(record)};
}

std::vector<Clip> clipsListedIn(const QString& folder, const RestoredNames::TimecodeReader& readTimecode) {
  auto listing = listingIn(folder, readTimecode);
  if (!listing) return {};
  return relocatedClips(std::move(listing->clips), listing->savedIn, folder);
}

QStringList keepOnlyProjectMedia(ProjectSnapshot& record, const QString& foundIn) {
  const QString savedIn = savedInFolder(record);
  const QString here = ProjectFolders::standardized(foundIn);
  // This is empty when the folder cannot be resolved; then only takes in another project's Videos
  // pass the test below.
  const QString realHere = QFileInfo(here).canonicalFilePath();
  // Where the file is once every link is followed: a name inside the folder
  // may lead out of it.
  const auto isProjectMedia = [&](const QString& path) {
    const QFileInfo info(path);
    // A missing file that is no link cannot lead anywhere, so its standardized name alone decides.
    if (!info.exists() && !info.isSymLink()) return ProjectFolders::isSameOrInside(path, here);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty()) return false;  // a link that leads nowhere
    return (!realHere.isEmpty() && ProjectFolders::isSameOrInside(real, realHere)) ||
           ProjectArchive::isOtherProjectsTake(real);
  };
  QStringList dropped;
  for (Clip& take : record.clips) {
    if (!take.fileURL) continue;
    const QString path = ProjectFolders::standardized(
        QString::fromStdString(relocatedPath(take.fileURL->toLocalFile().toStdString(), savedIn, here).value()));
    if (isProjectMedia(path)) {
      take.fileURL = QUrl::fromLocalFile(path);
      continue;
    }
    dropped << path;
    // The take stays in the record, listed without a file.
    take.fileURL.reset();
  }
  for (MixSettings* mix : {&record.input1MixSettings, &record.input2MixSettings}) {
    // The path is relocated first, so the test below sees the medium where the found folder would
    // hold it.
    mix->mediaPath = relocatedPath(mix->mediaPath, savedIn, here);
    if (!mix->mediaPath) continue;
    const QString path = ProjectFolders::standardized(QString::fromStdString(*mix->mediaPath));
    if (isProjectMedia(path)) continue;
    dropped << path;
    mix->mediaPath.reset();
  }
  // The record now names the found folder: for /m/Shows/Gala the name is Gala and the destination
  // is /m/Shows, so savedInFolder gives the folder back.
  record.projectName = QFileInfo(here).fileName().toStdString();
  record.recordingDestinationPath = QFileInfo(here).path().toStdString();
  return dropped;
}

std::optional<QString> giveOwnMedia(ProjectSnapshot& record, const QString& from, const QString& to,
                                    QStringList* referred) {
  // The place inside `to` of a file inside `from`, made its own there.
  const auto give = [&](const QString& path, QString& moved) -> std::optional<QString> {
    // An empty path, or one outside `from`, leaves `moved` empty and the record's entry unchanged.
    const auto rest = path.isEmpty() ? std::nullopt : restBelow(path, from);
    if (!rest) return std::nullopt;
    moved = ProjectFolders::standardized(to) + '/' + *rest;
    // Only a regular file is linked; the name of a file that is gone still moves to its new place.
    if (QFileInfo(path).isFile()) {
      bool noLinks = false;
      if (auto error = ProjectFolders::linkFile(path, moved, &noLinks)) return "Couldn't link " + path + ": " + *error;
      if (noLinks) {
        // Without links the record keeps the old path, and the file is listed for the operator.
        moved = path;
        if (referred) referred->append(ProjectFolders::standardized(path));
      }
    }
    return std::nullopt;
  };
  for (Clip& take : record.clips) {
    if (!take.fileURL) continue;
    QString moved;
    // The first failure returns at once; entries already given stay changed in the record.
    if (auto error = give(take.fileURL->toLocalFile(), moved)) return error;
    if (!moved.isEmpty()) take.fileURL = QUrl::fromLocalFile(moved);
  }
  for (MixSettings* mix : {&record.input1MixSettings, &record.input2MixSettings}) {
    if (!mix->mediaPath) continue;
    QString moved;
    if (auto error = give(QString::fromStdString(*mix->mediaPath), moved)) return error;
    if (!moved.isEmpty()) mix->mediaPath = moved.toStdString();
  }
  return std::nullopt;
}

QString referredText(const QStringList& referred, const QString& from) {
  if (referred.isEmpty()) return {};
  return "its takes stay in " + ProjectFolders::standardized(from) + ": keep that folder";
}

std::optional<QString> bringInOtherProjectsTakes(const QString& folder,
                                                 const RestoredNames::TimecodeReader& readTimecode) {
  const QString here = ProjectFolders::standardized(folder);
  const auto file = (here + '/' + ProjectFolders::kProjectFileName).toStdString();
  const auto bytes = ProjectStore::readWholeFile(file);
  if (!bytes) return std::nullopt;
  std::vector<std::string> cleaned;
  auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, readTimecode, cleaned);
  if (!decoded) return std::nullopt;
  ProjectSnapshot record = std::move(decoded.value());
  bool brought = false;
  for (Clip& take : record.clips) {
    if (!take.fileURL || !take.fileURL->isLocalFile()) continue;
    const QString path = ProjectFolders::standardized(take.fileURL->toLocalFile());
    // A take is brought in only when its file lies outside this folder, exists, and is another
    // project's take.
    if (ProjectFolders::isSameOrInside(path, here) || !QFileInfo(path).isFile() ||
        !ProjectArchive::isOtherProjectsTake(path))
      continue;
    const QString own = here + "/Videos/" + QFileInfo(path).fileName();
    if (ProjectFolders::existsAt(own)) continue;  // the name is another take's: it stays referred
    QDir().mkpath(here + "/Videos");
    if (auto error = ProjectFolders::linkOrCopyFile(path, own)) return error;
    // The take points at its own file only after the link or copy has succeeded.
    take.fileURL = QUrl::fromLocalFile(own);
    brought = true;
  }
  // When nothing was brought in, the project file is left as it was read.
  if (!brought) return std::nullopt;
  const auto encoded = encodeJSON(record);
  if (!encoded) return QString::fromStdString(encoded.error());
  std::optional<ProjectFileGuard::Check> refused;
  // The write goes only over the bytes read above; a file that changed since then is refused, and
  // the reason comes back as the error.
  if (auto error = ProjectFileGuard::writeOver(file, encoded.value(), ProjectFileGuard::holding(*bytes),
                                               ProjectFileGuard::atomicWriter(), &refused))
    return QString::fromStdString(*error);
  return std::nullopt;
}

bool rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom,
                            const RestoredNames::TimecodeReader& readTimecode) {
  const QString here = ProjectFolders::standardized(folder);
  const auto file = (here + '/' + ProjectFolders::kProjectFileName).toStdString();
  const auto bytes = ProjectStore::readWholeFile(file);
  if (!bytes) return false;
  std::vector<std::string> cleaned;
  auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, readTimecode, cleaned);
  if (!decoded) return false;
  ProjectSnapshot record = std::move(decoded.value());
  // Names the bounds cleaned are logged, because the rewrite keeps them cleaned.
  if (!cleaned.empty())
    printLine("[PROJECT] " + file + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(cleaned));

  // A given movedFrom is used in place of the folder the record says it was saved in.
  const QString old = movedFrom ? *movedFrom : savedInFolder(record);
  record.clips = relocatedClips(std::move(record.clips), old, here);
  record.input1MixSettings.mediaPath = relocatedPath(record.input1MixSettings.mediaPath, old, here);
  record.input2MixSettings.mediaPath = relocatedPath(record.input2MixSettings.mediaPath, old, here);
  const QFileInfo info(here);
  record.projectName = info.fileName().toStdString();
  record.recordingDestinationPath = info.path().toStdString();

  const auto encoded = encodeJSON(record);
  if (!encoded) return false;
  // Changed since it was read just now: the other writer's content stays.
  std::optional<ProjectFileGuard::Check> refused;
  if (ProjectFileGuard::writeOver(file, encoded.value(), ProjectFileGuard::holding(*bytes),
                                  ProjectFileGuard::atomicWriter(), &refused)) {
    // A refusal is logged with its reason; any other write failure only returns false.
    if (refused) printLine("[PROJECT] not rewriting " + file + ": " + refused->reason);
    return false;
  }
  return true;
}

}  // namespace ox::PathRelocation
