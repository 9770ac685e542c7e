/*
 * Packs a project folder into an uncompressed zip and unpacks and imports such archives, or plain
 * project folders, into the projects folder. Export runs `ZipWriter` over the folder. When media
 * is included, `referredMedia` first rewrites the project file so that takes held in other
 * projects' "Videos" folders travel inside the archive. The zip goes to a hidden partial file that
 * is renamed over the target only when complete. Import goes through `extractZip` in two passes:
 * `checkEntries` reads headers only, then each entry is unpacked under a fresh `UnpackBudget`, and
 * `strayItem` walks the result. The project folder found is then moved or copied into a folder
 * claimed by `ProjectFolders::claimUniqueFolder`.
 */
#include "library/project_archive.h"

#include "library/project_folders.h"
#include "library/project_store.h"
#include "model/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ox::ProjectArchive {

namespace fs = std::filesystem;

namespace {

// Deleters for the libarchive handles, so every early return in the functions below frees the
// reader, writer or entry it owns.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;
using WriteArchive = std::unique_ptr<archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// Read size for copying a file into the archive: 1 MiB per `read`, so memory use stays flat
// whatever the file's size.
constexpr qint64 kChunk = 1 << 20;

// libarchive's own message when it has one; `fallback` covers both a null and an empty error
// string.
QString archiveError(archive* a, const QString& fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? QString::fromUtf8(text) : fallback;
}

QString freshUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Errors are ignored; used only to drop temporary or half-made folders, where a leftover does no
// harm to the result.
void removeTree(const QString& path) {
  std::error_code ec;
  fs::remove_all(fs::path(path.toStdString()), ec);
}

// Writes entries into an already opened zip writer it does not own, recursing through folders;
// each method returns the first error as text, or none.
class ZipWriter {
 public:
  // `skipPath` is the partial archive being written, left out in case it lies inside the folder
  // being packed.
  ZipWriter(archive* a, QString skipPath) : a_(a), skipPath_(std::move(skipPath)) {}

  // A file written with `bytes` in place of what is on the disk at `path`.
  void replace(const QString& path, QByteArray bytes) { replaced_[path] = std::move(bytes); }

  // Adds `path` as `name` and, for a folder, everything below it.
  std::optional<QString> add(const QString& path, const QString& name, bool isTop = false, bool skipVideos = false) {
    if (path == skipPath_) return std::nullopt;
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // `lstat`, not `stat`, so a link is seen as a link and dropped below rather than followed.
    if (::lstat(native.constData(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno)) + ": " + path;

    Entry entry(archive_entry_new());
    archive_entry_copy_stat(entry.get(), &st);
    // Owner ids are zeroed so the archive carries no ids from the writing machine; `extractZip`
    // sets the unpacking user's ids anyway.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (S_ISDIR(st.st_mode)) {
      archive_entry_set_size(entry.get(), 0);
      // Folder entries get a trailing '/', which is how zip readers tell them from empty files.
      archive_entry_update_pathname_utf8(entry.get(), (name + '/').toUtf8().constData());
      if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return archiveError(a_, "Can't write " + name);
      // Hidden and system items are listed too, and the list is sorted by name, so the same folder
      // always gives entries in the same order.
      const QStringList children = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                            QDir::System, QDir::Name);
      for (const QString& child : children) {
        // Only the top folder's "Videos" is skipped (`isTop` is not passed down to the recursion);
        // a "Videos" deeper in the tree is kept.
        if (isTop && skipVideos && child == QLatin1String("Videos")) continue;
        if (auto error = add(path + '/' + child, name + '/' + child)) return error;
      }
      return std::nullopt;
    }
    // Links, sockets, pipes and devices don't travel (an import refuses
    // links), nor do the files that stay on their machine.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Tested by file name alone, so a file with such a name is left out wherever it sits in the
    // tree.
    if (ProjectStore::staysOnItsMachine(QFileInfo(path).fileName().toStdString())) return std::nullopt;

    // A replaced file keeps the disk file's stat (mode, times) but takes its size and bytes from
    // memory.
    if (const auto it = replaced_.find(path); it != replaced_.end()) {
      archive_entry_set_size(entry.get(), it->second.size());
      archive_entry_update_pathname_utf8(entry.get(), name.toUtf8().constData());
      if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN ||
          archive_write_data(a_, it->second.constData(), static_cast<size_t>(it->second.size())) < 0)
        return archiveError(a_, "Can't write " + name);
      return std::nullopt;
    }
    // The file is opened before the header is written, so a file that can't be read fails without
    // leaving a header behind.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString() + ": " + path;
    archive_entry_update_pathname_utf8(entry.get(), name.toUtf8().constData());
    if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return archiveError(a_, "Can't write " + name);
    QByteArray buffer;
    // `read` returns an empty array both at end of file and on error; the check after the loop
    // tells the two apart.
    while (!(buffer = file.read(kChunk)).isEmpty()) {
      if (archive_write_data(a_, buffer.constData(), static_cast<size_t>(buffer.size())) < 0)
        return archiveError(a_, "Can't write " + name);
    }
    if (file.error() != QFileDevice::NoError) return file.errorString() + ": " + path;
    return std::nullopt;
  }

  // A folder entry with no folder on disk behind it, dated now with mode 0755; stands in for
  // "Videos" when media is left out.
  std::optional<QString> addEmptyFolder(const QString& name) {
    Entry entry(archive_entry_new());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_mtime(entry.get(), time(nullptr), 0);
    archive_entry_set_size(entry.get(), 0);
    archive_entry_update_pathname_utf8(entry.get(), (name + '/').toUtf8().constData());
    if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return archiveError(a_, "Can't write " + name);
    return std::nullopt;
  }

 private:
  archive* a_;
  QString skipPath_;
  // Disk path → bytes to write in its place; consulted only for regular files.
  std::map<QString, QByteArray> replaced_;
};

// The takes a project refers to outside its folder (a copy kept on a drive
// without links lists the original's files), as the archive holds them: in
// its "Videos", by file name, with the project file listing them there. Each
// outside file whose name its own "Videos" does not hold; none when none.
struct ReferredMedia {
  // Keyed by the outside path, so a take referred to by several clips is packed once.
  std::map<QString, QString> files;  // the file → its name in the archive's "Videos"
  QByteArray projectFile;
};
// Returns none when the project file can't be read or parsed, has no "clips" array, or no clip
// qualifies; export then writes the project file as it is on disk.
std::optional<ReferredMedia> referredMedia(const QString& source) {
  const QString file = source + '/' + ProjectFolders::kProjectFileName;
  const auto bytes = ProjectStore::readWholeFile(file.toStdString());
  if (!bytes) return std::nullopt;
  auto doc = parseJsonDocument(*bytes);
  if (!doc || !doc.value().is_object()) return std::nullopt;
  auto clips = doc.value().find("clips");
  if (clips == doc.value().end() || !clips->is_array()) return std::nullopt;
  ReferredMedia referred;
  std::set<QString> names;
  for (auto& clip : *clips) {
    if (!clip.is_object()) continue;
    const auto url = clip.find("fileURL");
    if (url == clip.end() || !url->is_string()) continue;
    // `toLocalFile` gives an empty string for a URL that is not a local file, which the next check
    // drops.
    const QString path = ProjectFolders::standardized(QUrl(QString::fromStdString(url->get<std::string>())).toLocalFile());
    // Takes already inside this project, and entries that are not existing regular files, keep
    // their URL untouched.
    if (path.isEmpty() || ProjectFolders::isSameOrInside(path, source) || !QFileInfo(path).isFile()) continue;
    // Another project's take; a file imported from elsewhere stays out.
    if (!isOtherProjectsTake(path)) continue;
    const QString name = QFileInfo(path).fileName();
    const QString inside = source + "/Videos/" + name;
    // Only the first clip naming a path decides whether it is packed; later clips naming it just
    // get their URL rewritten. A name taken by this project's own "Videos", or by an earlier
    // outside file, keeps that clip's URL as it was, e.g. two outside files both named "a.mov":
    // only the first is packed.
    if (!referred.files.count(path)) {
      if (QFileInfo::exists(inside) || names.count(name)) continue;
      names.insert(name);
      referred.files[path] = name;
    }
    // The URL names where the take will sit in the source folder's own "Videos"; the archive
    // stores the file there by name, so after unpacking the path relative to the project folder
    // matches.
    writeJson(*url, QUrl::fromLocalFile(inside));
  }
  if (referred.files.empty()) return std::nullopt;
  referred.projectFile = QByteArray::fromStdString(dumpJson(doc.value()));
  return referred;
}

// Splits on '/', so only whole ".." parts count; a name such as "a..b" passes.
bool hasDotDot(const QString& path) {
  for (const QString& part : path.split('/'))
    if (part == QLatin1String("..")) return true;
  return false;
}

QString pointsOutside(const QString& name) {
  return "The archive entry “" + name + "” points outside the archive's folder.";
}

QString shownSize(std::int64_t bytes) {
  return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Prefers the UTF-8 name and falls back to the raw one; an entry with neither gets "", which
// `entryProblem` then refuses.
QString entryName(archive_entry* entry) {
  const char* raw = archive_entry_pathname_utf8(entry);
  if (!raw) raw = archive_entry_pathname(entry);
  return QString::fromUtf8(raw ? raw : "");
}

// Why an entry may not be unpacked, none when it may.
std::optional<QString> entryProblem(archive_entry* entry) {
  const QString name = entryName(entry);
  // Leading '/' or any ".." part could reach outside the unpack folder once the name is put under
  // it.
  if (name.isEmpty() || name.startsWith('/') || hasDotDot(name)) return pointsOutside(name);
  // Our archives hold no links; a link, checked alone, can still lead out
  // through another one.
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return pointsOutside(name);
  // Only plain files and folders are allowed; the type checks follow the link checks so a link is
  // reported as pointing outside.
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) return pointsOutside(name);
  if (type != AE_IFREG && type != AE_IFDIR) return "The archive entry “" + name + "” is not a file or folder.";
  return std::nullopt;
}

// Counts entries and unpacked bytes against the limits.
class UnpackBudget {
 public:
  // The archive's size is taken once here for the ratio test; a missing file gives size 0.
  UnpackBudget(const QString& zipPath, const UnpackLimits& limits)
      : name_(QFileInfo(zipPath).fileName()), archiveBytes_(QFileInfo(zipPath).size()), limits_(limits) {}

  std::optional<QString> addEntry() {
    if (++entries_ > limits_.maxEntries)
      return "“" + name_ + "” holds more than " + QString::number(limits_.maxEntries) +
             " items, more than a project can have.";
    return std::nullopt;
  }

  std::optional<QString> addBytes(std::int64_t bytes) {
    // Negative sizes (unknown or corrupt) are not added, but the limits are still tested against
    // the running total.
    if (bytes > 0) bytes_ += bytes;
    if (bytes_ > limits_.freeBytes)
      return "“" + name_ + "” unpacks to more than " + shownSize(bytes_) + ", more than the free space on the disk (" +
             shownSize(std::max<std::int64_t>(limits_.freeBytes, 0)) + " can be used).";
    // Both must hold: e.g. with the defaults a 1 MiB archive fails only past 256 MiB (its 200 MiB
    // ratio bound lies below the floor), while a 10 MiB archive fails past 2000 MiB.
    if (bytes_ > limits_.ratioFloorBytes && static_cast<double>(bytes_) > limits_.maxRatio * archiveBytes_)
      return "“" + name_ + "” unpacks to more than " + shownSize(bytes_) + ", far more than its own size (" +
             shownSize(archiveBytes_) + "); it is not a project archive.";
    return std::nullopt;
  }

 private:
  QString name_;
  std::int64_t archiveBytes_;
  UnpackLimits limits_;
  std::int64_t entries_ = 0;
  std::int64_t bytes_ = 0;
};

// Only the zip format is enabled, so other archive kinds fail here; on failure `error` is set and
// null is returned, with the reader freed.
ReadArchive openZip(const QString& zipPath, QString* error) {
  ReadArchive in(archive_read_new());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), QFile::encodeName(zipPath).constData(), 64 * 1024) != ARCHIVE_OK) {
    *error = archiveError(in.get(), "Can't read " + zipPath);
    return nullptr;
  }
  return in;
}

// Goes through the headers only: every entry's kind and name, the entry
// count and the sizes the archive declares.
std::optional<QString> checkEntries(const QString& zipPath, const UnpackLimits& limits) {
  // A pass of its own, before anything is written, because a libarchive reader streams once and
  // can't be rewound for the unpack.
  QString error;
  ReadArchive in = openZip(zipPath, &error);
  if (!in) return error;
  UnpackBudget budget(zipPath, limits);
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r < ARCHIVE_WARN) return archiveError(in.get(), "Can't read " + zipPath);
    if (auto problem = budget.addEntry()) return problem;
    if (auto problem = entryProblem(entry)) return problem;
    // Sizes are counted only where the header declares them; entries without one are caught by the
    // byte count during the unpack.
    if (archive_entry_size_is_set(entry))
      if (auto problem = budget.addBytes(archive_entry_size(entry))) return problem;
    // Skipping the data moves on to the next header without decompressing it.
    if (archive_read_data_skip(in.get()) < ARCHIVE_WARN) return archiveError(in.get(), "Can't read " + zipPath);
  }
}

// An item under a folder that may not be taken in: a link, a device, a pipe,
// anything not resolving inside; or the folder could not be read.
struct Stray {
  QString name;  // relative to the folder
  std::optional<QString> readError;
};

// Walks everything below `root` and returns the first item that is neither a regular file nor a
// folder, or whose resolved path leaves `root`; a read error ends the walk as a `Stray` with
// `readError` set.
std::optional<Stray> strayItem(const QString& root) {
  const fs::path top(QFile::encodeName(root).toStdString());
  // The trailing '/' keeps a sibling such as "/a/projX" from passing as inside "/a/proj".
  const std::string inside = top.string() + '/';
  std::error_code ec;
  fs::recursive_directory_iterator it(top, ec);
  const auto unreadable = [&] { return Stray{{}, QString::fromStdString(ec.message()) + ": " + root}; };
  if (ec) return unreadable();
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return unreadable();
    const QString name = QString::fromStdString(it->path().lexically_relative(top).string());
    const auto status = it->symlink_status(ec);
    // `symlink_status` looks at the item itself, so a link is caught here rather than judged by
    // its target.
    if (ec || (!fs::is_regular_file(status) && !fs::is_directory(status))) return Stray{name, {}};
    const fs::path real = fs::canonical(it->path(), ec);
    // Resolving every path catches a folder reached through a link higher up that the type check
    // alone would not see.
    if (ec || real.string().rfind(inside, 0) != 0) return Stray{name, {}};
  }
  return std::nullopt;
}

// Free bytes on the volume holding `folder`, or the largest `int64_t` when no folder up to the
// root can be looked at, which leaves that volume unbounded.
std::int64_t freeSpaceOf(const QString& folder) {
  // The nearest folder that exists holds the volume.
  QString path = ProjectFolders::standardized(folder);
  struct statvfs st {};
  // A folder not yet made has no volume of its own, so the path is cut back one level at a time
  // until `statvfs` succeeds.
  while (::statvfs(QFile::encodeName(path).constData(), &st) != 0) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) return std::numeric_limits<std::int64_t>::max();
    path = parent;
  }
  // Blocks free to an unprivileged user times the fragment size, clamped so the product can't
  // overflow `int64_t`.
  const auto bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(bytes);
}

}  // namespace

std::optional<QString> writeProjectZip(const QString& folder, const QString& zipPath, bool includeMedia) {
  const QString source = ProjectFolders::standardized(folder);
  const QString target = ProjectFolders::standardized(zipPath);
  // Refused before anything is written, so a folder at the target is never touched.
  if (QFileInfo(target).isDir()) return QString::fromLocal8Bit(std::strerror(EISDIR)) + ": " + target;
  const QFileInfo targetInfo(target);
  // The partial file sits in the target's folder, hidden and made unique by a UUID, so the final
  // rename stays on one volume and two exports can't collide.
  const QString partial = targetInfo.path() + "/." + targetInfo.fileName() + "-" + freshUuid() + ".part";

  std::optional<QString> error;
  {
    WriteArchive a(archive_write_new());
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=store") != ARCHIVE_OK)
      return archiveError(a.get(), "Can't make a zip archive");
    if (archive_write_open_filename(a.get(), QFile::encodeName(partial).constData()) != ARCHIVE_OK)
      return archiveError(a.get(), "Can't write " + partial);
    ZipWriter writer(a.get(), partial);
    const QString top = QFileInfo(source).fileName();
    // With its media, the takes it refers to outside its folder go in too.
    const auto referred = includeMedia ? referredMedia(source) : std::nullopt;
    if (referred) writer.replace(source + '/' + ProjectFolders::kProjectFileName, referred->projectFile);
    // The replacement is registered before `add` walks the tree, so the rewritten project file is
    // packed in place of the one on disk.
    error = writer.add(source, top, true, !includeMedia);
    // Outside takes follow the project's own tree, each under "<top>/Videos/<name>"; after the
    // first error no more are added.
    if (referred)
      for (const auto& [file, name] : referred->files)
        if (!error) error = writer.add(file, top + "/Videos/" + name);
    if (!error && !includeMedia) error = writer.addEmptyFolder(top + "/Videos");
    // Closed even after an error so the writer flushes and releases the file; the first error
    // found is the one reported.
    if (archive_write_close(a.get()) != ARCHIVE_OK && !error) error = archiveError(a.get(), "Can't finish " + target);
  }
  // Rename replaces an existing target in one step, so readers see either the old file or the
  // complete new one.
  if (!error && ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
    error = QString::fromLocal8Bit(std::strerror(errno)) + ": " + target;
  // On any failure the partial file is deleted, leaving no hidden leftover beside the target.
  if (error) QFile::remove(partial);
  return error;
}

// The fullest volume among `folders` bounds the unpack; an empty list leaves the bound at the
// largest `int64_t`.
UnpackLimits unpackLimitsFor(const QStringList& folders) {
  std::int64_t free = std::numeric_limits<std::int64_t>::max();
  for (const QString& folder : folders) free = std::min(free, freeSpaceOf(folder));
  UnpackLimits limits;
  // The "unknown" maximum passes through without the margin; otherwise the margin is taken off and
  // floored at 0, e.g. 1 GiB free gives 768 MiB, 100 MiB free gives 0.
  limits.freeBytes = free == std::numeric_limits<std::int64_t>::max() ? free : std::max<std::int64_t>(0, free - kUnpackFreeSpaceMargin);
  return limits;
}

std::optional<QString> extractZip(const QString& zipPath, const QString& into, const UnpackLimits& limits) {
  // Links in the path of the folder itself would trip the link check.
  const QString root = QFileInfo(into).canonicalFilePath();
  // An empty canonical path means `into` does not exist; it is reported as ENOENT.
  if (root.isEmpty()) return QString::fromLocal8Bit(std::strerror(ENOENT)) + ": " + into;

  // Any bad entry or an archive past the limits fails here, before the disk writer is made.
  if (auto problem = checkEntries(zipPath, limits)) return problem;

  QString openError;
  // Reopened from the start, since `checkEntries` used up its own reader.
  ReadArchive in = openZip(zipPath, &openError);
  if (!in) return openError;

  WriteArchive out(archive_write_disk_new());
  // Entry names are checked above and put under `root` here, so the path
  // handed on is absolute on purpose.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Lets the disk writer map user and group ids by name.
  archive_write_disk_set_standard_lookup(out.get());

  // The declared sizes were checked; the bytes actually unpacked are
  // counted too, as a damaged or forged archive can hold more.
  UnpackBudget budget(zipPath, limits);
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archiveError(in.get(), "Can't read " + zipPath);
    // The same entry checks run again on this pass, as the bytes read now are the ones that will
    // be written.
    if (auto problem = budget.addEntry()) return problem;
    if (auto problem = entryProblem(entry)) return problem;
    const QString name = entryName(entry);
    // A running take's record or a save's temporary file belongs to the
    // machine that wrote it: unpacked, the copy would recover a file it does
    // not own, or read another's leftover as a version of its own.
    if (archive_entry_filetype(entry) == AE_IFREG &&
        ProjectStore::staysOnItsMachine(QFileInfo(name).fileName().toStdString())) {
      if (archive_read_data_skip(in.get()) < ARCHIVE_WARN) return archiveError(in.get(), "Can't read " + zipPath);
      continue;
    }

    // Each entry is renamed to an absolute path under the canonical root, so where it lands
    // doesn't depend on the working folder.
    archive_entry_update_pathname_utf8(entry, (root + '/' + name).toUtf8().constData());
    // Files unpacked belong to the current user, not to ids stored in the archive.
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return archiveError(out.get(), "Can't unpack " + name);
    // Only regular files carry data; folders need only their header and `finish_entry`.
    if (archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        // Blocks come with their offset, so the disk writer puts each at its place, holes in a
        // file included.
        const int d = archive_read_data_block(in.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return archiveError(in.get(), "Can't read " + name);
        // Counted before each block is written, so the unpack stops as soon as the running total
        // passes a limit.
        if (auto problem = budget.addBytes(static_cast<std::int64_t>(size))) return problem;
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return archiveError(out.get(), "Can't unpack " + name);
      }
    }
    // Finishing the entry applies what the header set, such as the modification time asked for
    // with `ARCHIVE_EXTRACT_TIME`.
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archiveError(out.get(), "Can't unpack " + name);
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archiveError(out.get(), "Can't finish unpacking");
  // Walks all of `root`, not only what this unpack wrote, so anything already there counts too.
  if (auto stray = strayItem(root)) return stray->readError ? *stray->readError : pointsOutside(stray->name);
  return std::nullopt;
}

// Judged by paths alone: e.g. "/p/Show/Videos/t1.mov" qualifies when the folder is named "Videos"
// and "/p/Show" holds a project file as a regular file.
bool isOtherProjectsTake(const QString& file) {
  const QFileInfo info(file);
  const QString videos = info.path();
  return QFileInfo(videos).fileName() == QLatin1String("Videos") &&
         QFileInfo(QFileInfo(videos).path() + '/' + ProjectFolders::kProjectFileName).isFile();
}

// Prefixes the writer's reason with the text shown on failure.
std::optional<QString> exportProject(const QString& folder, const QString& zipPath, bool includeMedia) {
  if (auto error = writeProjectZip(folder, zipPath, includeMedia)) return "Export failed: " + *error;
  return std::nullopt;
}

ImportResult importProject(const QString& sourcePath, const QString& projectsRoot,
                           const std::optional<UnpackLimits>& limits) {
  ImportResult result;
  const QString source = ProjectFolders::standardized(sourcePath);
  const QString extension = QFileInfo(source).suffix().toLower();
  // A project file chosen directly stands for its containing folder; anything else that is not a
  // zip is taken as a folder.
  const QString candidate = extension == "json" ? QFileInfo(source).path() : source;
  const auto fail = [&](const QString& reason) {
    result.error = "Import failed: " + reason;
    return result;
  };
  // The operator's own texts for a source that holds no project.
  const auto notAProject = [&](const QString& text) {
    result.error = text;
    return result;
  };

  QString projectFolder;
  QString temporary;
  // A folder import is checked in place and copied later; nothing is written until
  // `claimUniqueFolder` below.
  if (extension != "zip") {
    if (!QFileInfo::exists(candidate + '/' + ProjectFolders::kProjectFileName))
      return notAProject("“" + QFileInfo(candidate).fileName() + "” isn't a Oxbrill project folder (no " +
                  ProjectFolders::kProjectFileName + ").");
    // Copying a folder that holds the projects folder would copy into itself.
    if (ProjectFolders::isSameOrInside(projectsRoot, candidate))
      return fail("“" + QFileInfo(candidate).fileName() + "” holds the projects folder and can't be copied into it.");
    // A copied link would still point where the source's owner aimed it.
    if (auto stray = strayItem(candidate)) {
      if (stray->readError) return fail(*stray->readError);
      return fail("“" + stray->name + "” in “" + QFileInfo(candidate).fileName() +
                  "” is a link or special file; only plain files and folders can be imported.");
    }
    projectFolder = candidate;
    result.movedFrom = candidate;
  } else {
    // Each zip import unpacks into its own fresh folder under the system temporary folder.
    temporary = QDir::tempPath() + "/Oxbrill-import-" + freshUuid();
    if (!QDir().mkpath(temporary)) return fail(QString::fromLocal8Bit(std::strerror(errno)) + ": " + temporary);
    // Without given limits, both the temporary folder's volume and the projects folder's volume
    // bound the unpack.
    std::optional<QString> error =
        extractZip(source, temporary, limits ? *limits : unpackLimitsFor({temporary, projectsRoot}));
    if (!error) {
      // The project may be the temporary folder itself (no top folder in the archive) or a folder
      // inside it.
      if (auto found = ProjectFolders::findProjectFolder(temporary)) {
        projectFolder = *found;
      } else {
        removeTree(temporary);
        return notAProject("“" + QFileInfo(source).fileName() + "” has no " + ProjectFolders::kProjectFileName +
                           " in it.");
      }
    }
    if (error) {
      removeTree(temporary);
      return fail(*error);
    }
  }

  QString claimError;
  // An archive without a top folder is named after the archive file.
  const QString name = projectFolder == temporary ? QFileInfo(source).completeBaseName()
                                                  : QFileInfo(projectFolder).fileName();
  // On success `destination` is a newly claimed folder under `projectsRoot`; on failure
  // `claimError` says why.
  const auto destination = ProjectFolders::claimUniqueFolder(name, projectsRoot, &claimError);
  std::optional<QString> error;
  if (!destination) {
    error = claimError;
  } else if (!temporary.isEmpty() && projectFolder != temporary &&
             ::rename(QFile::encodeName(projectFolder).constData(), QFile::encodeName(*destination).constData()) == 0) {
    // Moved over the empty folder just claimed.
  } else {
    // A failed copy removes the half-filled destination; records of running takes are removed only
    // after a copy, as the unpack already skipped them.
    error = ProjectFolders::copyFolderContents(projectFolder, *destination);
    // A running take's record names the original's take: left out, as an archive leaves it out.
    if (error)
      removeTree(*destination);
    else
      ProjectStore::removeRunningTakeRecords(destination->toStdString());
  }
  // The temporary folder goes in every case, after its contents were moved or copied.
  if (!temporary.isEmpty()) removeTree(temporary);
  if (error) return fail(*error);
  result.destination = destination;
  return result;
}

}  // namespace ox::ProjectArchive
