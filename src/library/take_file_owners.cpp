#include "library/take_file_owners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/main_thread.h"
#include "base/print.h"
#include "base/quoted_text.h"
#include "library/path_relocation.h"
#include "library/project_file_guard.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace ox::TakeFileOwners {

namespace fs = std::filesystem;
namespace PF = ProjectFolders;

namespace {

// One spelling of a file whatever the links on its way.
std::string identity(const QString& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(path.toStdString()), ec);
  return ec ? PF::standardized(path).toStdString() : resolved.string();
}

// Only the files matter here, not the times.
std::optional<std::int64_t> anyTimecode(std::string_view) { return 0; }

// The takes a project file lists, their files where its folder now is.
std::vector<ListedTake> takesListedIn(const QString& folder) {
  std::vector<ListedTake> listed;
  for (const Clip& take : PathRelocation::clipsListedIn(folder, anyTimecode))
    if (take.fileURL && take.fileURL->isLocalFile())
      listed.push_back({folder, QString::fromStdString(take.name), PF::standardized(take.fileURL->toLocalFile())});
  return listed;
}

// The regular files in a folder's tree (its folders' links not followed),
// by drive and inode: a listed file whose inode is none of these is no file
// in the folder, whatever path leads to it, and needs no resolving.
class FilesInside {
 public:
  explicit FilesInside(const QString& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder.toStdString(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) inodes_.insert({st.st_dev, st.st_ino});
    }
    // A tree not read whole filters nothing out.
    whole_ = !ec;
  }
  bool mayHold(const QString& file) const {
    if (!whole_) return true;
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && inodes_.count({st.st_dev, st.st_ino}) > 0;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> inodes_;
  bool whole_ = false;
};

// A project file as it stands: none when it can't be looked at.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // ns
  bool operator==(const FileState&) const = default;
};
std::optional<FileState> fileState(const QString& file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FileState{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The project folders among `places` (a project folder, or a folder of them).
std::set<QString> projectFolders(const QStringList& places) {
  std::set<QString> folders;
  for (const QString& place : places) {
    const QString here = PF::standardized(place);
    if (QFileInfo(here + '/' + PF::kProjectFileName).isFile()) folders.insert(here);
    const auto entries = QDir(here).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& entry : entries)
      if (QFileInfo(here + '/' + entry + '/' + PF::kProjectFileName).isFile()) folders.insert(here + '/' + entry);
  }
  return folders;
}

// The noted places that still hold a project file (the note is the
// program's own, but read as any file: a broken one counts as empty).
QStringList earlierPlacesIn(const QString& note) {
  QStringList places;
  QFile file(note);
  if (note.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > qint64(ProjectStore::kMaxFileBytes))
    return places;
  for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
    if (value.isString() && QFileInfo(value.toString() + '/' + PF::kProjectFileName).isFile() &&
        !places.contains(value.toString()))
      places << value.toString();
  return places;
}

// Moves what is in `folder` to the Trash, but the files in `keep` and the
// folders on their way.
std::optional<QString> trashAllBut(const QString& folder, const std::set<std::string>& keep) {
  const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const QString path = folder + '/' + entry.fileName();
    const std::string id = identity(path);
    if (keep.count(id)) continue;
    const bool holdsKept = entry.isDir() && !entry.isSymLink() &&
                           std::any_of(keep.begin(), keep.end(), [&](const std::string& k) {
                             return k.size() > id.size() && k.compare(0, id.size(), id) == 0 && k[id.size()] == '/';
                           });
    if (holdsKept) {
      if (auto error = trashAllBut(path, keep)) return error;
      continue;
    }
    if (auto error = PF::moveToTrash(path)) return error;
  }
  return std::nullopt;
}

// The projects that list a kept file, as the operator is told them.
void nameListers(const std::vector<ListedTake>& listers, std::set<QString>& projects) {
  for (const ListedTake& t : listers)
    projects.insert(quoted(QFileInfo(t.project).fileName()) + " in " + QFileInfo(t.project).path());
}

}  // namespace

struct Listings::Read {
  std::optional<FileState> state;
  QString savedIn;
  struct Take {
    QString name;
    QString file;  // where it is now when `moved`, else as listed (standardized)
    bool moved;
  };
  std::vector<Take> takes;
};

std::vector<ListedTake> Listings::of(const QString& project) {
  const QString file = project + '/' + PF::kProjectFileName;
  const auto before = fileState(file);
  std::shared_ptr<const Read> read;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = read_.find(project); it != read_.end() && before && it->second->state == before)
      read = it->second;
  }
  if (!read) {
    auto fresh = std::make_shared<Read>();
    fresh->state = before;
    if (auto listing = PathRelocation::listingIn(project, anyTimecode)) {
      fresh->savedIn = listing->savedIn;
      for (const Clip& take : listing->clips) {
        if (!take.fileURL || !take.fileURL->isLocalFile()) continue;
        const QString path = PF::standardized(take.fileURL->toLocalFile());
        if (path.isEmpty()) continue;
        // Moved along with the folder: placed once; any other is placed at each search.
        const bool moved = PathRelocation::movesAlong(path, fresh->savedIn);
        fresh->takes.push_back({QString::fromStdString(take.name),
                                moved ? PathRelocation::relocatedFile(path, fresh->savedIn, project) : path, moved});
      }
    }
    // A file written in the moments before it was read may be written again
    // with the same times where the drive keeps them coarsely: read again.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t least = std::chrono::duration_cast<std::chrono::nanoseconds>(settled_).count();
    const bool settled = before && now - before->modified >= least && now - before->changed >= least;
    std::lock_guard lock(mutex_);
    if (settled)
      read_[project] = fresh;
    else
      read_.erase(project);
    read = std::move(fresh);
  }
  std::vector<ListedTake> listed;
  listed.reserve(read->takes.size());
  for (const Read::Take& take : read->takes)
    listed.push_back(
        {project, take.name, take.moved ? take.file : PathRelocation::relocatedFile(take.file, std::nullopt, project)});
  return listed;
}

std::shared_ptr<CopiesUnderWay::Copy> CopiesUnderWay::begin(const QString& source) {
  auto copy = std::shared_ptr<Copy>(new Copy, [self = shared_from_this()](Copy* c) {
    self->end(c);
    delete c;
  });
  std::lock_guard lock(mutex_);
  copies_.push_back({copy.get(), copy, PF::standardized(source), QString()});
  return copy;
}

void CopiesUnderWay::setTarget(const std::shared_ptr<Copy>& copy, const QString& target) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : copies_)
    if (entry.copy == copy.get()) entry.target = PF::standardized(target);
}

std::vector<std::pair<std::shared_ptr<CopiesUnderWay::Copy>, QString>> CopiesUnderWay::now() const {
  std::vector<std::pair<std::shared_ptr<Copy>, QString>> found;
  std::lock_guard lock(mutex_);
  for (const Entry& entry : copies_)
    if (auto copy = entry.handle.lock()) found.emplace_back(std::move(copy), entry.source);
  return found;
}

std::int64_t CopiesUnderWay::pendingBesides(const Copy* copy) const {
  std::int64_t pending = 0;
  for (const auto& [other, source] : now())
    if (other.get() != copy) pending += std::max<std::int64_t>(0, other->toCopy.load() - other->copied.load());
  return pending;
}

void CopiesUnderWay::end(const Copy* copy) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(copies_, [copy](const Entry& entry) { return entry.copy == copy; });
  }
  ended_.notify_all();
}

std::optional<QString> CopiesUnderWay::touching(const QString& folder) const {
  std::lock_guard lock(mutex_);
  return touchingLocked(PF::standardized(folder));
}

std::optional<QString> CopiesUnderWay::touchingLocked(const QString& folder) const {
  const auto meets = [&](const QString& place) {
    return !place.isEmpty() && (PF::isSameOrInside(place, folder) || PF::isSameOrInside(folder, place));
  };
  for (const Entry& entry : copies_)
    if (meets(entry.source) || meets(entry.target)) return entry.source;
  return std::nullopt;
}

void CopiesUnderWay::waitUntilNoneTouch(const QString& folder) const {
  requireMayBlock("a copy under way");
  const QString here = PF::standardized(folder);
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return !touchingLocked(here); });
}

std::map<std::string, std::vector<ListedTake>> listedElsewhere(const QString& folderPath, const Owners& owners,
                                                               bool otherProjects) {
  const QString folder = PF::standardized(folderPath);
  const std::string inside = identity(folder) + '/';
  std::map<std::string, std::vector<ListedTake>> found;
  const FilesInside inodes(QString::fromStdString(identity(folder)));
  const auto note = [&](const ListedTake& take) {
    if (!inodes.mayHold(take.file)) return;
    const std::string id = identity(take.file);
    if (id.compare(0, inside.size(), inside) != 0) return;
    if (!QFileInfo(take.file).isFile()) return;
    found[id].push_back(take);
  };
  const auto counts = [&](const QString& project) { return !otherProjects || !PF::isSameOrInside(project, folder); };
  for (const ListedTake& take : owners.openTakes)
    if (counts(take.project)) note(take);
  // The open project's file too: it may lag behind the project, and during
  // a conflict it is another program's version, whose takes are its own.
  std::vector<QString> projects;
  for (const QString& project : projectFolders(owners.places + earlierPlacesIn(owners.earlierPlaces)))
    if (counts(project)) projects.push_back(project);
  std::unique_lock searching = owners.listings ? owners.listings->oneSearchAtATime() : std::unique_lock<std::mutex>();
  // The files not read before are most of a search's time: a few threads read them.
  std::vector<std::vector<ListedTake>> listed(projects.size());
  std::atomic<std::size_t> next{0};
  const auto read = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < projects.size();)
      listed[i] = owners.listings ? owners.listings->of(projects[i]) : takesListedIn(projects[i]);
  };
  std::vector<std::thread> readers;
  const std::size_t more = std::min<std::size_t>({3, std::max(1u, std::thread::hardware_concurrency() / 2) - 1,
                                                  projects.size() / 16});
  for (std::size_t k = 0; k < more; ++k) readers.emplace_back(read);
  read();
  for (std::thread& t : readers) t.join();
  for (const auto& takes : listed)
    for (const ListedTake& take : takes) note(take);
  return found;
}

void noteEarlierPlace(const QString& earlierPlaces, const QString& folder) {
  if (earlierPlaces.isEmpty()) return;
  QStringList places = earlierPlacesIn(earlierPlaces);
  const QString place = PF::standardized(folder);
  if (places.contains(place)) return;
  places << place;
  QDir().mkpath(QFileInfo(earlierPlaces).path());
  const QByteArray bytes = QJsonDocument(QJsonArray::fromStringList(places)).toJson(QJsonDocument::Compact);
  if (auto error = ProjectStore::writeFileAtomically(earlierPlaces.toStdString(), bytes.toStdString()))
    printLine("[PROJECT] couldn't note " + place.toStdString() + " as a project's earlier place: " + *error);
}

Trashed trashProjectFolder(const QString& folderPath, const Owners& owners) {
  const QString folder = PF::standardized(folderPath);
  if (owners.copies)
    if (const auto source = owners.copies->touching(folder))
      return {"a copy of " + quoted(QFileInfo(*source).fileName()) + " is being made; try again once it is done",
              std::nullopt};
  const auto listed = listedElsewhere(folder, owners);
  if (listed.empty()) {
    if (auto error = PF::moveToTrash(folder)) return {error, std::nullopt};
    return {};
  }
  std::set<std::string> keep;
  Kept kept;
  kept.where = folder;
  std::set<QString> projects;
  for (const auto& [file, takes] : listed) {
    keep.insert(file);
    kept.takes << quoted(takes.front().name);
    nameListers(takes, projects);
  }
  for (const QString& p : projects) kept.projects << p;
  printLine("[PROJECT] " + folder.toStdString() + ": " + std::to_string(keep.size()) +
            " file(s) stay, other projects list them (" + kept.projects.join(", ").toStdString() + ")");
  if (auto error = trashAllBut(folder, keep)) return {error, kept};
  return {std::nullopt, kept};
}

namespace {

// The files of `takes` another project lists stay; each other one is handed to `listedNowhere`.
std::optional<Kept> sortOut(const std::vector<ListedTake>& takes, const QString& folderPath, const Owners& owners,
                            const std::function<void(const ListedTake&)>& listedNowhere, bool otherProjects) {
  const QString folder = PF::standardized(folderPath);
  if (takes.empty()) return std::nullopt;
  // A copy being made holds files of its own once it is whole (the takes
  // listed when it was asked for); until then it still has to read them, so
  // a removal waits for it. The question before it does not.
  if (owners.copies && listedNowhere) owners.copies->waitUntilNoneTouch(folder);
  const auto listed = listedElsewhere(folder, owners, otherProjects);
  Kept kept;
  kept.where = folder;
  std::set<QString> projects;
  for (const ListedTake& take : takes) {
    const auto others = listed.find(identity(take.file));
    if (others == listed.end()) {
      if (listedNowhere) listedNowhere(take);
      continue;
    }
    kept.takes << quoted(take.name);
    kept.files << take.file;
    nameListers(others->second, projects);
  }
  if (kept.takes.isEmpty()) return std::nullopt;
  for (const QString& p : projects) kept.projects << p;
  return kept;
}

}  // namespace

std::optional<Kept> removeUnlessListed(const std::vector<ListedTake>& takes, const QString& folder,
                                       const Owners& owners) {
  return sortOut(takes, folder, owners, [](const ListedTake& take) { QFile::remove(take.file); }, false);
}

std::optional<Kept> wouldStay(const std::vector<ListedTake>& takes, const QString& folder, const Owners& owners,
                              bool ownFileCounts) {
  // Asked before the delete: the open project still lists these takes, in
  // memory and in its own file, which the delete's save rewrites unless
  // another program's version stands there.
  Owners after = owners;
  std::set<QString> leaving;
  for (const ListedTake& take : takes) leaving.insert(take.file);
  std::erase_if(after.openTakes, [&](const ListedTake& take) { return leaving.count(take.file) > 0; });
  return sortOut(takes, folder, after, {}, !ownFileCounts);
}

void followRename(const QString& fromPath, const QString& toPath, const Owners& owners,
                  const RestoredNames::TimecodeReader& readTimecode) {
  const QString from = PF::standardized(fromPath);
  const QString to = PF::standardized(toPath);
  for (const QString& project : projectFolders(owners.places)) {
    if (PF::isSameOrInside(project, to) || PF::isSameOrInside(project, from)) continue;
    // The open project's file is its saves' to write.
    if (!owners.openFolder.isEmpty() && project == PF::standardized(owners.openFolder)) continue;
    const std::string file = (project + '/' + PF::kProjectFileName).toStdString();
    const auto bytes = ProjectStore::readWholeFile(file);
    if (!bytes) continue;
    std::vector<std::string> cleaned;
    auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, readTimecode, cleaned);
    if (!decoded) continue;
    ProjectSnapshot record = std::move(decoded.value());
    bool moved = false;
    for (Clip& take : record.clips) {
      if (!take.fileURL || !take.fileURL->isLocalFile()) continue;
      const auto now = PathRelocation::relocatedPath(take.fileURL->toLocalFile().toStdString(), from, to);
      if (!now || QString::fromStdString(*now) == take.fileURL->toLocalFile()) continue;
      take.fileURL = QUrl::fromLocalFile(QString::fromStdString(*now));
      moved = true;
    }
    if (!moved) continue;
    const auto encoded = encodeJSON(record);
    if (!encoded) continue;
    std::optional<ProjectFileGuard::Check> refused;
    if (auto error = ProjectFileGuard::writeOver(file, encoded.value(), ProjectFileGuard::holding(*bytes),
                                                 ProjectFileGuard::atomicWriter(), &refused))
      printLine("[PROJECT] couldn't point " + file + " at the takes of " + to.toStdString() + ": " + *error);
    else
      printLine("[PROJECT] " + file + " lists the takes of " + to.toStdString() + " where they are now");
  }
}

QString keptText(const Kept& kept) {
  const bool one = kept.takes.size() == 1;
  return (one ? "The file of the take " : "The files of the takes ") + kept.takes.join(", ") +
         (one ? " stays in " : " stay in ") + kept.where + ": " + kept.projects.join(", ") +
         (kept.projects.size() == 1 ? " lists " : " list ") + (one ? "it" : "them") + " too.";
}

}  // namespace ox::TakeFileOwners
