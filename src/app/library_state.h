#pragma once
// The clip library: every take's record, the selection, the sort order of
// the list, select mode and the line under the list.
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <unordered_set>

#include "model/clip.h"
#include "model/enums.h"
#include "model/uuid.h"

namespace ox {

class LibraryState : public QObject {
  Q_OBJECT
 public:
  explicit LibraryState(QList<Clip> clips = {}, QObject* parent = nullptr)
      : QObject(parent), clips_(std::move(clips)) {}

  const QList<Clip>& clips() const { return clips_; }
  void setClips(const QList<Clip>& value);
  const std::unordered_set<Uuid>& selectedClipIDs() const { return selectedClipIDs_; }
  void setSelectedClipIDs(const std::unordered_set<Uuid>& value);
  // None: the order the takes were recorded in.
  const std::optional<ClipSort>& clipSort() const { return clipSort_; }
  void setClipSort(const std::optional<ClipSort>& value);
  bool isClipSelectModeActive() const { return isClipSelectModeActive_; }
  void setIsClipSelectModeActive(bool value);
  const std::optional<QString>& libraryStatusMessage() const { return libraryStatusMessage_; }
  void setLibraryStatusMessage(const std::optional<QString>& value);

 signals:
  void clipsChanged();
  void selectedClipIDsChanged();
  void clipSortChanged();
  void isClipSelectModeActiveChanged();
  void libraryStatusMessageChanged();

 private:
  QList<Clip> clips_;
  std::unordered_set<Uuid> selectedClipIDs_{};
  std::optional<ClipSort> clipSort_{};
  bool isClipSelectModeActive_{false};
  std::optional<QString> libraryStatusMessage_{};
};

}  // namespace ox
