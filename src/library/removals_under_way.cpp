/*
 * Records pending take-file removals as small JSON notes in a subfolder of the program's folder,
 * and reads back any a run left behind. newNote picks a fresh random note path. write saves the
 * standardized project folder with each take's name and file. end deletes the note, and left reads
 * every note still there. left also returns unreadable or foreign notes, with no folder and no
 * takes, so they can be removed along with the rest.
 */
#include "library/removals_under_way.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "library/project_folders.h"
#include "library/project_store.h"

namespace ox::RemovalsUnderWay {

namespace PF = ProjectFolders;

QString newNote(const QString& notesFolder) {
  if (notesFolder.isEmpty()) return {};
  // A new UUID names each note, so two removals under way never share one. This call only builds
  // the path; write creates the subfolder.
  return notesFolder + '/' + kNotesFolderName + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".json";
}

std::optional<QString> write(const QString& note, const QString& folder,
                             const std::vector<TakeFileOwners::ListedTake>& takes) {
  QJsonArray listed;
  for (const auto& take : takes) listed.append(QJsonObject{{"name", take.name}, {"file", take.file}});
  const QJsonObject record{{"folder", PF::standardized(folder)}, {"takes", listed}};
  // Creates the notes subfolder on the first write. Its result is ignored here; only the atomic
  // write's error is returned.
  QDir().mkpath(QFileInfo(note).path());
  if (auto error = ProjectStore::writeFileAtomically(note.toStdString(),
                                                     QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString()))
    return QString::fromStdString(*error);
  return std::nullopt;
}

void end(const QString& note) {
  if (!note.isEmpty()) QFile::remove(note);
}

std::vector<Noted> left(const QString& notesFolder) {
  std::vector<Noted> found;
  if (notesFolder.isEmpty()) return found;
  const QString folder = notesFolder + '/' + kNotesFolderName;
  // QDir::Hidden also lists notes whose names start with a dot, and QDir::Files leaves out
  // folders.
  for (const QString& name : QDir(folder).entryList({"*.json"}, QDir::Files | QDir::Hidden)) {
    Noted noted;
    noted.note = folder + '/' + name;
    QFile file(noted.note);
    // A broken note names nothing; it goes with the rest.
    if (QFileInfo(noted.note).isSymLink() || !file.open(QIODevice::ReadOnly) ||
        file.size() > qint64(ProjectStore::kMaxFileBytes)) {
      found.push_back(std::move(noted));
      continue;
    }
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    const QString named = record.value("folder").toString();
    // Only from a project folder, and only a file inside it.
    if (named.isEmpty() || !QFileInfo(PF::standardized(named) + '/' + PF::kProjectFileName).isFile()) {
      found.push_back(std::move(noted));
      continue;
    }
    noted.folder = PF::standardized(named);
    for (const QJsonValue& value : record.value("takes").toArray()) {
      const QJsonObject take = value.toObject();
      const QString path = PF::standardized(take.value("file").toString());
      // Skips a take with no file, or whose file is the project folder itself or lies outside it,
      // so a hand-edited note cannot reach files elsewhere.
      if (take.value("file").toString().isEmpty() || path == noted.folder || !PF::isSameOrInside(path, noted.folder))
        continue;
      noted.takes.push_back({noted.folder, take.value("name").toString(), path});
    }
    found.push_back(std::move(noted));
  }
  return found;
}

}  // namespace ox::RemovalsUnderWay
