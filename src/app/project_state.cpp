// The project's observed members.
#include "app/project_state.h"

#include <QDir>
#include <QStandardPaths>

#include "app/observed.h"

namespace ox {

// Builds the destination from the platform's movies folder, or home plus "/Videos" when that is
// empty, and writes a leading home as "~". With home "/home/a", "/home/a/Videos" gives
// "~/Videos/Oxbrill", and a movies folder equal to home gives "~/Oxbrill". Matching home plus "/"
// keeps "/home/ab" from counting as under "/home/a"; such a folder stays absolute.
QString ProjectState::defaultRecordingDestination() {
  QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (videos.isEmpty()) videos = QDir::homePath() + "/Videos";
  const QString home = QDir::homePath();
  if (videos == home) return "~/Oxbrill";
  if (videos.startsWith(home + "/")) videos = "~" + videos.mid(home.size());
  return videos + "/Oxbrill";
}

void ProjectState::setProjectName(const QString& value) {
  assignObserved(projectName_, value, [this] { emit projectNameChanged(); }, [this] { emit projectNameAssigned(); },
                 SideEffectRuns::everyAssignment);
}
// Each input source keeps its own name, and the signal carries the input so listeners know which
// name changed.
void ProjectState::setInputName(const QString& value, InputSource input) {
  assignObserved(inputName_[input], value, [this, input] { emit inputNameChanged(input); });
}
void ProjectState::setRecordingDestinationPath(const QString& value) {
  assignObserved(recordingDestinationPath_, value, [this] { emit recordingDestinationPathChanged(); },
                 [this] { emit recordingDestinationPathAssigned(); }, SideEffectRuns::everyAssignment);
}
void ProjectState::setRecordAudio(bool value) {
  assignObserved(recordAudio_, value, [this] { emit recordAudioChanged(); }, [this] { emit recordAudioAssigned(); },
                 SideEffectRuns::everyAssignment);
}
void ProjectState::setAudioSourceID(const QString& value) {
  assignObserved(audioSourceID_, value, [this] { emit audioSourceIDChanged(); },
                 [this] { emit audioSourceIDAssigned(); }, SideEffectRuns::everyAssignment);
}

}  // namespace ox
