/*
 * Keeps the process-wide simulated cards and DeckLink devices behind one mutex. Each kind is
 * loaded lazily on first access, either from the JSON file an environment variable names or from
 * built-in defaults. Every accessor and scripting call goes through lockHardware, which returns
 * the held lock, so the caller works on the state until the lock leaves scope. The pacing half
 * registers each capture thread as a PacedConsumer. Its waitTick either follows the system clock
 * or, in stepped mode, waits for ticks that advanceFrames grants. It then reports each tick
 * finished, so that advanceFrames can return. The shared state lives in never-freed objects, so
 * threads still running at exit can reach them.
 */
#include "bridges/sim/sim_hardware.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/print.h"
#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_internal.h"

namespace ox::sim {
namespace detail {

namespace {
Hardware& hardwareInstance() {
  static Hardware* hw = new Hardware;  // lives for the process: capture threads may outlast statics
  return *hw;
}

// Reads the whole file. On failure it logs and sets *ok false, so the caller leaves that kind of
// hardware empty instead of using the defaults.
std::string readConfigFile(const char* variable, const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ox::printf("[SIM] %s: cannot read %s — no simulated hardware of this kind", variable, path);
    *ok = false;
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *ok = true;
  return ss.str();
}
}  // namespace

// setAjaCards does not reset nextCardId, so a card replaced at the same index gets a new id. That
// is how cardEntry rejects a handle to a card that was replaced.
void addCard(Hardware& hw, AjaCardConfig config) {
  CardEntry card;
  card.config = std::move(config);
  card.id = hw.nextCardId++;
  hw.cards.push_back(std::move(card));
}

// Returns nullptr for an out-of-range index or when the card at that index carries a different id.
CardEntry* cardEntry(Hardware* hw, int index, uint64_t id) {
  if (index < 0 || index >= int(hw->cards.size()) || hw->cards[index].id != id) return nullptr;
  return &hw->cards[index];
}

// Each kind loads once, under the lock. An unset variable gives the defaults. "none", or a file
// that cannot be read or parsed, gives no hardware of that kind. The returned lock must be held
// for as long as `out` is used.
std::unique_lock<std::mutex> lockHardware(Hardware*& out) {
  Hardware& hw = hardwareInstance();
  std::unique_lock lock(hw.mutex);
  if (!hw.ajaLoaded) {
    hw.ajaLoaded = true;
    std::vector<AjaCardConfig> cards;
    const char* value = std::getenv("OXBRILL_SIM_AJA");
    if (!value) {
      cards = defaultAjaCards();
    } else if (std::string(value) != "none") {
      bool ok = false;
      const std::string text = readConfigFile("OXBRILL_SIM_AJA", value, &ok);
      std::string error;
      if (ok) {
        if (auto parsed = parseAjaConfig(text, &error))
          cards = *parsed;
        else
          ox::printf("[SIM] OXBRILL_SIM_AJA: %s — no simulated cards", error.c_str());
      }
    }
    for (auto& c : cards) addCard(hw, std::move(c));
  }
  if (!hw.deckLoaded) {
    hw.deckLoaded = true;
    std::vector<DeckLinkConfig> devices;
    const char* value = std::getenv("OXBRILL_SIM_DECKLINK");
    if (!value) {
      devices = defaultDeckLinkDevices();
    } else if (std::string(value) != "none") {
      bool ok = false;
      const std::string text = readConfigFile("OXBRILL_SIM_DECKLINK", value, &ok);
      std::string error;
      if (ok) {
        if (auto parsed = parseDeckLinkConfig(text, &error))
          devices = *parsed;
        else
          ox::printf("[SIM] OXBRILL_SIM_DECKLINK: %s — no simulated devices", error.c_str());
      }
    }
    // Each device starts with an empty runtime part beside its configuration.
    for (auto& d : devices) hw.decks.push_back({std::move(d), {}});
  }
  out = &hw;
  return lock;
}

// The count moves only in free run, or in record run while the camera records. With framesPerValue
// 2, each value spans two frames: from (5, false) one call gives (5, true) and the next gives (6,
// false).
TimecodeStep stepTimecode(InputRuntime& rt, TimecodeMode mode, bool recording, int framesPerValue) {
  if (mode == TimecodeMode::FreeRun || (mode == TimecodeMode::RecordRun && recording)) {
    if (framesPerValue == 2 && !rt.secondOfPair) {
      rt.secondOfPair = true;
    } else {
      ++rt.timecodeCount;
      rt.secondOfPair = false;
    }
  }
  return {rt.timecodeCount, rt.secondOfPair};
}

}  // namespace detail

using detail::Hardware;
using detail::lockHardware;

// The default card has three inputs in the default format. The second runs record-run timecode,
// and the third has no timecode and sends no record flag.
std::vector<AjaCardConfig> defaultAjaCards() {
  AjaCardConfig card;
  AjaInputConfig sdi2;
  sdi2.timecode = TimecodeMode::RecordRun;
  AjaInputConfig hdmi;
  hdmi.timecode = TimecodeMode::None;
  hdmi.sendsRecordFlag = false;
  card.inputs = {AjaInputConfig{}, sdi2, hdmi};
  return {card};
}

// Two devices; the second runs record-run timecode.
std::vector<DeckLinkConfig> defaultDeckLinkDevices() {
  DeckLinkConfig a;
  a.displayName = "Simulated DeckLink 1";
  DeckLinkConfig b;
  b.displayName = "Simulated DeckLink 2";
  b.timecode = TimecodeMode::RecordRun;
  return {a, b};
}

namespace {

using nlohmann::json;

// Three spellings each. Any other text, or a non-string that get rejects, throws, and the parse
// functions turn that into error text.
TimecodeMode timecodeModeFrom(const json& v) {
  const std::string s = v.get<std::string>();
  if (s == "free" || s == "free-run" || s == "freerun") return TimecodeMode::FreeRun;
  if (s == "record" || s == "record-run" || s == "recordrun") return TimecodeMode::RecordRun;
  if (s == "none") return TimecodeMode::None;
  throw std::runtime_error("unknown timecode mode \"" + s + "\"");
}

// An integer 0 means no signal and is accepted; any other number must be a listed format. Text is
// matched by name, with "none" and "No Signal" giving 0.
int cardFormatFrom(const json& v) {
  if (v.is_number_integer()) {
    const int id = v.get<int>();
    if (id != 0 && !cardFormat(id)) throw std::runtime_error("unknown video format " + std::to_string(id));
    return id;
  }
  const std::string s = v.get<std::string>();
  if (s == "none" || s == "No Signal") return 0;
  if (const auto* f = cardFormatNamed(s)) return f->id;
  throw std::runtime_error("unknown video format \"" + s + "\"");
}

// Leaves the field's default when the key is absent. A value of the wrong type throws from get.
template <typename T>
void take(const json& o, const char* key, T& field) {
  if (o.contains(key)) field = o.at(key).get<T>();
}

int clampCount(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// All or nothing: any exception, from parsing, a missing "cards" array or a bad value, yields
// nullopt with `error` set, not a partial list.
std::optional<std::vector<AjaCardConfig>> parseAjaConfig(const std::string& text, std::string* error) {
  try {
    const json doc = json::parse(text);
    std::vector<AjaCardConfig> cards;
    for (const auto& c : doc.at("cards")) {
      AjaCardConfig card;
      card.inputs.clear();
      take(c, "name", card.name);
      take(c, "serial", card.serial);
      take(c, "sdiInputs", card.sdiInputs);
      take(c, "hdmiInputs", card.hdmiInputs);
      take(c, "analogInputs", card.analogInputs);
      take(c, "sdiOutputs", card.sdiOutputs);
      take(c, "bidirectionalSDI", card.bidirectionalSDI);
      take(c, "maxAudioChannels", card.maxAudioChannels);
      take(c, "busy", card.busy);
      take(c, "playoutFails", card.playoutFails);
      // Out-of-range counts are clamped, not rejected: sdiInputs 100 becomes 64, and -1 becomes 0.
      card.sdiInputs = clampCount(card.sdiInputs, 0, 64);
      card.hdmiInputs = clampCount(card.hdmiInputs, 0, 64);
      card.analogInputs = clampCount(card.analogInputs, 0, 64);
      card.sdiOutputs = clampCount(card.sdiOutputs, 0, 64);
      card.maxAudioChannels = clampCount(card.maxAudioChannels, 0, 16);
      if (c.contains("outputFormats"))
        for (const auto& f : c.at("outputFormats")) card.outputFormats.push_back(cardFormatFrom(f));
      if (c.contains("inputs")) {
        for (const auto& i : c.at("inputs")) {
          AjaInputConfig in;
          if (i.contains("format")) in.format = cardFormatFrom(i.at("format"));
          if (i.contains("timecode")) in.timecode = timecodeModeFrom(i.at("timecode"));
          take(i, "recordFlag", in.sendsRecordFlag);
          take(i, "recording", in.cameraRecording);
          take(i, "stopsAfterFrames", in.stopsAfterFrames);
          take(i, "ppm", in.ppm);
          card.inputs.push_back(in);
        }
      }
      cards.push_back(std::move(card));
    }
    return cards;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// Devices without displayName are named by position from 1, so the third becomes "Simulated
// DeckLink 3". Any range or mode error rejects the whole file.
std::optional<std::vector<DeckLinkConfig>> parseDeckLinkConfig(const std::string& text, std::string* error) {
  try {
    const json doc = json::parse(text);
    std::vector<DeckLinkConfig> devices;
    int n = 0;
    for (const auto& d : doc.at("devices")) {
      DeckLinkConfig dev;
      dev.displayName = "Simulated DeckLink " + std::to_string(++n);
      take(d, "displayName", dev.displayName);
      take(d, "modelName", dev.modelName);
      take(d, "capture", dev.supportsCapture);
      take(d, "playback", dev.supportsPlayback);
      take(d, "locked", dev.locked);
      take(d, "rgb444", dev.rgb444);
      take(d, "recordTrigger", dev.embedsRecTrigger);
      take(d, "recording", dev.cameraRecording);
      take(d, "busy", dev.busy);
      take(d, "maxAudioChannels", dev.maxAudioChannels);
      take(d, "stopsAfterFrames", dev.stopsAfterFrames);
      take(d, "ppm", dev.ppm);
      take(d, "restartEveryFrames", dev.restartEveryFrames);
      take(d, "restartBreakFrames", dev.restartBreakFrames);
      take(d, "flashEveryFrames", dev.flashEveryFrames);
      // A pace no crystal keeps, or a break of a day, is no setting.
      if (std::abs(dev.ppm) > 10000) throw std::runtime_error("ppm beyond ±10000");
      // restartBreakFrames must lie within 0 to 100000 frame times.
      if (dev.restartEveryFrames < 0 || dev.flashEveryFrames < 0 || dev.restartBreakFrames < 0 ||
          dev.restartBreakFrames > 100000)
        throw std::runtime_error("restartEveryFrames, restartBreakFrames and flashEveryFrames are counts of frames");
      if (d.contains("mode")) {
        const auto* m = displayModeNamed(d.at("mode").get<std::string>());
        if (!m) throw std::runtime_error("unknown display mode \"" + d.at("mode").get<std::string>() + "\"");
        dev.mode = m->code;
      }
      if (d.contains("timecode")) dev.timecode = timecodeModeFrom(d.at("timecode"));
      devices.push_back(std::move(dev));
    }
    return devices;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// lockHardware loads the environment's configuration first if it has not yet loaded, so the loaded
// flags are set and a later first access cannot overwrite these cards.
void setAjaCards(std::vector<AjaCardConfig> cards) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  hw->cards.clear();
  for (auto& c : cards) detail::addCard(*hw, std::move(c));
}

void setDeckLinkDevices(std::vector<DeckLinkConfig> devices) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  hw->decks.clear();
  for (auto& d : devices) hw->decks.push_back({std::move(d), {}});
}

// `change` runs with the hardware mutex held. Calling any of these functions from inside it would
// try to lock the same std::mutex again.
bool updateAjaCard(int card, const std::function<void(AjaCardConfig&)>& change) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (card < 0 || card >= int(hw->cards.size())) return false;
  change(hw->cards[card].config);
  return true;
}

// An input index past the list, up to 63, grows the list with defaults: input 3 on a one-entry
// list resizes it to four.
bool updateAjaInput(int card, int input, const std::function<void(AjaInputConfig&)>& change) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (card < 0 || card >= int(hw->cards.size()) || input < 0 || input >= 64) return false;
  auto& inputs = hw->cards[card].config.inputs;
  if (int(inputs.size()) <= input) inputs.resize(input + 1);
  change(inputs[input]);
  return true;
}

void burstAjaInput(int card, int input, int count) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (card >= 0 && card < int(hw->cards.size())) hw->cards[card].inputs[input].burst = count;
}

bool updateDeckLink(int device, const std::function<void(DeckLinkConfig&)>& change) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (device < 0 || device >= int(hw->decks.size())) return false;
  change(hw->decks[device].config);
  return true;
}

int ajaCardCount() {
  Hardware* hw;
  auto lock = lockHardware(hw);
  return int(hw->cards.size());
}

std::optional<AjaCardConfig> ajaCard(int card) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (card < 0 || card >= int(hw->cards.size())) return std::nullopt;
  return hw->cards[card].config;
}

int deckLinkDeviceCount() {
  Hardware* hw;
  auto lock = lockHardware(hw);
  return int(hw->decks.size());
}

std::optional<DeckLinkConfig> deckLinkDevice(int device) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (device < 0 || device >= int(hw->decks.size())) return std::nullopt;
  return hw->decks[device].config;
}

// An unknown card yields a default-constructed state.
AjaCardState ajaCardState(int card) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (card < 0 || card >= int(hw->cards.size())) return {};
  return hw->cards[card].state;
}

// ---- Pacing ----------------------------------------------------------------

namespace {

// taken counts the ticks a thread has begun. completed catches up to it when the thread next calls
// waitTick.
struct Consumer {
  int64_t taken = 0;      // ticks this consumer has started
  int64_t completed = 0;  // ticks it has finished
};

// granted counts the ticks advanceFrames has released. Consumers are keyed by the id each
// PacedConsumer receives from nextId.
struct Pacing {
  std::mutex mutex;
  std::condition_variable cv;
  bool stepped = false;
  int64_t granted = 0;
  int nextId = 1;
  std::map<int, Consumer> consumers;
};

Pacing& pacing() {
  static Pacing* p = new Pacing;
  return *p;
}

// In stepped mode time is a virtual value, seeded from the system clock on entering stepped mode
// and moved only by advance. Otherwise it is the system clock.
class SimClock final : public HostClock {
 public:
  double now() const override {
    if (stepped_.load()) return virtual_.load();
    return systemClock().now();
  }
  void setStepped(bool s) {
    // The virtual time is stored before the flag, so a reader that sees stepped already reads the
    // seeded value, not 0.
    if (s) virtual_.store(systemClock().now());
    stepped_.store(s);
  }
  // advanceFrames calls this with the pacing mutex held.
  void advance(double dt) { virtual_.store(virtual_.load() + dt); }

 private:
  std::atomic<bool> stepped_{false};
  std::atomic<double> virtual_{0};
};

SimClock& simClock() {
  static SimClock* c = new SimClock;
  return *c;
}

// The longest a waiting thread sleeps, so that a stop request or a mode switch is noticed within
// about 20 ms.
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

void setStepped(bool stepped) {
  auto& p = pacing();
  {
    std::lock_guard lock(p.mutex);
    p.stepped = stepped;
    // Switching either way marks every consumer as caught up with granted. Ticks granted before
    // the switch are then neither delivered nor waited for.
    for (auto& [id, c] : p.consumers) c.completed = c.taken = p.granted;
  }
  simClock().setStepped(stepped);
  p.cv.notify_all();
}

bool isStepped() {
  auto& p = pacing();
  std::lock_guard lock(p.mutex);
  return p.stepped;
}

HostClock& clock() { return simClock(); }

int pacedConsumerCount() {
  auto& p = pacing();
  std::lock_guard lock(p.mutex);
  return int(p.consumers.size());
}

// Each step moves the clock, grants one tick and waits until every registered consumer has
// completed it. After 20 s without that, it logs and returns false, leaving the remaining steps
// undone.
bool advanceFrames(int frames, double secondsPerFrame) {
  auto& p = pacing();
  for (int i = 0; i < frames; ++i) {
    std::unique_lock lock(p.mutex);
    simClock().advance(secondsPerFrame);
    ++p.granted;
    p.cv.notify_all();
    const bool done = p.cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [id, c] : p.consumers)
        if (c.completed < p.granted) return false;
      return true;
    });
    if (!done) {
      ox::printLine("[SIM] a capture thread did not finish its frame in time");
      return false;
    }
  }
  return true;
}

// A new consumer starts level with granted, so it owes no earlier ticks, and advanceFrames does
// not wait for it until the next grant.
PacedConsumer::PacedConsumer() {
  auto& p = pacing();
  std::lock_guard lock(p.mutex);
  id_ = p.nextId++;
  p.consumers[id_] = {p.granted, p.granted};
}

PacedConsumer::~PacedConsumer() {
  auto& p = pacing();
  {
    std::lock_guard lock(p.mutex);
    p.consumers.erase(id_);
  }
  // Wakes advanceFrames so it rechecks its condition without this consumer.
  p.cv.notify_all();
}

bool PacedConsumer::waitTick(double framePeriod, const std::atomic<bool>& stop) {
  auto& p = pacing();
  std::unique_lock lock(p.mutex);
  auto& me = p.consumers[id_];
  // Calling again means the previous tick is done; this is what advanceFrames waits for.
  me.completed = me.taken;
  p.cv.notify_all();
  while (!stop.load()) {
    if (p.stepped) {
      // One tick per call, so after advanceFrames grants three ticks a thread returns three times
      // before it waits again.
      if (p.granted > me.taken) {
        ++me.taken;
        return true;
      }
      p.cv.wait_for(lock, kPoll);
      continue;
    }
    const double now = systemClock().now();
    // The first call, or one more than two periods late, restarts the deadlines from now. With a
    // 0.04 s period, a deadline of 10.00 and now 10.09, the deadline resets to 10.09, the call
    // returns, and the next deadline is 10.13.
    if (nextDeadline_ == 0 || now - nextDeadline_ > 2 * framePeriod) nextDeadline_ = now;
    if (now >= nextDeadline_) {
      nextDeadline_ += framePeriod;
      return true;
    }
    // The sleep is capped at 20 ms, so a stop request or a switch to stepped mode is seen
    // promptly.
    const double wait = std::min(nextDeadline_ - now, 0.02);
    p.cv.wait_for(lock, std::chrono::duration<double>(wait));
  }
  return false;
}

}  // namespace ox::sim
