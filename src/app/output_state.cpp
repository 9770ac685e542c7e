// The output's observed members.
#include "app/output_state.h"

#include "app/observed.h"

namespace ox {

// The side effect runs on every assignment, so videoOutDeviceIDAssigned fires even when the same
// ID is set again; on a change it fires before videoOutDeviceIDChanged.
void OutputState::setVideoOutDeviceID(const std::optional<QString>& value) {
  assignObserved(videoOutDeviceID_, value, [this] { emit videoOutDeviceIDChanged(); },
                 [this] { emit videoOutDeviceIDAssigned(); }, SideEffectRuns::everyAssignment);
}
// onlyWhenChanged: setting the same label again emits neither signal, so the output is not routed
// again.
void OutputState::setVideoOutFormatLabel(const std::optional<QString>& value) {
  assignObserved(videoOutFormatLabel_, value, [this] { emit videoOutFormatLabelChanged(); },
                 [this] { emit videoOutFormatLabelAssigned(); }, SideEffectRuns::onlyWhenChanged);
}
// No Assigned signal: only the Changed signal follows a different value.
void OutputState::setVideoOutFormatSourceDeviceID(const std::optional<QString>& value) {
  assignObserved(videoOutFormatSourceDeviceID_, value, [this] { emit videoOutFormatSourceDeviceIDChanged(); });
}
void OutputState::setVideoOutProcessingEnabled(bool value) {
  assignObserved(videoOutProcessingEnabled_, value, [this] { emit videoOutProcessingEnabledChanged(); },
                 [this] { emit videoOutProcessingEnabledAssigned(); }, SideEffectRuns::onlyWhenChanged);
}
// Every assignment emits streamEnabledAssigned, so setting the same value again still reaches the
// start or stop.
void OutputState::setStreamEnabled(bool value) {
  assignObserved(streamEnabled_, value, [this] { emit streamEnabledChanged(); },
                 [this] { emit streamEnabledAssigned(); }, SideEffectRuns::everyAssignment);
}

}  // namespace ox
