/*
 * Lists DeckLink capture inputs. `scan` asks the bridge for the device count, then for each index
 * asks for its summary and input status. It keeps the devices that support capture and answer both
 * queries, giving each an ID "bmd:N" that `parse` turns back into N. `refresh` runs `scan` on one
 * shared serial queue and posts the result to the main thread. There the stored list is replaced,
 * and `inputsChanged` emitted, only when the list differs.
 */
#include "capture/blackmagic/blackmagic_device_manager.h"

#include <QPointer>

#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "bridges/blackmagic/blackmagic_capture.h"
#include "capture/capture_types.h"

namespace ox {

namespace {
SerialQueue& blackmagicScanQueue() {
  static SerialQueue queue("com.oxbrill.BlackmagicDeviceManager.scan");
  return queue;
}
}  // namespace

std::optional<int32_t> BlackmagicInputEntry::parse(const std::string& deviceID) {
  constexpr std::string_view prefix = "bmd:";
  // IDs shorter than the prefix fail too. "bmd:" alone gives nullopt, "bmd:7" gives 7, and
  // "bmd:-1" gives -1 because `parseInt32` accepts a sign.
  if (deviceID.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(deviceID).substr(prefix.size());
  if (rest.empty()) return std::nullopt;
  return parseInt32(rest);
}

std::vector<BlackmagicInputEntry> BlackmagicDeviceManager::scan() {
  std::vector<BlackmagicInputEntry> list;
  const int32_t n = BlackmagicDeviceCount();
  if (n < 1) {
    ox::printLine(
        "[BMD-SCAN] no DeckLink devices (is Blackmagic Desktop Video installed and the device connected?)");
    return list;
  }
  for (int32_t i = 0; i < n; ++i) {
    BlackmagicDeviceSummary summary{};
    // The index stays in the ID even when earlier devices are skipped, so IDs can have gaps, such
    // as bmd:0 followed by bmd:2.
    if (BlackmagicGetDeviceSummary(i, &summary) != 0 || summary.supportsCapture == 0) continue;
    BlackmagicInputStatus status{};
    if (BlackmagicGetInputStatus(i, &status) != 0) continue;
    BlackmagicInputEntry e{"bmd:" + std::to_string(i), summary.displayName, status.label, status.format,
                           status.hasSignal != 0};
    ox::printf("[BMD-SCAN] %s: %s — %s — %s", e.id.c_str(), e.deviceDisplayName.c_str(), e.label.c_str(),
               e.videoFormat.c_str());
    list.push_back(std::move(e));
  }
  return list;
}

void BlackmagicDeviceManager::refresh(std::function<void(const std::vector<BlackmagicInputEntry>&)> completion) {
  QPointer<BlackmagicDeviceManager> self(this);
  blackmagicScanQueue().async([self, completion = std::move(completion)] {
    auto list = std::make_shared<std::vector<BlackmagicInputEntry>>(scan());
    postToMain([self, completion, list] {
      // A destroyed manager leaves `self` null. Then only the completion runs, with the scanned
      // list.
      if (self && self->inputs_ != *list) {
        self->inputs_ = *list;
        emit self->inputsChanged();
      }
      if (completion) completion(*list);
    });
  });
}

}  // namespace ox
