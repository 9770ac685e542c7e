#include "library/partial_copies.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/file_sync.h"
#include "base/print.h"
#include "library/project_folders.h"
#include "library/project_store.h"

namespace ox::PartialCopies {

namespace {

namespace fs = std::filesystem;

// A new file with `bytes`, flushed; never over anything.
std::optional<QString> writeNew(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno)) + ": " + path;
  const bool written = ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size() &&
                       syncFile(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (written) return std::nullopt;
  ::unlink(QFile::encodeName(path).constData());
  return QString::fromLocal8Bit(std::strerror(error)) + ": " + path;
}

bool isFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The marker in `folder` holds `key` (a plain file, read whole).
bool markedWith(const QString& folder, const QByteArray& key) {
  const QString marker = folder + '/' + kMarkerName;
  struct stat st {};
  if (::lstat(QFile::encodeName(marker).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256)
    return false;
  QFile file(marker);
  return file.open(QIODevice::ReadOnly) && !key.isEmpty() && file.readAll() == key;
}

}  // namespace

std::optional<QString> begin(const QString& notesFolder, const QString& copy, QString* note) {
  const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  note->clear();
  if (!notesFolder.isEmpty()) {
    const QString folder = notesFolder + '/' + kNotesFolderName;
    QDir().mkpath(folder);
    const QString path = folder + '/' + QString::fromLatin1(key) + ".json";
    QJsonObject record{{"folder", copy}, {"key", QString::fromLatin1(key)}};
    // Without its note the copy goes on: only a kill's leftover would stay.
    if (auto error = writeNew(path, QJsonDocument(record).toJson(QJsonDocument::Compact)))
      printLine("[PROJECT] couldn't note the copy in " + copy.toStdString() + ": " + error->toStdString());
    else
      *note = path;
  }
  return writeNew(copy + '/' + kMarkerName, key);
}

void end(const QString& note, const QString& copy) {
  QFile::remove(copy + '/' + kMarkerName);
  if (!note.isEmpty()) QFile::remove(note);
}

std::vector<QString> removeCutOff(const QString& notesFolder) {
  std::vector<QString> removed;
  if (notesFolder.isEmpty()) return removed;
  const QString folder = notesFolder + '/' + kNotesFolderName;
  const auto notes = QDir(folder).entryList({"*.json"}, QDir::Files | QDir::Hidden);
  for (const QString& name : notes) {
    const QString path = folder + '/' + name;
    QFile file(path);
    QJsonObject record;
    if (file.open(QIODevice::ReadOnly) && file.size() < 65536)
      record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString copy = record.value("folder").toString();
    const QByteArray key = record.value("key").toString().toLatin1();
    if (!copy.isEmpty() && QDir::isAbsolutePath(copy) && isFolder(copy)) {
      if (markedWith(copy, key)) {
        // The marker goes only once the copy is whole, before it is told
        // done: a project file in it may still refer to another project's
        // takes it was bringing in.
        ProjectFolders::removeFolder(copy);
        printLine("[PROJECT] removed " + copy.toStdString() + ", a copy cut off before it was whole");
        removed.push_back(copy);
      } else {
        // Claimed and cut off before its marker: only an empty folder goes.
        ::rmdir(QFile::encodeName(copy).constData());
      }
    }
    QFile::remove(path);
  }
  return removed;
}

}  // namespace ox::PartialCopies
