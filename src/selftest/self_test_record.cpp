// The direct recorder test: one take from one AJA or DeckLink input straight
// into a file, with a recorder of its own, no project and no clip list.
#include "selftest/self_test_record.h"

#include "base/main_thread.h"
#include "bridges/aja/aja_capture.h"
#include "bridges/blackmagic/blackmagic_capture.h"
#include "capture/aja/aja_device_manager.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/stream_clock.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>

namespace ox::SelfTest {

RecordingScale scale = RecordingScale::full;

namespace {

RecordingChoice takeChoice() {
  RecordingChoice choice;
  choice.codec = MovieVideoCodecType::proRes422HQ;
  choice.codecName = "proRes422HQ";
  choice.scale = rawValue(scale);
  return choice;
}

// The input as the live view holds it: open and delivering before R, as an
// operator's R finds it, so the take's start is not the session's opening.
// Like the live engines, it notes each frame on the device's clock, which
// places the take's start.
struct InputWatch {
  std::atomic<int> frames{0};
  int64_t aja = 0;
  int64_t blackmagic = 0;
  std::shared_ptr<StreamClock> clock;

  static void onAJAFrame(const uint8_t*, const AJAFrameInfo* info, void* context) {
    auto* self = static_cast<InputWatch*>(context);
    if (info && info->frameTime > 0) {
      const double stamp = double(info->frameTime) * 1e-7;  // on the host's clock
      self->clock->note(stamp, stamp);
    }
    self->frames.fetch_add(1);
  }
  // No picture is wanted: the frame comes without one, unconverted.
  static uint8_t* onBlackmagicBuffer(int32_t, int32_t, int32_t*, int32_t*, int32_t*, void*) { return nullptr; }
  // Noted as every subscriber notes it: by the identity and arrival the device interface gave the frame.
  static void onBlackmagicFrame(const uint8_t*, const BlackmagicFrameInfo* info, void* context) {
    auto* self = static_cast<InputWatch*>(context);
    if (info && info->timeScale > 0 && info->arrivalTime > 0)
      self->clock->note(double(info->streamTime) / double(info->timeScale), info->arrivalTime, 0,
                        {info->sessionId, info->frameNumber});
    self->frames.fetch_add(1);
  }
  void close() {
    if (aja > 0) AJAStopCapture(aja);
    if (blackmagic > 0) BlackmagicStopCapture(blackmagic);
    aja = blackmagic = 0;
  }
  ~InputWatch() { close(); }
};

// A recorder of either kind, kept alive until its completion has run.
struct Recording {
  std::unique_ptr<BlackmagicFileRecorder> blackmagic;
  std::unique_ptr<AJAFileRecorder> aja;
  std::unique_ptr<InputWatch> watch;
};

// Recorders between their start and their completion.
std::vector<std::shared_ptr<Recording>>& liveRecordings() {
  static std::vector<std::shared_ptr<Recording>> live;
  return live;
}

// Its end waits for the input's thread and the recorder's queues: not on
// the main thread.
void release(const Recording* recording) {
  auto& live = liveRecordings();
  const auto it = std::find_if(live.begin(), live.end(), [recording](const auto& r) { return r.get() == recording; });
  if (it == live.end()) return;
  endOffTheMainThread([ended = std::move(*it)] {});
  live.erase(it);
}

void finish(const std::optional<std::string>& path) {
  line("record finished url=" + path.value_or("nil"));
  terminateAfter(0.5);
}

void record(const std::string& deviceID, double seconds, const std::string& path,
            std::shared_ptr<Recording> recording) {
  line("record start device=" + deviceID + " seconds=" + plainDecimal(seconds) + " url=" + path);
  RecordingChoice choice = takeChoice();
  bool started = false;
  // Sound recording off (its source the SDI input's): the file has no sound track.
  if (auto device = BlackmagicInputEntry::parse(deviceID))
    started = recording->blackmagic->start(*device, path, choice, false, true);
  else if (auto input = AJAInputEntry::parse(deviceID))
    started = recording->aja->start(input->first, input->second, path, choice, false, true);
  if (!started) {
    failed("recorder.start returned false");
    finish(std::nullopt);
    endOffTheMainThread([ended = std::move(recording)] {});  // its end joins the recorder's queues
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

// Opens the input and gets the take ready as the program does before R,
// waits for the input to deliver, then starts the take.
void watchThenRecord(const std::string& deviceID, double seconds, const std::string& path) {
  auto recording = std::make_shared<Recording>();
  recording->watch = std::make_unique<InputWatch>();
  InputWatch* watch = recording->watch.get();
  if (auto device = BlackmagicInputEntry::parse(deviceID)) {
    recording->blackmagic = std::make_unique<BlackmagicFileRecorder>();
    watch->clock = deckLinkStreamClock(*device);
    watch->blackmagic = BlackmagicStartCaptureInPlace(*device, &InputWatch::onBlackmagicBuffer,
                                                      &InputWatch::onBlackmagicFrame, watch);
    recording->blackmagic->prepare(*device, takeChoice());
  } else if (auto input = AJAInputEntry::parse(deviceID)) {
    recording->aja = std::make_unique<AJAFileRecorder>();
    watch->clock = cardFrameClock(input->first, input->second);
    watch->aja = AJAStartCapture(input->first, input->second, &InputWatch::onAJAFrame, watch);
    recording->aja->prepare(input->first, input->second, takeChoice());
  } else {
    line("record start device=" + deviceID + " seconds=" + plainDecimal(seconds) + " url=" + path);
    failed("unsupported device id " + deviceID);
    finish(std::nullopt);
    return;
  }
  // A few frames in, the input runs as the live view would show it; one that
  // never delivers (or did not open) is recorded anyway, and the take says
  // what it got.
  const bool opened = watch->aja > 0 || watch->blackmagic > 0;
  Schedule().waitFor(
      0, [watch, opened] { return !opened || watch->frames.load() >= 3; }, kTakeDeadlineSeconds,
      [deviceID, seconds, path, recording](bool) mutable { record(deviceID, seconds, path, std::move(recording)); });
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
  Schedule().at(3.0, [r = *request] { watchThenRecord(r.deviceID, r.seconds, r.path); });
}

}  // namespace ox::SelfTest
