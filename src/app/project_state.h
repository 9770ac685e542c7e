#pragma once
// The project: its name and the folder its takes go to, the inputs' names,
// and whether and from where takes record sound. Assignments whose work
// follows elsewhere are announced with <name>Assigned before <name>Changed;
// AppState does that work.
#include <QObject>
#include <QString>

#include "app/per_input.h"
#include "model/enums.h"
#include "model/uuid.h"

namespace ox {

class ProjectState : public QObject {
  Q_OBJECT
 public:
  explicit ProjectState(QObject* parent = nullptr) : QObject(parent) {}

  // The user's videos folder + "/Oxbrill", written with "~" for the home
  // folder.
  static QString defaultRecordingDestination();

  const QString& projectName() const { return projectName_; }
  void setProjectName(const QString& value);
  // The name shown for an input ("Input 1", "Input 2" at first).
  const QString& inputName(InputSource input) const { return inputName_[input]; }
  void setInputName(const QString& value, InputSource input);
  const QString& recordingDestinationPath() const { return recordingDestinationPath_; }
  void setRecordingDestinationPath(const QString& value);
  bool recordAudio() const { return recordAudio_; }
  void setRecordAudio(bool value);
  const QString& audioSourceID() const { return audioSourceID_; }
  void setAudioSourceID(const QString& value);
  // The project's random identity, written into its file: what a take's
  // record moved into a project kept from this one names it by.
  const Uuid& projectID() const { return projectID_; }
  void setProjectID(const Uuid& value) { projectID_ = value; }

 signals:
  void projectNameChanged();
  void inputNameChanged(InputSource input);
  void recordingDestinationPathChanged();
  void recordAudioChanged();
  void audioSourceIDChanged();

  // Every assignment (the free-space reading follows the project folder).
  void projectNameAssigned();
  void recordingDestinationPathAssigned();
  // Every assignment (the sound is routed again).
  void recordAudioAssigned();
  void audioSourceIDAssigned();

 private:
  QString projectName_{QStringLiteral("Untitled Project")};
  PerInput<QString> inputName_{QStringLiteral("Input 1"), QStringLiteral("Input 2")};
  QString recordingDestinationPath_{defaultRecordingDestination()};
  bool recordAudio_{false};
  QString audioSourceID_{QStringLiteral("sdi")};
  Uuid projectID_{Uuid::random()};
};

}  // namespace ox
