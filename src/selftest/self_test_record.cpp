// The direct recorder test: one take from one AJA or DeckLink input straight
// into a file, with a recorder of its own, no project and no clip list.
#include "selftest/self_test_record.h"

#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <cmath>
#include <filesystem>
#include <memory>

namespace ox::SelfTest {

RecordingScale scale = RecordingScale::full;

namespace {

// A recorder of either kind, kept alive until its completion has run.
struct Recording {
  std::unique_ptr<BlackmagicFileRecorder> blackmagic;
  std::unique_ptr<AJAFileRecorder> aja;
};

// Recorders between their start and their completion.
std::vector<std::shared_ptr<Recording>>& liveRecordings() {
  static std::vector<std::shared_ptr<Recording>> live;
  return live;
}

void release(const Recording* recording) {
  auto& live = liveRecordings();
  std::erase_if(live, [recording](const auto& r) { return r.get() == recording; });
}

void finish(const std::optional<std::string>& path) {
  line("record finished url=" + path.value_or("nil"));
  terminateAfter(0.5);
}

void record(const std::string& deviceID, double seconds, const std::string& path) {
  line("record start device=" + deviceID + " seconds=" + plainDecimal(seconds) + " url=" + path);
  RecordingChoice choice;
  choice.codec = MovieVideoCodecType::proRes422HQ;
  choice.codecName = "proRes422HQ";
  choice.scale = rawValue(scale);

  auto recording = std::make_shared<Recording>();
  bool started = false;
  if (auto device = BlackmagicInputEntry::parse(deviceID)) {
    recording->blackmagic = std::make_unique<BlackmagicFileRecorder>();
    started = recording->blackmagic->start(*device, path, choice, false, true);
  } else if (auto input = AJAInputEntry::parse(deviceID)) {
    recording->aja = std::make_unique<AJAFileRecorder>();
    started = recording->aja->start(input->first, input->second, path, choice, false, true);
  } else {
    failed("unsupported device id " + deviceID);
    finish(std::nullopt);
    return;
  }
  if (!started) {
    failed("recorder.start returned false");
    finish(std::nullopt);
    return;
  }
  liveRecordings().push_back(recording);
  Recording* raw = recording.get();
  // Stopped once its time is up and a frame is in the file (a take without
  // one leaves no file), however late a busy machine brings the first.
  const bool wantsFrames = seconds > 0;
  Schedule().waitFor(
      seconds,
      [raw, wantsFrames] {
        return !wantsFrames || (raw->blackmagic ? raw->blackmagic->appendedFrameCount() : raw->aja->appendedFrameCount()) > 0;
      },
      kTakeDeadlineSeconds,
      [raw, path](bool held) {
        if (!held) failed("no frame reached " + path + " in " + plainDecimal(kTakeDeadlineSeconds) + " s");
        auto done = [raw](std::optional<std::string> file) {
          finish(file);
          // Not from inside the recorder's own call.
          Schedule::after(0, [raw] { release(raw); });
        };
        if (raw->blackmagic)
          raw->blackmagic->stop(done);
        else
          raw->aja->stop(done);
      });
}

}  // namespace

std::optional<RecordRequest> parseRecordRequest(const std::string& value) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= value.size() && parts.size() < 2) {
    const std::size_t bar = value.find('|', pos);
    const std::size_t end = bar == std::string::npos ? value.size() : bar;
    if (end > pos) parts.push_back(value.substr(pos, end - pos));
    if (bar == std::string::npos) {
      pos = value.size() + 1;
      break;
    }
    pos = bar + 1;
  }
  if (parts.size() == 2) {
    // The rest is the path, further bars included; leading bars are empty pieces.
    while (pos < value.size() && value[pos] == '|') ++pos;
    if (pos < value.size()) parts.push_back(value.substr(pos));
  }
  if (parts.size() != 3) return std::nullopt;
  const auto seconds = readSeconds(parts[1]);
  if (!seconds) return std::nullopt;
  RecordRequest r;
  r.deviceID = parts[0];
  r.seconds = *seconds;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(parts[2], ec);
  r.path = ec ? parts[2] : absolute.string();
  return r;
}

RecordingScale parseScale(const std::optional<std::string>& value) {
  const auto number = value ? readNumber(*value) : std::nullopt;
  if (!number || *number != std::floor(*number) || std::abs(*number) > 16) return RecordingScale::full;
  return recordingScaleFromRaw(static_cast<long long>(*number)).value_or(RecordingScale::full);
}

void runIfRequested() {
  auto value = variable("OXBRILL_SELFTEST_RECORD");
  if (!value) return;
  auto request = parseRecordRequest(*value);
  if (!request) {
    failed("bad OXBRILL_SELFTEST_RECORD " + *value);
    return;
  }
  scale = parseScale(variable("OXBRILL_SELFTEST_SCALE"));
  Schedule().at(3.0, [r = *request] { record(r.deviceID, r.seconds, r.path); });
}

}  // namespace ox::SelfTest
