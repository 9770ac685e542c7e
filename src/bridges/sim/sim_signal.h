#pragma once
// What a simulated camera sends: the test picture, timecode and tone audio.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ox::sim {

// Timecode as a running frame count at a whole-number frame base.
struct TimecodeValue {
  int hours, minutes, seconds, frames;
};
TimecodeValue timecodeFromCount(int64_t count, int frameBase);
std::string timecodeText(const TimecodeValue& tc);  // "HH:MM:SS:FF"
// SMPTE 12M words: low = frames and seconds, high = minutes and hours.
uint32_t timecodeLowWord(const TimecodeValue& tc);
uint32_t timecodeHighWord(const TimecodeValue& tc);
// One BCD byte each, hours in the most significant byte.
uint32_t timecodeBCD(const TimecodeValue& tc);
// Frame base for a rate: the rate rounded, halved above 30 (720p60 counts 30).
int timecodeFrameBase(double fps);
// Frames that show one timecode value: two above 30 frames a second (a frame
// pair, its second frame flagged), else one. The count is non-drop at every
// rate.
int timecodeFramesPerValue(double fps);
// Sample frames of 48 kHz audio that frame `frame` (counted from 0) carries at
// rateNum / rateDen frames a second: the frame's share of the running total,
// so whole runs never drift (29.97 gives 1602, 1601, 1602, 1601, 1602).
int audioSamplesInFrame(int64_t frame, int64_t rateNum, int64_t rateDen);
// The timecode a camera starts at: 01:00:00:00.
constexpr int64_t kTimecodeStartSeconds = 3600;

// Draws the moving test picture with the frame number and the timecode burnt
// in. `yuv422`: bytes Cb, Y0, Cr, Y1 (video range); otherwise A, R, G, B.
void drawTestPicture(uint8_t* dst, int width, int height, int bytesPerRow, bool yuv422, int64_t frameNumber,
                     const std::string& label);

// The same pictures, one after another, kept in a buffer of its own: a frame
// repaints only what the last one drew over the bars (the box and the text),
// as a card's frame store changes only where the picture does.
class TestPictureStream {
 public:
  // The frame's bytes (bytesPerRow x height), valid until the next call.
  const uint8_t* draw(int width, int height, int bytesPerRow, bool yuv422, int64_t frameNumber,
                      const std::string& label);

  struct Rect {
    int x0, y0, x1, y1;
  };

 private:
  std::vector<uint8_t> buffer_;
  std::shared_ptr<const std::vector<uint8_t>> background_;  // the bars of buffer_'s raster
  int width_ = 0, height_ = 0, bytesPerRow_ = 0;
  bool yuv_ = false;
  std::vector<Rect> drawn_;  // what the picture in buffer_ holds over the bars
};

// CPU time all threads have spent drawing test pictures and tone so far: what
// a real card does in hardware, left out of the capture path's own cost.
double signalCpuSeconds();

// Interleaved signed 32-bit tone (1 kHz, -20 dBFS) continuing at `firstSample`.
void fillTone(int32_t* dst, int sampleFrames, int channels, int64_t firstSample);

}  // namespace ox::sim
