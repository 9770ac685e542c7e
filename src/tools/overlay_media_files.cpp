#include "tools/overlay_media_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ox {

QString overlaysFolder(const QString& projectFolder) {
  return QDir(projectFolder).filePath(QStringLiteral("Extra/Overlays"));
}

QString freeOverlayDestination(const QString& folder, const QString& fileName) {
  const QDir dir(folder);
  QString candidate = dir.filePath(fileName);
  const QFileInfo info(fileName);
  const QString ext = info.suffix();
  const QString base = info.suffix().isEmpty() ? fileName : fileName.left(fileName.size() - ext.size() - 1);
  for (int n = 2; QFileInfo::exists(candidate); ++n)
    candidate = dir.filePath(ext.isEmpty() ? QStringLiteral("%1 %2").arg(base).arg(n)
                                           : QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(ext));
  return candidate;
}

OverlayCopyResult copyIntoOverlaysFolder(const QString& source, const QString& folder) {
  const QString standard = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
  const QString folderPath = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (standard.startsWith(folderPath + QLatin1Char('/'))) return {standard, std::nullopt};
  if (!QDir().mkpath(folderPath))
    return {{}, QStringLiteral("The folder “%1” could not be created.").arg(folderPath)};
  const QString destination = freeOverlayDestination(folderPath, QFileInfo(standard).fileName());
  QFile file(standard);
  if (!file.copy(destination)) return {{}, file.errorString()};
  return {destination, std::nullopt};
}

}  // namespace ox
