/*
 * Produces the simulated camera signal: timecode arithmetic and packing, the per-frame 48 kHz
 * audio share, a colour-bar test picture with a moving box and burnt-in text, and a 1 kHz tone.
 * The bars are drawn once per raster into a shared cache. drawTestPicture copies them whole each
 * frame, while TestPictureStream keeps its own buffer and restores only the rectangles its
 * previous overlay covered before drawing the next. Drawing and tone calls add their thread CPU
 * time to one atomic total that signalCpuSeconds reports.
 */
#include "bridges/sim/sim_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace ox::sim {

namespace {

// Nanoseconds summed over all threads; atomic because device threads add to it at the same time.
std::atomic<int64_t> gSignalCpuNanos{0};

// Adds the calling thread's CPU time over its life to the signal total.
class SignalCpuScope {
 public:
  SignalCpuScope() { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start_); }
  ~SignalCpuScope() {
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond difference may be negative; combined with the second difference, the total is
    // still exact.
    gSignalCpuNanos += (end.tv_sec - start_.tv_sec) * 1000000000LL + (end.tv_nsec - start_.tv_nsec);
  }

 private:
  timespec start_{};
};

}  // namespace

double signalCpuSeconds() { return double(gSignalCpuNanos.load()) / 1e9; }

// A frame base below 1 falls back to 25. The count wraps into one day, then splits; for example,
// count 90061 at base 25 gives frames 11 and 3602 seconds, which is 01:00:02:11.
TimecodeValue timecodeFromCount(int64_t count, int frameBase) {
  if (frameBase < 1) frameBase = 25;
  const int64_t perDay = int64_t(24) * 3600 * frameBase;
  count %= perDay;
  // C++ remainder keeps the dividend's sign, so a negative count wraps back from the end of the
  // day: -1 gives 23:59:59 and the last frame.
  if (count < 0) count += perDay;
  TimecodeValue tc;
  tc.frames = int(count % frameBase);
  const int64_t secs = count / frameBase;
  tc.seconds = int(secs % 60);
  tc.minutes = int((secs / 60) % 60);
  tc.hours = int(secs / 3600);
  return tc;
}

std::string timecodeText(const TimecodeValue& tc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
  return buf;
}

// Units sit in the low nibble of bytes 0 and 2, and tens are masked to 2 or 3 bits in bytes 1 and
// 3; frames 24 and seconds 37 give 0x03070204.
uint32_t timecodeLowWord(const TimecodeValue& tc) {
  return uint32_t(tc.frames % 10) | (uint32_t(tc.frames / 10 & 0x3) << 8) | (uint32_t(tc.seconds % 10) << 16) |
         (uint32_t(tc.seconds / 10 & 0x7) << 24);
}

uint32_t timecodeHighWord(const TimecodeValue& tc) {
  return uint32_t(tc.minutes % 10) | (uint32_t(tc.minutes / 10 & 0x7) << 8) | (uint32_t(tc.hours % 10) << 16) |
         (uint32_t(tc.hours / 10 & 0x3) << 24);
}

// For example, 01:00:02:11 packs to 0x01000211.
uint32_t timecodeBCD(const TimecodeValue& tc) {
  auto bcd = [](int v) { return uint32_t((v / 10) << 4 | (v % 10)); };
  return bcd(tc.hours) << 24 | bcd(tc.minutes) << 16 | bcd(tc.seconds) << 8 | bcd(tc.frames);
}

// 59.94 rounds to 60 and halves to 30, 50 gives 25, and 0 is clamped to 1.
int timecodeFrameBase(double fps) {
  int base = int(std::lround(fps));
  if (base > 30) base /= 2;
  return std::max(base, 1);
}

int timecodeFramesPerValue(double fps) { return std::lround(fps) > 30 ? 2 : 1; }

// before(n) is n*48000*rateDen/rateNum rounded to nearest by adding half the divisor. At
// 30000/1001, before(1)=1602 and before(2)=3203, so frame 0 gets 1602 and frame 1 gets 1601.
int audioSamplesInFrame(int64_t frame, int64_t rateNum, int64_t rateDen) {
  if (rateNum < 1 || rateDen < 1 || frame < 0) return 0;
  // Samples before a frame's start, rounded to the nearest.
  const auto before = [&](int64_t n) { return (n * 48000 * rateDen * 2 + rateNum) / (2 * rateNum); };
  return int(before(frame + 1) - before(frame));
}

namespace {

struct Colour {
  uint8_t r, g, b;
};

struct YCbCr {
  uint8_t y, cb, cr;
};

// Maps full-range RGB to 8-bit video range, luma 16–235 and chroma 128±112; white gives Y 235 and
// Cb and Cr 128. Canvas picks the BT.709 weights from 720 lines up, else BT.601.
YCbCr toVideoRange(Colour c, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double y = kr * r + kg * g + kb * b;
  const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
  auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  return {clamp(16 + 219 * y), clamp(128 + 224 * cb), clamp(128 + 224 * cr)};
}

// 5x7 glyphs, one byte per row, low 5 bits used (bit 4 = leftmost column).
// Device threads draw until their device stops, which may be after static
// destructors ran at exit: the tables they read are never destroyed.
const std::map<char, std::array<uint8_t, 7>>& glyphs() {
  static const auto& g = *new const std::map<char, std::array<uint8_t, 7>>{
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
      {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
      {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
  };
  return g;
}

// Writes into a caller's buffer it does not own, which must hold bytesPerRow times height bytes.
class Canvas {
 public:
  Canvas(uint8_t* dst, int width, int height, int bytesPerRow, bool yuv)
      : dst_(dst), w_(width), h_(height), stride_(bytesPerRow), yuv_(yuv), bt709_(height >= 720) {}

  // Fills [x0,x1) x [y0,y1); in 4:2:2 x is rounded down to even columns.
  void fill(int x0, int y0, int x1, int y1, Colour c) {
    x0 = std::clamp(x0, 0, w_);
    x1 = std::clamp(x1, 0, w_);
    y0 = std::clamp(y0, 0, h_);
    y1 = std::clamp(y1, 0, h_);
    if (x0 >= x1 || y0 >= y1) return;
    if (yuv_) {
      // Neighbouring 4:2:2 pixels share chroma, so only whole pairs are written: x0 rounds down
      // and x1 rounds up but not past the last full pair, so [3,6) becomes [2,6).
      x0 &= ~1;
      x1 = std::min(w_ & ~1, (x1 + 1) & ~1);
      const YCbCr v = toVideoRange(c, bt709_);
      const uint8_t quad[4] = {v.cb, v.y, v.cr, v.y};
      for (int y = y0; y < y1; ++y) {
        uint8_t* p = dst_ + size_t(y) * stride_ + size_t(x0) * 2;
        for (int x = x0; x < x1; x += 2, p += 4) std::memcpy(p, quad, 4);
      }
    } else {
      // Byte order A, R, G, B with alpha fully opaque.
      const uint8_t px[4] = {255, c.r, c.g, c.b};
      for (int y = y0; y < y1; ++y) {
        uint8_t* p = dst_ + size_t(y) * stride_ + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) std::memcpy(p, px, 4);
      }
    }
  }

  // Each lit glyph bit becomes a scale-by-scale square. Every character advances 6*scale (five
  // columns plus a gap), so a character missing from the table leaves a blank cell.
  void text(int x, int y, int scale, const std::string& s, Colour c) {
    for (char ch : s) {
      auto it = glyphs().find(ch);
      if (it != glyphs().end()) {
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (it->second[row] & (0x10 >> col))
              fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
      }
      x += 6 * scale;
    }
  }

 private:
  uint8_t* dst_;
  int w_, h_, stride_;
  bool yuv_, bt709_;
};

// The static bars, drawn once per raster and copied per frame. A picture
// stream keeps its own reference, so its bars stay valid however long its
// thread runs; the cache itself is never destroyed.
std::shared_ptr<const std::vector<uint8_t>> background(int width, int height, int bytesPerRow, bool yuv) {
  static auto& mutex = *new std::mutex;
  static auto& cache = *new std::map<std::tuple<int, int, int, bool>, std::shared_ptr<const std::vector<uint8_t>>>;
  std::lock_guard lock(mutex);
  // The key includes stride and format, so rasters with different row padding or pixel layout get
  // separate bars.
  auto& entry = cache[{width, height, bytesPerRow, yuv}];
  // Drawn only by the first caller for a raster, under the lock; later callers share the same
  // buffer.
  if (!entry) {
    auto buf = std::make_shared<std::vector<uint8_t>>(size_t(bytesPerRow) * height, 0);
    Canvas canvas(buf->data(), width, height, bytesPerRow, yuv);
    static const Colour bars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                   {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    // Integer division places the bar edges so the seven bars tile the width without gaps; the
    // lower third is then filled dark.
    for (int i = 0; i < 7; ++i)
      canvas.fill(width * i / 7, 0, width * (i + 1) / 7, height * 2 / 3, bars[i]);
    canvas.fill(0, height * 2 / 3, width, height, {16, 16, 16});
    entry = std::move(buf);
  }
  return entry;
}

// Draws what moves over the bars: the box and the burnt-in text. `covered`,
// when given, gets every rectangle drawn (before clipping).
void drawOverlay(Canvas& canvas, int width, int height, int64_t frameNumber, const std::string& label,
                 std::vector<TestPictureStream::Rect>* covered) {
  // A box sweeping across the lower band shows motion.
  const int box = std::max(8, height / 10);
  // x runs over 0..2*travel at 8 pixels a frame and is reflected in its second half, so the box
  // bounces. At 1920x1080 the box is 108 and travel 1812; frame 300 gives x 2400 and bx 1224.
  const int travel = std::max(1, width - box);
  const int x = int((frameNumber * 8) % (2 * travel));
  const int bx = x < travel ? x : 2 * travel - x;
  const int by = height * 2 / 3 + box / 4;
  canvas.fill(bx, by, bx + box, by + box, {235, 235, 235});
  // Text grows with the raster: at 1080 lines scale is 9 and the two text rows start 180 and 90
  // lines above the bottom.
  const int scale = std::max(1, height / 120);
  char frame[32];
  std::snprintf(frame, sizeof frame, "FRAME %06lld", static_cast<long long>(frameNumber));
  const int tx = scale * 4, ty1 = height - scale * 20, ty2 = height - scale * 10;
  canvas.text(tx, ty1, scale, frame, {235, 235, 235});
  canvas.text(tx, ty2, scale, label, {235, 235, 0});
  if (covered) {
    covered->push_back({bx, by, bx + box, by + box});
    // The width counts 6*scale per character including the trailing gap, so the recorded rectangle
    // covers everything drawn.
    covered->push_back({tx, ty1, tx + 6 * scale * int(std::strlen(frame)), ty1 + 7 * scale});
    covered->push_back({tx, ty2, tx + 6 * scale * int(label.size()), ty2 + 7 * scale});
  }
}

}  // namespace

void drawTestPicture(uint8_t* dst, int width, int height, int bytesPerRow, bool yuv422, int64_t frameNumber,
                     const std::string& label) {
  // A null buffer or a raster under 2x2 draws nothing.
  if (!dst || width < 2 || height < 2) return;
  SignalCpuScope cpu;
  const auto bg = background(width, height, bytesPerRow, yuv422);
  // Copies the whole cached raster, row padding included, before the overlay goes on top.
  std::memcpy(dst, bg->data(), bg->size());
  Canvas canvas(dst, width, height, bytesPerRow, yuv422);
  drawOverlay(canvas, width, height, frameNumber, label, nullptr);
}

const uint8_t* TestPictureStream::draw(int width, int height, int bytesPerRow, bool yuv422, int64_t frameNumber,
                                       const std::string& label) {
  if (width < 2 || height < 2 || bytesPerRow < width * (yuv422 ? 2 : 4)) return nullptr;
  SignalCpuScope cpu;
  // The first call or any change of raster or format reloads the bars into buffer_; otherwise only
  // the last overlay is undone.
  if (width != width_ || height != height_ || bytesPerRow != bytesPerRow_ || yuv422 != yuv_ || buffer_.empty()) {
    background_ = background(width, height, bytesPerRow, yuv422);
    buffer_ = *background_;
    width_ = width;
    height_ = height;
    bytesPerRow_ = bytesPerRow;
    yuv_ = yuv422;
  } else {
    // Puts the bars back wherever the last frame drew (whole 4:2:2 pairs).
    const int bytesPerPixel = yuv422 ? 2 : 4;
    for (const Rect& r : drawn_) {
      // Rectangles widen to whole pixel pairs in both formats, matching how fill writes 4:2:2.
      const int x0 = std::clamp(r.x0, 0, width) & ~1, x1 = std::min(width, (std::clamp(r.x1, 0, width) + 1) & ~1);
      const int y0 = std::clamp(r.y0, 0, height), y1 = std::clamp(r.y1, 0, height);
      if (x0 >= x1) continue;
      for (int y = y0; y < y1; ++y) {
        const size_t at = size_t(y) * bytesPerRow + size_t(x0) * bytesPerPixel;
        std::memcpy(buffer_.data() + at, background_->data() + at, size_t(x1 - x0) * bytesPerPixel);
      }
    }
  }
  // Cleared so that drawOverlay's rectangles describe only the picture now in buffer_, which the
  // next call restores.
  drawn_.clear();
  Canvas canvas(buffer_.data(), width, height, bytesPerRow, yuv422);
  drawOverlay(canvas, width, height, frameNumber, label, &drawn_);
  return buffer_.data();
}

void fillTone(int32_t* dst, int sampleFrames, int channels, int64_t firstSample) {
  // 1 kHz at 48 kHz repeats every 48 samples: one period, computed once.
  constexpr int kPeriod = 48;
  // Built once by a static initialiser; the first caller computes the one period of samples.
  static const std::array<int32_t, kPeriod> period = [] {
    constexpr double kAmplitude = 0.1 * 2147483647.0;  // -20 dBFS
    std::array<int32_t, kPeriod> p{};
    for (int i = 0; i < kPeriod; ++i) p[size_t(i)] = int32_t(kAmplitude * std::sin(2 * M_PI * i / kPeriod));
    return p;
  }();
  SignalCpuScope cpu;
  // The phase follows firstSample and stays in 0..47 even for negative values: -1 gives 47.
  int k = int((firstSample % kPeriod + kPeriod) % kPeriod);
  for (int i = 0; i < sampleFrames; ++i) {
    const int32_t v = period[size_t(k)];
    if (++k == kPeriod) k = 0;
    // Every channel gets the same sample, interleaved frame by frame.
    for (int c = 0; c < channels; ++c) dst[size_t(i) * channels + c] = v;
  }
}

}  // namespace ox::sim
