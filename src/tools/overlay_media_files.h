#pragma once
// Copying a chosen overlay medium into the project's "Extra/Overlays"
// folder, so a project keeps its media when it is moved or archived.
#include <QString>

#include <optional>

namespace ox {

// The overlays folder of a project folder.
QString overlaysFolder(const QString& projectFolder);

// `fileName` in `folder`, or "name 2.ext", "name 3.ext", ... when taken.
QString freeOverlayDestination(const QString& folder, const QString& fileName);

struct OverlayCopyResult {
  QString destination;           // the file the project uses
  std::optional<QString> error;  // why the copy failed
};

// A file already inside the folder is used in place; anything else is
// copied in under a free name (the folder is made when missing). Blocking:
// run it off the GUI thread.
OverlayCopyResult copyIntoOverlaysFolder(const QString& source, const QString& folder);

}  // namespace ox
