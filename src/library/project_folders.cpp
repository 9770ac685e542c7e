#include "library/project_folders.h"

#include <QRegularExpression>

#include "base/file_sync.h"
#include "library/hard_links.h"
#include "library/project_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ox::ProjectFolders {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& s) { return fs::path(s.toStdString()); }
QString fromPath(const fs::path& p) { return QString::fromStdString(p.string()); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString filesystemErrorText(const fs::filesystem_error& e) {
  QString text = QString::fromStdString(e.code().message());
  if (!e.path1().empty()) text += QStringLiteral(": ") + fromPath(e.path1());
  return text;
}

}  // namespace

QString standardized(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool existsAt(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isSameOrInside(const QString& path, const QString& folder) {
  const QString p = standardized(path);
  const QString f = standardized(folder);
  if (p == f) return true;
  const QString prefix = f.endsWith('/') ? f : f + '/';
  return p.startsWith(prefix);
}

std::optional<QString> projectNameProblem(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("Enter a project name.");
  if (name.contains('/') || name.contains(':')) return QStringLiteral("A project name can't contain / or :.");
  if (name.startsWith('.')) return QStringLiteral("A project name can't start with a dot.");
  // Folder names are at most 255 bytes; control characters break paths in
  // logs, archives and other programs.
  if (name.toUtf8().size() > 255) return QStringLiteral("A project name can't be longer than 255 bytes.");
  for (const QChar c : name)
    if (c.category() == QChar::Other_Control)
      return QStringLiteral("A project name can't contain control characters.");
  return std::nullopt;
}

QString trimmedName(const QString& name) { return name.trimmed(); }

std::optional<QString> enclosingProjectFolder(const QString& folder) {
  QString current = standardized(folder);
  while (!current.isEmpty() && current != QStringLiteral("/")) {
    if (QFileInfo::exists(current + '/' + kProjectFileName)) return current;
    const QString parent = QFileInfo(current).path();
    if (parent == current) break;
    current = parent;
  }
  return std::nullopt;
}

QString projectsRoot(const QString& projectFolder) {
  const QString parent = QFileInfo(standardized(projectFolder)).path();
  if (auto enclosing = enclosingProjectFolder(parent)) return QFileInfo(*enclosing).path();
  return parent;
}

namespace {

// The names a folder for `name` takes in `base`, in order: `name`, then
// numbered. A name the program made up that its numbering gave ("Untitled
// Project 2" beside "Untitled Project") goes on counting from it, never a
// number after a number; in any other name the number is the operator's and
// part of the name ("Day 2" gives "Day 2 2").
struct Numbering {
  QString stem;
  long long first = 2;
  Numbering(const QString& name, const QString& base) : stem(name) {
    static const QRegularExpression numbered(QStringLiteral("^(.*\\S) ([2-9]|[1-9][0-9]{1,8})$"));
    const auto m = numbered.match(name);
    if (m.hasMatch() && m.captured(1) == QLatin1String(kMadeUpProjectName) && existsAt(base + m.captured(1))) {
      stem = m.captured(1);
      first = m.captured(2).toLongLong() + 1;
    }
  }
  // The name after `name` itself, counting from 0.
  QString next(int i) const { return stem + ' ' + QString::number(first + i); }
};

}  // namespace

QString uniqueFolder(const QString& name, const QString& parent) {
  const QString base = standardized(parent) + '/';
  const Numbering numbering(name, base);
  QString candidate = base + name;
  for (int i = 0; existsAt(candidate); ++i) candidate = base + numbering.next(i);
  return candidate;
}

std::optional<QString> claimUniqueFolder(const QString& name, const QString& parent, QString* error) {
  std::error_code ec;
  fs::create_directories(toPath(parent), ec);
  const QString base = standardized(parent) + '/';
  const Numbering numbering(name, base);
  for (int n = 1; n < 100000; ++n) {
    const QString candidate = base + (n == 1 ? name : numbering.next(n - 2));
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) return candidate;
    if (errno != EEXIST) {
      if (error) *error = errnoText(errno) + QStringLiteral(": ") + candidate;
      return std::nullopt;
    }
  }
  if (error) *error = errnoText(EEXIST) + QStringLiteral(": ") + base + name;
  return std::nullopt;
}

std::int64_t folderSize(const QString& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(toPath(folder), fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  std::int64_t total = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_blocks) * 512;
  }
  return total;
}

std::optional<QString> findProjectFolder(const QString& folder) {
  const QString top = standardized(folder);
  if (QFileInfo::exists(top + '/' + kProjectFileName)) return top;
  const QStringList entries =
      QDir(top).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  for (const QString& entry : entries) {
    if (entry == QLatin1String(kMacResourceFolder)) continue;
    const QString candidate = top + '/' + entry;
    if (QFileInfo::exists(candidate + '/' + kProjectFileName)) return candidate;
  }
  return std::nullopt;
}

namespace {

// A link made; none on this drive (HardLinks' rule); or the place is taken.
enum class Linked { made, noLinks, taken };
Linked linkAt(const fs::path& from, const fs::path& to) {
  if (HardLinks::link(from.c_str(), to.c_str()) == 0) return Linked::made;
  return HardLinks::linkRefusedByDrive(errno) ? Linked::noLinks : Linked::taken;
}

bool gone(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// A project folder may be written while it is copied (a save's temporary file
// comes and goes beside the project file): an entry gone between the listing
// and its copy is left out, and a save's temporary file is never copied, nor
// is a special file.
class FolderCopy {
 public:
  explicit FolderCopy(const CopyOptions& options) : options_(options), links_(options.linkFiles) {}

  // One file: linked where that is asked and the drive makes links, else
  // copied. True when a failure was on `target`'s side.
  bool file(const fs::path& source, const fs::path& target, std::error_code& ec) {
    const Linked linked = options_.linkFiles && links_ ? linkAt(source, target) : Linked::noLinks;
    if (linked == Linked::noLinks) return copyFile(source, target, ec);
    if (linked == Linked::taken) ec = std::error_code(EEXIST, std::generic_category());
    return true;
  }

  // Whether links are made (tried once, on the first file to go), and the
  // bytes that will be copied.
  CopyPlan plan(const fs::path& from, const fs::path& to) {
    CopyPlan plan;
    std::int64_t files = 0;
    std::optional<fs::path> first;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sizeError;
      if (it->is_symlink(sizeError) || !it->is_regular_file(sizeError)) continue;
      const auto size = static_cast<std::int64_t>(it->file_size(sizeError));
      if (sizeError || left(from, it->path())) continue;
      if (it->path() == from / kProjectFileName) {
        if (options_.projectFile) plan.bytesToCopy += size;
        continue;
      }
      files += size;
      if (!first) first = it->path();
    }
    if (options_.linkFiles && first) {
      const fs::path probe = to / (".oxbrill-link-probe-" + std::to_string(::getpid()));
      plan.links = linkAt(*first, probe) == Linked::made;
      std::error_code removeError;
      if (plan.links) fs::remove(probe, removeError);
    }
    if (!plan.links) plan.bytesToCopy += files;
    return plan;
  }

  void run(const fs::path& from, const fs::path& to, const CopyPlan& plan) {
    links_ = options_.linkFiles && plan.links;
    total_ = plan.bytesToCopy;
    tree(from, from, to);
    if (!options_.projectFile) return;
    // Last: until it is there, the copy is no project.
    const fs::path projectFile = from / kProjectFileName;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(projectFile, ec))) {
      const fs::path target = to / kProjectFileName;
      const bool onTarget = copyFile(projectFile, target, ec);
      if (ec && !gone(ec)) throw fs::filesystem_error("copy", onTarget ? target : projectFile, ec);
    }
  }

 private:
  static bool skipped(const fs::path& p) { return ProjectStore::isTemporaryFileName(p.filename().string()); }
  bool left(const fs::path& top, const fs::path& p) const {
    if (skipped(p)) return true;
    if (!options_.leftOut) return false;
    return options_.leftOut(QString::fromStdString(p.lexically_relative(top).generic_string()));
  }

  // A file's bytes copied in pieces (progress told after each), then flushed
  // to the drive; never over a file already there. A failed write (a full
  // drive) leaves the error in `ec`; true when it failed on `to`'s side.
  bool copyFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
      ec = std::error_code(errno, std::generic_category());
      ::close(in);
      return true;
    }
    constexpr std::size_t kPiece = 8u << 20;
    std::vector<char> buffer;
    bool ranged = true;  // copy_file_range until the drive says it can't
    bool readFailed = false;
    std::int64_t done = 0;  // of this file
    for (;;) {
      if ((options_.stop && options_.stop->load(std::memory_order_acquire)) ||
          (options_.mayCopy &&
           !options_.mayCopy(std::clamp<std::int64_t>(st.st_size - done, 0, std::int64_t{kPiece})))) {
        ec = std::error_code(ECANCELED, std::generic_category());
        break;
      }
      ssize_t n = -1;
      if (ranged) {
        n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          ranged = false;
          continue;
        }
      } else {
        if (buffer.empty()) buffer.resize(kPiece);
        n = ::read(in, buffer.data(), buffer.size());
        readFailed = n < 0;
        for (ssize_t written = 0; n > 0 && written < n;) {
          const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
          if (w < 0) {
            if (errno == EINTR) continue;
            n = -1;
            break;
          }
          written += w;
        }
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        ec = std::error_code(errno, std::generic_category());
        break;
      }
      if (n == 0) break;
      done += n;
      copied_ += n;
      if (options_.progress) options_.progress(copied_, total_);
    }
    if (!ec && syncFile(out) != 0) ec = std::error_code(errno, std::generic_category());
    if (::close(out) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
    ::close(in);
    return !readFailed;
  }

  void tree(const fs::path& top, const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) throw fs::filesystem_error("copy", to, from, ec);
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path source = it->path();
      const fs::path target = to / source.filename();
      if (left(top, source) || (from == top && source.filename() == kProjectFileName)) continue;
      std::error_code entryError;
      bool onTarget = true;
      const fs::file_status st = it->symlink_status(entryError);
      if (!entryError) {
        if (fs::is_directory(st)) {
          tree(top, source, target);
          continue;
        }
        if (fs::is_symlink(st)) {
          fs::copy_symlink(source, target, entryError);
        } else if (fs::is_regular_file(st)) {
          onTarget = file(source, target, entryError);
        }
        // Pipes, sockets and devices don't travel, as in an exported archive:
        // no copy could stand for them, and reading one could block.
      } else {
        onTarget = false;
      }
      if (entryError && !gone(entryError))
        throw fs::filesystem_error("copy", onTarget ? target : source, entryError);
    }
    if (ec && (from == top || !gone(ec))) throw fs::filesystem_error("copy", from, to, ec);
  }

  const CopyOptions& options_;
  bool links_;
  std::int64_t total_ = 0;
  std::int64_t copied_ = 0;
};

}  // namespace

CopyPlan planCopy(const QString& from, const QString& to, const CopyOptions& options) {
  return FolderCopy(options).plan(toPath(from), toPath(to));
}

std::optional<QString> copyFolderContents(const QString& from, const QString& to, const CopyOptions& options,
                                          const CopyPlan* plan) {
  try {
    FolderCopy copy(options);
    copy.run(toPath(from), toPath(to), plan ? *plan : copy.plan(toPath(from), toPath(to)));
  } catch (const fs::filesystem_error& e) {
    return filesystemErrorText(e);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  }
  return std::nullopt;
}

std::optional<QString> copyFolderContents(const QString& from, const QString& to, bool linkFiles,
                                          const CopyProgress& progress) {
  CopyOptions options;
  options.linkFiles = linkFiles;
  options.progress = progress;
  return copyFolderContents(from, to, options);
}

std::optional<QString> linkOrCopyFile(const QString& from, const QString& to) {
  std::error_code ec;
  CopyOptions options;
  options.linkFiles = true;
  FolderCopy(options).file(toPath(from), toPath(to), ec);
  if (ec) return QString::fromLocal8Bit(std::strerror(ec.value())) + QStringLiteral(": ") + to;
  return std::nullopt;
}

std::optional<QString> linkFile(const QString& from, const QString& to, bool* noLinks) {
  *noLinks = false;
  std::error_code ec;
  fs::create_directories(toPath(to).parent_path(), ec);
  if (ec) return QString::fromLocal8Bit(std::strerror(ec.value()));
  switch (linkAt(toPath(from), toPath(to))) {
    case Linked::made:
      return std::nullopt;
    case Linked::noLinks:
      *noLinks = true;
      return std::nullopt;
    case Linked::taken:
      return QString::fromLocal8Bit(std::strerror(EEXIST));
  }
  return std::nullopt;
}

QString failureOnDrive(const QString& folder, const QString& error) {
  struct statvfs vfs {};
  const bool full = ::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0 &&
                    static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < (std::uint64_t{1} << 20);
  const QString noRoom = QString::fromLocal8Bit(std::strerror(ENOSPC));
  if (full && !error.contains(noRoom)) return "the drive is full (" + noRoom + ")";
  return error;
}

std::optional<QString> renameNoReplace(const QString& from, const QString& to) {
  const QByteArray a = QFile::encodeName(from);
  const QByteArray b = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno != EINVAL && errno != ENOSYS) return errnoText(errno);
  // A volume without the no-replace flag: test first, then rename.
  if (existsAt(to)) return errnoText(EEXIST);
  if (::rename(a.constData(), b.constData()) == 0) return std::nullopt;
  return errnoText(errno);
}

std::optional<QString> moveFolder(const QString& from, const QString& to) {
  const QByteArray a = QFile::encodeName(from);
  const QByteArray b = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno != EXDEV) return renameNoReplace(from, to);
  // Another volume: copy, then remove the source; a failed copy leaves no
  // partial folder behind.
  if (::mkdir(b.constData(), 0777) != 0) return errnoText(errno);
  if (auto error = copyFolderContents(from, to)) {
    std::error_code ec;
    fs::remove_all(toPath(to), ec);
    return error;
  }
  std::error_code ec;
  fs::remove_all(toPath(from), ec);
  return std::nullopt;
}

void removeFolder(const QString& path) {
  std::error_code ec;
  fs::remove_all(toPath(path), ec);
}

std::optional<QString> moveToTrash(const QString& path) {
  if (!existsAt(path)) return errnoText(ENOENT);
  // Qt needs the data folder to exist to make the Trash in it; without it
  // Qt falls back to a "files" folder relative to the working directory.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty()) QDir().mkpath(data);
  QFile file(path);
  if (!file.moveToTrash()) {
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("The Trash can't be used") : reason;
  }
  const QString inTrash = file.fileName();
  if (QDir::isAbsolutePath(inTrash)) return std::nullopt;
  // Landed in a relative "Trash": put it back where it was.
  if (auto error = renameNoReplace(inTrash, path)) return *error;
  return QStringLiteral("The Trash folder can't be found");
}

}  // namespace ox::ProjectFolders
