/*
 * Turns the AJA bridge's device, input and output queries into entry lists, and parses the
 * "aja:D:I" and "ajaout:D:O" IDs back into index pairs. scan queries every card synchronously and
 * logs what it found. refresh runs scan on one process-wide serial queue and hands the result to
 * the main thread. There the manager replaces its lists and emits a signal only for a list that
 * differs. Callers read inputs() and outputs() on the main thread after those signals.
 */
#include "capture/aja/aja_device_manager.h"

#include <QPointer>

#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "bridges/aja/aja_capture.h"
#include "capture/capture_types.h"

namespace ox {

namespace {

// A function-local static, so every manager shares one queue and two scans never overlap.
SerialQueue& ajaScanQueue() {
  static SerialQueue queue("com.oxbrill.AJADeviceManager.scan");
  return queue;
}

// Splits on ':' and drops empty pieces, so "aja::0:1" reads like "aja:0:1". Exactly three pieces
// are needed, and the first must equal the prefix whole, so "ajaout:0:1" fails for the prefix
// "aja".
std::optional<std::pair<int32_t, int32_t>> parseID(const std::string& text, std::string_view prefix) {
  std::vector<std::string_view> pieces;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.size() != 3 || pieces[0] != prefix) return std::nullopt;
  const auto a = parseInt32(pieces[1]), b = parseInt32(pieces[2]);
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> AJAInputEntry::parse(const std::string& deviceID) {
  return parseID(deviceID, "aja");
}

std::optional<std::pair<int32_t, int32_t>> AJAOutputEntry::parse(const std::string& deviceID) {
  return parseID(deviceID, "ajaout");
}

// A format whose info query returns non-zero is left out; the rest keep the bridge's index order.
std::vector<AJAOutputFormat> AJAOutputFormat::supported(int32_t deviceIndex) {
  std::vector<AJAOutputFormat> result;
  const int32_t count = AJAGetOutputFormatCount(deviceIndex);
  for (int32_t i = 0; i < count; ++i) {
    AJAOutputFormatInfo info{};
    if (AJAGetOutputFormatInfo(deviceIndex, i, &info) == 0) result.push_back({info.formatID, info.label});
  }
  return result;
}

AJADeviceManager::ScanResult AJADeviceManager::scan() {
  ScanResult r;
  const int32_t n = AJADeviceCount();
  for (int32_t d = 0; d < n; ++d) {
    AJADeviceSummary summary{};
    // A card whose summary query fails is skipped together with all its inputs and outputs.
    if (AJAGetDeviceSummary(d, &summary) != 0) continue;
    const std::string name = summary.name;
    const int32_t inputCount = AJAGetInputStatusCount(d);
    for (int32_t i = 0; i < inputCount; ++i) {
      AJAInputStatus st{};
      if (AJAGetInputStatus(d, i, &st) == 0)
        r.inputs.push_back({"aja:" + std::to_string(d) + ":" + std::to_string(i), name, st.label, st.format,
                            st.hasSignal != 0});
    }
    const int32_t outputCount = AJAGetOutputCount(d);
    for (int32_t o = 0; o < outputCount; ++o) {
      AJAOutputInfo info{};
      if (AJAGetOutputInfo(d, o, &info) == 0)
        r.outputs.push_back({"ajaout:" + std::to_string(d) + ":" + std::to_string(o), name, info.label});
    }
    // Each count takes every entry gathered so far whose display name matches this card's name.
    size_t ins = 0, outs = 0;
    for (const auto& e : r.inputs) ins += e.deviceDisplayName == name;
    for (const auto& e : r.outputs) outs += e.deviceDisplayName == name;
    ox::printf("[AJA-SCAN] %s (device %d): %zu input(s), %zu output(s)", name.c_str(), d, ins, outs);
    for (const auto& e : r.inputs)
      if (e.deviceDisplayName == name)
        ox::printf("[AJA-SCAN]   input  %s: %s — %s", e.id.c_str(), e.label.c_str(), e.videoFormat.c_str());
    for (const auto& e : r.outputs)
      if (e.deviceDisplayName == name) ox::printf("[AJA-SCAN]   output %s: %s", e.id.c_str(), e.label.c_str());
  }
  return r;
}

void AJADeviceManager::refresh() {
  QPointer<AJADeviceManager> self(this);
  ajaScanQueue().async([self] {
    auto result = std::make_shared<ScanResult>(scan());
    postToMain([self, result] {
      // The manager may be deleted before the scan ends; the QPointer then reads null and the
      // result is dropped.
      if (!self) return;
      if (self->inputs_ != result->inputs) {
        self->inputs_ = std::move(result->inputs);
        emit self->inputsChanged();
      }
      if (self->outputs_ != result->outputs) {
        self->outputs_ = std::move(result->outputs);
        emit self->outputsChanged();
      }
    });
  });
}

}  // namespace ox
