/*
 * Simulates one opened card handle over the shared simulated hardware. Each method takes the
 * hardware lock and finds its card by index and id, then reads or changes that card's shared
 * state; the capture and playout rings belong to the handle itself. Capture runs bindChannel,
 * autoCirculateInitForInput and autoCirculateStart, then loops waitForInputVerticalInterrupt,
 * which queues one frame per elapsed interrupt, and autoCirculateTransfer, which takes the oldest
 * frame and fills its picture, timecode and audio. Playout runs playoutInit and playoutStart, then
 * playoutTransfer queues frames and each waitForOutputVerticalInterrupt puts the oldest one on
 * air.
 */
#include "bridges/sim/sim_aja_card.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_internal.h"
#include "bridges/sim/sim_signal.h"

namespace ox::sim {

using detail::Hardware;
using detail::lockHardware;

namespace {
// Converts the simulation clock's seconds to nanoseconds, rounded to the nearest one.
int64_t clockNs() { return std::llround(clock().now() * 1e9); }

// Input index for a source on a card with this many inputs of each kind.
int inputIndexFor(const AjaCardConfig& c, int source) {
  // Inputs are ordered SDI first, then HDMI, then the single analog input, with counts capped at 8
  // and 4. For example, with 4 SDI and 2 HDMI inputs, source 2 (HDMI 2) maps to 4+1=5, analog maps
  // to 6, and source 10 (SDI 6) maps to -1.
  const int sdi = std::min(c.sdiInputs, 8), hdmi = std::min(c.hdmiInputs, 4);
  if (source >= kSourceSDI1 && source < kSourceSDI1 + sdi) return source - kSourceSDI1;
  if (source >= kSourceHDMI1 && source < kSourceHDMI1 + hdmi) return sdi + source - kSourceHDMI1;
  if (source == kSourceAnalog && c.analogInputs > 0) return sdi + hdmi;
  return -1;
}

// Any out-of-range index, including the -1 from inputIndexFor, yields a default-constructed
// config.
AjaInputConfig inputConfig(const AjaCardConfig& c, int input) {
  if (input >= 0 && input < int(c.inputs.size())) return c.inputs[input];
  return {};
}

// The format a channel captures at: the one programmed for it, kept by the
// card per channel whenever it was set, else the source's own. 0: none.
int capturedFormat(const detail::CardEntry& card, int channel, int source) {
  // A programmed channel format counts only if cardFormat recognises it; otherwise the source's
  // configured format is used.
  if (channel >= 0 && channel < int(card.state.channelFormats.size()))
    if (const CardFormat* f = cardFormat(card.state.channelFormats[channel])) return f->id;
  const int input = inputIndexFor(card.config, source);
  if (input < 0) return 0;
  const CardFormat* f = cardFormat(inputConfig(card.config, input).format);
  return f ? f->id : 0;
}

// The RP188 words of a frame; the second frame of a pair (rates above 30)
// carries the pair flag: bit 27 of the low word at a 30-frame base, bit 59
// (27 of the high word) at 25.
CardTimecode cardTimecode(const TimecodeValue& tc, int frameBase, bool secondOfPair, uint32_t dbb) {
  CardTimecode words{timecodeLowWord(tc), timecodeHighWord(tc), dbb};
  // For example, at base 30 the low word gets 0x08000000 set; at base 25 the same bit is set in
  // the high word.
  if (secondOfPair) (frameBase == 25 ? words.high : words.low) |= 1u << 27;
  return words;
}
}  // namespace

// Returns null for an out-of-range index; openCount rises here and falls in the destructor.
std::unique_ptr<AjaCardSim> AjaCardSim::open(int index) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (index < 0 || index >= int(hw->cards.size())) return nullptr;
  auto& card = hw->cards[index];
  ++card.state.openCount;
  // The config is copied at open. Methods that need the live config go through entry() instead.
  return std::unique_ptr<AjaCardSim>(new AjaCardSim(index, card.id, card.config));
}

AjaCardSim::AjaCardSim(int index, uint64_t cardId, AjaCardConfig config)
    : index_(index), cardId_(cardId), config_(std::move(config)) {}

detail::CardEntry* AjaCardSim::entry(Hardware* hw) const { return detail::cardEntry(hw, index_, cardId_); }

AjaCardSim::~AjaCardSim() {
  pacer_.reset();
  outPacer_.reset();
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* card = entry(hw)) {
    auto& st = card->state;
    --st.openCount;
    // streamHolders is decremented only if this handle still holds the stream, so it stays
    // balanced with acquireStream.
    if (holdsStream_) --st.streamHolders;
  }
}

bool AjaCardSim::isDeviceReady() const {
  Hardware* hw;
  auto lock = lockHardware(hw);
  const auto* card = entry(hw);
  return card && card->config.ready;
}

int AjaCardSim::inputIndexOf(int source) const { return inputIndexFor(config_, source); }

int AjaCardSim::inputVideoFormat(int source) const {
  Hardware* hw;
  auto lock = lockHardware(hw);
  const auto* card = entry(hw);
  if (!card) return 0;
  const auto& c = card->config;
  const int input = inputIndexFor(c, source);
  if (input < 0) return 0;
  return inputConfig(c, input).format;
}

// The app code is ignored. Repeated acquires by one handle count once in streamHolders.
bool AjaCardSim::acquireStream(uint32_t) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  auto* card = entry(hw);
  if (!card || card->config.busy) return false;
  if (!holdsStream_) ++card->state.streamHolders;
  holdsStream_ = true;
  return true;
}

void AjaCardSim::releaseStream(uint32_t) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* card = entry(hw); card && holdsStream_) --card->state.streamHolders;
  holdsStream_ = false;
}

int AjaCardSim::everyFrameServices() const {
  Hardware* hw;
  auto lock = lockHardware(hw);
  const auto* card = entry(hw);
  return card ? card->state.everyFrameTaskMode : 0;
}

void AjaCardSim::setEveryFrameServices(int mode) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* card = entry(hw)) card->state.everyFrameTaskMode = mode;
}

bool AjaCardSim::multiFormatMode() const {
  Hardware* hw;
  auto lock = lockHardware(hw);
  const auto* card = entry(hw);
  return card && card->state.multiFormat;
}

void AjaCardSim::setMultiFormatMode(bool on) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* card = entry(hw)) card->state.multiFormat = on;
}

void AjaCardSim::setReferenceFreeRun() {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* card = entry(hw)) card->state.reference = 0;
}

void AjaCardSim::setVideoFormat(int format, int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  auto* card = entry(hw);
  if (card && channel >= 0 && channel < 8) card->state.channelFormats[channel] = format;
}

void AjaCardSim::setSDITransmitEnable(int channel, bool transmit) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  auto* card = entry(hw);
  // The transmit setting is recorded only on cards with bidirectional SDI.
  if (card && channel >= 0 && channel < 8 && card->config.bidirectionalSDI) card->state.sdiTransmit[channel] = transmit;
}

void AjaCardSim::bindChannel(int channel, int source) {
  channel_ = channel;
  source_ = source;
}

// Accepts only the channel given to bindChannel. It empties the ring so that every run starts with
// no frames.
bool AjaCardSim::autoCirculateInitForInput(int channel, bool withAudio) {
  if (channel != channel_) return false;
  initialised_ = true;
  withAudio_ = withAudio;
  ring_.clear();
  return true;
}

bool AjaCardSim::autoCirculateStart(int channel) {
  // Start requires a prior init. Clearing nextInterrupt_ makes the first wait schedule interrupts
  // from the current time.
  if (channel != channel_ || !initialised_) return false;
  running_ = true;
  nextInterrupt_ = 0;
  heldInterrupts_ = 0;
  if (!pacer_) pacer_ = std::make_unique<PacedConsumer>();
  return true;
}

void AjaCardSim::autoCirculateStop(int channel) {
  if (channel != channel_) return;
  running_ = false;
  // Stop also clears initialised_, so a later start needs another init first.
  initialised_ = false;
  ring_.clear();
}

CardStatus AjaCardSim::autoCirculateGetStatus(int channel) const {
  // framesDropped_ is never reset by start or stop; it accumulates over the handle's life.
  if (channel != channel_ || !running_) return {0, 0, framesDropped_};
  // A host that sleeps sees nothing new; the card keeps one frame being
  // written besides the captured ones.
  const int captured = heldInterrupts_ > 0 ? 0 : int(ring_.size());
  // For example, 3 captured frames report a buffer level of 4, and an empty ring reports 0.
  return {5, captured > 0 ? captured + 1 : 0, framesDropped_};
}

bool AjaCardSim::waitForInputVerticalInterrupt(int channel, const std::atomic<bool>& stop) {
  if (channel != channel_) return false;
  if (!pacer_) pacer_ = std::make_unique<PacedConsumer>();
  // The channel's frame period; 25 fps only while it has no format at all
  // (then no frame comes either).
  double period = 0.04;
  {
    Hardware* hw;
    auto lock = lockHardware(hw);
    if (const auto* entered = entry(hw)) {
      const auto& card = *entered;
      // The period is rateDen/rateNum stretched by the input's ppm. For example, 1001/30000 at 100
      // ppm gives about 0.033337 s.
      if (const CardFormat* f = cardFormat(capturedFormat(card, channel_, source_)))
        period = double(f->rateDen) / f->rateNum * (1 + inputConfig(card.config, inputIndexFor(card.config, source_)).ppm * 1e-6);
    }
  }
  // waitTick returns false only when stop is requested.
  if (!pacer_->waitTick(period, stop)) return false;
  // While not running, the tick is consumed and nothing is captured.
  if (!running_) return true;
  // The interrupts since the last wait, each at its own time on the input's
  // pace: in real time every one that came, the ones this thread slept
  // through included; stepped, every one the stepped clock has passed.
  std::vector<double> interrupts;
  double now = clock().now();
  // On the first wait, or after a gap of more than 60 s, the schedule restarts from now, so a long
  // pause does not produce a huge backlog of frames.
  if (nextInterrupt_ == 0 || now - nextInterrupt_ > 60) nextInterrupt_ = now;
  // A tick ahead of the next interrupt waits for it: a card hands over no
  // frame before its time, and a host whose ticks fell out of step with the
  // card's after a stall still gets each frame at its time.
  if (!isStepped() && nextInterrupt_ > now && nextInterrupt_ - now <= period) {
    while (now < nextInterrupt_ && !stop.load()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(nextInterrupt_ - now));
      now = clock().now();
    }
  }
  // The stepped clock gets 1 µs of slack, so a step landing on an interrupt time still counts it
  // despite rounding.
  const double early = isStepped() ? 1e-6 : 0;
  // For example, with period 0.04, nextInterrupt_ 10.00 and now 10.09, this records 10.00, 10.04
  // and 10.08 and leaves the next interrupt at 10.12.
  while (nextInterrupt_ <= now + early) {
    interrupts.push_back(nextInterrupt_);
    nextInterrupt_ += period;
  }
  // Each passed interrupt uses up one held interrupt, floored at zero. While any remain, the
  // status reports no frames and transfer refuses.
  if (heldInterrupts_ > 0) heldInterrupts_ = std::max(0, heldInterrupts_ - int(interrupts.size()));
  Hardware* hw;
  auto lock = lockHardware(hw);
  auto* entered = entry(hw);
  // If the card was removed, the interrupts are consumed but nothing is captured.
  if (!entered) return true;
  auto& card = *entered;
  const int input = inputIndexFor(card.config, source_);
  const AjaInputConfig in = inputConfig(card.config, input);
  auto& rt = card.inputs[input];
  // A burst is one-shot: a burst of N holds the next N-1 interrupts, and then the burst is
  // cleared.
  if (rt.burst > 1) {
    // The host sleeps through the next interrupts and then takes their frames at once.
    heldInterrupts_ = rt.burst - 1;
    rt.burst = 0;
  }
  const int format = capturedFormat(card, channel_, source_);
  const CardFormat* f = cardFormat(format);
  // With no format, the schedule still advances but no frame is captured.
  if (!f) return true;
  const int framesPerValue = timecodeFramesPerValue(double(f->rateNum) / f->rateDen);
  for (double at : interrupts) {
    // Frames skipped here (no signal, stalled, or past the stop count) do not count as dropped and
    // do not advance the frame number or timecode.
    if (in.format == 0 || in.stalled || (in.stopsAfterFrames > 0 && rt.frameNumber >= in.stopsAfterFrames)) continue;
    // When the ring is full, the newest frame is lost and the older queued ones are kept.
    if (ring_.size() >= kRingFrames) {
      ++framesDropped_;  // no room in the ring: the frame is lost
      continue;
    }
    Captured c;
    c.stampNs = std::llround(at * 1e9);
    c.format = format;
    const auto tc = detail::stepTimecode(rt, in.timecode, in.cameraRecording, framesPerValue);
    c.timecodeCount = tc.count;
    c.secondOfPair = tc.secondOfPair;
    // The audio sample count is taken from the frame number before it increments; audioSample then
    // runs on continuously across frames. Frame numbers start at 1.
    c.audioSamples = audioSamplesInFrame(rt.frameNumber, f->rateNum, f->rateDen);
    c.frameNumber = ++rt.frameNumber;
    c.audioSample = rt.audioSample;
    rt.audioSample += c.audioSamples;
    ring_.push_back(c);
  }
  return true;
}

bool AjaCardSim::autoCirculateTransfer(int channel, uint8_t* video, size_t videoSize, int width, int height,
                                       int bytesPerRow, int32_t* audio, size_t audioSize, CardTransfer* out) {
  // Held interrupts block transfers as well, so a sleeping host takes nothing until they run out.
  if (channel != channel_ || !running_ || ring_.empty() || heldInterrupts_ > 0) return false;
  // The frame is popped before the lock is taken, so if the card is gone this frame is lost and
  // false is returned.
  const Captured frame = ring_.front();
  ring_.pop_front();
  AjaInputConfig in;
  {
    Hardware* hw;
    auto lock = lockHardware(hw);
    const auto* entered = entry(hw);
    if (!entered) return false;
    const auto& card = *entered;
    in = inputConfig(card.config, inputIndexFor(card.config, source_));
  }
  const CardFormat* f = cardFormat(frame.format);
  // When the frame's format is unknown, the timecode base falls back to 25.
  const int base = timecodeFrameBase(f ? double(f->rateNum) / f->rateDen : 25.0);
  const TimecodeValue tc = timecodeFromCount(kTimecodeStartSeconds * base + frame.timecodeCount, base);
  // The picture is drawn only when the buffer is large enough; the transfer still succeeds either
  // way.
  if (video && size_t(bytesPerRow) * height <= videoSize)
    drawTestPicture(video, width, height, bytesPerRow, false, frame.frameNumber,
                    in.timecode == TimecodeMode::None ? std::string("--:--:--:--") : timecodeText(tc));
  *out = CardTransfer{};
  // out was reset just above, so timecode words that are not set stay 0xFFFFFFFF and audioBytes
  // stays 0.
  out->frameStampNs = frame.stampNs;
  out->currentStampNs = clockNs();
  if (in.timecode != TimecodeMode::None) {
    out->vitc1 = cardTimecode(tc, base, frame.secondOfPair, in.dbb);
    // LTC carries the same words as VITC1.
    out->ltc = out->vitc1;
  }
  // SDI sources are 5 through 12. Only they carry embedded audio here.
  const bool sdi = source_ >= kSourceSDI1 && source_ < kSourceInvalid;
  if (withAudio_ && sdi && audio && audioChannels_ > 0) {
    // Each sample is a 4-byte int32. For example, 1920 samples × 8 channels × 4 = 61440 bytes.
    const size_t bytes = size_t(frame.audioSamples) * audioChannels_ * 4;
    // If the audio buffer is too small, audio is left out and audioBytes stays 0.
    if (bytes <= audioSize) {
      fillTone(audio, frame.audioSamples, audioChannels_, frame.audioSample);
      out->audioBytes = uint32_t(bytes);
    }
  }
  // The register value is latched at each transfer: bit 0x100 is set while a record flag is sent.
  lastRegister_ = ((in.sendsRecordFlag && in.cameraRecording) || in.recordFlagStuck) ? 0x100u : 0u;
  return true;
}

bool AjaCardSim::readRegister(int reg, uint32_t* value) const {
  // Only register 109 is readable; it returns the value latched by the last transfer.
  if (reg != 109 || !value) return false;
  *value = lastRegister_;
  return true;
}

// ---- Output ---------------------------------------------------------------

namespace {
// Returns null when the card is missing or the channel is outside 0..7.
AjaSdiOutputState* sdiOutput(detail::CardEntry* card, int channel) {
  if (!card || channel < 0 || channel >= 8) return nullptr;
  return &card->state.outputs[channel];
}
}  // namespace

void AjaCardSim::setReferenceToInput(int source) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  // The reference is stored as 1 + source, which keeps 0 meaning free run.
  if (auto* card = entry(hw)) card->state.reference = 1 + source;
}

void AjaCardSim::enableOutputChannel(int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* o = sdiOutput(entry(hw), channel)) o->enabled = true;
}

void AjaCardSim::setFrameBufferYUV(int channel, int bytesPerRow) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* o = sdiOutput(entry(hw), channel)) {
    o->frameBufferYUV = true;
    o->bytesPerRow = bytesPerRow;
  }
}

void AjaCardSim::routeFrameBufferToSDI(int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* o = sdiOutput(entry(hw), channel)) {
    o->routedFrameBuffer = true;
    o->routedInputSource = -1;
  }
}

void AjaCardSim::routeInputToSDI(int source, int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* o = sdiOutput(entry(hw), channel)) {
    o->routedFrameBuffer = false;
    o->routedInputSource = source;
  }
}

void AjaCardSim::disconnectSDI(int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (auto* o = sdiOutput(entry(hw), channel)) {
    o->routedFrameBuffer = false;
    o->routedInputSource = -1;
    o->playing = false;
  }
}

bool AjaCardSim::playoutInit(int channel, int frames) {
  // A ring needs at least 2 frames. Init stops any running playout and discards queued frames, but
  // it does not clear the output's playing flag.
  if (channel < 0 || channel >= 8 || frames < 2) return false;
  Hardware* hw;
  auto lock = lockHardware(hw);
  outChannel_ = channel;
  outFrames_ = frames;
  outRunning_ = false;
  outRing_.clear();
  return true;
}

bool AjaCardSim::playoutStart(int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  // Start requires a matching init. A card configured with playoutFails refuses it.
  if (channel != outChannel_ || outFrames_ == 0) return false;
  auto* card = entry(hw);
  if (!card || card->config.playoutFails) return false;
  outRunning_ = true;
  if (auto* o = sdiOutput(card, channel)) o->playing = true;
  lock.unlock();
  // Joins the pacing now, so that stepped tests can drive it at once.
  if (!outPacer_) outPacer_ = std::make_unique<PacedConsumer>();
  return true;
}

void AjaCardSim::playoutStop(int channel) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (channel != outChannel_) return;
  outRunning_ = false;
  // Queued frames are discarded, while the frame on air stays where it is.
  outRing_.clear();
  if (auto* o = sdiOutput(entry(hw), channel)) o->playing = false;
}

AjaCardSim::PlayoutStatus AjaCardSim::playoutStatus(int channel) const {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (channel != outChannel_ || !outRunning_) return {};
  // frameCount is the ring's capacity from init; bufferLevel is the number of frames queued.
  return {true, outFrames_, int(outRing_.size()), outDropped_};
}

bool AjaCardSim::playoutTransfer(int channel, const uint8_t* data, size_t size) {
  // The copy is made before the lock is taken and is simply discarded if the transfer is refused.
  auto frame = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  Hardware* hw;
  auto lock = lockHardware(hw);
  // The ring holds at most outFrames_ frames; a full ring refuses the frame rather than
  // overwriting one.
  if (channel != outChannel_ || !outRunning_ || int(outRing_.size()) >= outFrames_) return false;
  outRing_.push_back(std::move(frame));
  if (auto* o = sdiOutput(entry(hw), channel)) ++o->framesTransferred;
  return true;
}

bool AjaCardSim::waitForOutputVerticalInterrupt(int channel, const std::atomic<bool>& stop) {
  if (!outPacer_) outPacer_ = std::make_unique<PacedConsumer>();
  double period = 0.04;
  {
    Hardware* hw;
    auto lock = lockHardware(hw);
    if (channel != outChannel_) return false;
    // The output period comes from the channel's programmed format with no ppm stretch, unlike the
    // input side; an unknown format keeps 0.04 s.
    if (const auto* card = entry(hw); card && channel >= 0 && channel < 8)
      if (const CardFormat* f = cardFormat(card->state.channelFormats[channel]))
        period = double(f->rateDen) / f->rateNum;
  }
  if (!outPacer_->waitTick(period, stop)) return false;
  Hardware* hw;
  auto lock = lockHardware(hw);
  // A tick that arrives after a stop is consumed without playing anything.
  if (!outRunning_) return true;
  // The card plays one frame per interrupt; an empty ring repeats the last.
  std::shared_ptr<const std::vector<uint8_t>> next;
  if (!outRing_.empty()) {
    next = std::move(outRing_.front());
    outRing_.erase(outRing_.begin());
  } else {
    // On an empty ring, framesPlayed still counts the interrupt and onAir keeps showing the
    // previous frame.
    ++outDropped_;
  }
  if (auto* o = sdiOutput(entry(hw), channel)) {
    ++o->framesPlayed;
    if (next) o->onAir = std::move(next);
  }
  return true;
}

}  // namespace ox::sim
