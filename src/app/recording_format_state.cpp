// The recording format's observed members.
#include "app/recording_format_state.h"

#include "app/observed.h"

namespace ox {

// Each setter hands assignObserved its field, the new value and a lambda that emits that field's
// own change signal; all three setters share this shape.
void RecordingFormatState::setVideoCodec(VideoCodec value) {
  assignObserved(videoCodec_, value, [this] { emit videoCodecChanged(); });
}
void RecordingFormatState::setContainerFormat(VideoContainerFormat value) {
  assignObserved(containerFormat_, value, [this] { emit containerFormatChanged(); });
}
void RecordingFormatState::setRecordingScale(RecordingScale value) {
  assignObserved(recordingScale_, value, [this] { emit recordingScaleChanged(); });
}

}  // namespace ox
