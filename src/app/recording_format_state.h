/*
 * Holds the video codec, container format and scale for new takes as a QObject. Each value has a
 * getter, a setter defined in the .cpp, and its own change signal, so code can watch each one
 * separately.
 */
#pragma once
// The picture format new takes are written in: codec, container and scale.
#include <QObject>

#include "model/recording_format.h"

namespace ox {

class RecordingFormatState : public QObject {
  Q_OBJECT
 public:
  explicit RecordingFormatState(QObject* parent = nullptr) : QObject(parent) {}

  VideoCodec videoCodec() const { return videoCodec_; }
  void setVideoCodec(VideoCodec value);
  VideoContainerFormat containerFormat() const { return containerFormat_; }
  void setContainerFormat(VideoContainerFormat value);
  RecordingScale recordingScale() const { return recordingScale_; }
  void setRecordingScale(RecordingScale value);

 signals:
  void videoCodecChanged();
  void containerFormatChanged();
  void recordingScaleChanged();

 private:
  // Until a setter changes them, the values start as VideoCodec::proRes422HQ,
  // VideoContainerFormat::mov and RecordingScale::full.
  VideoCodec videoCodec_{VideoCodec::proRes422HQ};
  VideoContainerFormat containerFormat_{VideoContainerFormat::mov};
  RecordingScale recordingScale_{RecordingScale::full};
};

}  // namespace ox
