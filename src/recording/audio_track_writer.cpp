/*
 * Converts incoming sound blocks to 48 kHz 16-bit stereo and passes them, in order, to a
 * MovieWriter's audio input. Each append converts its block, stamps it with placeBlock, then calls
 * handOver. handOver first drains the waiting queue, so a block goes straight to the writer only
 * when nothing waits. Otherwise it queues while fewer than kMaxWaitingSeconds of frames wait, and
 * past that it is counted as lost. markFinished must come last: it forces out every waiting block
 * before finishing the input.
 */
#include "recording/audio_track_writer.h"

#include <algorithm>
#include <vector>

namespace ox {

std::unique_ptr<AudioTrackWriter> AudioTrackWriter::make(MovieWriter& writer) {
  if (!writer.addAudioInput()) return nullptr;
  return std::unique_ptr<AudioTrackWriter>(new AudioTrackWriter(writer));
}

MediaTime AudioTrackWriter::placeBlock(int frames, MediaTime time) {
  if (!startTime_) startTime_ = time;
  // Only the first block's time counts: after 96000 frames a block lands 2 s past the start,
  // whatever time it brought.
  const MediaTime blockTime = *startTime_ + MediaTime::make(samplesWritten_, 48000);
  samplesWritten_ += frames;
  return blockTime;
}

void AudioTrackWriter::append(const int32_t* samples, int byteCount, int channelCount, MediaTime videoTime) {
  if (channelCount <= 0 || !samples) return;
  // Four bytes per sample: 3840 bytes of 2 channels give 480 frames, and a partial trailing frame
  // is ignored.
  const int frames = byteCount / (channelCount * 4);
  if (frames < 1) return;
  const MediaTime at = placeBlock(frames, videoTime);
  // Keep the upper 16 bits of channels 1 and 2; mono goes to both sides.
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int32_t* f = samples + static_cast<size_t>(i) * channelCount;
    out[2 * i] = static_cast<int16_t>(f[0] >> 16);
    out[2 * i + 1] = static_cast<int16_t>((channelCount > 1 ? f[1] : f[0]) >> 16);
  }
  handOver({std::move(out), frames, at});
}

void AudioTrackWriter::appendStereo16(const int16_t* samples, int byteCount, int frames, MediaTime time) {
  if (frames <= 0) return;
  const MediaTime at = placeBlock(frames, time);
  // Capped at frames*2 values, so extra bytes are ignored and a negative byteCount copies nothing.
  const size_t values = std::min(static_cast<size_t>(std::max(byteCount, 0)) / 2, static_cast<size_t>(frames) * 2);
  // A short block is padded with silence so the track stays continuous.
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
  if (samples) std::copy(samples, samples + values, out.begin());
  handOver({std::move(out), frames, at});
}

void AudioTrackWriter::handOver(Block block) {
  handOverWaiting(false);
  if (waiting_.empty() && writer_.isAudioReadyForMoreData()) {
    give(block);
    return;
  }
  // At 5 s the bound is 240000 frames.
  if (double(waitingFrames_ + block.frames) > kMaxWaitingSeconds * 48000) {
    lose(block);  // the newest goes, as a picture the full writer refuses does
    return;
  }
  waitingFrames_ += block.frames;
  waiting_.push_back(std::move(block));
}

void AudioTrackWriter::handOverWaiting(bool evenIfFull) {
  while (!waiting_.empty() && (evenIfFull || writer_.isAudioReadyForMoreData())) {
    Block block = std::move(waiting_.front());
    waiting_.pop_front();
    waitingFrames_ -= block.frames;
    give(block);
  }
}

void AudioTrackWriter::give(Block& block) {
  // Copied first, because the samples are moved into appendAudio and lose needs the frame count.
  const int frames = block.frames;
  const MediaTime at = block.at;
  // A writer that failed (its drive) takes nothing more.
  if (!writer_.appendAudio(std::move(block.samples), frames, at)) lose(Block{{}, frames, at});
}

void AudioTrackWriter::lose(const Block& block) {
  ++droppedPackets_;
  samplesLost_ += block.frames;
}

void AudioTrackWriter::markFinished() {
  handOverWaiting(true);
  writer_.markAudioFinished();
}

}  // namespace ox
