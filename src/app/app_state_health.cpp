// AppState: the running take's health, checked every 12th record tick.
#include "app/app_state.h"

#include "app/system_monitor.h"
#include "base/print.h"
#include "capture/system/frame_drop_counter.h"

namespace ox {

namespace {

constexpr int64_t kStopAtFreeBytes = 999'999'999;

}  // namespace

void AppState::checkRecordingHealth() {
  if (FrameDropCounter* counter = activeDropCounter()) {
    const auto counts = counter->counts();
    take().setRecordingDrops(DropCount{counts.dropped, counts.missed});
  }
  const auto freeBytes = systemMonitor_->diskFreeBytes();
  if (!freeBytes || *freeBytes > kStopAtFreeBytes) return;
  printLine("[REC] stopping — only " + std::to_string(*freeBytes) + " bytes free");
  // The notice waits for the recorder's answer (see completeTake), so it
  // never says "saved" about a file that was not finished.
  lowSpaceStopBytes_ = *freeBytes;
  stopRecording();
  lowSpaceStopBytes_.reset();
}

}  // namespace ox
