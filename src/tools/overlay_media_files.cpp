/*
 * Brings a chosen overlay file into a project's "Extra/Overlays" folder. It refuses anything
 * isPlainMediaFile rejects and uses a file already inside the folder where it is. Otherwise it
 * picks an unused "name N.ext" and copies with raw POSIX calls. The copy is capped at the size the
 * source had when opened, and the destination is removed again on any failure, so the caller gets
 * either a usable path or an error message.
 */
#include "tools/overlay_media_files.h"

#include "base/media_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace ox {

namespace {

// Owns a descriptor and closes it on scope exit, so every early return releases it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Copies at most the size the source had when it was opened, so a file that
// grows while it is read cannot fill the drive. Nothing is left behind on a
// failure.
std::optional<QString> boundedCopy(const QString& source, const QString& destination) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer.
  Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return systemError(errno);
  struct stat st {};
  // The type is checked on the opened descriptor itself, so it is the same file that gets read.
  if (::fstat(in.fd, &st) != 0) return systemError(errno);
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it isn't an ordinary file.");
  const QByteArray target = QFile::encodeName(destination);
  // O_EXCL fails rather than overwriting when the chosen name was taken in the meantime.
  Fd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.fd < 0) return systemError(errno);
  std::vector<char> buffer(1 << 20);
  off_t left = st.st_size;
  int failure = 0;
  while (left > 0 && failure == 0) {
    const ssize_t got = ::read(in.fd, buffer.data(), std::size_t(std::min<off_t>(left, off_t(buffer.size()))));
    // EINTR retries the read. For writes, a negative non-EINTR result ends the inner loop, and
    // short writes continue from `done`.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;  // shrank meanwhile: what is there is copied
    for (ssize_t done = 0; done < got && failure == 0;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno != EINTR) failure = errno;
      if (put > 0) done += put;
    }
    left -= got;
  }
  // Write errors can surface only at close, so close is checked. exchange stops Fd's destructor
  // from closing the descriptor a second time.
  if (failure == 0 && ::close(std::exchange(out.fd, -1)) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(target.constData());
    return systemError(failure);
  }
  return std::nullopt;
}

}  // namespace

QString overlaysFolder(const QString& projectFolder) {
  return QDir(projectFolder).filePath(QStringLiteral("Extra/Overlays"));
}

QString freeOverlayDestination(const QString& folder, const QString& fileName) {
  const QDir dir(folder);
  QString candidate = dir.filePath(fileName);
  const QFileInfo info(fileName);
  const QString ext = info.suffix();
  // Only the last suffix is split off: "clip.mov" becomes "clip 2.mov", and "a.tar.gz" becomes
  // "a.tar 2.gz".
  const QString base = info.suffix().isEmpty() ? fileName : fileName.left(fileName.size() - ext.size() - 1);
  for (int n = 2; QFileInfo::exists(candidate); ++n)
    candidate = dir.filePath(ext.isEmpty() ? QStringLiteral("%1 %2").arg(base).arg(n)
                                           : QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(ext));
  return candidate;
}

OverlayCopyResult copyIntoOverlaysFolder(const QString& source, const QString& folder) {
  const QString standard = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
  const QString folderPath = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // A pipe would block the copy for good, and a device or a kernel file may
  // never end: only files the loaders would open are taken.
  if (!isPlainMediaFile(QFile::encodeName(standard).toStdString()))
    return {{}, QFileInfo::exists(standard) ? QStringLiteral("it isn't an ordinary file.")
                                            : QStringLiteral("the file doesn't exist.")};
  // The trailing slash keeps a sibling such as "Overlays2" from counting as inside. Both paths are
  // made absolute and cleaned first.
  if (standard.startsWith(folderPath + QLatin1Char('/'))) return {standard, std::nullopt};
  if (!QDir().mkpath(folderPath))
    return {{}, QStringLiteral("The folder “%1” could not be created.").arg(folderPath)};
  const QString destination = freeOverlayDestination(folderPath, QFileInfo(standard).fileName());
  // Any copy error is returned with an empty destination.
  if (auto error = boundedCopy(standard, destination)) return {{}, *error};
  return {destination, std::nullopt};
}

}  // namespace ox
